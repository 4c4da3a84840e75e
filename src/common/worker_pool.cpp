#include "worker_pool.h"

#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/futex.h"
#include "common/log.h"

namespace {

constexpr const char* kPoolClass = "WorkerPool";
constexpr uint32_t kTicketMask = 0x7fffffffu;  // tickets count modulo 2^31

// CPUs 0..31 of the calling thread's affinity set; 0 when it cannot be read.
uint32_t currentAffinityMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 0;
    }
    uint32_t mask = 0;
    for (int cpu = 0; cpu < 32; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            mask |= 1u << cpu;
        }
    }
    return mask;
}

void pinCurrentThread(uint32_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 32; ++cpu) {
        if ((mask >> cpu) & 1u) {
            CPU_SET(cpu, &set);
        }
    }
    if (sched_setaffinity(0, sizeof(set), &set) != 0) {
        LOGW(kPoolClass, "runJobs", "cannot pin worker to cpu mask 0x%x", mask);
    }
}

// ---- parked workers -------------------------------------------------------

std::once_flag gIdleWorkersOnce;
std::atomic<BoundedQueue<PoolWorker*>*> gIdleWorkers{nullptr};

void stopWorker(PoolWorker* worker) {
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->state = kWorkerStop;
    }
    worker->wakeup.notify_all();
    worker->thread.join();
    delete worker;
}

// At process exit: stop and join every parked worker, then free the queue.
void drainIdleWorkers() {
    BoundedQueue<PoolWorker*>* idle = gIdleWorkers.exchange(nullptr, std::memory_order_acq_rel);
    PoolWorker* worker = nullptr;
    while (idle->pop(&worker)) {
        stopWorker(worker);
    }
    delete idle;
}

// The process-wide queue of parked workers, made on first use. Null once the
// exit drain has run: workers released after that are stopped, not parked.
BoundedQueue<PoolWorker*>* idleWorkers() {
    std::call_once(gIdleWorkersOnce, [] {
        gIdleWorkers.store(new BoundedQueue<PoolWorker*>(kIdleWorkerCapacity), std::memory_order_release);
        std::atexit(drainIdleWorkers);
    });
    return gIdleWorkers.load(std::memory_order_acquire);
}

// ---- sleeping and waking ---------------------------------------------------

// Sleeps on word while it holds 0, counted in asleep. The count is raised
// before the kernel reads the word, and wakers read it after publishing a new
// value (both sequentially consistent), so a waker that sees no sleeper is
// certain that any thread about to sleep will find the new value and stay awake.
void sleepWhileZero(std::atomic<int32_t>* word, std::atomic<int32_t>& asleep) {
    asleep.fetch_add(1, std::memory_order_seq_cst);
    futexWait(word, 0);
    asleep.fetch_sub(1, std::memory_order_relaxed);
}

// Wakes whoever sleeps on word; the new value is already stored (seq_cst).
void wakeSleepers(std::atomic<int32_t>* word, const std::atomic<int32_t>& asleep) {
    if (asleep.load(std::memory_order_seq_cst) != 0) {
        futexWakeAll(word);
    }
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// How long a caller that ran its share keeps watching for the end of the
// items still running on other threads before it sleeps: about one chunk of a
// row loop. A thread woken from the kernel runs again only 50-150 us later on
// a virtual machine, several times the wait it replaces.
constexpr std::chrono::microseconds kCallerWatch{100};

// How long a worker that finds no item keeps watching for the next job before
// it sleeps. About half of a frame's loops start within 150 us of the end of
// the one before (the passes of one section); a sleeping worker starts on the
// next one 20-40 us after it is submitted, and the submitting thread's
// wake-up call costs about as much. Most of the others follow a network run,
// before which the stages let the workers sleep at once (restWorkers). After
// the watch a worker sleeps, so a library without work takes no processor time.
constexpr std::chrono::microseconds kWorkerWatch{200};

// True when word became non-zero within `watch`; false as soon as `rest`
// (if given) is non-zero. Between looks the processor is offered to threads
// waiting to run on it.
bool watchForNonZero(const std::atomic<int32_t>& word, std::chrono::microseconds watch,
                     const std::atomic<int32_t>* rest) {
    const auto until = std::chrono::steady_clock::now() + watch;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (word.load(std::memory_order_acquire) != 0) {
                return true;
            }
            if (rest != nullptr && rest->load(std::memory_order_relaxed) != 0) {
                return false;
            }
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        sched_yield();
    }
}

// ---- items and jobs ---------------------------------------------------------

// Takes one item of the active job: returns the value of itemsToClaim that was
// decremented (the item is jobItems minus it). Without sleeping, 0 means none.
int32_t claimItem(PoolCore& core, bool sleepWhenNone) {
    int32_t v = core.itemsToClaim.load(std::memory_order_acquire);
    for (;;) {
        if (v == 0) {
            if (!sleepWhenNone) {
                return 0;
            }
            if (!watchForNonZero(core.itemsToClaim, kWorkerWatch, &core.resting)) {
                sleepWhileZero(&core.itemsToClaim, core.workersAsleep);
            }
            v = core.itemsToClaim.load(std::memory_order_acquire);
            continue;
        }
        if (core.itemsToClaim.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
            return v;
        }
    }
}

// Makes the next queued job the active one and wakes the workers.
void activateNextJob(PoolCore& core) {
    PoolJob job;
    if (!core.jobs.pop(&job)) {
        // pendingJobs counted a job that is not in the queue.
        LOGE(kPoolClass, "activateNextJob", "job queue is empty with jobs pending");
        std::abort();
    }
    core.jobRunner = job.runner;
    core.jobData = job.userData;
    core.jobItems = job.itemCount;
    core.resting.store(0, std::memory_order_relaxed);
    core.itemsLeft.store(job.itemCount, std::memory_order_release);
    core.itemsToClaim.store(job.itemCount, std::memory_order_seq_cst);
    wakeSleepers(&core.itemsToClaim, core.workersAsleep);
}

// Runs item (jobItems - claimed) of the active job as worker index and counts
// it finished. Returns false when the pool is going away (null runner).
bool runClaimedItem(PoolCore& core, int32_t claimed, int32_t index, bool signalDone) {
    // The active job cannot change before this item is counted finished.
    const PoolJobRunner runner = core.jobRunner;
    if (runner == nullptr) {
        return false;
    }
    runner(core.jobData, core.jobItems - claimed, index);
    if (core.itemsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (core.pendingJobs.fetch_sub(1, std::memory_order_acq_rel) >= 2) {
            activateNextJob(core);
        }
        if (signalDone) {
            core.jobDone.store(1, std::memory_order_seq_cst);
            wakeSleepers(&core.jobDone, core.callerAsleep);
        }
    }
    return true;
}

// A worker's job loop for one pool; returns when the pool releases its workers.
void runJobs(PoolCore& core, int32_t index) {
    if (core.cpuMask != 0) {
        pinCurrentThread(core.cpuMask);
    }
    for (;;) {
        const int32_t claimed = claimItem(core, true);
        if (!runClaimedItem(core, claimed, index, true)) {
            return;
        }
    }
}

void workerMain(PoolWorker* worker) {
    std::unique_lock<std::mutex> lock(worker->mutex);
    worker->tid = currentThreadId();
    char name[32];
    std::snprintf(name, sizeof(name), "YTPBokeh%d", worker->tid);
    prctl(PR_SET_NAME, name, 0, 0, 0);  // the kernel keeps the first 15 characters
    for (;;) {
        if (worker->state == kWorkerAssigned) {
            std::shared_ptr<PoolCore> core = std::move(worker->core);
            worker->core.reset();
            const int32_t index = worker->index;
            lock.unlock();
            runJobs(*core, index);
            lock.lock();
            // A new pool may have taken the worker over meanwhile: then go straight on.
            if (worker->state == kWorkerAssigned && !worker->core) {
                worker->state = kWorkerIdle;
            }
        } else if (worker->state == kWorkerIdle) {
            worker->wakeup.wait(lock);
        } else {
            return;
        }
    }
}

PoolWorker* startWorker() {
    auto worker = std::make_unique<PoolWorker>();
    try {
        worker->thread = std::thread(workerMain, worker.get());
    } catch (const std::system_error& error) {
        LOGE(kPoolClass, "createWorkerPool", "thread constructor failed: %s", error.what());
        return nullptr;
    }
    return worker.release();
}

void assignWorker(PoolWorker* worker, const std::shared_ptr<PoolCore>& core, int32_t index) {
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->index = index;
        worker->core = core;
        worker->state = kWorkerAssigned;
    }
    worker->wakeup.notify_all();
}

// Jobs submitted after ticket, modulo 2^31.
int32_t ticketsSince(int32_t lastTicket, int32_t ticket) {
    return static_cast<int32_t>((static_cast<uint32_t>(lastTicket) - static_cast<uint32_t>(ticket)) & kTicketMask);
}

}  // namespace

int32_t currentThreadId() {
    return static_cast<int32_t>(gettid());
}

uint32_t getCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<uint32_t>(count) : 1u;
}

WorkerPool* createWorkerPool(uint32_t count, bool callerWaits, const char* label, uint32_t cpuMask) {
    if (count == 0) {
        return nullptr;
    }
    auto* pool = new WorkerPool;
    pool->workerCount = static_cast<int32_t>(count);
    pool->callerWaits = callerWaits;
    pool->core = std::make_shared<PoolCore>(label, cpuMask != 0 ? cpuMask : currentAffinityMask());
    pool->core->callerWaits = callerWaits;

    BoundedQueue<PoolWorker*>* idle = idleWorkers();
    bool parkedLeft = idle != nullptr;
    pool->workers.reserve(count);
    for (uint32_t index = callerWaits ? 0 : 1; index < count; ++index) {
        PoolWorker* worker = nullptr;
        if (parkedLeft && !idle->pop(&worker)) {
            parkedLeft = false;
        }
        if (!parkedLeft) {
            worker = startWorker();
            if (worker == nullptr) {
                destroyWorkerPool(pool);  // parks or stops the workers already assigned
                return nullptr;
            }
        }
        assignWorker(worker, pool->core, static_cast<int32_t>(index));
        pool->workers.push_back(worker);
    }
    return pool;
}

void destroyWorkerPool(WorkerPool* pool) {
    if (pool == nullptr) {
        return;
    }
    waitJob(pool, -1);

    PoolCore& core = *pool->core;
    core.jobRunner = nullptr;
    core.jobData = nullptr;
    core.itemsToClaim.store(-1, std::memory_order_release);  // every claim succeeds and finds no runner
    futexWakeAll(&core.itemsToClaim);

    BoundedQueue<PoolWorker*>* idle = idleWorkers();
    for (PoolWorker* worker : pool->workers) {
        {
            std::lock_guard<std::mutex> lock(worker->mutex);
            worker->core.reset();
            worker->state = kWorkerIdle;
        }
        if (idle == nullptr || !idle->push(worker)) {
            stopWorker(worker);
        }
    }
    pool->core.reset();
    delete pool;
}

PoolHolder::~PoolHolder() {
    destroyWorkerPool(pool);
}

void restWorkers(WorkerPool* pool) {
    if (pool != nullptr) {
        pool->core->resting.store(1, std::memory_order_relaxed);
    }
}

int32_t getWorkerCount(const WorkerPool* pool) {
    return pool != nullptr ? pool->workerCount : 1;
}

int32_t submitJob(WorkerPool* pool, PoolJobRunner runner, void* userData, int32_t itemCount) {
    if (runner == nullptr) {
        // A null runner is the pool's signal for its workers to leave.
        LOGE(kPoolClass, "submitJob", "job without runner refused");
        return -1;
    }
    if (pool == nullptr) {
        for (int32_t item = 0; item < itemCount; ++item) {
            runner(userData, item, 0);
        }
        return 0;
    }
    if (itemCount <= 0) {
        return -1;
    }
    PoolCore& core = *pool->core;
    if (!core.jobs.push(PoolJob{runner, userData, itemCount})) {
        return -1;
    }
    if (core.pendingJobs.fetch_add(1, std::memory_order_acq_rel) == 0) {
        activateNextJob(core);
    }
    core.lastTicket = static_cast<int32_t>((static_cast<uint32_t>(core.lastTicket) + 1) & kTicketMask);
    return core.lastTicket;
}

void waitJob(WorkerPool* pool, int32_t ticket) {
    if (pool == nullptr) {
        return;
    }
    PoolCore& core = *pool->core;
    for (;;) {
        const int32_t pending = core.pendingJobs.load(std::memory_order_acquire);
        // Jobs finish in submission order: a job is pending while fewer jobs
        // were submitted after it than are pending.
        const bool keepWaiting = ticket < 0 ? pending != 0 : ticketsSince(core.lastTicket, ticket) < pending;
        if (!keepWaiting) {
            return;
        }
        if (!pool->callerWaits) {
            const int32_t claimed = claimItem(core, false);
            if (claimed != 0) {
                if (!runClaimedItem(core, claimed, 0, false)) {
                    return;
                }
                continue;
            }
        }
        // A taking-part caller that finds nothing to claim waits for the last
        // items, which already run: it watches for their end a little before
        // it sleeps.
        if (core.jobDone.load(std::memory_order_acquire) == 0 &&
            (pool->callerWaits || !watchForNonZero(core.jobDone, kCallerWatch, nullptr))) {
            sleepWhileZero(&core.jobDone, core.callerAsleep);
        }
        // Read-modify-write, so a completion signalled before the reset is seen
        // by the pendingJobs check that follows.
        core.jobDone.exchange(0, std::memory_order_acq_rel);
    }
}

uint32_t collectThreadIds(WorkerPool* pool, int32_t* ids, uint32_t max) {
    if (ids == nullptr || max == 0) {
        return 0;
    }
    uint32_t written = 0;
    if (pool == nullptr || !pool->callerWaits) {
        ids[written++] = currentThreadId();
    }
    if (pool == nullptr) {
        return written;
    }
    for (PoolWorker* worker : pool->workers) {
        if (written >= max) {
            break;
        }
        int32_t tid = -1;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(worker->mutex);
                tid = worker->tid;
            }
            if (tid > 0) {
                break;
            }
            sched_yield();  // the thread has not started yet
        }
        ids[written++] = tid;
    }
    return written;
}
