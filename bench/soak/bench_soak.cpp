// Soak: SORAVEL_SOAK_FRAMES frames (default 500) of the synthetic scene through
// one handle, and SORAVEL_SOAK_CYCLES create -> init -> frame -> uninit ->
// destroy cycles (default 100), on the shipped platform-1 configuration.
// Every SORAVEL_SOAK_EVERY frames or cycles (default 25) a line gives the
// process's resident memory, open descriptors and threads and the runtime
// stand-in's live nets, sessions and host tensors. Every output is compared
// with the first one. The counters report the growth of each resource from
// the first sample (taken once the first frame has warmed everything up) to
// the last, the late frames' time against the early ones' as a ratio, and
// whether every output was identical; any failed call, changed output or
// resource that keeps growing stops the benchmark with an error.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "soravel.h"
#include "standin_control.h"
#include "synthetic_scene.h"
#include "yuv_frame.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const std::string kConfig = SORAVEL_SOURCE_CONFIG_DIR;

int envCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

int64_t entries(const char* folder) {
    int64_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* e = readdir(dir)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return n;
}

struct Sample {
    int64_t rssKb = 0;
    int64_t descriptors = 0;
    int64_t threads = 0;
    int64_t nets = 0;
    int64_t sessions = 0;
    int64_t hostTensors = 0;
};

Sample sample() {
    Sample s;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> s.rssKb;
        } else if (key == "Threads:") {
            status >> s.threads;
        }
    }
    s.descriptors = entries("/proc/self/fd") - 1;  // less the one reading the folder
    s.nets = knrtStandinLiveObjects("net");
    s.sessions = knrtStandinLiveObjects("session");
    s.hostTensors = knrtStandinLiveObjects("hostTensor");
    return s;
}

void report(const char* what, int done, const Sample& s) {
    std::printf("%-7s %5d  rss %7lld KiB  fds %3lld  threads %2lld  nets %lld  sessions %lld  host tensors %lld\n", what,
                done, static_cast<long long>(s.rssKb), static_cast<long long>(s.descriptors),
                static_cast<long long>(s.threads), static_cast<long long>(s.nets), static_cast<long long>(s.sessions),
                static_cast<long long>(s.hostTensors));
    std::fflush(stdout);
}

// The scene's frame, disparity and output buffer, and the record pointing into them.
struct Frame {
    Frame() {
        const SyntheticScene s = makeScene(kWidth, kHeight);
        RgbImage rgb;
        rgb.width = s.width;
        rgb.height = s.height;
        rgb.pixels = s.rgb;
        yuv = yuvFromRgb(rgb, ChromaOrder::VU).bytes;
        disparity = s.disparity;
        out.assign(static_cast<size_t>(kWidth) * kHeight * 3, 0);
    }
    SorvProcessParams params() {
        SorvProcessParams p{};
        p.focusDisparity = 150;
        p.degreeOfBlur = 20.0f;
        p.inYuvImage = {18, kWidth, kHeight, {yuv.data(), yuv.data() + kWidth * kHeight}, {kWidth, kWidth}};
        p.inDispImage = {9, kWidth, kHeight, {disparity.data()}, {kWidth}};
        p.soravelImage = {2, kWidth, kHeight, {out.data()}, {kWidth * 3}};
        return p;
    }
    std::vector<uint8_t> yuv, disparity, out;
};

void* createReady() {
    SorvCreateParams create{1, false, nullptr};
    void* handle = sorvCreate(&create);
    const SorvInitParams init{kConfig.c_str()};
    if (handle != nullptr && sorvInit(handle, &init) != SORV_STATUS_OK) {
        sorvDestory(handle);
        return nullptr;
    }
    return handle;
}

// What one soak saw: resources from the first sample to the last, times of
// the first and last quarter of the steps, and the outputs.
class Watch {
public:
    Watch(benchmark::State& state, const char* what) : state_(state), what_(what) {}

    // After step `done` (from 1) that took `micros` and produced `out`.
    bool step(int done, int total, int every, int64_t micros, const std::vector<uint8_t>& out) {
        if (done == 1) {
            reference_ = out;
            first_ = sample();
            report(what_, done, first_);
        } else if (out != reference_) {
            state_.SkipWithError(("output of step " + std::to_string(done) + " differs from the first").c_str());
            return false;
        }
        if (done <= total / 4) {
            earlyUs_ += micros;
            early_ += 1;
        } else if (done > total - total / 4) {
            lateUs_ += micros;
            late_ += 1;
        }
        if (done > 1 && (done % every == 0 || done == total)) {
            last_ = sample();
            report(what_, done, last_);
        }
        return true;
    }
    // Counters; an error when a resource the library holds grew.
    void finish() {
        state_.counters["rss_growth_kib"] = static_cast<double>(last_.rssKb - first_.rssKb);
        state_.counters["fd_growth"] = static_cast<double>(last_.descriptors - first_.descriptors);
        state_.counters["thread_growth"] = static_cast<double>(last_.threads - first_.threads);
        state_.counters["live_object_growth"] = static_cast<double>(
            last_.nets + last_.sessions + last_.hostTensors - first_.nets - first_.sessions - first_.hostTensors);
        state_.counters["late_vs_early_time"] =
            early_ > 0 && late_ > 0 ? (static_cast<double>(lateUs_) / late_) / (static_cast<double>(earlyUs_) / early_)
                                    : 0.0;
        state_.counters["identical_outputs"] = 1;
        if (last_.descriptors != first_.descriptors || last_.threads != first_.threads ||
            last_.nets != first_.nets || last_.sessions != first_.sessions || last_.hostTensors != first_.hostTensors) {
            state_.SkipWithError("descriptors, threads or runtime objects grew");
        }
    }

private:
    benchmark::State& state_;
    const char* what_;
    std::vector<uint8_t> reference_;
    Sample first_, last_;
    int64_t earlyUs_ = 0, lateUs_ = 0;
    int early_ = 0, late_ = 0;
};

int64_t microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

void BM_FramesThroughOneHandle(benchmark::State& state) {
    const int frames = envCount("SORAVEL_SOAK_FRAMES", 500);
    const int every = envCount("SORAVEL_SOAK_EVERY", 25);
    Frame frame;
    void* handle = createReady();
    if (handle == nullptr) {
        state.SkipWithError("the shipped configuration does not initialise");
        return;
    }
    for (auto _ : state) {
        Watch watch(state, "frame");
        bool ok = true;
        for (int i = 1; i <= frames && ok; ++i) {
            SorvProcessParams p = frame.params();
            const auto start = std::chrono::steady_clock::now();
            if (sorvProcess(handle, &p) != SORV_STATUS_OK) {
                state.SkipWithError(("frame " + std::to_string(i) + " failed").c_str());
                ok = false;
                break;
            }
            ok = watch.step(i, frames, every, microsSince(start), frame.out);
        }
        if (ok) {
            watch.finish();
        }
    }
    sorvUninit(handle);
    sorvDestory(handle);
}

void BM_CreateDestroyCycles(benchmark::State& state) {
    const int cycles = envCount("SORAVEL_SOAK_CYCLES", 100);
    const int every = envCount("SORAVEL_SOAK_EVERY", 25);
    Frame frame;
    for (auto _ : state) {
        Watch watch(state, "cycle");
        bool ok = true;
        for (int i = 1; i <= cycles && ok; ++i) {
            const auto start = std::chrono::steady_clock::now();
            void* handle = createReady();
            SorvProcessParams p = frame.params();
            const bool rendered = handle != nullptr && sorvProcess(handle, &p) == SORV_STATUS_OK;
            const bool released = handle != nullptr && sorvUninit(handle) == SORV_STATUS_OK;
            const bool destroyed = handle != nullptr && sorvDestory(handle) == SORV_STATUS_OK;
            if (!rendered || !released || !destroyed) {
                state.SkipWithError(("cycle " + std::to_string(i) + " failed").c_str());
                ok = false;
                break;
            }
            ok = watch.step(i, cycles, every, microsSince(start), frame.out);
        }
        if (ok) {
            watch.finish();
        }
    }
}

BENCHMARK(BM_FramesThroughOneHandle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CreateDestroyCycles)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
