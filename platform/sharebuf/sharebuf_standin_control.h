// Test-only control surface of the shared-buffer allocator stand-in. Not part
// of the device library: tests reach it by linking the stand-in or by dlsym.
#ifndef YENO_SHAREBUF_STANDIN_CONTROL_H
#define YENO_SHAREBUF_STANDIN_CONTROL_H

#include <stdint.h>

#include "yeno_sharebuf.h"

#ifdef __cplusplus
extern "C" {
#endif

// How a failing yenoShareBufAlloc leaves its outputs.
#define YENO_STANDIN_NO_BUFFER 0   // *fd -1 and *addr null, even with code 0 ("success without a buffer")
#define YENO_STANDIN_WITH_BUFFER 1 // a real buffer is handed out although `code` is returned

// Makes the nth call of `entry` from now fail (nth >= 1, once) or every call
// from now (nth == 0) with `code`; yenoCreateShareBufAllocHandler returns null.
// `how` applies to yenoShareBufAlloc only. 0 when armed, -1 for an unknown entry
// or a negative nth.
YENO_SHAREBUF_API int32_t yenoStandinFailCall(const char* entry, int32_t code, int32_t nth, int32_t how);

// Disarms every failure and clears the call counts.
YENO_SHAREBUF_API void yenoStandinReset(void);

// Calls of `entry` since the last reset; -1 for an unknown entry.
YENO_SHAREBUF_API int32_t yenoStandinCallCount(const char* entry);

// Live allocators and buffers, over all allocators.
YENO_SHAREBUF_API int32_t yenoStandinLiveHandlers(void);
YENO_SHAREBUF_API int32_t yenoStandinLiveBuffers(void);

// Why the calling thread's last failing call failed ("" when none failed).
YENO_SHAREBUF_API const char* yenoStandinLastError(void);

#ifdef __cplusplus
}
#endif

#endif  // YENO_SHAREBUF_STANDIN_CONTROL_H
