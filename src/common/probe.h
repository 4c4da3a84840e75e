// Named sections for the optional system profiler ("libperf_utils.so" in the
// vendor folder). The profiler is opened once per process on the first probe
// call; when it or one of its entry points is absent the probe does nothing.
// Probes never change results and report nothing back.
#pragma once

#include <cstdint>

// Opens a section nested in the current one.
void probeBegin(const char* name);
// Closes the innermost section and opens name at the same depth.
void probeReset(const char* name);
// Closes the innermost section.
void probeEnd();
// Tells the profiler which threads work for the current section.
void probeAttachThreads(const int32_t* ids, int32_t count);

// Opens a section on construction and closes it when it goes out of scope,
// so every return path and exception closes what was opened.
class ProbeSection {
public:
    explicit ProbeSection(const char* name) { probeBegin(name); }
    ~ProbeSection() {
        if (armed_) {
            probeEnd();
        }
    }
    ProbeSection(const ProbeSection&) = delete;
    ProbeSection& operator=(const ProbeSection&) = delete;

    // Next phase of the same operation, at the same depth.
    void reset(const char* name) {
        if (armed_) {
            probeReset(name);
        }
    }
    // Closes the section before the end of the scope.
    void end() {
        if (armed_) {
            armed_ = false;
            probeEnd();
        }
    }

private:
    bool armed_ = true;
};
