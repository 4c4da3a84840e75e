/*
 * Printf-style formatting into a fixed-size buffer; vsnprintf stops at its end.
 */
#include "format_path.h"

#include <cstdarg>
#include <cstdio>

void formatPath(char (&buffer)[kPathTextSize], const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, kPathTextSize, format, args);
    va_end(args);
}
