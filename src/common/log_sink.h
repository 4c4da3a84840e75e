// The device's log library. Android builds print through liblog; other builds
// through the yenolog library (the host stand-in on this machine).
#pragma once

#if defined(__ANDROID__)
#include <android/log.h>
#define logSinkPrint __android_log_print
#else
extern "C" int __y_android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#define logSinkPrint __y_android_log_print
#endif
