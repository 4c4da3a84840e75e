// Failure reporting shared by the host stand-ins: one error line under the
// stand-in's log tag, and the text kept as the calling thread's last error.
#pragma once

#include <cstdarg>

namespace standin {

// Logs "<entry>: <message> (<code>)" under `tag`, stores "<entry>: <message>"
// as the thread's last error and returns `code`.
int failv(const char* tag, const char* entry, int code, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

// The calling thread's last failure text ("" when none).
const char* lastError();

}  // namespace standin
