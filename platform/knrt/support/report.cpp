/*
 * Formats a failure into a 512-byte buffer of the calling thread, logs it with its code and hands
 * the code back for the caller to return.
 */
#include "report.h"

#include <cstdio>

extern "C" int __y_android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace standin {
namespace {

constexpr int kLogError = 6;  // Android's error priority
thread_local char tLastError[512] = "";

}  // namespace

int failv(const char* tag, const char* entry, int code, const char* format, va_list args) {
    int used = snprintf(tLastError, sizeof(tLastError), "%s: ", entry);
    // A prefix that does not fit is overwritten by the message, which keeps the size left below
    // from wrapping.
    if (used < 0 || used >= static_cast<int>(sizeof(tLastError))) {
        used = 0;
    }
    vsnprintf(tLastError + used, sizeof(tLastError) - static_cast<size_t>(used), format, args);
    __y_android_log_print(kLogError, tag, "%s (%d)", tLastError, code);
    return code;
}

const char* lastError() { return tLastError; }

}  // namespace standin
