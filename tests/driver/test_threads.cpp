// Frames while other threads act: a second handle rendering at the same time,
// and an abort raised from another thread while a frame runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver_support.h"

namespace {

using namespace driver_test;

// The parameter picks the configuration that is copied for each test, and the networks are the
// copy ones.
class Threads : public ::testing::TestWithParam<int> {
protected:
    ConfigCopy config_{GetParam(), Networks::kCopy};
};

TEST_P(Threads, TwoHandlesAtOnceRenderWhatEachRendersAlone) {
    Handle first(1);
    ASSERT_EQ(first.init(config_.path()), SORV_STATUS_OK);
    // Rendered before the second handle exists, so it is a reference without any concurrency.
    HostFrame alone(400, 300, kNV21);
    ASSERT_EQ(first.process(alone), SORV_STATUS_OK);

    Handle second(1);
    ASSERT_EQ(second.init(config_.path()), SORV_STATUS_OK);
    HostFrame mine(400, 300, kNV21);
    HostFrame other(400, 300, kNV21);
    int32_t otherStatus = -1;
    // otherStatus is a plain integer: it may be read only after join, which orders the worker's
    // write before the read.
    std::thread worker([&] { otherStatus = second.process(other); });
    const int32_t myStatus = first.process(mine);
    worker.join();
    EXPECT_EQ(myStatus, SORV_STATUS_OK);
    EXPECT_EQ(otherStatus, SORV_STATUS_OK);
    EXPECT_EQ(mine.pixels(), alone.pixels());
    EXPECT_EQ(other.pixels(), alone.pixels());
}

TEST_P(Threads, AbortFromAnotherThreadStopsThisOrTheNextFrame) {
    Handle handle(1);
    ASSERT_EQ(handle.init(config_.path()), SORV_STATUS_OK);
    HostFrame frame(64, 48, kNV12);
    std::atomic<bool> started{false};
    std::thread aborter([&] {
        // Holds the abort back until the main thread is about to process, so that the two calls
        // overlap or nearly do.
        while (!started.load()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(sorvAbort(handle.get()), SORV_STATUS_OK);
    });
    started = true;
    // Raised before the check between the stages or after it: both are fine.
    const int32_t during = handle.process(frame);
    aborter.join();
    EXPECT_TRUE(during == SORV_STATUS_OK || during == SORV_STATUS_ABORTED) << during;
    HostFrame next(64, 48, kNV12);
    // The abort stays in force on the handle: whether or not it stopped the first frame, the next
    // one is refused and its output keeps the 0xEE fill.
    EXPECT_EQ(handle.process(next), SORV_STATUS_ABORTED);
    EXPECT_EQ(next.out, std::vector<uint8_t>(next.out.size(), 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Platforms, Threads, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param) { return "flag" + std::to_string(param.param); });

}  // namespace
