#include "pxkBase/pxk_log.h"

#include <cstdarg>
#include <cstdio>

#include "common/log_sink.h"

void zelLog(int priority, const char* tagName, const char* format, ...) {
    char tag[32];
    snprintf(tag, sizeof(tag), "ZEL_%s", tagName != nullptr ? tagName : "");
    // Long enough for a trace text of a tracked block and its heading.
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    logSinkPrint(priority, tag, "%s", text);
    fputs(text, stdout);
}
