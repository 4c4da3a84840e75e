// What sorvCreate hands out: the dump settings of the handle and the
// algorithm object it owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algo/soravel_algo.h"
#include "soravel.h"

class SorvHandle {
public:
    // Builds the algorithm object, installs the process-wide log level, and
    // settles the dump switch: when params.dumpEnable is false the dump
    // property decides, and its verdict is written back into params.
    explicit SorvHandle(SorvCreateParams& params);
    virtual ~SorvHandle() = default;

    SorvHandle(const SorvHandle&) = delete;
    SorvHandle& operator=(const SorvHandle&) = delete;

    std::string name = "Soravel";  // first part of every dump file name
    int64_t frameCount = 1;        // advanced after each successful frame
    bool dumpEnable = false;
    std::string dumpPath;
    std::string dumpPrefix;  // creation time: "%Y%m%d_%H%M%S" + "_" + epoch milliseconds
    std::unique_ptr<SoravelAlgo> algo;
};
