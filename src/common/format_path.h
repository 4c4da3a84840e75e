// Bounded formatting of file paths, JSON keys and dump names.
#pragma once

#include <cstddef>

inline constexpr size_t kPathTextSize = 256;

// Formats into a buffer of kPathTextSize bytes; longer results are cut to 255
// characters and always terminated, and the caller goes on with the cut text.
void formatPath(char (&buffer)[kPathTextSize], const char* format, ...) __attribute__((format(printf, 2, 3)));
