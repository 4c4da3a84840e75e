#include "report.h"

#include <cstdarg>

#include "support/report.h"

namespace knrt {

// Returns the code it was given, so a caller can report a failure and return in one statement.
int fail(const char* entry, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    standin::failv("knrt", entry, code, format, args);
    va_end(args);
    return code;
}

const char* lastError() { return standin::lastError(); }

}  // namespace knrt
