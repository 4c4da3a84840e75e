// Shared-buffer allocator for hosts without ION: each buffer is a shared
// memory descriptor (memfd) with a read-write mapping, handed out by an
// allocator handle that checks every buffer given back to it.
#ifndef YENO_SHAREBUF_H
#define YENO_SHAREBUF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ShareBufAllocHandle;

#define YENO_SHAREBUF_OK 0
#define YENO_SHAREBUF_ERR_HANDLE (-1)
#define YENO_SHAREBUF_ERR_ARGUMENT (-2)
#define YENO_SHAREBUF_ERR_NO_MEMORY (-3)
#define YENO_SHAREBUF_ERR_NOT_FOUND (-4)

#if defined(__GNUC__)
#define YENO_SHAREBUF_API __attribute__((visibility("default")))
#else
#define YENO_SHAREBUF_API
#endif

// A new allocator; null when out of memory.
YENO_SHAREBUF_API ShareBufAllocHandle yenoCreateShareBufAllocHandler(void);
// A zeroed buffer of `size` bytes (1 to 2^31 - 1): *fd receives its
// descriptor (at least 1), *addr its mapping. On failure *fd is -1 and *addr
// null.
YENO_SHAREBUF_API int32_t yenoShareBufAlloc(ShareBufAllocHandle* handle, uint64_t size, int32_t* fd, void** addr);
// Unmaps and closes a buffer of this allocator; clears *fd (-1) and *addr.
YENO_SHAREBUF_API int32_t yenoShareBufRelease(ShareBufAllocHandle* handle, int32_t* fd, void** addr);
// Releases the buffers still held and the allocator; clears *handle.
YENO_SHAREBUF_API int32_t yenoReleaseShareBufAllocHandler(ShareBufAllocHandle* handle);

#ifdef __cplusplus
}
#endif

#endif  // YENO_SHAREBUF_H
