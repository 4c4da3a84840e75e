#include "parallel_loop.h"

#include "common/log.h"

namespace {

// One loop call, on the caller's stack for as long as the job runs.
template <typename Body>
struct ParallelLoop {
    WorkerPool* pool;
    Body body;
    int32_t total;
    int32_t chunk;
    int32_t ticket;
};

void runChunk(void* userData, int32_t item, int32_t worker) {
    auto& loop = *static_cast<ParallelLoop<ParallelForBody>*>(userData);
    const int64_t start = static_cast<int64_t>(item) * loop.chunk;
    const int64_t left = loop.total - start;
    const int32_t count = static_cast<int32_t>(left < loop.chunk ? left : loop.chunk);
    loop.body(static_cast<int32_t>(start), count, worker);
}

void runEach(void* userData, int32_t item, int32_t worker) {
    auto& loop = *static_cast<ParallelLoop<ParallelForEachBody>*>(userData);
    loop.body(item, worker);
}

// Submits the loop and waits for it. The job queue only fills when other jobs
// were queued on this pool without waiting; the loop then waits for them and
// submits again rather than being skipped.
template <typename Body>
void runLoop(ParallelLoop<Body>& loop, PoolJobRunner runner, int32_t items) {
    loop.ticket = submitJob(loop.pool, runner, &loop, items);
    if (loop.ticket < 0 && items > 0) {
        LOGW("WorkerPool", "parallelFor", "job queue full, waiting for queued jobs");
        waitJob(loop.pool, -1);
        loop.ticket = submitJob(loop.pool, runner, &loop, items);
    }
    if (loop.ticket >= 0) {
        waitJob(loop.pool, loop.ticket);
    }
}

}  // namespace

void parallelFor(WorkerPool* pool, int32_t total, ParallelForBody body) {
    if (!body) {
        throw std::bad_function_call();
    }
    ParallelLoop<ParallelForBody> loop{pool, std::move(body), total, kParallelForChunk, -1};
    const int32_t items =
        total > 0 ? static_cast<int32_t>((static_cast<int64_t>(total) + kParallelForChunk - 1) / kParallelForChunk)
                  : 0;
    runLoop(loop, runChunk, items);
}

void parallelForEach(WorkerPool* pool, int32_t n, ParallelForEachBody body) {
    if (!body) {
        throw std::bad_function_call();
    }
    ParallelLoop<ParallelForEachBody> loop{pool, std::move(body), n, 1, -1};
    runLoop(loop, runEach, n > 0 ? n : 0);
}
