// Small thread pool for the library's per-row loops.
//
// One thread submits a job and waits for it; while waiting it takes part as
// worker 0 (unless the pool was made with callerWaits). Worker threads watch
// briefly for the next job, then sleep on a futex between jobs, and outlive
// their pool: when a pool is destroyed its workers park in a process-wide
// queue of idle workers (at most 8) and the next pool takes them over instead
// of starting threads again.
//
// A null pool is valid everywhere and runs everything on the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/bounded_queue.h"

// Runs one item of a job: (user data, item index, worker index).
using PoolJobRunner = void (*)(void* userData, int32_t item, int32_t worker);

struct PoolJob {
    PoolJobRunner runner = nullptr;
    void* userData = nullptr;
    int32_t itemCount = 0;
};

inline constexpr uint64_t kPoolJobQueueCapacity = 16;
inline constexpr uint64_t kIdleWorkerCapacity = 8;

// State shared by a pool and the workers serving it. A worker keeps its own
// reference while it runs the pool's job loop, so the core may outlive the pool.
struct PoolCore {
    explicit PoolCore(const char* poolLabel, uint32_t mask) : label(poolLabel), cpuMask(mask) {}

    BoundedQueue<PoolJob> jobs{kPoolJobQueueCapacity};
    std::atomic<int32_t> pendingJobs{0};  // submitted, not finished (the active one included)
    int32_t lastTicket = 0;               // last accepted ticket, modulo 2^31; touched by the submitter only
    // Active job; written before itemsLeft/itemsToClaim are released. A null
    // runner tells the workers to leave.
    PoolJobRunner jobRunner = nullptr;
    void* jobData = nullptr;
    int32_t jobItems = 0;
    std::atomic<int32_t> itemsLeft{0};     // items of the active job not finished
    std::atomic<int32_t> itemsToClaim{0};  // items not handed out; futex word the workers sleep on
    std::atomic<int32_t> jobDone{0};       // 1 when a job finished; futex word the waiting caller sleeps on
    // Threads asleep (or about to sleep) on itemsToClaim and on jobDone: a
    // wake-up call is only made when someone sleeps.
    std::atomic<int32_t> workersAsleep{0};
    std::atomic<int32_t> callerAsleep{0};
    // 1 from restWorkers until the next job: workers without an item sleep at
    // once instead of watching for the next job first.
    std::atomic<int32_t> resting{0};
    bool callerWaits = false;
    const char* label;
    uint32_t cpuMask;  // bit k = CPU k; 0 = workers are not pinned
};

enum PoolWorkerState : int32_t {
    kWorkerIdle = 0,
    kWorkerAssigned = 1,
    kWorkerStop = 2,
};

struct PoolWorker {
    int32_t state = kWorkerIdle;
    std::shared_ptr<PoolCore> core;  // pool it is assigned to; empty when none
    std::mutex mutex;                // guards state, core and tid
    std::condition_variable wakeup;
    std::thread thread;
    int32_t index = 0;  // worker index handed to job runners
    int32_t tid = -1;   // kernel thread id once the thread runs
};

struct WorkerPool {
    std::vector<PoolWorker*> workers;  // in index order
    std::shared_ptr<PoolCore> core;
    bool callerWaits = false;
    int32_t workerCount = 1;  // participants, the caller included unless callerWaits
};

// What a handle keeps of its pool; destroying it destroys the pool.
struct PoolHolder {
    PoolHolder() = default;
    ~PoolHolder();
    PoolHolder(const PoolHolder&) = delete;
    PoolHolder& operator=(const PoolHolder&) = delete;

    WorkerPool* pool = nullptr;
    int32_t threadNum = 0;
    std::vector<int32_t> threadIds;
};

// CPUs in the calling thread's affinity set; 1 when it cannot be read.
uint32_t getCpuCount();

// A pool of count participants; null when count is 0 or a thread cannot be
// started. cpuMask 0 takes CPUs 0..31 of the calling thread's affinity set.
WorkerPool* createWorkerPool(uint32_t count, bool callerWaits, const char* label, uint32_t cpuMask);

// Finishes pending jobs, then parks the workers for reuse (stopping those that
// find the idle queue full) and frees the pool.
void destroyWorkerPool(WorkerPool* pool);

// Tells the pool that its submitter turns to work of its own that keeps the
// processors busy (a network run) rather than to another job soon: workers
// that watch for the next job sleep at once, leaving the processors to it.
// Nothing for a null pool.
void restWorkers(WorkerPool* pool);

// Participants of the pool; 1 for a null pool.
int32_t getWorkerCount(const WorkerPool* pool);

// Queues a job of itemCount items; returns its ticket (0 .. 2^31-1), or -1
// when there are no items or 16 jobs are already queued. A null pool runs the
// items on the caller, in order, as worker 0, and returns 0.
int32_t submitJob(WorkerPool* pool, PoolJobRunner runner, void* userData, int32_t itemCount);

// Returns once the job with that ticket has finished; a negative ticket waits
// until no job is pending. Unless callerWaits, the caller runs items meanwhile.
void waitJob(WorkerPool* pool, int32_t ticket);

// Kernel thread ids of the participants: the caller first (unless callerWaits),
// then the workers in index order; at most max entries. Returns the number written.
uint32_t collectThreadIds(WorkerPool* pool, int32_t* ids, uint32_t max);

// Kernel thread id of the calling thread.
int32_t currentThreadId();
