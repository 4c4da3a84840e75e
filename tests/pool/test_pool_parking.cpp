// Parked workers live in one process-wide queue; each case first brings it to
// a known state: exactly eight parked workers, from one pool, in index order.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/parallel_loop.h"
#include "common/worker_pool.h"
#include "pool_probe.h"

namespace {

std::vector<int32_t> tidsOf(const std::vector<WorkerView>& views) {
    std::vector<int32_t> tids;
    for (const WorkerView& view : views) {
        tids.push_back(view.tid);
    }
    return tids;
}

// Leaves exactly eight workers parked and returns their thread ids in queue order.
std::vector<int32_t> parkEight() {
    WorkerPool* pool = createWorkerPool(9, false, "fill", 0);  // takes every parked worker
    std::vector<int32_t> tids = tidsOf(workerViews(pool));
    destroyWorkerPool(pool);
    return tids;
}

bool contains(const std::vector<int32_t>& tids, int32_t tid) {
    return std::find(tids.begin(), tids.end(), tid) != tids.end();
}

// A joined thread leaves /proc shortly after its join returns.
bool threadGone(int32_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access(path.c_str(), F_OK) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ParkedWorkers, NextPoolReusesThemFromIndexOneAndStartsOnlyTheRest) {
    const std::vector<int32_t> parked = parkEight();
    ASSERT_EQ(parked.size(), 8u);

    WorkerPool* pool = createWorkerPool(11, false, "reuse", 0);
    const std::vector<WorkerView> views = workerViews(pool);
    ASSERT_EQ(views.size(), 10u);
    for (size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i].index, static_cast<int32_t>(i) + 1);
        if (i < 8) {
            EXPECT_EQ(views[i].tid, parked[i]) << "worker " << i + 1 << " is not the parked thread";
        } else {
            EXPECT_FALSE(contains(parked, views[i].tid)) << "worker " << i + 1;
        }
    }
    destroyWorkerPool(pool);  // the first eight park, the queue is then full

    EXPECT_TRUE(threadGone(views[8].tid));
    EXPECT_TRUE(threadGone(views[9].tid));

    // With callerWaits the pool threads start at index 0.
    WorkerPool* waiting = createWorkerPool(3, true, "waiting", 0);
    const std::vector<WorkerView> waitingViews = workerViews(waiting);
    ASSERT_EQ(waitingViews.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(waitingViews[i].index, i);
        EXPECT_EQ(waitingViews[i].tid, parked[i]);
    }
    destroyWorkerPool(waiting);
}

TEST(ParkedWorkers, DestroyWithEightParkedStopsTheSurplus) {
    parkEight();
    WorkerPool* big = createWorkerPool(9, false, "big", 0);
    WorkerPool* small = createWorkerPool(2, false, "small", 0);  // the queue is empty: a new thread
    const std::vector<int32_t> bigTids = tidsOf(workerViews(big));
    const int32_t surplus = workerViews(small).at(0).tid;
    ASSERT_FALSE(contains(bigTids, surplus));

    destroyWorkerPool(big);    // eight parked
    destroyWorkerPool(small);  // no room: stopped and joined
    EXPECT_TRUE(threadGone(surplus));

    WorkerPool* next = createWorkerPool(9, false, "next", 0);
    EXPECT_EQ(tidsOf(workerViews(next)), bigTids);
    destroyWorkerPool(next);
}

// CPUs 0..31 of the process's affinity set.
std::vector<int> usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int cpu = 0; cpu < 32; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                cpus.push_back(cpu);
            }
        }
    }
    return cpus;
}

uint32_t maskOf(const std::vector<int>& cpus) {
    uint32_t mask = 0;
    for (int cpu : cpus) {
        mask |= 1u << cpu;
    }
    return mask;
}

// Affinity of each participant, read by the participant itself while all of
// them hold one item each.
std::vector<uint32_t> participantMasks(WorkerPool* pool) {
    const int32_t count = getWorkerCount(pool);
    std::vector<uint32_t> masks(count);
    Rendezvous all(count);
    parallelForEach(pool, count, [&](int32_t, int32_t worker) {
        all.arrive();
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof(set), &set);
        uint32_t mask = 0;
        for (int cpu = 0; cpu < 32; ++cpu) {
            mask |= CPU_ISSET(cpu, &set) ? 1u << cpu : 0u;
        }
        masks[worker] = mask;
    });
    return masks;
}

TEST(ParkedWorkers, WorkersArePinnedToTheMask) {
    const std::vector<int> cpus = usableCpus();
    if (cpus.size() < 4) {
        GTEST_SKIP() << "needs four CPUs";
    }
    const std::vector<int> four(cpus.begin(), cpus.begin() + 4);
    const std::vector<int> two(cpus.begin() + 1, cpus.begin() + 3);
    struct Case {
        const char* what;
        std::vector<int> creatorCpus;  // empty: creator not pinned
        uint32_t cpuMask;
        uint32_t expected;
    };
    for (const Case& c : {Case{"mask 0 from a thread pinned to four CPUs", four, 0, maskOf(four)},
                          Case{"explicit mask", {}, maskOf(two), maskOf(two)}}) {
        parkEight();  // reused threads were not started from the pinned creator
        std::vector<uint32_t> masks;
        uint32_t coreMask = 0;
        std::thread creator([&] {
            if (!c.creatorCpus.empty()) {
                cpu_set_t set;
                CPU_ZERO(&set);
                for (int cpu : c.creatorCpus) {
                    CPU_SET(cpu, &set);
                }
                ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
            }
            WorkerPool* pool = createWorkerPool(4, false, "pinned", c.cpuMask);
            coreMask = pool->core->cpuMask;
            masks = participantMasks(pool);
            destroyWorkerPool(pool);
        });
        creator.join();
        EXPECT_EQ(coreMask, c.expected) << c.what;
        ASSERT_EQ(masks.size(), 4u) << c.what;
        for (int32_t worker = 1; worker < 4; ++worker) {
            EXPECT_EQ(masks[worker], c.expected) << c.what << ", worker " << worker;
        }
    }
}

}  // namespace
