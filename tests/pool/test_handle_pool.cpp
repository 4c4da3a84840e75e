// The algorithm object's own pool: size, hand-over to the stages, and parking
// of its threads for the next handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "algo/soravel_algo.h"
#include "common/worker_pool.h"

namespace {

// The ids are collected into the holder's own buffer, overwriting it. The caller's id comes first
// and is skipped, so count must be at least 1 for the range to be valid.
std::vector<int32_t> poolThreads(PoolHolder& holder) {
    const uint32_t count =
        collectThreadIds(holder.pool, holder.threadIds.data(), static_cast<uint32_t>(holder.threadIds.size()));
    return std::vector<int32_t>(holder.threadIds.begin() + 1, holder.threadIds.begin() + count);  // without the caller
}

TEST(HandlePool, UpToFourParticipantsHandedToBothStagesAndParkedAfterwards) {
    auto algo = std::make_unique<SoravelAlgo>();
    // With 8 CPUs this is 4, the caller plus three workers; with one CPU it is 1 and the worker
    // list is empty.
    const int32_t expected = static_cast<int32_t>(std::min<uint32_t>(getCpuCount(), 4));
    PoolHolder& holder = algo->poolHolder;
    ASSERT_NE(holder.pool, nullptr);
    EXPECT_EQ(holder.threadNum, expected);
    EXPECT_EQ(getWorkerCount(holder.pool), expected);
    EXPECT_EQ(holder.threadIds.size(), static_cast<size_t>(expected));
    EXPECT_EQ(holder.pool->workers.size(), static_cast<size_t>(expected - 1));  // the caller is worker 0

    SorvCreateParams params{};
    ASSERT_EQ(algo->create(params), 0);
    EXPECT_EQ(algo->arAlgo.pool, holder.pool);
    EXPECT_EQ(algo->iuAlgo.pool, holder.pool);

    // Copied before reset(), which destroys the holder that the reference names. The next object
    // must come after it, since only then are the threads parked for takeover.
    const std::vector<int32_t> threads = poolThreads(holder);
    algo.reset();
    auto next = std::make_unique<SoravelAlgo>();
    EXPECT_EQ(poolThreads(next->poolHolder), threads) << "the next handle did not take over the parked threads";
}

}  // namespace
