// A runtime that lacks the required knrtCheckVersion (never called, still
// required): the table stays empty and the library is closed again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/knrt_helper.h"
#include "runtime_test_support.h"

namespace {

// Checks what remains after the runtime library opens but one required entry cannot be resolved.
// The first test looks at the symbol table and at the process's mappings, the second at what
// KNRTHelper makes of such a table. Both share expectEmptyAndClosed, so the state is the same
// before and after helpers have tried to use it.
std::string runtimePath() { return std::string(std::getenv("SORAVEL_VENDOR_LIB_DIR")) + "/" + kRuntimeLibName; }

void expectEmptyAndClosed(const KnrtSymbols& knrt) {
    EXPECT_FALSE(knrt.loaded);
    EXPECT_EQ(knrt.handle, nullptr);
// Expanded once per entry of KNRT_ENTRIES, so an entry added to that list is covered without a
// change here.
#define EXPECT_CLEARED(name, required, result, params) EXPECT_EQ(reinterpret_cast<void*>(knrt.name), nullptr) << #name;
    KNRT_ENTRIES(EXPECT_CLEARED)
#undef EXPECT_CLEARED
    EXPECT_EQ(dlopen(runtimePath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_FALSE(isMapped(runtimePath()));
}

TEST(RuntimeLoadNoCheckVersion, RequiredEntryMissingClosesSilently) {
    ASSERT_TRUE(fileExists(runtimePath()));
    LogLevelScope level(5);
    LogCapture log;
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    expectEmptyAndClosed(knrt);
    // Even at level 5 nothing is logged.
    EXPECT_EQ(log.text(), "");
    // A failed load is final.
    EXPECT_EQ(&KnrtSymbols::instance(), &knrt);
    expectEmptyAndClosed(knrt);
    EXPECT_EQ(log.text(), "");
}

TEST(RuntimeLoadNoCheckVersion, HelperReportsTheMissingRuntime) {
    LogLevelScope level(2);
    LogCapture log;
    const CopyModelFile model({plainTensor("in")}, {plainTensor("out")});
    const std::string allocator = std::string(std::getenv("SORAVEL_VENDOR_LIB_DIR")) + "/" + kShareBufLibName;
    // One type from each setter group, since all must stop at the same check.
    for (const int32_t type : {10, 5, 7}) {
        log.clear();
        KNRTHelper helper;
        EXPECT_EQ(helper.init(copyNetParams(model.path(), type, {{"in", true, kMemTypeShareBuffer}},
                                            {{"out", true, kMemTypeHost}})),
                  2);
        EXPECT_TRUE(log.contains("E/Soravel: [KNRTHelper  ] init            knrt library not loaded! modelPath " +
                                 model.path() + " inferType " + std::to_string(type) + "\n"))
            << log.text();
        KnrtBuff buff;
        // The implementation exists but has no tensors, hence 3 and not 6.
        EXPECT_EQ(helper.getBuff("in", 0, buff), 3);
        EXPECT_EQ(helper.run(), 2);
        EXPECT_EQ(helper.deinit(), 0);
        EXPECT_EQ(helper.deinit(), 6);
    }
    // The input asks for a shared buffer, yet init gives up before the allocator library is
    // loaded.
    EXPECT_FALSE(isMapped(allocator));
    expectEmptyAndClosed(KnrtSymbols::instance());
}

}  // namespace
