// Host stand-in of the device log library: one logcat-style line per call,
//   "<priority letter>/<tag>: <message>"
// written to standard error, or appended to the file named by SORAVEL_LOG_FILE.
// Each line goes out in a single write, so lines from several threads never
// interleave and a line is with the kernel when the call returns. The file is
// kept open from line to line, as a device logger keeps its connection; it is
// opened again when the setting names another file or the file was removed.
// A thread may also watch its own lines (yenolog_observer.h).
#include "yenolog_observer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The log file of the last line, shared by all threads.
struct LogFile {
    std::mutex mutex;
    std::string path;
    int fd = -1;
};

LogFile& logFile() {
    static LogFile* file = new LogFile;  // never destroyed: threads may log during exit
    return *file;
}

thread_local YenoLogObserver tObserver = nullptr;
thread_local void* tObserverContext = nullptr;

char priorityLetter(int priority) {
    static const char kLetters[] = "??VDIWEF";  // Android priorities 2..7
    return priority >= 2 && priority <= 7 ? kLetters[priority] : '?';
}

void writeAll(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, text, size);
        if (written <= 0) {
            return;
        }
        text += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

extern "C" void yenoLogObserveThread(YenoLogObserver observer, void* context) {
    tObserver = observer;
    tObserverContext = context;
}

extern "C" __attribute__((visibility("default"), format(printf, 3, 4))) int __y_android_log_print(int priority, const char* tag,
                                                                            const char* format, ...) {
    char line[4096];
    int used = snprintf(line, sizeof(line), "%c/%s: ", priorityLetter(priority), tag != nullptr ? tag : "");
    if (used < 0) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int message = vsnprintf(line + used, sizeof(line) - static_cast<size_t>(used), format, args);
    va_end(args);
    if (message > 0) {
        used += message;
    }
    if (used > static_cast<int>(sizeof(line)) - 2) {
        used = static_cast<int>(sizeof(line)) - 2;  // cut long messages, keep the newline
    }
    if (tObserver != nullptr) {
        line[used] = '\0';
        tObserver(tObserverContext, priority, line);
    }
    line[used++] = '\n';

    const char* path = std::getenv("SORAVEL_LOG_FILE");
    if (path != nullptr && *path != '\0') {
        LogFile& file = logFile();
        std::lock_guard<std::mutex> lock(file.mutex);
        struct stat kept;
        if (file.fd >= 0 && (file.path != path || fstat(file.fd, &kept) != 0 || kept.st_nlink == 0)) {
            close(file.fd);
            file.fd = -1;
        }
        if (file.fd < 0) {
            file.fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            file.path = path;
        }
        if (file.fd >= 0) {
            writeAll(file.fd, line, static_cast<size_t>(used));  // O_APPEND: one write is one line
            return used;
        }
    }
    writeAll(STDERR_FILENO, line, static_cast<size_t>(used));
    return used;
}
