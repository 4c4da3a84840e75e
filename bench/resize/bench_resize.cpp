// Resize and box blur on one thread beside OpenCV: the frame-to-network
// reductions of the render stage, a general-ratio enlargement, the exact 2x
// enlargement of a Gray image (also beside libyuv), and the fusion-mask blur.
// Before timing, prints the largest per-sample difference from OpenCV's
// result (the weights differ: 8-bit here, 11-bit there). The image-up stage's
// tensor resize of the padded frame and disparity to each level's working
// size runs beside the pixel-kernel resize of the same case. The frame tail's
// rows (the last level's 16-bit result to the padded frame's size, the rows
// and columns of a 4000 x 3000 frame, each row made straight into the bytes
// of one host row by the output rule of the standard quantisation, as the
// tail makes it) run beside their floor: reading the source rows they use
// into a row buffer at the memory's rate, measured in the same run. The level
// cases' rows also run from two source rows the cache holds, as the frame
// conversion gives them, beside copying those rows.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/img_ops.h"
#include "imageup/tensor_resize.h"
#include "imgproc/pxk_boxblurV1.h"

namespace {

constexpr int32_t kRGB = 2;
constexpr int32_t kGray = 9;

// A packed image whose pixels are a smooth gradient with noise, as a camera
// frame is, viewed both as a yenoImage and as a cv::Mat.
struct Image {
    Image(int32_t format, int32_t width, int32_t height)
        : channels(format == kRGB ? 3 : 1), pixels(static_cast<size_t>(width) * height * channels) {
        img.format = format;
        img.width = width;
        img.height = height;
        img.stride[0] = width * channels;
        img.data[0] = pixels.data();
    }
    void randomize(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> noise(-20, 20);
        for (int32_t y = 0; y < img.height; ++y) {
            for (int32_t i = 0; i < img.width * channels; ++i) {
                const int v = (i / channels * 97 / img.width + y * 131 / img.height + 16 * (i % channels)) + noise(rng);
                pixels[static_cast<size_t>(y) * img.stride[0] + i] = static_cast<uint8_t>(std::clamp(v + 40, 0, 255));
            }
        }
    }
    cv::Mat mat() { return cv::Mat(img.height, img.width, channels == 3 ? CV_8UC3 : CV_8UC1, pixels.data()); }

    int32_t channels;
    std::vector<uint8_t> pixels;
    yenoImage img{};
};

struct ResizeCase {
    int32_t format;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

constexpr ResizeCase kRgbReduce{kRGB, 4000, 4000, 256, 256};
constexpr ResizeCase kGrayReduce{kGray, 4000, 4000, 256, 256};
constexpr ResizeCase kRgbEnlarge{kRGB, 1000, 750, 1500, 1125};
constexpr ResizeCase kGrayEnlarge2x{kGray, 2000, 1500, 4000, 3000};
// The padded 4000 x 3000 frame and its disparity to the three level sizes.
constexpr ResizeCase kLevelCases[] = {
    {kRGB, 4000, 4000, 512, 512},  {kRGB, 4000, 4000, 988, 988},  {kRGB, 4000, 4000, 1940, 1940},
    {kGray, 4000, 4000, 512, 512}, {kGray, 4000, 4000, 988, 988}, {kGray, 4000, 4000, 1940, 1940},
};
constexpr int32_t kBlurSide = 1940;  // the largest of the fusion mask's level sizes
constexpr int32_t kBlurRadius = 5;

int maxDifference(const Image& a, const cv::Mat& b) {
    int worst = 0;
    for (int32_t y = 0; y < a.img.height; ++y) {
        const uint8_t* row = b.ptr<uint8_t>(y);
        for (int32_t i = 0; i < a.img.width * a.channels; ++i) {
            worst = std::max(worst, std::abs(a.pixels[static_cast<size_t>(y) * a.img.stride[0] + i] - row[i]));
        }
    }
    return worst;
}

// Times run(src, dst) on the case's images; a failing call stops the benchmark.
template <class Run>
void timeSoravel(benchmark::State& state, ResizeCase c, const char* failure, Run run) {
    Image src(c.format, c.srcWidth, c.srcHeight);
    Image dst(c.format, c.dstWidth, c.dstHeight);
    src.randomize(1);
    for (auto _ : state) {
        if (run(src.img, dst.img) != 0) {
            state.SkipWithError(failure);
        }
        benchmark::DoNotOptimize(dst.pixels.data());
    }
}

void soravelResize(benchmark::State& state, ResizeCase c) {
    timeSoravel(state, c, "resize failed", [](const yenoImage& src, yenoImage& dst) { return resize(&src, &dst, 0); });
}

void soravelTensorResize(benchmark::State& state, ResizeCase c) {
    timeSoravel(state, c, "resizeTensor failed",
                [](const yenoImage& src, const yenoImage& dst) { return resizeTensor(nullptr, src, dst); });
}

// The tail's rows: a 1940 x 1940 three-channel 16-bit image to rows of a
// 4000 x 4000 image, of which rows and columns [0, 3000) x [0, 4000) are made
// as bytes.
struct TailRowsCase {
    int32_t format;
    int32_t srcSide, dstSide, rows, columns;
};
constexpr TailRowsCase kTailRows[] = {
    {YENO_FMT_S16C3, 1940, 4000, 3000, 4000},
    {YENO_FMT_R16G16B16, 1940, 4000, 3000, 4000},
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of a few passes copying every source row the rows read, once, into a
// row buffer: the time reading the source at the memory's rate takes.
double sourceReadFloor(const std::vector<uint16_t>& src, int32_t rowSamples, int32_t rowsRead) {
    std::vector<uint16_t> row(static_cast<size_t>(rowSamples));
    double best = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        const Clock::time_point start = Clock::now();
        for (int32_t y = 0; y < rowsRead; ++y) {
            std::memcpy(row.data(), src.data() + static_cast<size_t>(y) * rowSamples, row.size() * sizeof(uint16_t));
            benchmark::DoNotOptimize(row.data());
        }
        best = std::min(best, secondsSince(start));
    }
    return best;
}

void soravelTailRows(benchmark::State& state, TailRowsCase c) {
    const int32_t rowSamples = 3 * c.srcSide;
    std::vector<uint16_t> pixels(static_cast<size_t>(rowSamples) * c.srcSide);
    std::mt19937 rng(5);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // A smooth image with noise, in the sample range of the format.
        const int32_t v = static_cast<int32_t>((i % rowSamples) * 7 + (i / rowSamples) * 5 + rng() % 512);
        pixels[i] = static_cast<uint16_t>(c.format == YENO_FMT_S16C3 ? v % 65536 - 32768 : v % 65536);
    }
    yenoImage src{};
    src.format = c.format;
    src.width = c.srcSide;
    src.height = c.srcSide;
    src.stride[0] = rowSamples * static_cast<int32_t>(sizeof(uint16_t));
    src.data[0] = reinterpret_cast<uint8_t*>(pixels.data());
    TensorRowResize resize;
    if (resize.plan(src, c.dstSide, c.dstSide, c.columns, 1) != 0) {
        state.SkipWithError("plan failed");
        return;
    }
    // The standard quantisation's rule: q / 32767 (less the zero point) in
    // [-1, 1] to [0, 255].
    const float a = 127.5f / 32767.0f;
    const float b = c.format == YENO_FMT_S16C3 ? 127.5f : 0.0f;
    const imgup::LaneBytes rule = resize.bytesRule(a, b);
    const int32_t bytes = 3 * c.columns;
    std::vector<uint8_t> row(static_cast<size_t>(bytes));
    // The source rows the destination rows read: up to the lower row of the last one.
    const int32_t rowsRead = std::min(c.srcSide, (c.rows * c.srcSide + c.dstSide - 1) / c.dstSide + 1);
    const double floor = sourceReadFloor(pixels, rowSamples, rowsRead);
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int32_t i = 0; i < c.rows; ++i) {
            if (resize.rowBytes(i, 0, row.data(), bytes, rule) != 0) {
                state.SkipWithError("rowBytes failed");
                return;
            }
            benchmark::DoNotOptimize(row.data());
        }
        seconds += secondsSince(start);
    }
    state.counters["floor us"] = floor * 1e6;
    state.counters["x floor"] = seconds / static_cast<double>(state.iterations()) / floor;
}

// The level cases' rows as the frame conversion makes them: each
// destination row from two given source rows that the cache holds (the
// conversion has just made them), so that the rows' arithmetic is timed
// rather than the memory. The floor copies those two rows for every
// destination row, in the same run.
void soravelTensorRowsInCache(benchmark::State& state, ResizeCase c) {
    Image src(c.format, c.srcWidth, c.srcHeight);
    src.randomize(3);
    TensorRowResize resize;
    if (resize.plan(src.img, c.dstWidth, c.dstHeight, c.dstWidth, 1) != 0) {
        state.SkipWithError("plan failed");
        return;
    }
    const size_t rowBytes = static_cast<size_t>(src.img.stride[0]);
    const uint8_t* top = src.pixels.data() + rowBytes * (c.srcHeight / 2);
    const uint8_t* bottom = top + rowBytes;
    std::vector<uint8_t> out(static_cast<size_t>(resize.rowSamples()));
    std::vector<uint8_t> copy(2 * rowBytes);
    double floor = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        const Clock::time_point start = Clock::now();
        for (int32_t i = 0; i < c.dstHeight; ++i) {
            std::memcpy(copy.data(), top, rowBytes);
            std::memcpy(copy.data() + rowBytes, bottom, rowBytes);
            benchmark::DoNotOptimize(copy.data());
        }
        floor = std::min(floor, secondsSince(start));
    }
    std::vector<uint8_t> first(out.size());
    resize.rowFrom(0, 0, first.data(), top, bottom);
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int32_t i = 0; i < c.dstHeight; ++i) {
            resize.rowFrom(i, 0, out.data(), top, bottom);
            benchmark::DoNotOptimize(out.data());
        }
        seconds += secondsSince(start);
        // Row 0 again: the rows' output does not depend on the rows before.
        resize.rowFrom(0, 0, out.data(), top, bottom);
        if (out != first) {
            state.SkipWithError("rowFrom gave row 0 otherwise");
            return;
        }
    }
    const double perPass = seconds / static_cast<double>(state.iterations());
    state.counters["ns/sample"] = perPass * 1e9 / (static_cast<double>(c.dstWidth) * c.dstHeight * src.channels);
    state.counters["x floor"] = perPass / floor;
}

void libyuvScalePlane(benchmark::State& state, ResizeCase c) {
    Image src(c.format, c.srcWidth, c.srcHeight);
    Image dst(c.format, c.dstWidth, c.dstHeight);
    src.randomize(1);
    for (auto _ : state) {
        libyuv::ScalePlane(src.pixels.data(), src.img.stride[0], c.srcWidth, c.srcHeight, dst.pixels.data(),
                           dst.img.stride[0], c.dstWidth, c.dstHeight, libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(dst.pixels.data());
    }
}

void openCvResize(benchmark::State& state, ResizeCase c) {
    Image src(c.format, c.srcWidth, c.srcHeight);
    src.randomize(1);
    cv::Mat out;
    for (auto _ : state) {
        cv::resize(src.mat(), out, cv::Size(c.dstWidth, c.dstHeight), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
    }
}

void soravelBlur(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    Image src(kGray, side, side);
    Image dst(kGray, side, side);
    src.randomize(2);
    for (auto _ : state) {
        if (yenoBoxBlurGrayV1(&src.img, &dst.img, kBlurRadius) != 0) {
            state.SkipWithError("blur failed");
        }
        benchmark::DoNotOptimize(dst.pixels.data());
    }
}

void openCvBlur(benchmark::State& state) {
    const auto imageSide = static_cast<int32_t>(state.range(0));
    Image src(kGray, imageSide, imageSide);
    src.randomize(2);
    cv::Mat out;
    const int side = 2 * kBlurRadius + 1;
    for (auto _ : state) {
        cv::blur(src.mat(), out, cv::Size(side, side), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
}

void printDifferences() {
    for (const auto& [name, c] : {std::pair{"R8G8B8 4000x4000 -> 256x256", kRgbReduce},
                                  std::pair{"Gray 4000x4000 -> 256x256", kGrayReduce},
                                  std::pair{"R8G8B8 1000x750 -> 1500x1125", kRgbEnlarge},
                                  std::pair{"Gray 2000x1500 -> 4000x3000", kGrayEnlarge2x}}) {
        Image src(c.format, c.srcWidth, c.srcHeight);
        Image dst(c.format, c.dstWidth, c.dstHeight);
        src.randomize(1);
        resize(&src.img, &dst.img, 0);
        cv::Mat out;
        cv::resize(src.mat(), out, cv::Size(c.dstWidth, c.dstHeight), 0, 0, cv::INTER_LINEAR);
        std::printf("largest difference from OpenCV, %s: %d\n", name, maxDifference(dst, out));
    }
    Image src(kGray, kBlurSide, kBlurSide);
    Image dst(kGray, kBlurSide, kBlurSide);
    src.randomize(2);
    yenoBoxBlurGrayV1(&src.img, &dst.img, kBlurRadius);
    cv::Mat out;
    cv::blur(src.mat(), out, cv::Size(2 * kBlurRadius + 1, 2 * kBlurRadius + 1), cv::Point(-1, -1),
             cv::BORDER_REPLICATE);
    std::printf("largest difference from OpenCV, Gray %dx%d box blur radius %d: %d\n", kBlurSide, kBlurSide,
                kBlurRadius, maxDifference(dst, out));
}

}  // namespace

BENCHMARK_CAPTURE(soravelResize, rgb_4000_to_256, kRgbReduce)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openCvResize, rgb_4000_to_256, kRgbReduce)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(soravelResize, gray_4000_to_256, kGrayReduce)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openCvResize, gray_4000_to_256, kGrayReduce)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(soravelResize, rgb_1000x750_to_1500x1125, kRgbEnlarge)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openCvResize, rgb_1000x750_to_1500x1125, kRgbEnlarge)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(soravelResize, gray_2000x1500_to_4000x3000, kGrayEnlarge2x)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libyuvScalePlane, gray_2000x1500_to_4000x3000, kGrayEnlarge2x)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openCvResize, gray_2000x1500_to_4000x3000, kGrayEnlarge2x)->Unit(benchmark::kMicrosecond);
// The fusion mask's three level sizes, radius 5.
BENCHMARK(soravelBlur)->Name("soravelBlur/gray_r5")->Arg(512)->Arg(988)->Arg(kBlurSide)->Unit(benchmark::kMicrosecond);
BENCHMARK(openCvBlur)->Name("openCvBlur/gray_r5")->Arg(512)->Arg(988)->Arg(kBlurSide)->Unit(benchmark::kMicrosecond);

void registerLevelCases() {
    for (const ResizeCase& c : kLevelCases) {
        const std::string name = std::string(c.format == kRGB ? "rgb" : "gray") + "_4000_to_" + std::to_string(c.dstWidth);
        benchmark::RegisterBenchmark(("soravelResize/" + name).c_str(), soravelResize, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("soravelTensorResize/" + name).c_str(), soravelTensorResize, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("soravelTensorRowsInCache/" + name).c_str(), soravelTensorRowsInCache, c)
            ->Unit(benchmark::kMicrosecond);
    }
}

void registerTailRows() {
    for (const TailRowsCase& c : kTailRows) {
        const std::string name = std::string(c.format == YENO_FMT_S16C3 ? "s16c3" : "u16c3") + "_" +
                                 std::to_string(c.srcSide) + "_to_" + std::to_string(c.dstSide) + "_rows_" +
                                 std::to_string(c.rows);
        benchmark::RegisterBenchmark(("soravelTailRows/" + name).c_str(), soravelTailRows, c)
            ->Unit(benchmark::kMicrosecond);
    }
}

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    registerLevelCases();
    registerTailRows();
    printDifferences();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
