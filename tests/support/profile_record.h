// Points the host profiler's record at a fresh file for the lifetime of the
// object and reads back the sections written to it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log_capture.h"
#include "profile_reader.h"

class ProfileRecordFile {
public:
    ProfileRecordFile() : path_(LogCapture::makePath("profile")) {
        std::remove(path_.c_str());
        setenv("SORAVEL_PROFILE_FILE", path_.c_str(), 1);
    }
    ~ProfileRecordFile() {
        unsetenv("SORAVEL_PROFILE_FILE");
        std::remove(path_.c_str());
    }
    ProfileRecordFile(const ProfileRecordFile&) = delete;
    ProfileRecordFile& operator=(const ProfileRecordFile&) = delete;

    std::vector<ProfileSection> sections() const { return readProfile(path_); }

private:
    std::string path_;
};
