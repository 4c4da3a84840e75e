// Test-only control surface of the CPU runtime stand-in. Not part of the
// device runtime: tests reach it by linking the stand-in or through dlsym on
// the library the system opened.
#ifndef KNRT_STANDIN_CONTROL_H
#define KNRT_STANDIN_CONTROL_H

#include <stdint.h>

#include "knrt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes the nth call of `entry` from now fail (nth >= 1, once), or every call
// from now (nth == 0). An entry with an integer result returns `code`, one with
// a handle or address result returns null. 0 when armed; -1 for an unknown
// entry, a negative nth, or an entry that cannot fail (knrtGetVersion,
// knrtNetDestroy, knrtTensorDestroy).
KNRT_API int32_t knrtStandinFailCall(const char* entry, int32_t code, int32_t nth);

// Disarms every failure and clears the call counts.
KNRT_API void knrtStandinReset(void);

// Calls of `entry` since the last reset; -1 for an unknown entry.
KNRT_API int32_t knrtStandinCallCount(const char* entry);

// The integer argument of the last call of a setter (knrtNetSet*, the allocate
// switch of knrtTensorCreate) since the last reset. 0 and *value set, or -1.
KNRT_API int32_t knrtStandinLastIntArg(const char* entry, int32_t* value);

// Live objects: "net", "session" or "hostTensor" (tensors made by
// knrtTensorCreate and not yet destroyed); -1 for another kind.
KNRT_API int32_t knrtStandinLiveObjects(const char* kind);

// Why the calling thread's last failing call failed ("" when none failed).
KNRT_API const char* knrtStandinLastError(void);

#ifdef __cplusplus
}
#endif

#endif  // KNRT_STANDIN_CONTROL_H
