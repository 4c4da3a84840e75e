// Log of the pixel-kernel library: each message goes straight to the system
// log under the tag "ZEL_<name>" and, with the same text, to standard output.
// It does not use the library's line prefix or its log level.
#pragma once

#include "common/log.h"

// priority: LOG_PRIO_ERROR for guard-tag errors, LOG_PRIO_DEBUG otherwise.
void zelLog(int priority, const char* tagName, const char* format, ...) __attribute__((format(printf, 3, 4)));
