// A runtime without the optional knrtNetSetModelIndex. The first test must be
// the process's first use of the runtime table.
#include <gtest/gtest.h>

#include <string>

#include "runtime/knrt_helper.h"
#include "runtime_test_support.h"

namespace {

// Covers a runtime whose table loads although one optional entry is null. The first test captures
// the warning written while the table is filled, so the log capture has to exist before instance()
// is called. The second shows that the null entry matters only to a variant that was given a model
// index.
TEST(RuntimeLoadNoModelIndex, LoadsWithOneWarning) {
    LogLevelScope level(2);
    LogCapture log;
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    ASSERT_TRUE(knrt.loaded);
    EXPECT_EQ(knrt.knrtNetSetModelIndex, nullptr);
    EXPECT_NE(knrt.knrtTensorSetOffsetedHostBuffer, nullptr);
    EXPECT_EQ(log.text(), "W/Soravel: [undefine    ] parse           dlsym(knrtNetSetModelIndex) failed!\n");
}

TEST(RuntimeLoadNoModelIndex, OnlyASetModelIndexNeedsTheEntry) {
    LogLevelScope level(2);
    LogCapture log;
    const CopyModelFile model({plainTensor("in")}, {plainTensor("out")});
    // Both types belong to the group that passes the index on.
    for (const int32_t type : {7, 11}) {
        SCOPED_TRACE(type);
        KnrtInitParams params =
            copyNetParams(model.path(), type, {{"in", true, kMemTypeHost}}, {{"out", true, kMemTypeHost}});
        // 0 counts as set, which sends init to the null entry; it must answer 4 and not call
        // through it.
        params.modelIndex = 0;
        log.clear();
        KNRTHelper helper;
        EXPECT_EQ(helper.init(params), 4);
        EXPECT_TRUE(log.contains("E/Soravel: [KNRTHelper  ] knrtNetSet      knrtNetSetModelIndex load failed!\n"))
            << log.text();
        EXPECT_TRUE(log.contains("[KNRTHelper  ] init            knrtNetSet failed! modelPath " + model.path() +
                                 " inferType " + std::to_string(type) + " ret 4\n"))
            << log.text();
        EXPECT_EQ(helper.run(), 2);
        EXPECT_EQ(helper.deinit(), 0);

        // Not set: the entry is never reached.
        params.modelIndex = -1;
        // The same helper is initialised again after deinit, so the earlier failure leaves nothing
        // behind that blocks it.
        ASSERT_EQ(helper.init(params), 0) << log.text();
        expectCopyRun(helper, {{"in", "out"}}, type);
        EXPECT_EQ(helper.deinit(), 0);
    }
    // Other variants ignore the index.
    KnrtInitParams params =
        copyNetParams(model.path(), 10, {{"in", true, kMemTypeHost}}, {{"out", true, kMemTypeHost}});
    // Type 10 gets the same index that fails above, and init succeeds.
    params.modelIndex = 0;
    KNRTHelper helper;
    ASSERT_EQ(helper.init(params), 0);
    EXPECT_EQ(helper.deinit(), 0);
}

}  // namespace
