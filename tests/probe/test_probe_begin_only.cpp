// Probes against a profiler that exports only the begin entry. The profiler
// writes still-open sections when the process ends, so the calls run in a
// child process and the record is read after it exited.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/probe.h"
#include "log_capture.h"
#include "profile_reader.h"

namespace {

[[noreturn]] void probeEverythingAndExit(const std::string& record) {
    setenv("SORAVEL_PROFILE_FILE", record.c_str(), 1);
    const int32_t ids[1] = {42};
    probeBegin("outer");
    probeReset("phase");
    probeAttachThreads(ids, 1);
    probeEnd();
    probeBegin("second");
    std::exit(0);
}

TEST(ProbesWithBeginOnlyProfiler, OnlyBeginCallsArrive) {
    const std::string record = LogCapture::makePath("profile");
    std::remove(record.c_str());
    EXPECT_EXIT(probeEverythingAndExit(record), ::testing::ExitedWithCode(0), "");

    // Neither reset nor end reached it: "second" nests in "outer", both still open.
    const std::vector<ProfileSection> got = readProfile(record);
    std::remove(record.c_str());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "outer");
    EXPECT_EQ(got[0].depth, 0);
    EXPECT_EQ(got[1].name, "second");
    EXPECT_EQ(got[1].depth, 1);
    for (const ProfileSection& section : got) {
        EXPECT_FALSE(section.closed) << section.name;
        EXPECT_TRUE(section.threads.empty()) << section.name;
    }
}

}  // namespace
