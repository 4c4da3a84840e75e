// The render stage's own work for one frame padded to 4000 x 4000, without
// the network run: both resizes to the network's 256 x 256, the frame's
// quantisation, the spot plane, the defocus and blur-radius maps and their
// dilation, with 1 and 4 participants; and each step alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/worker_pool.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "image/img_ops.h"
#include "render/ai_render_algo.h"
#include "render/defocus_map.h"
#include "render/dilation_scatter.h"
#include "render/pool_resize.h"
#include "render/rgb_quantise.h"

namespace {

constexpr int32_t kSide = 4000;
constexpr int32_t kNet = 256;
// Used by the quantisers, the defocus inputs and the stage object alike, so a step timed alone
// works on the same scale as the whole stage. An int16 sample times it spans -1 to just under 1.
constexpr double kScale = 1.0 / 32768;
constexpr int32_t kFocus = 128;

// Frame and disparity at full size, and the stage's images at the network's size.
struct Images {
    ImageBuffer rgb{nullptr, kSide, kSide, YENO_FMT_R8G8B8};
    ImageBuffer disp{nullptr, kSide, kSide, YENO_FMT_GRAY};
    ImageBuffer rgbNet{nullptr, kNet, kNet, YENO_FMT_R8G8B8};
    ImageBuffer dispNet{nullptr, kNet, kNet, YENO_FMT_GRAY};
    ImageBuffer rgbTensor{nullptr, kNet, kNet, YENO_FMT_S16C3};
    ImageBuffer defocusTensor{nullptr, kNet, kNet, YENO_FMT_GRAY_S16};
    ImageBuffer spotTensor{nullptr, kNet, kNet, YENO_FMT_GRAY_S16};
    ImageBuffer radius{nullptr, kNet, kNet, YENO_FMT_GRAY_S16};
    ImageBuffer dil{nullptr, kNet, kNet, YENO_FMT_GRAY_S16};

    // Fills the full-size inputs, then shrinks the disparity once, so that the defocus and scatter
    // benchmarks have real input even when a filter leaves out the resize benchmarks.
    Images() {
        for (int32_t y = 0; y < kSide; ++y) {
            uint8_t* row = rgb.data[0] + static_cast<int64_t>(y) * rgb.stride[0];
            for (int32_t x = 0; x < kSide * 3; ++x) {
                // The unsigned product wraps modulo 2^32 and its top byte is kept, which gives
                // repeatable, noise-like samples: in row 0, x = 1 gives 158 and x = 2 gives 60.
                row[x] = static_cast<uint8_t>((x * 2654435761u + y * 40503u) >> 24);
            }
            // A ramp across the whole disparity range: every blur radius occurs.
            uint8_t* d = disp.data[0] + static_cast<int64_t>(y) * disp.stride[0];
            for (int32_t x = 0; x < kSide; ++x) {
                // The divisor is the largest x + y, 3999 + 3999 = 7998, so the first corner gives
                // 0 and the opposite one exactly 255. The product peaks at 7998 * 255 = 2039490,
                // well inside 32 bits.
                d[x] = static_cast<uint8_t>((x + y) * 255 / (2 * kSide - 2));
            }
        }
        yenoImage from = disp.getImage();
        yenoImage to = dispNet.getImage();
        resize(&from, &to, 0);
    }
};

// Built on the first call and kept until exit. Each benchmark calls it ahead of its timed loop, so
// the filling is not measured, but they all write to the same output images.
Images& images() {
    static Images shared;
    return shared;
}

// Benchmark Bm: blur radii reach Bm pixels (Bl = 16 Bm takes |v| to 1 at the ramp's ends).
AIRenderProcParams frameParams(int32_t degOfBlBm) {
    Images& im = images();
    AIRenderProcParams p;
    // About the middle of the ramp, so disparities lie on both sides of the focus in nearly equal
    // number.
    p.focDisp = kFocus;
    p.degOfSpot = 100;
    p.degOfBlBm = degOfBlBm;
    p.degOfBl = 16 * degOfBlBm;
    p.rgbImg = im.rgb.getImage();
    p.dispImg = im.disp.getImage();
    p.dilDFImg = im.dil.getImage();
    return p;
}

// Gives the steps timed alone the inputs that BM_RenderStageWork gets through the stage object.
// The flag and scale here must match the ones set on that object, or the two timings stop being
// comparable.
render::DefocusInputs defocusInputs(const AIRenderProcParams& p) {
    render::DefocusInputs in;
    in.focDisp = p.focDisp;
    in.degOfBlBm = p.degOfBlBm;
    in.degOfBl = p.degOfBl;
    in.platmFlag = 2;
    in.scale = kScale;
    return in;
}

// Owns a worker pool for one benchmark run. Made before the timed loop, it keeps thread start-up
// out of the result; it can't be copied, because two owners would destroy the same pool twice.
class Pool {
public:
    explicit Pool(int64_t participants)
        : pool_(createWorkerPool(static_cast<uint32_t>(participants), false, "bench", 0)) {}
    ~Pool() { destroyWorkerPool(pool_); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    WorkerPool* get() const { return pool_; }

private:
    WorkerPool* pool_;
};

void BM_ResizeFrame(benchmark::State& state) {
    Images& im = images();
    const yenoImage from = im.rgb.getImage();
    yenoImage to = im.rgbNet.getImage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(resize(&from, &to, 0));
    }
}
BENCHMARK(BM_ResizeFrame)->Unit(benchmark::kMicrosecond);

// Writes the same pixels into dispNet as the Images constructor did, so benchmarks that read it
// later see the same input whether or not this one ran.
void BM_ResizeDisparity(benchmark::State& state) {
    Images& im = images();
    const yenoImage from = im.disp.getImage();
    yenoImage to = im.dispNet.getImage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(resize(&from, &to, 0));
    }
}
BENCHMARK(BM_ResizeDisparity)->Unit(benchmark::kMicrosecond);

void BM_QuantiseFrame(benchmark::State& state) {
    Images& im = images();
    const yenoImage rgb = im.rgbNet.getImage();
    yenoImage tensor = im.rgbTensor.getImage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(render::quantiseRgbImage(rgb, &tensor, kScale, 0));
    }
    state.SetItemsProcessed(state.iterations() * kNet * kNet * 3);
}
BENCHMARK(BM_QuantiseFrame)->Unit(benchmark::kMicrosecond);

// The scalar rule over the same samples, for the vector rows' gain.
void BM_QuantiseFrameScalarRule(benchmark::State& state) {
    Images& im = images();
    const yenoImage rgb = im.rgbNet.getImage();
    yenoImage tensor = im.rgbTensor.getImage();
    for (auto _ : state) {
        for (int32_t y = 0; y < kNet; ++y) {
            // Strides count bytes, so the row address is worked out on the byte pointer and only
            // then cast to 16-bit samples. A row is 256 * 3 = 768 samples.
            render::quantiseRowS16C(rgb.data[0] + y * rgb.stride[0],
                                    reinterpret_cast<int16_t*>(tensor.data[0] + y * tensor.stride[0]), kNet * 3,
                                    kScale);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNet * kNet * 3);
}
BENCHMARK(BM_QuantiseFrameScalarRule)->Unit(benchmark::kMicrosecond);

void BM_DefocusMaps(benchmark::State& state) {
    Images& im = images();
    const Pool pool(state.range(0));
    const render::DefocusInputs in = defocusInputs(frameParams(40));
    const yenoImage disp = im.dispNet.getImage();
    yenoImage defocus = im.defocusTensor.getImage();
    yenoImage radius = im.radius.getImage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(render::writeDefocusMaps(pool.get(), disp, in, &defocus, &radius));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DefocusMaps)->Arg(1)->Arg(4)->ArgName("participants")->Unit(benchmark::kMicrosecond);

// Args: participants, Bm (the largest blur radius in pixels).
void BM_Scatter(benchmark::State& state) {
    Images& im = images();
    const Pool pool(state.range(0));
    const render::DefocusInputs in = defocusInputs(frameParams(static_cast<int32_t>(state.range(1))));
    const yenoImage disp = im.dispNet.getImage();
    yenoImage defocus = im.defocusTensor.getImage();
    yenoImage radius = im.radius.getImage();
    yenoImage dil = im.dil.getImage();
    // Runs once, untimed: the call fills the radius map that the loop reads, and its return value
    // decides how the rows are split into bands.
    const render::ScatterBands bands =
        render::planScatterBands(render::writeDefocusMaps(pool.get(), disp, in, &defocus, &radius), kNet);
    for (auto _ : state) {
        // The scatter works in place on dil, so each iteration must start again from the undilated
        // radii; otherwise later ones would dilate an already dilated map. The copy is part of the
        // measured time and relies on both images having the same format, size and stride.
        std::memcpy(dil.data[0], radius.data[0], static_cast<size_t>(radius.stride[0]) * kNet);
        render::scatterDilation(pool.get(), radius, &dil, bands);
        benchmark::ClobberMemory();
    }
    state.counters["bands"] = bands.bandCount;
}
BENCHMARK(BM_Scatter)
    ->ArgsProduct({{1, 4}, {10, 40, 100}})
    ->ArgNames({"participants", "Bm"})
    ->Unit(benchmark::kMicrosecond);

// Everything process does before and after the run, in its order, through
// the same calls (both shrinks in one pass, the disparity's bands mapped as
// they are made); the network run and the output copy are left out.
void BM_RenderStageWork(benchmark::State& state) {
    Images& im = images();
    // Declared before the stage, which holds its pointer, so the stage is destroyed first and the
    // pool outlives it.
    const Pool pool(state.range(0));
    AIRenderAlgo stage;
    stage.create(nullptr, false, pool.get());
    stage.platmFlag = 2;
    stage.arInputScale = kScale;
    const AIRenderProcParams p = frameParams(static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        // The two shrunk images and the radius map are made anew in each iteration, so their
        // set-up and release are timed too. The tensors and the dilated map are the shared ones.
        ImageBuffer rgbBuffer(nullptr, kNet, kNet, YENO_FMT_R8G8B8);
        ImageBuffer dispBuffer(nullptr, kNet, kNet, YENO_FMT_GRAY);
        yenoImage rgb = rgbBuffer.getImage();
        yenoImage disp = dispBuffer.getImage();
        yenoImage rgbTensor = im.rgbTensor.getImage();
        yenoImage spotTensor = im.spotTensor.getImage();
        yenoImage defocus = im.defocusTensor.getImage();
        ImageBuffer radiusBuffer(nullptr, kNet, kNet, YENO_FMT_GRAY_S16);
        yenoImage radius = radiusBuffer.getImage();
        yenoImage dil = p.dilDFImg;
        // A fresh mapper for each frame, so that largest() speaks for this frame's rows alone.
        render::DefocusMapper mapper(stage.defocusInputsOf(p, stage.platmFlag));
        const render::PoolResize shrinks[] = {
            render::quantisedFrameJob(p.rgbImg, &rgb, &rgbTensor, kScale, 0),
            {p.dispImg, &disp, [&](int32_t first, int32_t count) {
                 mapper.mapRows(disp, first, count, &defocus, &radius, &dil);
             }}};
        // The spot fill has its own status because the callback runs inside resizeAllOnPool,
        // before ret has a value. It is merged once that call has returned.
        int32_t spotRet = SORV_STATUS_OK;
        int32_t ret = render::resizeAllOnPool(pool.get(), shrinks, 2, [&] {
            spotRet = fill(&spotTensor, render::quantiseSigned(static_cast<uint8_t>(p.degOfSpot), kScale));
        });
        ret |= spotRet;
        // Has to follow the resizes: the radius map and largest() are complete only when every
        // band has been mapped. Statuses are merged by OR, so the number reported on failure can
        // mix two codes, as 1 and 2 would give 3.
        ret |= stage.dilateRadius(radius, dil, mapper.largest(), 0, true);
        if (ret != SORV_STATUS_OK) {
            state.SkipWithError(("the stage's work failed with " + std::to_string(ret)).c_str());
            break;
        }
    }
}
BENCHMARK(BM_RenderStageWork)
    ->ArgsProduct({{1, 4}, {10, 40}})
    ->ArgNames({"participants", "Bm"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
