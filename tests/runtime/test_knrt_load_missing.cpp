// Neither device library in the vendor folder: both loads fail with their
// line, and nothing retries, not even once the libraries could be found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/knrt_helper.h"
#include "runtime_test_support.h"

namespace {

TEST(RuntimeLoadMissing, FailedLoadsAreLoggedOnceAndFinal) {
    const std::string dir = std::getenv("SORAVEL_VENDOR_LIB_DIR");
    LogLevelScope level(1);
    LogCapture log;
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    EXPECT_FALSE(knrt.loaded);
    EXPECT_EQ(knrt.handle, nullptr);
    const ShareMemSymbols& shareMem = ShareMemSymbols::instance();
    EXPECT_FALSE(shareMem.loaded);
    EXPECT_EQ(shareMem.handle, nullptr);
    EXPECT_EQ(log.text(), "E/Soravel: [undefine    ] parse           dlopen(" + dir +
                              "/libknrt.so) failed!\n"
                              "E/Soravel: [undefine    ] ShareMemSymbols dlopen(" +
                              dir + "/libyeno_platform_common.so) failed!\n");

    // The real libraries become reachable; the tables stay as they are.
    const std::string vendor = SORAVEL_TEST_VENDOR_DIR;
    ASSERT_TRUE(fileExists(vendor + "/" + kRuntimeLibName));
    ASSERT_TRUE(fileExists(vendor + "/" + kShareBufLibName));
    setenv("SORAVEL_VENDOR_LIB_DIR", vendor.c_str(), 1);
    log.clear();
    EXPECT_FALSE(KnrtSymbols::instance().loaded);
    EXPECT_FALSE(ShareMemSymbols::instance().loaded);
    const CopyModelFile model({plainTensor("in")}, {plainTensor("out")});
    KNRTHelper helper;
    EXPECT_EQ(helper.init(copyNetParams(model.path(), 7, {{"in", true, kMemTypeHost}}, {{"out", true, kMemTypeHost}})),
              2);
    EXPECT_EQ(helper.deinit(), 0);
    EXPECT_EQ(log.text().find("dlopen("), std::string::npos) << log.text();
    EXPECT_FALSE(isMapped(kRuntimeLibName));
    EXPECT_FALSE(isMapped(kShareBufLibName));
}

}  // namespace
