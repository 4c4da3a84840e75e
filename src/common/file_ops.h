// Whole-file transfers between disk and memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads a whole file into one heap buffer. The buffer holds one byte more than
// the file, set to 0, so text users can parse it in place; `size` counts only
// the file's bytes. Every failure leaves the object empty (data null, size 0)
// after one error line.
class FileOps {
public:
    explicit FileOps(const char* path);
    ~FileOps();
    FileOps(const FileOps&) = delete;
    FileOps& operator=(const FileOps&) = delete;

    // Frees the buffer and empties the object.
    void release();

    uint8_t* data = nullptr;
    int64_t size = 0;
};

// Writes `length` bytes in one call: appends when bit 0 of `append` is set,
// otherwise creates or truncates the file. 0, or 18 when the file cannot be
// opened; a short write is not reported. 3 when `length` bytes are asked for
// from a null address.
int32_t writeToFile(const char* path, const void* data, size_t length, int append);
