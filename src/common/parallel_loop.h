// Parallel loops over the worker pool. The calling thread submits the loop,
// takes part in it, and returns when every part is done; a null pool runs the
// loop on the caller. Bodies must not throw: a part that runs on a worker
// thread has nobody to hand an exception to.
#pragma once

#include <cstdint>
#include <functional>

#include "common/worker_pool.h"

// body(start, count, worker) over [0, total) in chunks of this many indices.
inline constexpr int32_t kParallelForChunk = 16;

using ParallelForBody = std::function<void(int32_t start, int32_t count, int32_t worker)>;
using ParallelForEachBody = std::function<void(int32_t index, int32_t worker)>;

// Runs body over [0, total) in chunks of kParallelForChunk; worker is the
// index of the participant running the chunk. Throws std::bad_function_call
// for an empty body.
void parallelFor(WorkerPool* pool, int32_t total, ParallelForBody body);

// Runs body once for each index in [0, n). Throws std::bad_function_call for an empty body.
void parallelForEach(WorkerPool* pool, int32_t n, ParallelForEachBody body);
