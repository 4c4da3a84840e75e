// What a frame costs the memory system: the copy rate the machine reaches at
// the moment (the floor every section is compared with), the process's minor
// page faults and its resident memory; and the CPU time of all its threads.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.h"

// Bytes read plus bytes written per second by memcpy on `threads` threads,
// each copying its own band of a buffer far larger than the caches; the best
// of twenty rounds, since a floor is what the machine can reach (the best of
// five still read 80-160 GB/s from run to run on four quiet cores).
inline double memcpyBytesPerSecond(int threads) {
    constexpr size_t kBytes = size_t{256} << 20;
    constexpr int kRounds = 20;
    std::vector<uint8_t> src(kBytes, 1);
    std::vector<uint8_t> dst(kBytes, 2);
    const size_t band = kBytes / static_cast<size_t>(threads);
    double best = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> helpers;
        for (int t = 1; t < threads; ++t) {
            helpers.emplace_back([&, t] { std::memcpy(&dst[band * t], &src[band * t], band); });
        }
        std::memcpy(dst.data(), src.data(), band);
        for (std::thread& h : helpers) {
            h.join();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, 2.0 * static_cast<double>(band * threads) / seconds);
    }
    require(dst[kBytes / 2] == 1, "memcpy did not copy");
    return best;
}

// CPU time of all the process's threads.
inline double processCpuSeconds() {
    timespec t{};
    require(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) == 0, "clock_gettime failed");
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline long minorFaults() {
    rusage usage{};
    require(getrusage(RUSAGE_SELF, &usage) == 0, "getrusage failed");
    return usage.ru_minflt;
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
inline double statusMiB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    require(false, "/proc/self/status has no " + field);
    return 0.0;
}

// Starts a new peak: VmHWM drops to the present resident size.
inline void resetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.close();
    require(static_cast<bool>(out), "cannot reset the peak resident size through /proc/self/clear_refs");
}
