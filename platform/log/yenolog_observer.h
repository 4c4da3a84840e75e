// Host-only addition of the log stand-in: a thread may watch the lines it
// logs itself, for example to report the library's own words with a failed
// call. The device's log library has no such entry.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// `line` is the logcat-style line without its newline; valid during the call.
typedef void (*YenoLogObserver)(void* context, int priority, const char* line);

// From now on every line the calling thread logs is also handed to
// `observer`; null stops it. Each thread has its own observer.
__attribute__((visibility("default"))) void yenoLogObserveThread(YenoLogObserver observer, void* context);

#ifdef __cplusplus
}
#endif
