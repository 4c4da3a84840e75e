/*
 * Keeps copies of the log lines of warning priority or above that an observer hands over for the
 * constructing thread. The destructor clears the observer instead of restoring an earlier one, so
 * captures on one thread must not overlap.
 */
#include "log_capture.h"

#include "yenolog_observer.h"

namespace {

constexpr int kWarningPriority = 5;  // Android's ANDROID_LOG_WARN

}  // namespace

LogCapture::LogCapture() { yenoLogObserveThread(&LogCapture::keep, this); }

LogCapture::~LogCapture() { yenoLogObserveThread(nullptr, nullptr); }

void LogCapture::keep(void* context, int priority, const char* line) {
    if (priority >= kWarningPriority) {
        static_cast<LogCapture*>(context)->lines_.emplace_back(line);
    }
}

std::string LogCapture::text() const {
    std::string joined;
    for (const std::string& line : lines_) {
        if (!joined.empty()) {
            joined += '\n';
        }
        joined += line;
    }
    return joined;
}
