// Threads for operators: splits a range of work items over a few threads.
#pragma once

#include <cstdint>
#include <functional>

namespace knrt {

// Runs fn(begin, end) over contiguous chunks covering [0, count), on up to
// `threads` threads (the caller's included), and returns when all are done.
void parallelChunks(int threads, int64_t count, const std::function<void(int64_t begin, int64_t end)>& fn);

}  // namespace knrt
