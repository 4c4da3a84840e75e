/*
 * Pins down log levels, log line layout, integer properties and path texts by comparing results
 * with literal values. One level test covers how two inputs give the effective level, the other
 * which priorities pass it. Tests that read log text hold a LogLevelScope and a LogCapture, since
 * a message beyond the level leaves nothing to compare.
 */
#include <gtest/gtest.h>

#include "common/format_path.h"
#include "common/log.h"
#include "common/properties.h"
#include "log_capture.h"
#include "log_level_scope.h"

namespace {

TEST(LogLevel, RequestedAndPropertyCappedAtFive) {
    struct Case {
        int requested, property, expected;
    };
    // The larger of the two values wins and is then capped: 9 and 0 give 5, -4 and -1 give -1.
    for (const Case& c : {Case{9, 0, 5}, Case{0, 3, 3}, Case{0, -1, 0}, Case{0, 7, 5}, Case{2, 1, 2}, Case{-4, -1, -1}}) {
        EXPECT_EQ(effectiveLogLevel(c.requested, c.property), c.expected) << c.requested << "," << c.property;
    }
}

TEST(LogLevel, ThresholdPerPriority) {
    struct Case {
        int level, priority;
        bool written;
    };
    LogCapture capture;
    // Error needs level 1, warning 2, info 3, debug 4 and verbose 5; zero and negative levels
    // silence even errors.
    for (const Case& c : {Case{1, LOG_PRIO_ERROR, true}, Case{1, LOG_PRIO_WARN, false}, Case{2, LOG_PRIO_WARN, true},
                          Case{3, LOG_PRIO_INFO, true}, Case{3, LOG_PRIO_DEBUG, false}, Case{4, LOG_PRIO_DEBUG, true},
                          Case{4, LOG_PRIO_VERBOSE, false}, Case{5, LOG_PRIO_VERBOSE, true},
                          Case{0, LOG_PRIO_ERROR, false}, Case{-3, LOG_PRIO_ERROR, false}}) {
        LogLevelScope level(c.level);
        capture.clear();
        logPrint(c.priority, "Cls", "fn", "message %d", 7);
        EXPECT_EQ(capture.contains("message 7"), c.written) << "level " << c.level << " priority " << c.priority;
    }
}

TEST(LogLine, PrefixAlignmentAndTag) {
    LogLevelScope level(5);
    LogCapture capture;
    LOGE("SoravelAlgo", "init", "value:%d", 3);
    // Short labels are padded into columns, the class to 12 characters; longer ones like these are
    // kept whole.
    LOGW("ShareMemSymbols", "ShareMemSymbolsX", "long labels");
    EXPECT_TRUE(capture.contains("E/Soravel: [SoravelAlgo ] init            value:3\n")) << capture.text();
    EXPECT_TRUE(capture.contains("W/Soravel: [ShareMemSymbols] ShareMemSymbolsX long labels\n")) << capture.text();
}

TEST(LogLine, CheckCondReportsLineAndCondition) {
    LogLevelScope level(2);
    LogCapture capture;
    EXPECT_TRUE(checkCond(true, "x != nullptr", kNoClass, "sorvInit", 51));
    EXPECT_EQ(capture.text(), "");
    EXPECT_FALSE(checkCond(false, "handle != nullptr", kNoClass, "sorvAbort", 113));
    EXPECT_EQ(capture.text(), "W/Soravel: [undefine    ] sorvAbort       113: check cond 'handle != nullptr' failed!\n");
}

TEST(Properties, AtoiRulesAndDefault) {
    PropertyScope props({{"a.num", "12abc"}, {"a.neg", "-1"}, {"a.word", "abc"}, {"a.empty", ""}});
    EXPECT_EQ(getPropertyInt("a.num", 5), 12);
    EXPECT_EQ(getPropertyInt("a.neg", 5), -1);
    // Text without a leading number gives 0, not the default, which applies only to empty or unset
    // properties.
    EXPECT_EQ(getPropertyInt("a.word", 5), 0);
    EXPECT_EQ(getPropertyInt("a.empty", 5), 5);
    EXPECT_EQ(getPropertyInt("a.unset", 7), 7);
}

TEST(FormatPath, CutAt255AndTerminated) {
    char buffer[kPathTextSize];
    const std::string longName(300, 'p');
    // The full text would have 5 + 300 = 305 characters; the start is kept and the end is cut.
    formatPath(buffer, "%s/%s", "/tmp", longName.c_str());
    EXPECT_EQ(std::string(buffer).size(), 255u);
    EXPECT_EQ(std::string(buffer).substr(0, 5), "/tmp/");
}

}  // namespace
