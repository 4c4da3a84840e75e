// The frame's preparation on pools of 1 and 4 participants: a 4000 x 3000
// NV21 frame converted into its 4000 x 4000 padded RGB image, and a disparity
// of the frame's size copied into its padded image (or a depth image
// converted into it), each with its mirrored padding; every run against the
// memory floor of its bytes at the memcpy rate of as many threads, measured
// in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "algo/frame_prepare.h"
#include "bench_check.h"
#include "common/worker_pool.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "imageup/tensor_resize.h"
#include "memory_meter.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kSide = 4000;

// Several frames, disparities and padded images, used in turn, so that no
// run finds its input or its output in the cache: in a frame, far more than
// the cache holds passes between two preparations.
constexpr int kInputs = 4;

struct Images {
    Images() {
        std::mt19937 random(11);
        for (int i = 0; i < kInputs; ++i) {
            rgbPads[i] = std::make_unique<ImageBuffer>(nullptr, kSide, kSide, YENO_FMT_R8G8B8);
            dispPads[i] = std::make_unique<ImageBuffer>(nullptr, kSide, kSide, YENO_FMT_GRAY);
            frames[i].resize(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
            disparities[i].resize(static_cast<size_t>(kWidth) * kHeight);
            for (auto* bytes : {&frames[i], &disparities[i]}) {
                for (uint8_t& b : *bytes) {
                    b = static_cast<uint8_t>(random());
                }
            }
        }
    }
    // The frame as taken, or the same bytes as a portrait frame (its padding
    // then mirrors columns instead of rows).
    yenoImage nv21(int i, bool portrait) {
        uint8_t* luma = frames[i].data();
        const int32_t w = portrait ? kHeight : kWidth;
        const int32_t h = portrait ? kWidth : kHeight;
        return yenoImage{YENO_FMT_NV21, w, h, {luma, luma + static_cast<size_t>(w) * h}, {w, w}};
    }
    yenoImage gray(int i) { return yenoImage{YENO_FMT_GRAY, kWidth, kHeight, {disparities[i].data()}, {kWidth}}; }
    std::vector<uint8_t> frames[kInputs];
    std::vector<uint8_t> disparities[kInputs];
    std::unique_ptr<ImageBuffer> rgbPads[kInputs];
    std::unique_ptr<ImageBuffer> dispPads[kInputs];
};

Images& images() {
    static Images shared;
    return shared;
}

// Runs step(pool, input) on input 0, 1, ... in turn, timing each run, and
// reports the floor of `bytes` at the memcpy rate of as many threads
// (measured before the pool starts) and the multiple of it.
template <class Step>
void onPool(benchmark::State& state, double bytes, Step step) {
    const int participants = static_cast<int>(state.range(0));
    const double floorMs = bytes / (memcpyBytesPerSecond(participants) / 1000.0);
    WorkerPool* pool = createWorkerPool(static_cast<uint32_t>(participants), false, "bench", 0);
    require(pool != nullptr, "createWorkerPool failed");
    double totalMs = 0.0;
    int input = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        requireStatus(step(pool, input), "preparation");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        totalMs += seconds * 1000.0;
        input = (input + 1) % kInputs;
    }
    destroyWorkerPool(pool);
    state.counters["floor ms"] = floorMs;
    state.counters["x floor"] = totalMs / static_cast<double>(state.iterations()) / floorMs;
}

void BM_ConvertIntoPadded(benchmark::State& state) {
    Images& img = images();
    onPool(state, 1.5 * kWidth * kHeight + 3.0 * kSide * kSide, [&](WorkerPool* pool, int i) {
        return convertIntoPadded(pool, img.nv21(i, state.range(1) != 0), img.rgbPads[i]->getImage());
    });
}

void BM_CopyIntoPadded(benchmark::State& state) {
    Images& img = images();
    onPool(state, 1.0 * kWidth * kHeight + 1.0 * kSide * kSide,
           [&](WorkerPool* pool, int i) { return copyIntoPadded(pool, img.gray(i), img.dispPads[i]->getImage()); });
}

// A depth image instead of a disparity: converted, then mirrored.
void BM_DepthIntoPadded(benchmark::State& state) {
    Images& img = images();
    onPool(state, 1.0 * kWidth * kHeight + 1.0 * kSide * kSide, [&](WorkerPool* pool, int i) {
        yenoImage padded = img.dispPads[i]->getImage();
        SorvProcessParams params{};
        float degreeOfBlur = 1.0f;
        const int32_t ret = calDisparityMap(img.gray(i), padded, degreeOfBlur, params, pool);
        return ret != SORV_STATUS_OK ? ret : fillPaddingArea(kWidth, kHeight, padded, pool);
    });
}

// The conversion and the disparity copy together with the shrinking of both
// padded images to the three level sizes of the image-up stage: made by the
// preparation from its rows as it makes them (levels:1), or afterwards in
// the stage's one pass over the padded images (levels:0, the peer).
void BM_PrepareWithLevels(benchmark::State& state) {
    Images& img = images();
    constexpr int32_t kLevelSides[] = {1940, 988, 512};
    std::unique_ptr<ImageBuffer> levels[6];
    TensorResizeJob colourJobs[3];
    TensorResizeJob dispJobs[3];
    for (int l = 0; l < 3; ++l) {
        levels[l] = std::make_unique<ImageBuffer>(nullptr, kLevelSides[l], kLevelSides[l], YENO_FMT_R8G8B8);
        levels[3 + l] = std::make_unique<ImageBuffer>(nullptr, kLevelSides[l], kLevelSides[l], YENO_FMT_GRAY);
    }
    TensorRowResize plans[6];
    RealRowResizes byRow[2];
    const bool early = state.range(1) != 0;
    const double levelBytes = 4.0 * (1940.0 * 1940 + 988.0 * 988 + 512.0 * 512);
    // Read and written once each: frame and disparity, padded images, levels;
    // the stage's pass reads the padded images again.
    const double bytes = 2.5 * kWidth * kHeight + 4.0 * kSide * kSide + levelBytes;
    onPool(state, bytes, [&](WorkerPool* pool, int i) {
        const yenoImage rgbPad = img.rgbPads[i]->getImage();
        const yenoImage dispPad = img.dispPads[i]->getImage();
        for (int l = 0; l < 3; ++l) {
            colourJobs[l] = {rgbPad, levels[l]->getImage()};
            dispJobs[l] = {dispPad, levels[3 + l]->getImage()};
        }
        if (!early) {
            int32_t ret = convertIntoPadded(pool, img.nv21(i, false), rgbPad);
            ret |= copyIntoPadded(pool, img.gray(i), dispPad);
            TensorResizeJob jobs[6];
            std::copy(colourJobs, colourJobs + 3, jobs);
            std::copy(dispJobs, dispJobs + 3, jobs + 3);
            return ret != SORV_STATUS_OK ? ret : resizeTensors(pool, jobs, 6, plans);
        }
        const int32_t workers = getWorkerCount(pool);
        int32_t ret = byRow[0].plan(colourJobs, 3, plans, kHeight, workers);
        ret |= byRow[1].plan(dispJobs, 3, plans + 3, kHeight, workers);
        bool colourMade = false;
        bool dispMade = false;
        ret |= convertIntoPadded(pool, img.nv21(i, false), rgbPad, &byRow[0], &colourMade);
        ret |= copyIntoPadded(pool, img.gray(i), dispPad, &byRow[1], &dispMade);
        require(ret != SORV_STATUS_OK || (colourMade && dispMade), "levels not made by the preparation");
        return ret;
    });
}

BENCHMARK(BM_PrepareWithLevels)
    ->ArgNames({"participants", "levels"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_ConvertIntoPadded)
    ->ArgNames({"participants", "portrait"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_CopyIntoPadded)->ArgName("participants")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DepthIntoPadded)->ArgName("participants")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
