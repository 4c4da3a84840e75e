// Wall-clock readings for durations and dump names.
#pragma once

#include <cstdint>
#include <string>

int64_t nowMicros();
int64_t nowMillis();
// Local time as "%Y%m%d_%H%M%S".
std::string timestampText();
