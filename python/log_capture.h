// The library's own words about a failed call: while a LogCapture lives, the
// warning and error lines its thread logs are kept (they still go to the log
// as usual). Lines that pool threads log are not seen; the library reports a
// failure again on the calling thread on its way out.
#pragma once

#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The kept lines, one per line of text.
    std::string text() const;

private:
    static void keep(void* context, int priority, const char* line);

    std::vector<std::string> lines_;
};
