// Probes against the host profiler: what each wrapper and the section guard
// hand to it, read back from its record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/probe.h"
#include "common/worker_pool.h"
#include "log_capture.h"
#include "profile_reader.h"

namespace {

// Points the profiler's record at a fresh file for one case.
class ProfileRecord : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = LogCapture::makePath("profile");
        std::remove(path_.c_str());
        setenv("SORAVEL_PROFILE_FILE", path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SORAVEL_PROFILE_FILE");
        std::remove(path_.c_str());
    }
    std::vector<ProfileSection> sections() const { return readProfile(path_); }

    std::string path_;
};

struct Expected {
    const char* name;
    int32_t depth;
};

void expectSections(const std::vector<ProfileSection>& actual, const std::vector<Expected>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].name, expected[i].name) << i;
        EXPECT_EQ(actual[i].depth, expected[i].depth) << actual[i].name;
        EXPECT_TRUE(actual[i].closed) << actual[i].name;
        EXPECT_LE(actual[i].beginUs, actual[i].endUs) << actual[i].name;
        EXPECT_EQ(actual[i].tid, currentThreadId()) << actual[i].name;
    }
}

// The phases of an operation: one outer section, the phases one level down.
TEST_F(ProfileRecord, NestedSectionsAndPhases) {
    {
        ProbeSection outer("SoravelInit");
        ProbeSection phase("init");
        phase.reset("arAlgo");
        phase.reset("iuAlgo");
    }
    probeBegin("plain");
    probeReset("plain.next");
    probeEnd();
    const std::vector<ProfileSection> got = sections();
    expectSections(got, {{"SoravelInit", 0}, {"init", 1}, {"arAlgo", 1}, {"iuAlgo", 1}, {"plain", 0}, {"plain.next", 0}});
    // Phases follow each other inside the outer section.
    EXPECT_LE(got[1].endUs, got[2].beginUs);
    EXPECT_LE(got[2].endUs, got[3].beginUs);
    EXPECT_GE(got[1].beginUs, got[0].beginUs);
    EXPECT_LE(got[3].endUs, got[0].endUs);
}

TEST_F(ProfileRecord, AttachedThreadsGoToTheInnermostSection) {
    WorkerPool* pool = createWorkerPool(3, false, "probe", 0);
    int32_t ids[3] = {};
    const uint32_t count = collectThreadIds(pool, ids, 3);
    {
        ProbeSection frame("SoravelProcess");
        probeAttachThreads(ids, static_cast<int32_t>(count));
        ProbeSection phase("init");
    }
    destroyWorkerPool(pool);
    const std::vector<ProfileSection> got = sections();
    expectSections(got, {{"SoravelProcess", 0}, {"init", 1}});
    EXPECT_EQ(got[0].threads, std::vector<int32_t>(ids, ids + count));
    EXPECT_TRUE(got[1].threads.empty());
}

int openAndReturnEarly(bool early) {
    ProbeSection outer("outer");
    ProbeSection phase("first");
    if (early) {
        return 1;
    }
    phase.reset("second");
    return 0;
}

void openAndThrow() {
    ProbeSection outer("throwing");
    ProbeSection phase("inner");
    throw std::runtime_error("fails half-way");
}

TEST_F(ProfileRecord, GuardsCloseOnEveryPath) {
    EXPECT_EQ(openAndReturnEarly(true), 1);
    EXPECT_THROW(openAndThrow(), std::runtime_error);
    {
        ProbeSection closedEarly("closedEarly");
        closedEarly.end();
        closedEarly.reset("ignored");  // an ended guard stays closed
        probeBegin("after");
        probeEnd();
    }
    // Every section is closed and the next one starts at depth 0 again.
    expectSections(sections(), {{"outer", 0}, {"first", 1}, {"throwing", 0}, {"inner", 1}, {"closedEarly", 0},
                                {"after", 0}});
}

}  // namespace
