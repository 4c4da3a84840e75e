// Threads for operators. Each session keeps a few worker threads, started by
// the first run that wants them and reused by every later run, so that an
// operator's loops cost no thread start-up. A session runs on one thread at
// a time, and during a run that thread's loops go to the session's workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace knrt {

using ChunkFn = std::function<void(int64_t begin, int64_t end)>;

// Worker threads that serve one loop at a time for the thread that owns
// them. Threads are added as loops ask for more (never beyond what the
// largest loop asked for) and are stopped and joined by the destructor.
class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs fn over `chunks` contiguous chunks of [0, count) on the caller and
    // up to `helpers` workers, each taking the next chunk when it is free;
    // returns when every chunk is done, rethrowing the first exception a
    // chunk threw.
    void run(int64_t count, int64_t chunks, size_t helpers, const ChunkFn& fn);
    // Threads started so far.
    size_t threadCount() const;

private:
    void addWorkers(size_t wanted);
    void serve(size_t index);
    void claimChunks();

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // a new loop, or stop
    std::condition_variable done_;  // the last helper of a loop finished
    std::vector<std::thread> threads_;
    bool stop_ = false;
    // Loops published so far; read without the lock by workers that wait
    // for the next loop a little before they sleep.
    std::atomic<uint64_t> generation_{0};
    size_t helpers_ = 0;          // workers 0 .. helpers_ - 1 take part in the current loop
    std::atomic<size_t> busy_{0};  // of those, the ones not yet finished
    std::exception_ptr failure_;
    // The current loop; written under mutex_ before generation_ moves on.
    const ChunkFn* fn_ = nullptr;
    int64_t count_ = 0;
    int64_t chunks_ = 0;
    std::atomic<int64_t> next_{0};  // next chunk to hand out
};

// While alive, parallelChunks on the constructing thread runs on `workers`.
class WorkerScope {
public:
    explicit WorkerScope(WorkerThreads* workers);
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;

private:
    WorkerThreads* previous_;
};

// Runs fn(begin, end) over contiguous chunks covering [0, count), on up to
// `threads` threads (the caller's included), and returns when all are done.
// fn must give the same result however the range is split: the chunks are a
// few per thread, so that uneven rows even out. The threads are the workers
// in scope on the calling thread; without any (or from inside one of their
// loops) fn runs once over the whole range on the caller.
void parallelChunks(int threads, int64_t count, const ChunkFn& fn);

}  // namespace knrt
