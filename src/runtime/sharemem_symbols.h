// Process-wide table of the shared-buffer (ION) allocator's entry points,
// opened on first use like the runtime.
#pragma once

#include <cstdint>

// Allocator handle, owned by the allocator library.
using ShareBufAllocHandle = void*;

#define SHAREMEM_ENTRIES(X)                                                                                 \
    X(yenoCreateShareBufAllocHandler, ShareBufAllocHandle, (void))                                          \
    X(yenoShareBufAlloc, int32_t, (ShareBufAllocHandle* handle, uint64_t size, int32_t* fd, void** addr)) \
    X(yenoShareBufRelease, int32_t, (ShareBufAllocHandle* handle, int32_t* fd, void** addr))              \
    X(yenoReleaseShareBufAllocHandler, int32_t, (ShareBufAllocHandle* handle))

struct ShareMemSymbols {
#define SHAREMEM_DECLARE_ENTRY(name, result, params) result(*name) params = nullptr;
    SHAREMEM_ENTRIES(SHAREMEM_DECLARE_ENTRY)
#undef SHAREMEM_DECLARE_ENTRY

    void* handle = nullptr;
    // True only while the library is open and all four entries resolved.
    bool loaded = false;

    // The process's table, loaded by the first call. A failed load is final.
    static const ShareMemSymbols& instance();
};
