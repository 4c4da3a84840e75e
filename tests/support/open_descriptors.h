// Open file descriptors of the process, for tests that check nothing leaks.
#pragma once

#include <dirent.h>

inline int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
        --count;  // the directory's own descriptor
    }
    return count;
}
