// A runtime that lacks only the optional knrtTensorSetOffsetedHostBuffer, in a
// folder that also holds the allocator. The first test must be the process's
// first use of the runtime table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/knrt_helper.h"
#include "runtime_test_support.h"

namespace {

std::string vendorDir() { return std::getenv("SORAVEL_VENDOR_LIB_DIR"); }

// Registered before main, so it runs after the tables' own at-exit handlers:
// by then both device libraries must be closed.
void expectClosedAtExit() {
    const std::string dir = vendorDir();
    if (isMapped(dir + "/" + kRuntimeLibName) || isMapped(dir + "/" + kShareBufLibName)) {
        std::fputs("device libraries still open at exit\n", stderr);
        std::_Exit(1);
    }
}
[[maybe_unused]] const bool kExitCheckRegistered = std::atexit(expectClosedAtExit) == 0;

TEST(RuntimeLoadNoOffseted, LoadsOnceWithOneWarning) {
    LogLevelScope level(5);
    LogCapture log;
    // Threads that reach the accessor together share one load.
    constexpr int kThreads = 4;
    std::vector<const KnrtSymbols*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &KnrtSymbols::instance(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    for (const KnrtSymbols* table : seen) {
        EXPECT_EQ(table, &knrt);
    }
    ASSERT_TRUE(knrt.loaded);
    EXPECT_NE(knrt.handle, nullptr);
    EXPECT_EQ(knrt.knrtTensorSetOffsetedHostBuffer, nullptr);
#define EXPECT_RESOLVED(name, required, result, params)                  \
    if (std::string(#name) != "knrtTensorSetOffsetedHostBuffer") {       \
        EXPECT_NE(reinterpret_cast<void*>(knrt.name), nullptr) << #name; \
    }
    KNRT_ENTRIES(EXPECT_RESOLVED)
#undef EXPECT_RESOLVED
    const std::string warning =
        "W/Soravel: [undefine    ] parse           dlsym(knrtTensorSetOffsetedHostBuffer) failed!\n";
    EXPECT_EQ(log.count("W/Soravel: "), 1u) << log.text();
    EXPECT_EQ(log.count(warning), 1u) << log.text();
    EXPECT_EQ(log.count("E/Soravel: "), 0u) << log.text();
}

TEST(RuntimeLoadNoOffseted, HostNodesNeverOpenTheAllocator) {
    LogLevelScope level(2);
    const std::string allocator = vendorDir() + "/" + kShareBufLibName;
    ASSERT_TRUE(fileExists(allocator)) << allocator;
    const CopyModelFile model({plainTensor("in")}, {plainTensor("out")});
    for (const int32_t type : {10, 5, 7}) {
        KNRTHelper helper;
        KnrtInitParams params =
            copyNetParams(model.path(), type, {{"in", true, kMemTypeHost}}, {{"out", true, kMemTypeHost}});
        params.modelIndex = 0;
        ASSERT_EQ(helper.init(params), 0);
        expectCopyRun(helper, {{"in", "out"}}, type);
        EXPECT_EQ(helper.deinit(), 0);
        // Nodes that ask for no memory of their own do not need it either.
        params.iNodeCfgs[0].allocMem = false;
        params.oNodeCfgs[0] = {"out", false, kMemTypeShareBuffer};
        ASSERT_EQ(helper.init(params), 0);
        EXPECT_EQ(helper.deinit(), 0);
        EXPECT_FALSE(isMapped(allocator)) << type;
    }

    // One ION node is enough to open it.
    KNRTHelper helper;
    ASSERT_EQ(helper.init(
                  copyNetParams(model.path(), 10, {{"in", true, kMemTypeShareBuffer}}, {{"out", true, kMemTypeHost}})),
              0);
    EXPECT_TRUE(isMapped(allocator));
    expectCopyRun(helper, {{"in", "out"}}, 4);
    EXPECT_EQ(helper.deinit(), 0);
}

}  // namespace
