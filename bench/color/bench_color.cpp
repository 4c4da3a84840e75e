// NV21 <-> packed RGB on a 4000 x 3000 frame, one thread: the colour kernels
// beside libyuv and OpenCV's cvtColor.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "imgproc/pxk_color.h"

namespace {

// Each benchmark converts between two shared buffers, one 4:2:0 and one packed RGB. The first call
// of frames() fills both with random bytes and turns off OpenCV's threading, which happens before
// the caller's timed loop begins. Results land in the same buffers, so a later benchmark can read
// what an earlier one wrote. Rates are reported in pixels, 12,000,000 per iteration.
constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

struct Frames {
    // The 4:2:0 buffer holds 12,000,000 luma bytes and then 6,000,000 chroma bytes; the RGB buffer
    // holds 36,000,000.
    Frames() : yuv(static_cast<size_t>(kWidth) * kHeight * 3 / 2), rgb(static_cast<size_t>(kWidth) * kHeight * 3) {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> byte(0, 255);
        for (uint8_t& b : yuv) {
            b = static_cast<uint8_t>(byte(rng));
        }
        for (uint8_t& b : rgb) {
            b = static_cast<uint8_t>(byte(rng));
        }
        cv::setNumThreads(0);
    }
    uint8_t* luma() { return yuv.data(); }
    uint8_t* chroma() { return yuv.data() + static_cast<size_t>(kWidth) * kHeight; }
    yenoImage nv21() {
        yenoImage img{};
        img.format = 18;
        img.width = kWidth;
        img.height = kHeight;
        img.data[0] = luma();
        img.data[1] = chroma();
        // A chroma row is 2000 two-byte pairs, so its stride equals the luma stride although there
        // are half as many rows.
        img.stride[0] = img.stride[1] = kWidth;
        return img;
    }
    yenoImage packed() {
        yenoImage img{};
        img.format = 2;
        img.width = kWidth;
        img.height = kHeight;
        img.data[0] = rgb.data();
        img.stride[0] = 3 * kWidth;
        return img;
    }
    std::vector<uint8_t> yuv;
    std::vector<uint8_t> rgb;
};

Frames& frames() {
    static Frames f;
    return f;
}

void setPixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

void NV21ToRGB_Soravel(benchmark::State& state) {
    Frames& f = frames();
    yenoImage src = f.nv21();
    yenoImage dst = f.packed();
    for (auto _ : state) {
        if (yenoNV21ToR8G8B8(&src, &dst) != 0) {
            state.SkipWithError("conversion refused");
        }
        // Makes the compiler treat the pixels as observed, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void NV21ToRGB_libyuv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        libyuv::NV21ToRGB24(f.luma(), kWidth, f.chroma(), kWidth, f.rgb.data(), 3 * kWidth, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void NV21ToRGB_OpenCV(benchmark::State& state) {
    Frames& f = frames();
    cv::Mat yuv(kHeight * 3 / 2, kWidth, CV_8UC1, f.yuv.data());
    // Both headers wrap the shared buffers without copying. cvtColor reallocates its output only
    // when size or type differ, so this exact shape keeps the writes in f.rgb and allocation out
    // of the timing.
    cv::Mat rgb(kHeight, kWidth, CV_8UC3, f.rgb.data());
    for (auto _ : state) {
        cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_NV21);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void RGBToNV21_Soravel(benchmark::State& state) {
    Frames& f = frames();
    yenoImage src = f.packed();
    yenoImage dst = f.nv21();
    for (auto _ : state) {
        if (yenoR8G8B8ToNV21(&src, &dst) != 0) {
            state.SkipWithError("conversion refused");
        }
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

// No direct RGB24 to NV21 in libyuv: its full-range 4:2:0 conversion writes
// planar chroma instead.
void RGBToNV21_libyuv(benchmark::State& state) {
    Frames& f = frames();
    uint8_t* u = f.chroma();
    // Each plane is 2000 x 1500 = 3,000,000 bytes, so U and V together exactly fill the space NV21
    // uses for its interleaved pairs.
    uint8_t* v = u + static_cast<size_t>(kWidth / 2) * (kHeight / 2);
    for (auto _ : state) {
        libyuv::RGB24ToJ420(f.rgb.data(), 3 * kWidth, f.luma(), kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

// OpenCV writes planar I420 (it has no NV21 output).
void RGBToNV21_OpenCV(benchmark::State& state) {
    Frames& f = frames();
    cv::Mat rgb(kHeight, kWidth, CV_8UC3, f.rgb.data());
    cv::Mat yuv(kHeight * 3 / 2, kWidth, CV_8UC1, f.yuv.data());
    for (auto _ : state) {
        cv::cvtColor(rgb, yuv, cv::COLOR_RGB2YUV_I420);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

}  // namespace

BENCHMARK(NV21ToRGB_Soravel)->Unit(benchmark::kMillisecond);
BENCHMARK(NV21ToRGB_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(NV21ToRGB_OpenCV)->Unit(benchmark::kMillisecond);
// In a default run the three decoders above come first, so these read the last decoded frame and
// not the random fill.
BENCHMARK(RGBToNV21_Soravel)->Unit(benchmark::kMillisecond);
BENCHMARK(RGBToNV21_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(RGBToNV21_OpenCV)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
