// Whole-file transfers between disk and memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
// otherwise creates or truncates the file. 0; 18 when the file cannot be
// opened or not all bytes reach it (see finishWrittenFile); 3 when `length`
// bytes are asked for from a null address.
int32_t writeToFile(const char* path, const void* data, size_t length, int append);

// Writes `count` bytes to a stdio file: 0, or the errno of a short write.
int writeBytes(FILE* file, const void* bytes, size_t count);

// Closes a file written through stdio. `writeError` is the errno of the first
// write that fell short, 0 when all went through. A short write or a failed
// close (a full disk, a file-size limit) is reported in one error line naming
// the file and the reason, and the file, when it is a regular one, is removed
// rather than left truncated. 0, or 18.
int32_t finishWrittenFile(FILE* file, const char* path, int writeError, const char* classLabel, const char* function);
