/*
 * Reads the wall clock as epoch counts or local-time text, so readings follow system clock
 * adjustments.
 */
#include "clock.h"

#include <sys/time.h>

#include <ctime>

int64_t nowMicros() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Widening before the multiplication avoids overflow where time_t has 32 bits.
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t nowMillis() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

std::string timestampText() {
    const time_t now = time(nullptr);
    tm local{};
    // The _r form fills this local struct, so concurrent calls share no result buffer.
    localtime_r(&now, &local);
    char text[64] = {0};
    strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
    return text;
}
