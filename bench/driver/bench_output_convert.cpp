// The frame's last conversion, 16-bit standard quantisation to 8-bit RGB, on
// the padded square of a 4000 x 3000 frame: the scalar rule, the dispatched
// vector rows, and the whole image on pools of 1 to 4 participants.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "algo/output_convert.h"
#include "algo/output_convert_rows.h"
#include "common/worker_pool.h"
#include "image/image_buffer.h"
#include "image/image_format.h"

namespace {

// One source and one destination image, built on first use, serve every benchmark here. The row
// benchmarks pass their kernel to rows(), which walks the image on the calling thread, while the
// pool benchmark hands the whole image to convertOutput. Rates count channel values, 48,000,000
// per iteration, not pixels.
constexpr int32_t kSide = 4000;
constexpr double kScale = 1.0 / 32767;

struct Images {
    Images() : src(nullptr, kSide, kSide, YENO_FMT_S16C3), dst(nullptr, kSide, kSide, YENO_FMT_R8G8B8) {
        std::mt19937 random(7);
        for (int32_t y = 0; y < kSide; ++y) {
            auto* row = reinterpret_cast<int16_t*>(src.data[0] + static_cast<size_t>(y) * src.stride[0]);
            for (int32_t i = 0; i < 3 * kSide; ++i) {
                // The cast keeps the low 16 bits of each draw, so the input spans the full signed
                // range, both extremes included.
                row[i] = static_cast<int16_t>(random());
            }
        }
    }
    ImageBuffer src;
    ImageBuffer dst;
};

Images& images() {
    static Images shared;
    return shared;
}

void rows(benchmark::State& state, void (*row)(const uint8_t*, uint8_t*, int32_t, OutputCoeffs)) {
    Images& img = images();
    const OutputCoeffs k = signedOutputCoeffs(kScale);
    for (auto _ : state) {
        for (int32_t y = 0; y < kSide; ++y) {
            // The length is in channel values, 12,000 a row; the strides are in bytes.
            row(img.src.data[0] + static_cast<size_t>(y) * img.src.stride[0],
                img.dst.data[0] + static_cast<size_t>(y) * img.dst.stride[0], 3 * kSide, k);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 3LL * kSide * kSide);
}

void BM_ScalarRows(benchmark::State& state) { rows(state, outputRowS16C); }
void BM_VectorRows(benchmark::State& state) { rows(state, outputRowS16); }

void BM_ConvertOutputOnPool(benchmark::State& state) {
    Images& img = images();
    // Created and destroyed outside the loop, so thread start-up is not timed.
    WorkerPool* pool = createWorkerPool(static_cast<uint32_t>(state.range(0)), false, "bench", 0);
    yenoImage dst = img.dst.getImage();
    for (auto _ : state) {
        convertOutput(pool, img.src.getImage(), dst, kScale, 0);
        benchmark::ClobberMemory();
    }
    destroyWorkerPool(pool);
    state.SetItemsProcessed(state.iterations() * 3LL * kSide * kSide);
}

BENCHMARK(BM_ScalarRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorRows)->Unit(benchmark::kMillisecond);
// Wall time is needed because the default CPU time covers only the calling thread and would miss
// work done by the pool's other threads.
BENCHMARK(BM_ConvertOutputOnPool)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
