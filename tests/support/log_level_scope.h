// Sets the process-wide log level for the lifetime of the object.
#pragma once

#include <cstdint>

#include "common/log.h"

class LogLevelScope {
public:
    explicit LogLevelScope(int32_t level) : saved_(gSoravelLogLevel.load()) { gSoravelLogLevel.store(level); }
    ~LogLevelScope() { gSoravelLogLevel.store(saved_); }
    LogLevelScope(const LogLevelScope&) = delete;
    LogLevelScope& operator=(const LogLevelScope&) = delete;

private:
    int32_t saved_;
};
