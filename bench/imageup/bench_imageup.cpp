// The image-up stage's own work for a 4000 x 4000 output, without the network
// runs: per level (working images, resizes, background, fusion mask, tile
// fills and blends, merge) and for the whole stage (three levels and the
// final resize), on 1 and 4 participants; the fusion mask of each level made
// from the dilated map's rows as the stage makes it, beside a fill of the
// mask's bytes on as many participants. The stage is initialised on the
// host runtime with a copy model so that its tensors exist; the network is
// never run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/parallel_loop.h"
#include "common/worker_pool.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "imageup/img_up_algo.h"
#include "imageup/img_up_plan.h"
#include "imageup/tensor_resize.h"

namespace {

// The host frame is kFrame square and the render stage's images are kRender square. Every 16-bit
// colour image here, from the render result to the final output, uses kFormat.
constexpr int32_t kFrame = 4000;
constexpr int32_t kRender = 256;
constexpr int32_t kFormat = YENO_FMT_R16G16B16;

// Writes a one-model JSON file and returns its path. The stream closes when the function returns,
// so the text is complete on disk before the stage loads it. The tensor names must match the node
// names that Bench registers.
std::string writeModel() {
    const std::string path = "/tmp/soravel_bench_imageup_model.json";
    std::ofstream out(path);
    // Rows go in the first (batch) dimension and the height is 1, so a 512 x 512 colour tile is
    // declared as [512, 1, 512, 3]. The scale is 1/32768 with zero point 32768: sample 0 means
    // -1.0 and 32768 means 0.0, the same quantisation as iuInputScale and iuInputZeroPt in Bench.
    auto tensor = [](const char* name, int32_t rows, int32_t width, int32_t channels) {
        return std::string("{\"name\": \"") + name + "\", \"shape\": [" + std::to_string(rows) + ", 1, " +
               std::to_string(width) + ", " + std::to_string(channels) +
               "], \"type\": \"uint16\", \"scale\": 3.0517578125e-05, \"zeroPoint\": 32768}";
    };
    out << "{\"format\": \"knrt-model\", \"version\": 1, \"models\": [{\"inputs\": [" << tensor("iu_rgb", 512, 512, 3)
        << ", " << tensor("iu_defocus", 512, 512, 1) << ", " << tensor("iu_background", 256, 256, 3) << ", "
        << tensor("iu_degOfSpot", 512, 512, 1) << "], \"outputs\": [" << tensor("iu_outImg", 512, 512, 3)
        << "], \"operator\": {\"name\": \"copy\"}}]}\n";
    return path;
}

// Fills plane 0 with a fixed byte pattern, so every call with the same size and format gives the
// same image. It works on bytes whatever the format: at y = 0, byte 8 is 56 >> 3 = 7, and a 16-bit
// sample is simply two neighbouring pattern bytes. The loop runs to the stride, so row padding is
// written too.
std::unique_ptr<ImageBuffer> patterned(int32_t width, int32_t height, int32_t format) {
    auto img = std::make_unique<ImageBuffer>(nullptr, width, height, format);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = img->data[0] + static_cast<size_t>(y) * img->stride[0];
        for (int32_t b = 0; b < img->stride[0]; ++b) {
            row[b] = static_cast<uint8_t>((b * 7 + y * 13) >> 3);
        }
    }
    return img;
}

// One stage with its frame, shared by all cases.
struct Bench {
    // The image members below are initialised before this body runs, so their getImage() views can
    // be stored in the frame here. A failed init is only recorded in `ok`; usePool reports it per
    // case.
    Bench() {
        const std::string model = writeModel();
        ImgUpInitParams params;
        // The render output uses scale 1/32767 around 32767, the network tensors 1/32768 around
        // 32768. The same real value therefore has different samples on the two sides (0.0 is
        // 32767 or 32768), which is why level() requantises when it makes a background from an
        // earlier result.
        params.arOutputScale = 1.0 / 32767;
        params.iuInputScale = 1.0 / 32768;
        params.iuOutputScale = 1.0 / 32768;
        params.arOutputZeroPt = 32767;
        params.iuInputZeroPt = 32768;
        params.iuOutputZeroPt = 32768;
        params.knrtParams.modelPath = model;
        params.knrtParams.sessionName = "bench";
        params.knrtParams.inferType = 6;
        for (const char* name : {"iu_rgb", "iu_defocus", "iu_background", "iu_degOfSpot"}) {
            params.knrtParams.iNodeCfgs.push_back({name, true, kMemTypeHost});
        }
        params.knrtParams.oNodeCfgs.push_back({"iu_outImg", true, kMemTypeHost});
        stage.create(nullptr, false, nullptr);
        ok = stage.init(params) == SORV_STATUS_OK;
        // The model file is needed only while init runs, so it is deleted at once, whether or not
        // init succeeded.
        std::remove(model.c_str());
        frame.focDisp = 100;
        frame.degOfSpot = 128;
        frame.degOfBlBm = 10;
        frame.degOfBl = 20;
        frame.rgbImg = rgb->getImage();
        frame.dispImg = disp->getImage();
        frame.dilDFImg = dilDF->getImage();
        frame.outImg = out->getImage();
        frame.iuOutImg = result->getImage();
        // Only slot 1 gets a pool; slot 0 stays null.
        pools[1] = createWorkerPool(4, false, "benchIU", 0);
    }
    // stage.pool may still point to this pool after the last case, so the stage is shut down
    // before the pool goes.
    ~Bench() {
        stage.uninit();
        destroyWorkerPool(pools[1]);
    }

    // Level `level` without its network runs; outAcc holds the lower level.
    void level(int32_t level, std::unique_ptr<ImageBuffer>& outAcc) {
        LevelPlan plan;
        planLevel(level, kRender, kRender, stage.overlap, &plan);
        const int32_t w = plan.procImgW, h = plan.procImgH;
        // The working images are allocated anew on each call, so their allocation is part of the
        // measured time. The background is half the working size in each direction, in step with
        // the model's 256 background input beside its 512 tile.
        ImageBuffer rgbL(nullptr, w, h, YENO_FMT_R8G8B8), dispL(nullptr, w, h, YENO_FMT_GRAY),
            inBk(nullptr, w / 2, h / 2, kFormat), full(nullptr, w, h, kFormat), dilRz(nullptr, w, h, YENO_FMT_GRAY_S16),
            mask(nullptr, w, h, YENO_FMT_GRAY);
        const yenoImage rgbImg = rgbL.getImage(), dispImg = dispL.getImage(), inBkImg = inBk.getImage(),
                        fullImg = full.getImage(), dilImg = dilRz.getImage(), maskImg = mask.getImage();
        resizeTensor(stage.pool, frame.rgbImg, rgbImg);
        resizeTensor(stage.pool, frame.dispImg, dispImg);
        resizeTensor(stage.pool, frame.dilDFImg, dilImg);
        // Level 1 has no lower level: its background and enlarged image come from the render
        // result, and it blends into the buffer the caller passes. That buffer must already have
        // level 1's working size, 512 in the callers here.
        if (level == 1) {
            stage.fillFirstBackground(frame.outImg, inBkImg);
            stage.requantResize(frame.outImg, 32767, fullImg, 32767, 1.0 / 32767, 1.0 / 32767);
        } else {
            // The lower result is read twice, enlarged for the merge and shrunk for the
            // background, before outAcc is replaced by a buffer of this level's size. Replacing it
            // earlier would free the source of both resizes.
            resizeTensor(stage.pool, outAcc->getImage(), fullImg);
            stage.requantResize(outAcc->getImage(), 32767, inBkImg, 32768, 1.0 / 32767, 1.0 / 32768);
            outAcc = std::make_unique<ImageBuffer>(nullptr, w, h, kFormat);
        }
        stage.getFusionMaskImage(dilImg, maskImg, plan.multiple, frame.degOfBlBm);
        // Taken only now, because the branch above may have replaced the buffer behind outAcc.
        const yenoImage acc = outAcc->getImage();
        for (int32_t r = 0; r < plan.blockNum; ++r) {
            for (int32_t c = 0; c < plan.blockNum; ++c) {
                const int32_t rowStart = tileOrigin(r, stage.blockH, stage.overlap);
                const int32_t colStart = tileOrigin(c, stage.blockW, stage.overlap);
                // No run separates the fill from the blend, so the blended pixel values mean
                // nothing here; only the cost of the two calls counts.
                stage.fillInBuffer(rgbImg, dispImg, inBkImg, rowStart, colStart, plan.multiple, frame, 1);
                stage.fusionOBuffer(acc, rowStart, colStart, 0, 65535);
            }
        }
        // One scratch row of width * 3 bytes per participant, so that no two share one: at width
        // 988 a row is 2964 bytes and participant 2 starts at byte 5928.
        std::vector<uint8_t> weights(static_cast<size_t>(acc.width) * 3 * getWorkerCount(stage.pool));
        parallelFor(stage.pool, acc.height, [&](int32_t start, int32_t count, int32_t worker) {
            stage.mergeFusion(start, count, acc, fullImg, maskImg, weights.data() + acc.width * 3 * worker);
        });
    }

    // The images are declared before the stage, so they are destroyed after it.
    std::unique_ptr<ImageBuffer> rgb = patterned(kFrame, kFrame, YENO_FMT_R8G8B8);
    std::unique_ptr<ImageBuffer> disp = patterned(kFrame, kFrame, YENO_FMT_GRAY);
    std::unique_ptr<ImageBuffer> dilDF = patterned(kRender, kRender, YENO_FMT_GRAY_S16);
    std::unique_ptr<ImageBuffer> out = patterned(kRender, kRender, kFormat);
    std::unique_ptr<ImageBuffer> result = std::make_unique<ImageBuffer>(nullptr, kFrame, kFrame, kFormat);
    ImgUpProcParams frame;
    ImgUpAlgo stage;
    WorkerPool* pools[2] = {nullptr, nullptr};
    bool ok = false;
};

Bench& bench() {
    // Built on first use, so the model and the large images are made once and then shared; cases
    // change the shared stage and must not run at the same time.
    static Bench instance;
    return instance;
}

// Participants 1 (no pool) or 4.
void usePool(benchmark::State& state, Bench& b) {
    // The choice stays in the shared stage until the next call, so each case calls this before its
    // loop. After SkipWithError the caller carries on, but its timing loop makes no iterations.
    b.stage.pool = state.range(0) == 4 ? b.pools[1] : nullptr;
    if (!b.ok || (state.range(0) == 4 && b.stage.pool == nullptr)) {
        state.SkipWithError("stage not initialised on the host runtime");
    }
}

void BM_Level(benchmark::State& state) {
    Bench& b = bench();
    usePool(state, b);
    const int32_t level = static_cast<int32_t>(state.range(1));
    // Level 1 takes this buffer as its target; levels 2 and 3 take it as the lower result, 512 and
    // 988 wide.
    const int32_t lowerSide = level == 1 ? 512 : (level == 2 ? 512 : 988);
    for (auto _ : state) {
        // level() overwrites or replaces outAcc, so each iteration needs a fresh one of the
        // starting size; making it is kept out of the time.
        state.PauseTiming();
        std::unique_ptr<ImageBuffer> outAcc = patterned(lowerSide, lowerSide, kFormat);
        state.ResumeTiming();
        b.level(level, outAcc);
        benchmark::DoNotOptimize(outAcc->data[0]);
    }
}

void BM_Stage(benchmark::State& state) {
    Bench& b = bench();
    usePool(state, b);
    for (auto _ : state) {
        // Unlike in BM_Level, this allocation is timed. Each level leaves its result in outAcc for
        // the next, so the levels must run in ascending order.
        auto outAcc = std::make_unique<ImageBuffer>(nullptr, 512, 512, kFormat);
        for (int32_t level = 1; level <= 3; ++level) {
            b.level(level, outAcc);
        }
        resizeTensor(b.stage.pool, outAcc->getImage(), b.frame.iuOutImg);
        benchmark::DoNotOptimize(b.result->data[0]);
    }
}

void BM_FinalResize(benchmark::State& state) {
    Bench& b = bench();
    usePool(state, b);
    // The source is only read, so one image serves all iterations.
    const auto outAcc = patterned(1940, 1940, kFormat);
    for (auto _ : state) {
        resizeTensor(b.stage.pool, outAcc->getImage(), b.frame.iuOutImg);
        benchmark::DoNotOptimize(b.result->data[0]);
    }
}

// The frame's colour and disparity shrunk to all three levels' sizes: one
// pass over the frame (resizeTensors with its plans kept, as the stage keeps
// them; timed) against one resizeTensor per image (the peer), alternated in
// each iteration; the images must agree.
void BM_FrameLevels(benchmark::State& state) {
    Bench& b = bench();
    usePool(state, b);
    std::vector<std::unique_ptr<ImageBuffer>> alone;
    std::vector<std::unique_ptr<ImageBuffer>> fused;
    std::vector<TensorResizeJob> aloneJobs;
    std::vector<TensorResizeJob> fusedJobs;
    // Jobs are grouped by source, largest level first. The buffers are held by pointer, so growth
    // of the vectors does not move the ImageBuffer objects behind the jobs' images.
    for (const ImageBuffer* src : {b.rgb.get(), b.disp.get()}) {
        for (int32_t level = 3; level >= 1; --level) {
            LevelPlan plan;
            planLevel(level, kRender, kRender, b.stage.overlap, &plan);
            alone.push_back(std::make_unique<ImageBuffer>(nullptr, plan.procImgW, plan.procImgH, src->format));
            fused.push_back(std::make_unique<ImageBuffer>(nullptr, plan.procImgW, plan.procImgH, src->format));
            aloneJobs.push_back({src->getImage(), alone.back()->getImage()});
            fusedJobs.push_back({src->getImage(), fused.back()->getImage()});
        }
    }
    // One plan per job: two sources times three levels. They live outside the loop, so later
    // iterations can reuse what the first one set up.
    TensorRowResize plans[6];
    double aloneSeconds = 0.0;
    double fusedSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const TensorResizeJob& job : aloneJobs) {
            if (resizeTensor(b.stage.pool, job.src, job.dst) != SORV_STATUS_OK) {
                state.SkipWithError("resizeTensor failed");
                return;
            }
        }
        const auto middle = std::chrono::steady_clock::now();
        if (resizeTensors(b.stage.pool, fusedJobs.data(), static_cast<int32_t>(fusedJobs.size()), plans) !=
            SORV_STATUS_OK) {
            state.SkipWithError("resizeTensors failed");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        aloneSeconds += std::chrono::duration<double>(middle - start).count();
        fusedSeconds += std::chrono::duration<double>(end - middle).count();
        // Only the single pass is reported as the case's time; the peer shows up in the counters.
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    // Checks the images the last iteration left. Only width * bytes per pixel of each row is
    // compared, since the padding up to the stride is not image content.
    for (size_t k = 0; k < alone.size(); ++k) {
        const ImageBuffer& a = *alone[k];
        const size_t rowBytes = static_cast<size_t>(a.width) * getBytesPerPixel(a.format);
        for (int32_t y = 0; y < a.height; ++y) {
            const size_t at = static_cast<size_t>(y) * a.stride[0];
            if (std::memcmp(a.data[0] + at, fused[k]->data[0] + at, rowBytes) != 0) {
                state.SkipWithError("the one pass differs from the resizes one by one");
                return;
            }
        }
    }
    state.counters["one by one ms"] = benchmark::Counter(aloneSeconds * 1e3 / static_cast<double>(state.iterations()));
    // Below 1 the single pass is faster: 6 ms against 8 ms gives 0.75.
    state.counters["x one by one"] = benchmark::Counter(aloneSeconds > 0.0 ? fusedSeconds / aloneSeconds : 0.0);
}

// A dilated map like a portrait's: a sharp subject (small radii), a
// background whose radius grows with the distance from it, and a nearer
// object in front (negative radii).
std::unique_ptr<ImageBuffer> sceneDilated() {
    auto img = std::make_unique<ImageBuffer>(nullptr, kRender, kRender, YENO_FMT_GRAY_S16);
    for (int32_t y = 0; y < kRender; ++y) {
        auto* row = reinterpret_cast<int16_t*>(img->data[0] + static_cast<size_t>(y) * img->stride[0]);
        for (int32_t x = 0; x < kRender; ++x) {
            const double subject = std::hypot((x - 128) / 60.0, (y - 150) / 90.0);
            const double front = std::hypot((x - 30) / 25.0, (y - 230) / 20.0);
            // The front ellipse is tested first and so wins where the shapes meet. The value jumps
            // from just under 8 inside the subject's edge to 40 at it, then grows: corner (0, 0)
            // has subject of about 2.71, which gives about 313, still below the cap of 400.
            const double v = front < 1.0 ? -120.0 : (subject < 1.0 ? 8.0 * subject : 40.0 + 160.0 * (subject - 1.0));
            row[x] = static_cast<int16_t>(std::min(v, 400.0));
        }
    }
    return img;
}

void BM_FusionMask(benchmark::State& state) {
    Bench& b = bench();
    usePool(state, b);
    LevelPlan plan;
    planLevel(static_cast<int32_t>(state.range(1)), kRender, kRender, b.stage.overlap, &plan);
    const auto dil = sceneDilated();
    ImageBuffer mask(nullptr, plan.procImgW, plan.procImgH, YENO_FMT_GRAY);
    // Six bytes per mask pixel, allocated once outside the timed part.
    std::vector<uint8_t> scratch(static_cast<size_t>(plan.procImgW) * plan.procImgH * 6);
    const yenoImage maskImg = mask.getImage();
    double maskSeconds = 0.0, fillSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The row plan is made afresh inside the timed span, so the mask's time includes planning
        // the resize.
        TensorRowResize rows;
        int32_t ret = rows.plan(dil->getImage(), plan.procImgW, plan.procImgH, plan.procImgW, getWorkerCount(b.stage.pool));
        // The two statuses are ORed, so either failure is seen, but the number reported may be a
        // mix of both codes.
        ret |= b.stage.getFusionMaskRows(rows, plan.procImgW, plan.procImgH, maskImg, plan.multiple, b.frame.degOfBlBm,
                                         scratch.data(), scratch.size());
        const auto t1 = std::chrono::steady_clock::now();
        // The fill runs after the mask on the same image and pool, split by rows in the same way
        // for every iteration, and writes width bytes per row without the padding.
        parallelFor(b.stage.pool, maskImg.height, [&](int32_t start, int32_t count, int32_t) {
            for (int32_t y = start; y < start + count; ++y) {
                std::memset(maskImg.data[0] + static_cast<size_t>(y) * maskImg.stride[0], y & 1, maskImg.width);
            }
        });
        const auto t2 = std::chrono::steady_clock::now();
        if (ret != SORV_STATUS_OK) {
            state.SkipWithError(("fusion mask failed: " + std::to_string(ret)).c_str());
            break;
        }
        maskSeconds += std::chrono::duration<double>(t1 - t0).count();
        fillSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // The sum is divided by the iteration count through kAvgIterations; the ratio below needs no
    // such step, as the count cancels out.
    state.counters["fill us"] = benchmark::Counter(fillSeconds * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["x fill"] = fillSeconds > 0.0 ? maskSeconds / fillSeconds : 0.0;
}

// The first argument is the participant count usePool reads, the second the level, giving six
// cases. Wall time is used because CPU time of the main thread would miss the work done by the
// pool's threads.
BENCHMARK(BM_Level)->ArgsProduct({{1, 4}, {1, 2, 3}})->ArgNames({"threads", "level"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameLevels)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FinalResize)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
// Manual time is required here, as the loop also runs the reference fill and reports only the
// mask's span through SetIterationTime.
BENCHMARK(BM_FusionMask)
    ->ArgsProduct({{1, 4}, {1, 2, 3}})
    ->ArgNames({"threads", "level"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_Stage)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
