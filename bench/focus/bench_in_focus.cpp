// The frame's tail with the in-focus detail against the same tail without
// it, in one run: the 1940 x 1940 result resized to a 1920 or 4000 side,
// converted and written to the host's rows, the detail's weights built from
// a disparity of the side (a background, an in-focus subject, a nearer
// blurred disc over both) and blended in, on 1 and 4 participants. The
// background lies far behind the focus (blurred: the result) or a little
// behind it (radii up to about 4 pixels: the small discs formed over the
// frame's colour). Each iteration times both tails; the counters give each
// and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/output_convert.h"
#include "algo/output_convert_focus.h"
#include "common/worker_pool.h"
#include "image/image_buffer.h"
#include "image/image_format.h"

namespace {

constexpr int32_t kResultSide = 1940;
constexpr double kScale = 1.0 / 32767;
constexpr int32_t kZeroPt = 32767;
constexpr int32_t kFocus = 150;
// Platform 1's benchmark, a degree of blur of 100 taken to the side as the frame driver does.
constexpr int32_t kBlurBenchmark = 10;
constexpr float kDegreeOfBlur = 100.0f;

struct Scene {
    Scene(int32_t side, bool nearBackground)
        : result(nullptr, kResultSide, kResultSide, YENO_FMT_R16G16B16), full(nullptr, side, side, YENO_FMT_R8G8B8),
          disp(nullptr, side, side, YENO_FMT_GRAY), host(static_cast<size_t>(side) * side * 3) {
        const yenoImage res = result.getImage();
        for (int32_t y = 0; y < kResultSide; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(res.data[0] + static_cast<int64_t>(y) * res.stride[0]);
            for (int32_t x = 0; x < 3 * kResultSide; ++x) {
                row[x] = static_cast<uint16_t>((x * 2654435761u + y * 40503u) >> 16);
            }
        }
        const yenoImage f = full.getImage();
        const yenoImage d = disp.getImage();
        const int64_t s = side;
        for (int64_t y = 0; y < side; ++y) {
            uint8_t* colour = f.data[0] + y * f.stride[0];
            for (int32_t x = 0; x < 3 * side; ++x) {
                colour[x] = static_cast<uint8_t>((x * 2246822519u + y * 3266489917u) >> 24);
            }
            uint8_t* depth = d.data[0] + y * d.stride[0];
            for (int64_t x = 0; x < side; ++x) {
                const int64_t dx = 20 * x - 5 * s;
                const int64_t dy = 20 * y - 14 * s;
                const bool disc = dx * dx + dy * dy < 9 * s * s;
                const bool subject = 10 * x >= 4 * s && 10 * x < 8 * s && 10 * y >= 2 * s && 10 * y < 8 * s;
                const int64_t background = nearBackground ? kFocus - 1 - 10 * x / s : 50 + 20 * x / s;
                depth[x] = static_cast<uint8_t>(disc ? 230 : subject ? kFocus : background);
            }
        }
        detail.full = f;
        detail.disp = d;
        detail.lens.focDisp = kFocus;
        detail.lens.degOfBlBm = kBlurBenchmark;
        detail.lens.degOfBl = static_cast<int32_t>(kDegreeOfBlur * kResultSide / static_cast<float>(side));
        detail.lens.platmFlag = 1;
        detail.lens.scale = kScale;
        detail.lens.zeroPt = kZeroPt;
    }

    ImageBuffer result, full, disp;
    std::vector<uint8_t> host;
    InFocusDetail detail;
};

double millisecondsOf(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_TailInFocus(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const int32_t participants = static_cast<int32_t>(state.range(1));
    Scene scene(side, state.range(2) != 0);
    std::unique_ptr<WorkerPool, void (*)(WorkerPool*)> pool(
        participants > 1 ? createWorkerPool(static_cast<uint32_t>(participants), false, "bench_focus", 0) : nullptr,
        destroyWorkerPool);
    if (participants > 1 && !pool) {
        state.SkipWithError("no worker pool");
        return;
    }
    yenoImage host{YENO_FMT_R8G8B8, side, side, {scene.host.data()}, {3 * side}};
    InFocusMap map;
    double offMs = 0;
    double onMs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (writeOutputTail(pool.get(), scene.result.getImage(), side, host, kScale, kZeroPt) != 0) {
            state.SkipWithError("tail without the detail failed");
            return;
        }
        const double off = millisecondsOf(start);
        start = std::chrono::steady_clock::now();
        if (writeOutputTail(pool.get(), scene.result.getImage(), side, host, kScale, kZeroPt, &scene.detail, &map) !=
            0) {
            state.SkipWithError("tail with the detail failed");
            return;
        }
        const double on = millisecondsOf(start);
        state.SetIterationTime(on / 1000.0);
        offMs += off;
        onMs += on;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["off ms"] = offMs / n;
    state.counters["on ms"] = onMs / n;
    state.counters["on/off"] = onMs / offMs;
}

}  // namespace

BENCHMARK(BM_TailInFocus)
    ->ArgNames({"side", "participants", "nearBackground"})
    ->ArgsProduct({{1920, 4000}, {1, 4}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK_MAIN();
