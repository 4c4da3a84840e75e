// The memory behind a tensor: none, the runtime's own (heap, or a shared
// memory descriptor), a caller's buffer, or a caller's ION buffer that the
// runtime maps through its descriptor.
#pragma once

#include <cstddef>
#include <string>

namespace knrt {

class TensorStorage {
public:
    TensorStorage() = default;
    ~TensorStorage();
    TensorStorage(TensorStorage&& other) noexcept;
    TensorStorage& operator=(TensorStorage&& other) noexcept;
    TensorStorage(const TensorStorage&) = delete;
    TensorStorage& operator=(const TensorStorage&) = delete;

    // Zeroed runtime memory of `bytes` bytes. KNRT_OK or KNRT_ERR_NO_MEMORY.
    static int heap(size_t bytes, TensorStorage* out);
    // Zeroed runtime memory in a shared-memory descriptor of its own.
    static int shared(size_t bytes, TensorStorage* out, std::string* why);
    // A caller's buffer of `capacity` bytes; not owned.
    static TensorStorage external(void* buffer, size_t capacity);
    // A caller's ION buffer: the caller sees `buffer`, the runtime maps `fd`
    // itself (the descriptor stays the caller's). Fails when the descriptor
    // cannot be mapped or holds fewer than `bytes` bytes.
    static int ion(void* buffer, size_t bytes, int fd, TensorStorage* out, std::string* why);

    bool empty() const { return data_ == nullptr; }
    // The address the caller is given.
    void* hostView() const { return view_; }
    // The address the runtime reads and writes.
    void* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    // The descriptor behind the memory; -1 when there is none.
    int descriptor() const { return fd_; }
    bool ownedByRuntime() const { return kind_ == Kind::Heap || kind_ == Kind::Shared; }
    // A caller's ION buffer, which the runtime reads through its own mapping.
    bool isIon() const { return kind_ == Kind::Ion; }

private:
    enum class Kind { None, Heap, Shared, External, Ion };
    void release();

    Kind kind_ = Kind::None;
    void* view_ = nullptr;
    void* data_ = nullptr;
    size_t capacity_ = 0;
    size_t mapped_ = 0;
    int fd_ = -1;
};

}  // namespace knrt
