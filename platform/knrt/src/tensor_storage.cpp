/*
 * Obtains, maps and gives back the memory behind a tensor. The factories that can fail make their
 * system calls first, fill a local object once those have succeeded, and then move it into the
 * result, so a failed call leaves *out as it was. The recorded kind decides what release() undoes,
 * both on destruction and before a move assignment takes over another object's memory.
 */
#include "tensor_storage.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "knrt.h"

namespace knrt {

TensorStorage::~TensorStorage() { release(); }

// The members start at their in-class defaults, so the release() inside the assignment sees
// Kind::None and frees nothing.
TensorStorage::TensorStorage(TensorStorage&& other) noexcept { *this = std::move(other); }

TensorStorage& TensorStorage::operator=(TensorStorage&& other) noexcept {
    // Without this check a self-move would free the memory and leave the object empty.
    if (this != &other) {
        release();
        // Leaving the source at Kind::None keeps its destructor from freeing what now belongs
        // here.
        kind_ = std::exchange(other.kind_, Kind::None);
        view_ = std::exchange(other.view_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TensorStorage::release() {
    switch (kind_) {
        case Kind::Heap:
            std::free(data_);
            break;
        case Kind::Shared:
            munmap(data_, mapped_);
            close(fd_);
            break;
        case Kind::Ion:
            munmap(data_, mapped_);  // the descriptor is the caller's
            break;
        case Kind::None:
        case Kind::External:
            break;
    }
    // Back to the defaults, so a later release() has nothing left to undo.
    kind_ = Kind::None;
    view_ = data_ = nullptr;
    capacity_ = mapped_ = 0;
    fd_ = -1;
}

int TensorStorage::heap(size_t bytes, TensorStorage* out) {
    void* memory = std::calloc(bytes, 1);
    if (memory == nullptr) {
        return KNRT_ERR_NO_MEMORY;
    }
    TensorStorage s;
    s.kind_ = Kind::Heap;
    s.view_ = s.data_ = memory;
    s.capacity_ = bytes;
    *out = std::move(s);
    return KNRT_OK;
}

int TensorStorage::shared(size_t bytes, TensorStorage* out, std::string* why) {
    const int fd = memfd_create("knrt_tensor", MFD_CLOEXEC);
    if (fd < 0) {
        *why = std::string("memfd_create: ") + std::strerror(errno);
        return KNRT_ERR_NO_MEMORY;
    }
    // A new memfd has length zero. Growing it supplies the zeroed bytes, and touching a mapping
    // beyond the file's end would raise SIGBUS.
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        *why = std::string("ftruncate: ") + std::strerror(errno);
        // The text is built before this close, which could overwrite errno.
        close(fd);
        return KNRT_ERR_NO_MEMORY;
    }
    // MAP_SHARED makes writes visible through the descriptor. mmap rejects a length of zero, so
    // bytes == 0 ends in the error below.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        *why = std::string("mmap: ") + std::strerror(errno);
        close(fd);
        return KNRT_ERR_NO_MEMORY;
    }
    TensorStorage s;
    s.kind_ = Kind::Shared;
    s.view_ = s.data_ = memory;
    s.capacity_ = s.mapped_ = bytes;
    s.fd_ = fd;
    *out = std::move(s);
    return KNRT_OK;
}

// Nothing is mapped or opened, so release() leaves the buffer alone and the caller must keep it
// alive while it is in use.
TensorStorage TensorStorage::external(void* buffer, size_t capacity) {
    TensorStorage s;
    s.kind_ = Kind::External;
    s.view_ = s.data_ = buffer;
    s.capacity_ = capacity;
    return s;
}

int TensorStorage::ion(void* buffer, size_t bytes, int fd, TensorStorage* out, std::string* why) {
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        *why = "descriptor " + std::to_string(fd) + " is not open";
        return KNRT_ERR_DESCRIPTOR;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = "descriptor " + std::to_string(fd) + " is not a memory buffer";
        return KNRT_ERR_DESCRIPTOR;
    }
    // The sign is tested before the cast, which would turn a negative size into a huge one. A
    // 4096-byte file with bytes = 8192 is refused here.
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) < bytes) {
        *why = "descriptor " + std::to_string(fd) + " holds " + std::to_string(info.st_size) + " bytes, " +
               std::to_string(bytes) + " needed";
        return KNRT_ERR_SIZE;
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        *why = "mmap of descriptor " + std::to_string(fd) + ": " + std::strerror(errno);
        return KNRT_ERR_DESCRIPTOR;
    }
    TensorStorage s;
    s.kind_ = Kind::Ion;
    s.view_ = buffer;
    s.data_ = memory;
    s.capacity_ = s.mapped_ = bytes;
    // Kept for descriptor() alone; release() does not close it for this kind.
    s.fd_ = fd;
    *out = std::move(s);
    return KNRT_OK;
}

}  // namespace knrt
