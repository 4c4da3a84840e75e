/*
 * Holds the process-wide level and turns a message and its two labels into one line for the sink.
 * The level starts at 0, below every threshold, so nothing prints until it is raised.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>

#include "log_sink.h"

std::atomic<int32_t> gSoravelLogLevel{0};

int32_t effectiveLogLevel(int32_t requested, int32_t property) {
    const int32_t level = requested > property ? requested : property;
    // Requested 2 with property 7 gives 7, cut to 5; there is no lower bound.
    return level > 5 ? 5 : level;
}

void logWrite(int priority, const char* classLabel, const char* functionLabel, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    logSinkPrint(priority, "Soravel", "[%-12s] %-15s %s", classLabel, functionLabel, message);
}

bool checkCond(bool condition, const char* conditionText, const char* classLabel, const char* functionLabel,
               int line) {
    if (!condition) {
        logPrint(LOG_PRIO_WARN, classLabel, functionLabel, "%d: check cond '%s' failed!", line, conditionText);
    }
    return condition;
}
