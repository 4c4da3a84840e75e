/*
 * Exercises the worker pool on real threads: who runs which item, what is refused, how tickets and
 * the queue behave, and when threads sleep and wake. Tests submit jobs directly or through the two
 * loop helpers, wait, and then compare what the job functions recorded in the data they were
 * handed. Gates and atomics hold items at chosen points, so the checks rest on forced states and
 * not on lucky timing. The sleep tests also read the pool's own counters and the kernel's view of
 * each thread, under a watchdog that ends the program if a wait never returns.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/parallel_loop.h"
#include "common/worker_pool.h"
#include "pool_probe.h"

namespace {

// Ends the pool whenever its owner leaves scope, also when a failed ASSERT returns early from a
// test.
struct PoolDeleter {
    void operator()(WorkerPool* pool) const { destroyWorkerPool(pool); }
};
using PoolPtr = std::unique_ptr<WorkerPool, PoolDeleter>;

// The count is of participants, not of threads: with callerWaits false the caller is one of them,
// so makePool(3, false) starts two pool threads, while makePool(1, true) starts one.
PoolPtr makePool(uint32_t count, bool callerWaits) {
    return PoolPtr(createWorkerPool(count, callerWaits, "test", 0));
}

// The thread id is kept beside the worker index because index 0 may be the caller or a pool
// thread, depending on callerWaits. Equality lets whole call lists be compared at once.
struct Call {
    int32_t item, worker, tid;
    bool operator==(const Call& other) const {
        return item == other.item && worker == other.worker && tid == other.tid;
    }
};

// Appends without a lock, so it suits only jobs whose items all run on one thread: those on a null
// pool, or on a pool with a single participant.
void recordCall(void* data, int32_t item, int32_t worker) {
    static_cast<std::vector<Call>*>(data)->push_back({item, worker, currentThreadId()});
}

TEST(NullPool, RunsEverythingOnTheCallerInOrder) {
    const int32_t self = currentThreadId();
    std::vector<Call> calls;
    // Without a pool the items have all run by the time submitJob returns, so the list is compared
    // before any wait. Ticket 0 still counts as success, as a refusal is negative.
    EXPECT_EQ(submitJob(nullptr, recordCall, &calls, 4), 0);
    EXPECT_EQ(calls, (std::vector<Call>{{0, 0, self}, {1, 0, self}, {2, 0, self}, {3, 0, self}}));
    waitJob(nullptr, 1);
    waitJob(nullptr, -1);
    EXPECT_EQ(getWorkerCount(nullptr), 1);

    // The -7 marks slots that must stay untouched, since no thread id is negative.
    int32_t ids[3] = {-7, -7, -7};
    EXPECT_EQ(collectThreadIds(nullptr, ids, 3), 1u);
    EXPECT_EQ(ids[0], self);
    EXPECT_EQ(ids[1], -7);

    std::vector<std::pair<int32_t, int32_t>> chunks;
    parallelFor(nullptr, 17, [&](int32_t start, int32_t count, int32_t worker) {
        EXPECT_EQ(worker, 0);
        chunks.emplace_back(start, count);
    });
    EXPECT_EQ(chunks, (std::vector<std::pair<int32_t, int32_t>>{{0, 16}, {16, 1}}));
    std::vector<int32_t> order;
    // Folds the worker into the recorded number: index 1 on worker 2 would give 21, so plain 0, 1,
    // 2 proves both the order and worker 0.
    parallelForEach(nullptr, 3, [&](int32_t index, int32_t worker) { order.push_back(index + 10 * worker); });
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2}));
}

TEST(CreatePool, CountsAndRefusals) {
    EXPECT_EQ(createWorkerPool(0, false, "none", 0), nullptr);
    PoolPtr pool = makePool(3, false);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(getWorkerCount(pool.get()), 3);
    EXPECT_EQ(pool->workers.size(), 2u);
    std::vector<Call> calls;
    // No items and no function are each refused with -1, and a missing function is refused on a
    // null pool too.
    EXPECT_EQ(submitJob(pool.get(), recordCall, &calls, 0), -1);
    EXPECT_EQ(submitJob(pool.get(), nullptr, &calls, 3), -1);
    EXPECT_EQ(submitJob(nullptr, nullptr, &calls, 3), -1);
    // Returns at once, because the refused jobs left nothing pending.
    waitJob(pool.get(), -1);
    EXPECT_TRUE(calls.empty());

    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    // The expected count is that of the CPUs this thread may run on, which can be fewer than the
    // machine has.
    EXPECT_EQ(getCpuCount(), static_cast<uint32_t>(CPU_COUNT(&set)));
}

TEST(ParallelFor, ZeroAndSeventeenItems) {
    PoolPtr pool = makePool(4, false);
    const int32_t ticketBefore = pool->core->lastTicket;
    parallelFor(pool.get(), 0, [](int32_t, int32_t, int32_t) { ADD_FAILURE() << "body ran for an empty loop"; });
    parallelForEach(pool.get(), 0, [](int32_t, int32_t) { ADD_FAILURE() << "body ran for an empty loop"; });
    EXPECT_EQ(pool->core->lastTicket, ticketBefore) << "an empty loop submitted a job";

    std::mutex mutex;
    // A set, because two threads may finish the chunks in either order; the lock is needed as the
    // bodies can run at the same time.
    std::set<std::pair<int32_t, int32_t>> chunks;
    parallelFor(pool.get(), 17, [&](int32_t start, int32_t count, int32_t) {
        std::lock_guard<std::mutex> lock(mutex);
        chunks.emplace(start, count);
    });
    EXPECT_EQ(chunks, (std::set<std::pair<int32_t, int32_t>>{{0, 16}, {16, 1}}));
}

TEST(ParallelFor, EmptyBodyIsRefusedOnTheCaller) {
    PoolPtr pool = makePool(2, false);
    // The cast gives both list elements the same pointer type; a bare nullptr would keep the type
    // of the list from being deduced.
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
        EXPECT_THROW(parallelFor(p, 40, ParallelForBody{}), std::bad_function_call);
        EXPECT_THROW(parallelForEach(p, 40, ParallelForEachBody{}), std::bad_function_call);
    }
}

// Many loops of random sizes: every index runs exactly once, in the chunk it
// belongs to, on a valid participant.
TEST(ParallelFor, EveryItemExactlyOnceUnderContention) {
    struct Shape {
        uint32_t count;
        bool callerWaits;
    };
    // A fixed seed repeats the same loop sizes on each run, so a failing loop number can be tried
    // again.
    std::mt19937 random(20250212);
    for (const Shape shape : {Shape{4, false}, Shape{4, true}, Shape{3, false}, Shape{1, false}, Shape{1, true}}) {
        PoolPtr pool = makePool(shape.count, shape.callerWaits);
        const int32_t participants = static_cast<int32_t>(shape.count);
        std::vector<int32_t> hits;
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int32_t> callerRuns{0};
        for (int loop = 0; loop < 300; ++loop) {
            // Zero is within the range, so empty loops are mixed in with the others.
            const int32_t total = std::uniform_int_distribution<int32_t>(0, 700)(random);
            hits.assign(total, 0);
            parallelFor(pool.get(), total, [&](int32_t start, int32_t count, int32_t worker) {
                ASSERT_EQ(start % kParallelForChunk, 0);
                // Only the last chunk may be short: 700 items end with a chunk that starts at 688
                // and holds 12. A failed ASSERT leaves just this body call, whose items then stay
                // at zero hits and fail the count below as well.
                ASSERT_EQ(count, std::min(kParallelForChunk, total - start));
                ASSERT_TRUE(worker >= 0 && worker < participants) << worker;
                if (std::this_thread::get_id() == caller) {
                    callerRuns.fetch_add(1, std::memory_order_relaxed);
                    ASSERT_EQ(worker, 0);
                }
                for (int32_t i = start; i < start + count; ++i) {
                    // Plain integers are enough while chunks do not overlap, since each element
                    // then has one writer. A skipped item stays 0 and a repeated one passes 1;
                    // either lowers the number of ones below total.
                    ++hits[i];
                }
            });
            ASSERT_EQ(std::count(hits.begin(), hits.end(), 1), total) << "loop " << loop << " total " << total;

            const int32_t n = std::uniform_int_distribution<int32_t>(0, 90)(random);
            hits.assign(n, 0);
            parallelForEach(pool.get(), n, [&](int32_t index, int32_t worker) {
                ASSERT_TRUE(worker >= 0 && worker < participants) << worker;
                if (std::this_thread::get_id() == caller) {
                    callerRuns.fetch_add(1, std::memory_order_relaxed);
                    ASSERT_EQ(worker, 0);
                }
                ++hits[index];
            });
            ASSERT_EQ(std::count(hits.begin(), hits.end(), 1), n) << "loop " << loop << " n " << n;
        }
        if (shape.callerWaits) {
            // The caller never runs items: worker 0 is a pool thread.
            EXPECT_EQ(callerRuns.load(), 0);
        }
    }
}

TEST(SubmitJob, ItemsAreHandedOutInRisingOrder) {
    PoolPtr pool = makePool(1, true);  // a single pool thread claims everything
    ASSERT_EQ(pool->workers.size(), 1u);
    std::vector<Call> calls;
    const int32_t ticket = submitJob(pool.get(), recordCall, &calls, 100);
    ASSERT_GE(ticket, 0);
    // The list belongs to the pool thread until this wait returns, so it must not be read earlier.
    waitJob(pool.get(), ticket);
    ASSERT_EQ(calls.size(), 100u);
    for (int32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(calls[i].item, i);
        EXPECT_EQ(calls[i].worker, 0);
        EXPECT_NE(calls[i].tid, currentThreadId());
    }
}

// An item that stays unfinished until the test opens its gate; done is set only after the gate, so
// it tells whether the item got through.
struct GatedJob {
    Gate* gate;
    std::atomic<bool> done{false};
};

void runGated(void* data, int32_t, int32_t) {
    auto* job = static_cast<GatedJob*>(data);
    job->gate->pass();
    job->done.store(true);
}

TEST(WaitJob, ByTicketAcrossTheWrapAndForAllPending) {
    PoolPtr pool = makePool(2, true);  // the caller only waits
    // Placed just below the largest ticket before any job is submitted: the next two tickets are
    // 0x7fffffff and then 0. Negative numbers are skipped, as they stand for a refusal or for
    // waiting on all jobs.
    pool->core->lastTicket = 0x7ffffffe;
    Gate first, second;
    GatedJob jobA{&first}, jobB{&second};
    const int32_t ticketA = submitJob(pool.get(), runGated, &jobA, 1);
    const int32_t ticketB = submitJob(pool.get(), runGated, &jobB, 1);
    EXPECT_EQ(ticketA, 0x7fffffff);
    EXPECT_EQ(ticketB, 0);

    first.open();
    // The later job has the smaller number here, 0 after 0x7fffffff, so comparing tickets by size
    // alone would put them in the wrong order.
    waitJob(pool.get(), ticketA);  // returns while B is still held
    EXPECT_TRUE(jobA.done.load());
    EXPECT_FALSE(jobB.done.load());
    EXPECT_EQ(pool->core->pendingJobs.load(), 1);

    // Must come before the wait below, which could not return while B is held at its gate.
    second.open();
    waitJob(pool.get(), -1);
    EXPECT_TRUE(jobB.done.load());
    EXPECT_EQ(pool->core->pendingJobs.load(), 0);
}

// The counter is atomic because several participants may run items of one job at the same time.
struct CountedJob {
    std::atomic<int32_t> runs{0};
};

void runCounted(void* data, int32_t, int32_t) {
    static_cast<CountedJob*>(data)->runs.fetch_add(1);
}

struct HeldJob {
    Gate gate;
    std::atomic<int32_t> runs{0};
};

// A pool thread holds its item until the caller runs one.
void runHeldUntilCaller(void* data, int32_t, int32_t worker) {
    auto* job = static_cast<HeldJob*>(data);
    // Worker 0 is the caller here, as the pool using this job is made with callerWaits false.
    if (worker == 0) {
        job->gate.open();
    } else {
        job->gate.pass();
    }
    job->runs.fetch_add(1);
}

// Sixteen jobs queue behind the active one; the next is refused, and a loop
// submitted then waits for the queue instead of being skipped.
TEST(SubmitJob, FullQueueRefusesAndLoopsStillRun) {
    PoolPtr pool = makePool(2, false);
    HeldJob held;
    // The only pool thread blocks in the first item it takes, so the job stays active, and the
    // queue behind it cannot drain, until the caller runs an item and opens the gate.
    ASSERT_GE(submitJob(pool.get(), runHeldUntilCaller, &held, 2), 0);  // cannot finish before the caller helps
    CountedJob queued[17];
    for (int job = 0; job < 16; ++job) {
        EXPECT_GE(submitJob(pool.get(), runCounted, &queued[job], 1), 0) << job;
    }
    EXPECT_EQ(submitJob(pool.get(), runCounted, &queued[16], 1), -1);

    std::vector<std::atomic<int32_t>> hits(40);
    // The caller's first chance to help: working through the full queue, it runs a held item,
    // which frees the pool thread.
    parallelFor(pool.get(), 40, [&](int32_t start, int32_t count, int32_t) {
        for (int32_t i = start; i < start + count; ++i) {
            hits[i].fetch_add(1);
        }
    });
    for (int32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(hits[i].load(), 1) << i;
    }
    // No waitJob was called, so these counts also show that the earlier jobs were over when the
    // loop returned.
    EXPECT_EQ(held.runs.load(), 2);
    for (int job = 0; job < 16; ++job) {
        EXPECT_EQ(queued[job].runs.load(), 1) << job;
    }
    EXPECT_EQ(queued[16].runs.load(), 0) << "the refused job ran";
}

// ---- sleeping and waking ------------------------------------------------------

// Ends the test program when a wait it guards does not end: a lost wake-up
// would otherwise hang the suite.
class Watchdog {
public:
    // The 30 seconds cover the watchdog's whole lifetime, not one wait. Declared before the pool
    // in a test, it is destroyed after it and so guards the pool's shutdown too.
    explicit Watchdog(const char* what) : thread_([this, what] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
            std::fprintf(stderr, "hung: %s\n", what);
            // Leaves without running destructors, which could wait for the very threads that hang.
            std::_Exit(EXIT_FAILURE);
        }
    }) {}
    ~Watchdog() {
        {
            // Setting the flag under the lock keeps the notification from falling between the
            // thread's check of done_ and its sleep, where it would be lost.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    // Declared last so that the mutex, the condition variable and the flag exist before the thread
    // starts to use them.
    std::thread thread_;
};

// The scheduler state of a thread of this process ('S' asleep, 'R' running).
char threadState(int32_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // In "42 (a b) S 1" the last bracket is at 7 and the state at 9. Searching from the end also
    // copes with a bracket inside the name. A thread that is gone leaves the line empty and yields
    // '?'.
    const size_t end = line.rfind(')');  // the name may hold spaces
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

// Polls until done() holds, for at most 10 s.
template <typename Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds costs no sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Workers without work sleep in the kernel, and every job submitted while they
// sleep wakes them: a pool whose caller only waits finishes a job only through them.
TEST(Sleep, IdleWorkersSleepInTheKernelAndEveryJobWakesThem) {
    Watchdog watchdog("jobs submitted to sleeping workers");
    PoolPtr pool = makePool(3, true);
    const std::vector<WorkerView> workers = workerViews(pool.get());
    ASSERT_EQ(workers.size(), 3u);
    for (int round = 0; round < 20; ++round) {
        // Each round submits only once all three threads are asleep, so its job cannot be picked
        // up by one still watching for work.
        ASSERT_TRUE(eventually([&] {
            return std::all_of(workers.begin(), workers.end(),
                               [](const WorkerView& w) { return threadState(w.tid) == 'S'; });
        })) << "round " << round << ": a worker without work did not go to sleep";
        EXPECT_EQ(pool->core->workersAsleep.load(), 3);
        CountedJob job;
        // If the job were refused, waitJob would get -1 and return with nothing pending; the run
        // count would then expose it.
        waitJob(pool.get(), submitJob(pool.get(), runCounted, &job, 5));
        EXPECT_EQ(job.runs.load(), 5) << "round " << round;
    }
}

// Jobs that follow each other closely, while the workers still watch for the
// next, run every item once. After restWorkers the workers sleep in the
// kernel at once (resting until the next job), and the next jobs wake them.
TEST(Sleep, WorkersWatchBetweenCloseJobsAndRestOnRequest) {
    Watchdog watchdog("jobs submitted to watching or resting workers");
    PoolPtr pool = makePool(4, true);
    const std::vector<WorkerView> workers = workerViews(pool.get());
    ASSERT_EQ(workers.size(), 4u);
    for (int round = 0; round < 3; ++round) {
        for (int job = 0; job < 200; ++job) {
            CountedJob counted;
            // The item count cycles from 1 to 9, so jobs both smaller and larger than the four
            // workers follow one another.
            waitJob(pool.get(), submitJob(pool.get(), runCounted, &counted, 1 + job % 9));
            ASSERT_EQ(counted.runs.load(), 1 + job % 9) << "round " << round << " job " << job;
        }
        // From the second round on this shows that new jobs clear the resting mark left by the
        // round before.
        EXPECT_EQ(pool->core->resting.load(), 0) << "round " << round;
        restWorkers(pool.get());
        EXPECT_EQ(pool->core->resting.load(), 1) << "round " << round;
        ASSERT_TRUE(eventually([&] {
            return pool->core->workersAsleep.load() == 4 &&
                   std::all_of(workers.begin(), workers.end(),
                               [](const WorkerView& w) { return threadState(w.tid) == 'S'; });
        })) << "round " << round << ": a resting worker did not go to sleep";
    }
    restWorkers(nullptr);  // nothing to rest
}

struct OutlastingJob {
    PoolCore* core;
    std::atomic<bool> helperStarted{false};
    std::atomic<int32_t> callerSleptMeanwhile{0};
    std::atomic<int32_t> byHelper{0};
};

// The caller's item ends at once once a pool thread has started the other;
// that one runs far longer than the caller watches for the end of a job.
void runOutlasting(void* data, int32_t, int32_t worker) {
    auto* job = static_cast<OutlastingJob*>(data);
    if (worker == 0) {
        // Without this the caller could finish its item and take the other one too, leaving
        // nothing to wait for.
        while (!job->helperStarted.load()) {
            sched_yield();
        }
        return;
    }
    job->byHelper.fetch_add(1);
    job->helperStarted.store(true);
    // The item lasts until the caller is seen asleep. If that never happens it gives up after 10
    // seconds and records 0, so the test fails with a message instead of blocking.
    job->callerSleptMeanwhile.store(eventually([job] { return job->core->callerAsleep.load() == 1; }) ? 1 : 0);
}

// A caller that ran its share and waits for a pool thread's item watches for
// the end only briefly, then sleeps in the kernel, and is woken when the item ends.
TEST(Sleep, CallerWaitingForALongItemSleepsAndIsWoken) {
    Watchdog watchdog("caller waiting for a pool thread's item");
    PoolPtr pool = makePool(2, false);
    for (int round = 0; round < 3; ++round) {
        OutlastingJob job;
        job.core = pool->core.get();
        waitJob(pool.get(), submitJob(pool.get(), runOutlasting, &job, 2));
        // Exactly one item went to the pool thread, so the other was run by the caller before it
        // slept.
        EXPECT_EQ(job.byHelper.load(), 1) << "round " << round;
        EXPECT_EQ(job.callerSleptMeanwhile.load(), 1) << "round " << round << ": the caller kept watching";
        EXPECT_EQ(pool->core->callerAsleep.load(), 0);
    }
}

TEST(ThreadIds, CallerFirstThenWorkersUpToMax) {
    PoolPtr pool = makePool(4, false);
    int32_t all[6] = {-7, -7, -7, -7, -7, -7};
    ASSERT_EQ(collectThreadIds(pool.get(), all, 6), 4u);
    EXPECT_EQ(all[0], currentThreadId());
    EXPECT_EQ(std::set<int32_t>(all, all + 4).size(), 4u);
    EXPECT_EQ(all[4], -7);

    int32_t some[4] = {-7, -7, -7, -7};
    // With room for two, the result is the number written, not the number of participants, and the
    // slots beyond stay as they were.
    ASSERT_EQ(collectThreadIds(pool.get(), some, 2), 2u);
    EXPECT_EQ(some[0], all[0]);
    EXPECT_EQ(some[1], all[1]);
    EXPECT_EQ(some[2], -7);
    EXPECT_EQ(collectThreadIds(pool.get(), some, 0), 0u);

    // A caller that only waits is no participant, so its id must be absent from the list.
    PoolPtr waiting = makePool(3, true);
    int32_t ids[3] = {};
    ASSERT_EQ(collectThreadIds(waiting.get(), ids, 3), 3u);
    for (int32_t id : ids) {
        EXPECT_NE(id, currentThreadId());
    }
}

TEST(ThreadIds, WorkersAreNamedAfterTheirThreadId) {
    PoolPtr pool = makePool(4, false);
    for (const WorkerView& view : workerViews(pool.get())) {
        std::ifstream comm("/proc/self/task/" + std::to_string(view.tid) + "/comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps at most 15 characters of a thread name. The prefix takes 8, leaving 7
        // digits: thread 1234567 shows in full, while a longer id loses its last digits.
        EXPECT_EQ(name, ("YTPBokeh" + std::to_string(view.tid)).substr(0, 15));
    }
}

}  // namespace
