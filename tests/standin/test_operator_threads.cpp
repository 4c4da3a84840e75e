// The threads operators run on: a session starts its workers at the first
// run that wants them, keeps them for later runs, never starts more than its
// thread count asks for, and stops them when it is released; results do not
// depend on the count; sessions of different nets run side by side.
#include <dirent.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "standin_fixture.h"

namespace {

int threadsOfProcess() {
    DIR* dir = opendir("/proc/self/task");
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

// A joined thread leaves the process's task list a moment after the join.
int threadsOfProcessSettled(int expected) {
    int count = threadsOfProcess();
    for (int wait = 0; wait < 1000 && count != expected; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = threadsOfProcess();
    }
    return count;
}

constexpr int kRows = 257;
constexpr int kWidth = 33;

// uint16 rows into int16 at another quantisation: every row goes through
// the requantisation, so the copy operator spreads the rows over threads.
const std::string kModel = modelJson(
    tensorJson("in", "[257, 1, 33, 1]", "uint16", "\"scale\": 0.001, \"zeroPoint\": 30000"),
    tensorJson("out", "[257, 1, 33, 1]", "int16", "\"scale\": 0.0037"));

std::vector<uint16_t> randomSamples(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(kRows * kWidth);
    for (uint16_t& s : v) {
        s = static_cast<uint16_t>(rng());
    }
    return v;
}

std::vector<int16_t> runCopy(KnrtSession session, const std::vector<uint16_t>& samples) {
    HostTensor in(kRows, 1, kWidth, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16);
    HostTensor out(kRows, 1, kWidth, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_INT16);
    std::memcpy(in.data<uint16_t>(), samples.data(), samples.size() * 2);
    EXPECT_EQ(knrtTensorUpload(knrtSessionGetInputTensor(session, "in"), in.handle), KNRT_OK);
    EXPECT_EQ(knrtSessionRun(session), KNRT_OK) << knrtStandinLastError();
    EXPECT_EQ(knrtTensorDownload(knrtSessionGetOutputTensor(session, "out"), out.handle), KNRT_OK);
    return std::vector<int16_t>(out.data<int16_t>(), out.data<int16_t>() + samples.size());
}

class OperatorThreads : public ::testing::Test {
protected:
    void SetUp() override { knrtStandinReset(); }
};

TEST_F(OperatorThreads, WorkersAreStartedOnceKeptAndStoppedWithTheSession) {
    const int before = threadsOfProcess();
    {
        LoadedNet n(kModel, 1, 4);
        EXPECT_EQ(threadsOfProcess(), before);  // none until a run wants them
        const std::vector<uint16_t> samples = randomSamples(3);
        const std::vector<int16_t> first = runCopy(n.session, samples);
        EXPECT_EQ(threadsOfProcess(), before + 3);  // the caller is the fourth
        for (int run = 0; run < 5; ++run) {
            EXPECT_EQ(runCopy(n.session, samples), first);
            EXPECT_EQ(threadsOfProcess(), before + 3);
        }
    }
    EXPECT_EQ(threadsOfProcessSettled(before), before);
}

TEST_F(OperatorThreads, ResultsDoNotDependOnTheThreadCount) {
    const std::vector<uint16_t> samples = randomSamples(5);
    const int before = threadsOfProcess();
    LoadedNet one(kModel, 1, 1);
    const std::vector<int16_t> alone = runCopy(one.session, samples);
    EXPECT_EQ(threadsOfProcess(), before);  // one thread is the caller
    for (int threads : {2, 3, 7, 64}) {
        LoadedNet n(kModel, 1, threads);
        EXPECT_EQ(runCopy(n.session, samples), alone) << threads << " threads";
    }
}

TEST_F(OperatorThreads, SessionsOfDifferentNetsRunSideBySide) {
    const std::vector<uint16_t> samples = randomSamples(9);
    std::vector<int16_t> want;
    {
        LoadedNet n(kModel, 1, 1);
        want = runCopy(n.session, samples);
    }
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t) {
        users.emplace_back([&] {
            LoadedNet n(kModel, 1, 4);
            for (int run = 0; run < 20; ++run) {
                EXPECT_EQ(runCopy(n.session, samples), want);
            }
        });
    }
    for (std::thread& t : users) {
        t.join();
    }
}

}  // namespace
