// Logging convention of the library: one process-wide level, tag "Soravel",
// every line prefixed with "[%-12s] %-15s " (class label, function label).
#pragma once

#include <atomic>
#include <cstdint>

// Android log priorities.
enum LogPriority : int {
    LOG_PRIO_VERBOSE = 2,
    LOG_PRIO_DEBUG = 3,
    LOG_PRIO_INFO = 4,
    LOG_PRIO_WARN = 5,
    LOG_PRIO_ERROR = 6,
};

// Written by every sorvCreate, read from every thread.
extern std::atomic<int32_t> gSoravelLogLevel;

// Level a handle installs: the larger of the requested level and the property, at most 5.
int32_t effectiveLogLevel(int32_t requested, int32_t property);

// True when a line of this priority passes the process-wide level.
inline bool logEnabled(int priority) {
    // error 1, warning 2, info 3, debug 4, verbose 5
    const int threshold = 7 - priority;
    return priority >= LOG_PRIO_VERBOSE && priority <= LOG_PRIO_ERROR &&
           gSoravelLogLevel.load(std::memory_order_relaxed) >= threshold;
}

// Formats and forwards one line; callers go through logPrint so the level test
// comes before any formatting.
void logWrite(int priority, const char* classLabel, const char* functionLabel, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// `format` is the message after the two-column prefix.
#define logPrint(priority, classLabel, functionLabel, ...)                \
    do {                                                                  \
        if (logEnabled(priority)) {                                       \
            logWrite((priority), (classLabel), (functionLabel), __VA_ARGS__); \
        }                                                                 \
    } while (0)

#define LOGE(cls, fn, ...) logPrint(LOG_PRIO_ERROR, cls, fn, __VA_ARGS__)
#define LOGW(cls, fn, ...) logPrint(LOG_PRIO_WARN, cls, fn, __VA_ARGS__)
#define LOGI(cls, fn, ...) logPrint(LOG_PRIO_INFO, cls, fn, __VA_ARGS__)
#define LOGD(cls, fn, ...) logPrint(LOG_PRIO_DEBUG, cls, fn, __VA_ARGS__)
#define LOGV(cls, fn, ...) logPrint(LOG_PRIO_VERBOSE, cls, fn, __VA_ARGS__)

// Precondition report: "%d: check cond '%s' failed!" as a warning with the
// check's fixed number and the condition text. Returns the condition.
bool checkCond(bool condition, const char* conditionText, const char* classLabel, const char* functionLabel, int line);

// Class label of code outside a class.
inline constexpr const char* kNoClass = "undefine";

// Text argument for a "%s" that may be null (a dump folder the host left out).
inline const char* logText(const char* text) {
    return text != nullptr ? text : "(null)";
}
