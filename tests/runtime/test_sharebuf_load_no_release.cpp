// An allocator library that lacks one of its four entries: the table stays
// not loaded, the library is closed again, and a network that asks for shared
// buffers fails to start instead of calling through a missing entry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/knrt_helper.h"
#include "runtime_test_support.h"

namespace {

TEST(ShareBufLoadNoRelease, IncompleteAllocatorIsClosedAndNeverUsed) {
    const std::string library = std::string(std::getenv("SORAVEL_VENDOR_LIB_DIR")) + "/" + kShareBufLibName;
    // The folder's library is the incomplete one.
    void* probe = dlopen(library.c_str(), RTLD_NOW);
    ASSERT_NE(probe, nullptr) << dlerror();
    EXPECT_NE(dlsym(probe, "yenoShareBufAlloc"), nullptr);
    EXPECT_EQ(dlsym(probe, "yenoShareBufRelease"), nullptr);
    dlclose(probe);
    ASSERT_FALSE(isMapped(kShareBufLibName));

    LogLevelScope level(1);
    LogCapture log;
    const ShareMemSymbols& shareMem = ShareMemSymbols::instance();
    EXPECT_FALSE(shareMem.loaded);
    EXPECT_EQ(shareMem.handle, nullptr);
    EXPECT_EQ(shareMem.yenoShareBufAlloc, nullptr);
    EXPECT_FALSE(isMapped(kShareBufLibName));
    EXPECT_EQ(log.text(), "");  // a missing entry is not reported

    ASSERT_TRUE(KnrtSymbols::instance().loaded);
    const CopyModelFile model({plainTensor("in")}, {plainTensor("out")});
    KNRTHelper helper;
    EXPECT_NE(helper.init(copyNetParams(model.path(), 7, {{"in", true, kMemTypeShareBuffer}}, {{"out", true, kMemTypeHost}})),
              0);
    EXPECT_EQ(helper.deinit(), 0);
    EXPECT_FALSE(isMapped(kShareBufLibName));
}

}  // namespace
