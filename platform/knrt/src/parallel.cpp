#include "parallel.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace knrt {
namespace {

thread_local WorkerThreads* tWorkers = nullptr;

// Chunks per thread of a loop: enough to even out rows of uneven cost, few
// enough that handing them out stays cheap.
constexpr int64_t kChunksPerThread = 4;

// An operator's loops follow each other closely: a worker that has finished
// one watches for the next this long before it sleeps, and the caller waits
// as long for its helpers, since waking a sleeping thread takes longer.
constexpr std::chrono::microseconds kWatch{50};

template <typename Done>
bool watchFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

int64_t chunkBound(int64_t count, int64_t chunks, int64_t i) { return count * i / chunks; }

}  // namespace

WorkerThreads::~WorkerThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

size_t WorkerThreads::threadCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

void WorkerThreads::addWorkers(size_t wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (threads_.size() < wanted) {
        try {
            threads_.emplace_back(&WorkerThreads::serve, this, threads_.size());
        } catch (const std::system_error&) {
            return;  // no thread to be had: the ones there are share the work
        }
    }
}

void WorkerThreads::run(int64_t count, int64_t chunks, size_t helpers, const ChunkFn& fn) {
    addWorkers(helpers);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = &fn;
        count_ = count;
        chunks_ = chunks;
        next_.store(0, std::memory_order_relaxed);
        helpers_ = std::min(threads_.size(), helpers);
        busy_.store(helpers_, std::memory_order_relaxed);
        failure_ = nullptr;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    claimChunks();
    const auto finished = [this] { return busy_.load(std::memory_order_acquire) == 0; };
    watchFor(finished);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
    fn_ = nullptr;
    if (failure_) {
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

void WorkerThreads::claimChunks() {
    for (int64_t i = next_.fetch_add(1, std::memory_order_relaxed); i < chunks_;
         i = next_.fetch_add(1, std::memory_order_relaxed)) {
        try {
            (*fn_)(chunkBound(count_, chunks_, i), chunkBound(count_, chunks_, i + 1));
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
    }
}

void WorkerThreads::serve(size_t index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_.load(std::memory_order_relaxed) != seen; });
        if (stop_) {
            return;
        }
        seen = generation_.load(std::memory_order_relaxed);
        if (index >= helpers_) {
            continue;  // this loop wants fewer helpers
        }
        lock.unlock();
        claimChunks();
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Under the lock, so that the caller is either still to test
            // busy_ or already waiting.
            const std::lock_guard<std::mutex> done(mutex_);
            done_.notify_one();
        }
        watchFor([&] { return generation_.load(std::memory_order_acquire) != seen; });
        lock.lock();
    }
}

WorkerScope::WorkerScope(WorkerThreads* workers) : previous_(tWorkers) { tWorkers = workers; }

WorkerScope::~WorkerScope() { tWorkers = previous_; }

void parallelChunks(int threads, int64_t count, const ChunkFn& fn) {
    if (count <= 0) {
        return;
    }
    const int64_t helpers = std::min<int64_t>(threads, count) - 1;
    WorkerThreads* workers = tWorkers;
    if (workers == nullptr || helpers <= 0) {
        fn(0, count);
        return;
    }
    // A loop inside one of these chunks runs on the caller alone.
    const WorkerScope inner(nullptr);
    workers->run(count, std::min(count, (helpers + 1) * kChunksPerThread), static_cast<size_t>(helpers), fn);
}

}  // namespace knrt
