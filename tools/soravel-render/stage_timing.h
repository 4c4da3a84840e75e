// --timing: the frame's sections as the host profiler records them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class StageTiming {
public:
    StageTiming() = default;
    ~StageTiming();
    StageTiming(const StageTiming&) = delete;
    StageTiming& operator=(const StageTiming&) = delete;

    // Points the profiler's record at a fresh temporary file for this process.
    bool start(std::string* error);
    // Prints the sections of the last frame (sections of the same name under
    // the same parent are added up) and the time the call took in the host.
    void report(FILE* out, int64_t processCallUs) const;

private:
    std::string path_;
};
