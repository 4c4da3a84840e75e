// State shared by the allocator's entry points and its test control surface.
#pragma once

#include "support/fault_table.h"

namespace sharebuf {

// The test-controlled fault table of the four entry points.
standin::FaultTable& faults();

int liveHandlers();
int liveBuffers();

// Logs "<entry>: <message>" under the tag "yeno_sharebuf", keeps it as the
// thread's last error and returns `code`.
int fail(const char* entry, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace sharebuf
