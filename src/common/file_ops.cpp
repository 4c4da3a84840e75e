#include "file_ops.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "soravel.h"

FileOps::FileOps(const char* path) {
    FILE* file = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (file == nullptr) {
        const int error = path != nullptr ? errno : EINVAL;
        LOGE(kNoClass, "FileOps", "%s: %s fopen failed! %s", "FileOps", logText(path), std::strerror(error));
        return;
    }
    // A folder opens and seeks like a file but reports a size of LONG_MAX;
    // pipes and devices have no size at all.
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        LOGE(kNoClass, "FileOps", "%s: %s read failed! not a regular file", "FileOps", path);
        return;
    }
    // A file system may still refuse to tell the size.
    long fileSize = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        fileSize = std::ftell(file);
    }
    if (fileSize < 0) {
        const int error = errno;
        std::fclose(file);
        LOGE(kNoClass, "FileOps", "%s: %s ftell failed! %s", "FileOps", path, std::strerror(error));
        return;
    }
    // One byte more for the terminator; a long always fits a size_t plus one here.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(fileSize) + 1));
    if (buffer == nullptr) {
        std::fclose(file);
        LOGE(kNoClass, "FileOps", "%s: %s malloc %ld failed!", "FileOps", path, fileSize);
        return;
    }
    std::rewind(file);
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(fileSize), file);
    std::fclose(file);
    if (got < static_cast<size_t>(fileSize)) {
        std::free(buffer);
        LOGE(kNoClass, "FileOps", "%s: %s fread failed! %zu/%ld", "FileOps", path, got, fileSize);
        return;
    }
    buffer[fileSize] = 0;
    data = buffer;
    size = fileSize;
}

FileOps::~FileOps() { release(); }

void FileOps::release() {
    std::free(data);
    data = nullptr;
    size = 0;
}

int32_t writeToFile(const char* path, const void* data, size_t length, int append) {
    if (data == nullptr && length > 0) {
        LOGE(kNoClass, "writeToFile", "%s: %s writeToFile no data! length %zu", "writeToFile", logText(path), length);
        return SORV_STATUS_INVALID_PARAM;
    }
    FILE* file = path != nullptr ? std::fopen(path, (append & 1) != 0 ? "ab" : "wb") : nullptr;
    if (file == nullptr) {
        const int error = path != nullptr ? errno : EINVAL;
        LOGE(kNoClass, "writeToFile", "%s: %s writeToFile open failed! %s", "writeToFile", logText(path),
             std::strerror(error));
        return SORV_STATUS_FILE;
    }
    return finishWrittenFile(file, path, writeBytes(file, data, length), kNoClass, "writeToFile");
}

int writeBytes(FILE* file, const void* bytes, size_t count) {
    if (count == 0 || std::fwrite(bytes, 1, count, file) == count) {
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

int32_t finishWrittenFile(FILE* file, const char* path, int writeError, const char* classLabel,
                          const char* function) {
    int error = writeError;
    if (std::fclose(file) != 0 && error == 0) {
        error = errno;  // buffered bytes that did not fit
    }
    if (error == 0) {
        return SORV_STATUS_OK;
    }
    LOGE(classLabel, function, "write %s failed! error %s", path, std::strerror(error));
    // Only a regular file is ours to remove (a dump may be aimed at a device).
    struct stat info {};
    if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
        std::remove(path);
    }
    return SORV_STATUS_FILE;
}
