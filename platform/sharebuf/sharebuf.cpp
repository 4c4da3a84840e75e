// The allocator: memfd-backed buffers, tracked per allocator handle so that
// only buffers it handed out are released, and none outlives the handle.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "allocator_state.h"
#include "sharebuf_standin_control.h"
#include "support/report.h"
#include "yeno_sharebuf.h"

namespace sharebuf {
namespace {

constexpr uint64_t kMaxBufferBytes = 0x7fffffff;  // sizes come from signed 32-bit values

struct Buffer {
    void* addr = nullptr;
    size_t size = 0;
};

// Owns its buffers until they are released or the allocator itself goes.
struct Allocator {
    std::map<int, Buffer> buffers;  // by descriptor
};

// One mutex guards the set of allocators and the buffer map inside each of them.
struct State {
    std::mutex mutex;
    std::set<const Allocator*> allocators;
};

State& state() {
    static State s;
    return s;
}

// The live allocator behind an address of a handle, or null. Caller holds the mutex.
Allocator* allocatorOf(ShareBufAllocHandle* handle) {
    // The handle is the address of the caller's variable, so either level may be null.
    if (handle == nullptr || *handle == nullptr) {
        return nullptr;
    }
    auto* allocator = static_cast<Allocator*>(*handle);
    // The pointer is looked up in the set before anything reads through it, so a handle that is no
    // longer registered gives null instead of touching freed memory.
    return state().allocators.count(allocator) != 0 ? allocator : nullptr;
}

void unmapAndClose(int fd, const Buffer& buffer) {
    // The mapping and the descriptor each keep the memory alive, so both have to go.
    munmap(buffer.addr, buffer.size);
    close(fd);
}

// A zeroed shared-memory buffer; its descriptor is never 0, which callers
// take for "no descriptor".
int makeBuffer(size_t size, int* fd, Buffer* buffer) {
    int memfd = memfd_create("yeno_sharebuf", MFD_CLOEXEC);
    // memfd_create returns 0 when standard input is closed. The duplicate takes the lowest free
    // number from 1 up, and a failed duplication leaves -1 for the check below.
    if (memfd == 0) {
        const int moved = fcntl(memfd, F_DUPFD_CLOEXEC, 1);
        close(memfd);
        memfd = moved;
    }
    if (memfd < 0) {
        return fail("yenoShareBufAlloc", YENO_SHAREBUF_ERR_NO_MEMORY, "memfd_create: %s", std::strerror(errno));
    }
    if (ftruncate(memfd, static_cast<off_t>(size)) != 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        close(memfd);
        return fail("yenoShareBufAlloc", YENO_SHAREBUF_ERR_NO_MEMORY, "ftruncate(%zu): %s", size, std::strerror(error));
    }
    void* addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (addr == MAP_FAILED) {
        const int error = errno;
        close(memfd);
        return fail("yenoShareBufAlloc", YENO_SHAREBUF_ERR_NO_MEMORY, "mmap(%zu): %s", size, std::strerror(error));
    }
    *fd = memfd;
    buffer->addr = addr;
    buffer->size = size;
    return YENO_SHAREBUF_OK;
}

}  // namespace

standin::FaultTable& faults() {
    // These strings must equal the function names, since each entry point passes __func__. A name
    // that differs would be neither counted nor armed.
    static standin::FaultTable table({"yenoCreateShareBufAllocHandler", "yenoShareBufAlloc", "yenoShareBufRelease",
                                      "yenoReleaseShareBufAllocHandler"});
    return table;
}

int liveHandlers() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return static_cast<int>(state().allocators.size());
}

int liveBuffers() {
    std::lock_guard<std::mutex> lock(state().mutex);
    size_t count = 0;
    for (const Allocator* allocator : state().allocators) {
        count += allocator->buffers.size();
    }
    return static_cast<int>(count);
}

int fail(const char* entry, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Passes the variable arguments on as a va_list; returning the code lets callers write `return
    // fail(...)`.
    standin::failv("yeno_sharebuf", entry, code, format, args);
    va_end(args);
    return code;
}

}  // namespace sharebuf

using sharebuf::Allocator;
using sharebuf::fail;
using sharebuf::faults;
using sharebuf::state;

extern "C" {

ShareBufAllocHandle yenoCreateShareBufAllocHandler(void) {
    int code = 0;
    // This also counts the call, so it runs before the real work, armed or not.
    if (faults().fires(__func__, &code)) {
        fail(__func__, code, "failure injected by the test surface");
        return nullptr;
    }
    auto* allocator = new (std::nothrow) Allocator;
    if (allocator == nullptr) {
        fail(__func__, YENO_SHAREBUF_ERR_NO_MEMORY, "out of memory");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    // From here on allocatorOf() accepts the handle.
    state().allocators.insert(allocator);
    return allocator;
}

int32_t yenoShareBufAlloc(ShareBufAllocHandle* handle, uint64_t size, int32_t* fd, void** addr) {
    // Tested ahead of fires(), so a call with a null result slot is not counted and does not use
    // up an armed fault.
    if (fd == nullptr || addr == nullptr) {
        return fail(__func__, YENO_SHAREBUF_ERR_ARGUMENT, "null result slot");
    }
    *fd = -1;
    *addr = nullptr;
    int code = 0;
    int how = YENO_STANDIN_NO_BUFFER;
    const bool injected = faults().fires(__func__, &code, &how);
    // A fault that hands out a buffer goes on through the real allocation, so a dead handle or a
    // bad size still returns its own error instead of the injected code.
    if (injected && how != YENO_STANDIN_WITH_BUFFER) {
        return fail(__func__, code, "failure injected by the test surface (no buffer)");
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    Allocator* allocator = sharebuf::allocatorOf(handle);
    if (allocator == nullptr) {
        return fail(__func__, YENO_SHAREBUF_ERR_HANDLE, "not a live allocator handle");
    }
    // 0 and 0x80000000 are refused, 0x7fffffff is still accepted.
    if (size == 0 || size > sharebuf::kMaxBufferBytes) {
        return fail(__func__, YENO_SHAREBUF_ERR_ARGUMENT, "size %llu outside [1, 2^31 - 1]",
                    static_cast<unsigned long long>(size));
    }
    int memfd = -1;
    sharebuf::Buffer buffer;
    const int status = sharebuf::makeBuffer(static_cast<size_t>(size), &memfd, &buffer);
    // makeBuffer() has already reported the failure; a second fail() would replace the thread's
    // last error.
    if (status != YENO_SHAREBUF_OK) {
        return status;
    }
    // Registered before the caller gets it, so that yenoShareBufRelease can find the pair and the
    // allocator can free it at the end.
    allocator->buffers[memfd] = buffer;
    *fd = memfd;
    *addr = buffer.addr;
    // With an injected fault the outputs are set and the buffer stays registered although an error
    // code is returned, so it counts as live until it is released.
    return injected ? fail(__func__, code, "failure injected by the test surface (buffer %d handed out)", memfd)
                    : YENO_SHAREBUF_OK;
}

int32_t yenoShareBufRelease(ShareBufAllocHandle* handle, int32_t* fd, void** addr) {
    int code = 0;
    // An injected failure returns before anything is touched, so the buffer stays live and a later
    // call can still release it.
    if (faults().fires(__func__, &code)) {
        return fail(__func__, code, "failure injected by the test surface");
    }
    if (fd == nullptr || addr == nullptr) {
        return fail(__func__, YENO_SHAREBUF_ERR_ARGUMENT, "null buffer slot");
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    Allocator* allocator = sharebuf::allocatorOf(handle);
    if (allocator == nullptr) {
        return fail(__func__, YENO_SHAREBUF_ERR_HANDLE, "not a live allocator handle");
    }
    auto it = allocator->buffers.find(*fd);
    // Descriptor and address must both match the record. The right descriptor with another
    // buffer's address is refused and nothing is unmapped.
    if (it == allocator->buffers.end() || it->second.addr != *addr) {
        return fail(__func__, YENO_SHAREBUF_ERR_NOT_FOUND, "descriptor %d at %p is not a buffer of this allocator",
                    *fd, *addr);
    }
    // Both arguments refer into the map entry, so it is erased only afterwards.
    sharebuf::unmapAndClose(it->first, it->second);
    allocator->buffers.erase(it);
    *fd = -1;
    *addr = nullptr;
    return YENO_SHAREBUF_OK;
}

int32_t yenoReleaseShareBufAllocHandler(ShareBufAllocHandle* handle) {
    int code = 0;
    // An injected failure leaves the allocator and its buffers live, and *handle unchanged.
    if (faults().fires(__func__, &code)) {
        return fail(__func__, code, "failure injected by the test surface");
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    Allocator* allocator = sharebuf::allocatorOf(handle);
    if (allocator == nullptr) {
        return fail(__func__, YENO_SHAREBUF_ERR_HANDLE, "not a live allocator handle");
    }
    // Buffers not yet released go with the allocator, so addresses and descriptors the caller
    // still holds from it become invalid.
    for (const auto& [memfd, buffer] : allocator->buffers) {
        sharebuf::unmapAndClose(memfd, buffer);
    }
    // Unregistered before the delete and under the same lock, so no other thread can look up an
    // allocator that is being freed.
    state().allocators.erase(allocator);
    delete allocator;
    *handle = nullptr;
    return YENO_SHAREBUF_OK;
}

}  // extern "C"
