// Failure reporting of the runtime: every failing entry logs why under the
// tag "knrt" and keeps the text as the calling thread's last error.
#pragma once

namespace knrt {

// Logs "<entry>: <message>", stores it and returns `code`.
int fail(const char* entry, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The calling thread's last failure text ("" when none).
const char* lastError();

}  // namespace knrt
