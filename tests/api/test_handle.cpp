// The handle's set-up, seen from inside: log level, dump settings and prefix.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>

#include "algo/sorv_handle.h"
#include "common/clock.h"
#include "common/log.h"
#include "log_capture.h"

namespace {

TEST(Handle, DumpPrefixIsLocalTimeThenEpochMilliseconds) {
    SorvCreateParams params{0, false, nullptr};
    // The two readings around the constructor bracket the moment at which the prefix is made, so
    // its milliseconds can be checked without a fixed clock.
    const int64_t before = nowMillis();
    SorvHandle handle(params);
    const int64_t after = nowMillis();

    // "YYYYMMDD_hhmmss" + "_" + decimal milliseconds
    const std::string& prefix = handle.dumpPrefix;
    // The time text takes 15 characters and the underscore one, so more than 16 means at least one
    // digit follows.
    ASSERT_GT(prefix.size(), 16u) << prefix;
    const std::string time = prefix.substr(0, 15);
    const std::string digits = prefix.substr(16);
    EXPECT_EQ(prefix[15], '_');
    // Has to hold before stoll, which would throw on text without a leading number and quietly
    // ignore trailing characters.
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << prefix;
    const int64_t millis = std::stoll(digits);
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
    // The time text is taken just before the milliseconds: the same second, or
    // the one before when a second boundary fell in between.
    const auto localText = [](time_t seconds) {
        tm local{};
        localtime_r(&seconds, &local);
        char text[32];
        strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
        return std::string(text);
    };
    const time_t second = static_cast<time_t>(millis / 1000);
    // If the text is taken at 10:00:00.999 and the milliseconds at 10:00:01.000, the text belongs
    // to second - 1, and the second comparison accepts it.
    EXPECT_TRUE(time == localText(second) || time == localText(second - 1)) << handle.dumpPrefix;
}

TEST(Handle, FreshStateAndDumpFolder) {
    SorvCreateParams noFolder{0, false, nullptr};
    SorvHandle defaulted(noFolder);
    EXPECT_EQ(defaulted.name, "Soravel");
    EXPECT_EQ(defaulted.frameCount, 1);
    EXPECT_FALSE(defaulted.dumpEnable);
    // A null folder in the record is replaced by this default in the handle; the algorithm object
    // keeps it unset, as the last test shows.
    EXPECT_EQ(defaulted.dumpPath, "/data/vendor/camera/algo_dump/soravel");
    ASSERT_NE(defaulted.algo, nullptr);
    EXPECT_FALSE(defaulted.algo->abortEn.load());
    EXPECT_EQ(defaulted.algo->platmFlag, 0);

    SorvCreateParams withFolder{0, true, "/tmp/d"};
    SorvHandle given(withFolder);
    EXPECT_TRUE(given.dumpEnable);
    EXPECT_EQ(given.dumpPath, "/tmp/d");
}

TEST(Handle, InstallsLevelFromRecordAndProperty) {
    struct Case {
        int32_t requested;
        const char* property;
        int32_t level;
    };
    // The larger of the two values is clamped to the range 0 to 5: 9 and "0" give 5, 0 and "-1"
    // give 0, and 4 and "2" stay at 4.
    for (const Case& c : {Case{9, "0", 5}, Case{0, "3", 3}, Case{0, "-1", 0}, Case{0, "7", 5}, Case{4, "2", 4}}) {
        PropertyScope props(std::map<std::string, std::string>{{"vendor.yeno.ulka.soravel.debug.loglevel", c.property}});
        SorvCreateParams params{c.requested, false, nullptr};
        SorvHandle handle(params);
        EXPECT_EQ(gSoravelLogLevel.load(), c.level) << c.requested << "/" << c.property;
    }
    // The level belongs to the process and outlives the handles, so it is put back for tests that
    // run later.
    gSoravelLogLevel = 0;
}

TEST(Algo, CreateHandsStagesTheHostFolderUndefaulted) {
    PropertyScope props(std::map<std::string, std::string>{{"vendor.yeno.ulka.soravel.inter.dump.enable", "1"}});
    SoravelAlgo algo;
    EXPECT_EQ(algo.create(SorvCreateParams{0, false, nullptr}), 0);
    // The record leaves dumpEnable false, so the property alone turns on the switch here and in
    // both stages.
    EXPECT_TRUE(algo.interDumpEnable);
    EXPECT_FALSE(algo.dumpPath.has_value());
    EXPECT_EQ(algo.arAlgo.dumpPath, nullptr);
    EXPECT_EQ(algo.iuAlgo.dumpPath, nullptr);
    EXPECT_TRUE(algo.arAlgo.dumpEnable);
    EXPECT_TRUE(algo.iuAlgo.dumpEnable);

    SoravelAlgo withFolder;
    EXPECT_EQ(withFolder.create(SorvCreateParams{0, false, "/tmp/inter"}), 0);
    ASSERT_TRUE(withFolder.dumpPath.has_value());
    EXPECT_STREQ(withFolder.arAlgo.dumpPath, "/tmp/inter");
    EXPECT_EQ(withFolder.arAlgo.dumpPath, withFolder.iuAlgo.dumpPath);
    // The stages borrow this pointer, so it stays valid only while the algorithm's dumpPath string
    // lives unchanged.
    EXPECT_EQ(withFolder.arAlgo.dumpPath, withFolder.dumpPath->c_str());  // the object's own copy
}

}  // namespace
