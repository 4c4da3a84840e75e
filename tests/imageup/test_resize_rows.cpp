// Rows of the tensor resize: the vector passes of the group rule against its
// scalar rule, bit for bit on every compiled target (the horizontal passes
// through the resampling plan of real column taps); the group rule
// against the formula; the formula's fixed points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "imageup/fused_rows.h"
#include "imageup/tensor_resize_rows.h"
#include "simd_targets.h"

namespace {

template <class T>
T randomSample(std::mt19937& gen) {
    std::uniform_int_distribution<int32_t> dist(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    // Every fourth sample at a range end, where saturation and carries show.
    switch (gen() % 8) {
        case 0:
            return std::numeric_limits<T>::min();
        case 1:
            return std::numeric_limits<T>::max();
        default:
            return static_cast<T>(dist(gen));
    }
}

int16_t randomWeight(std::mt19937& gen) {
    switch (gen() % 8) {
        case 0:
            return -32768;
        case 1:
            return 0;
        default:
            return static_cast<int16_t>(-static_cast<int32_t>(gen() % 32769));
    }
}

template <class T>
using GroupRowFn = void (*)(const T*, const int32_t*, const int16_t*, int32_t, int16_t*, int32_t);
template <class T>
using GroupColFn = void (*)(const int16_t*, const int16_t*, int16_t, int16_t, T*, int32_t);

const int32_t kCounts[] = {1, 7, 8, 15, 16, 17, 33, 95, 301};

template <class T>
void checkGroupColPass(GroupColFn<T> col, GroupColFn<T> colC) {
    std::mt19937 gen(sizeof(T) * 37 + std::numeric_limits<T>::is_signed);
    for (const int32_t count : kCounts) {
        std::vector<int16_t> top(count), bottom(count);
        for (int32_t k = 0; k < count; ++k) {
            top[k] = randomSample<int16_t>(gen);
            bottom[k] = randomSample<int16_t>(gen);
        }
        // Both full weights, where a lane of -32768 meets -32768, and one between.
        for (const int16_t wy : {int16_t{0}, int16_t{-32768}, static_cast<int16_t>(-1 - gen() % 32767)}) {
            const int16_t vy = static_cast<int16_t>(imgup::complementWeight(wy));
            std::vector<T> expectedOut(count);
            colC(top.data(), bottom.data(), vy, wy, expectedOut.data(), count);
            forEachSimdTarget([&](const std::string& target) {
                std::vector<T> out(count);
                col(top.data(), bottom.data(), vy, wy, out.data(), count);
                EXPECT_EQ(out, expectedOut) << target << " count " << count << " wy " << wy;
            });
        }
    }
}

TEST(ResizeRows, VectorPassesMatchTheGroupRuleOnEveryTarget) {
    checkGroupColPass<uint8_t>(imgup::resizeGroupColU8, imgup::resizeGroupColU8C);
    checkGroupColPass<uint16_t>(imgup::resizeGroupColU16, imgup::resizeGroupColU16C);
    checkGroupColPass<int16_t>(imgup::resizeGroupColS16, imgup::resizeGroupColS16C);
}

// The vertical pass straight to bytes: on every target, the samples of the
// 16-bit pass each taken to a byte by the output rule, through the rule's
// plan and through its single-precision lanes; coefficients of the standard
// quantisations (both shipped ones, and one of another zero point), distinct
// ones, ones that meet exact halves and the float below a half, a falling
// rule, a factor too small to scale without losing bits, and ones that are
// not numbers. Random lanes of the usual counts, and upper lanes of every
// 16-bit value (with the upper row's full weight, every sample the pass can
// make). Bytes written at an odd address, none past count.
using GroupColBytesFn = decltype(&imgup::resizeGroupColBytesU16);
using GroupColBytesRuleFn = decltype(&imgup::resizeGroupColBytesU16C);

template <class T>
void checkGroupColBytes(GroupColBytesFn bytes, GroupColBytesRuleFn bytesC, GroupColFn<T> colC) {
    struct Coefficients {
        float a, b;
    };
    const Coefficients sets[] = {{127.5f / 32767, 127.5f},
                                 {127.5f / 32767, 1.105886216e-16f},
                                 {127.5f / 32767, -0.00389105f},
                                 {127.5f / 20000, -63.75f},
                                 {0.5f, 100.0f},
                                 {3.0f, -1000.25f},
                                 {1.0f / 256, 0.49999997f},
                                 {-1.0f / 128, 127.5f},
                                 {1.0e-35f, 0.5f},
                                 {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                                 {1.0e-3f, std::numeric_limits<float>::infinity()}};
    std::mt19937 gen(sizeof(T) * 53 + std::numeric_limits<T>::is_signed);
    std::vector<int32_t> counts(std::begin(kCounts), std::end(kCounts));
    counts.push_back(65536);
    for (const int32_t count : counts) {
        std::vector<int16_t> top(count), bottom(count);
        for (int32_t k = 0; k < count; ++k) {
            top[k] = count == 65536 ? static_cast<int16_t>(k - 32768) : randomSample<int16_t>(gen);
            bottom[k] = randomSample<int16_t>(gen);
        }
        for (const int16_t wy : {int16_t{0}, int16_t{-32768}, static_cast<int16_t>(-1 - gen() % 32767)}) {
            const int16_t vy = static_cast<int16_t>(imgup::complementWeight(wy));
            std::vector<T> samples(count);
            colC(top.data(), bottom.data(), vy, wy, samples.data(), count);
            for (const Coefficients& c : sets) {
                std::vector<uint8_t> want(count);
                for (int32_t k = 0; k < count; ++k) {
                    want[k] = static_cast<uint8_t>(
                        imgup::fusedQuantise(static_cast<float>(samples[k]), c.a, c.b, 0.0f, 255.0f));
                }
                std::vector<uint8_t> got(count + 2, 0xA5);
                bytesC(top.data(), bottom.data(), vy, wy, c.a, c.b, got.data() + 1, count);
                EXPECT_EQ(std::vector<uint8_t>(got.begin() + 1, got.end() - 1), want) << "scalar, count " << count;
                const imgup::LaneBytes planned = imgup::planLaneBytes(c.a, c.b, std::is_signed_v<T>);
                imgup::LaneBytes lanes = planned;
                lanes.integer = false;
                for (const imgup::LaneBytes& rule : {planned, lanes}) {
                    forEachSimdTarget([&](const std::string& target) {
                        std::vector<uint8_t> out(count + 2, 0xA5);
                        bytes(top.data(), bottom.data(), vy, wy, rule, out.data() + 1, count);
                        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end() - 1), want)
                            << target << " integer " << rule.integer << " count " << count << " wy " << wy << " a "
                            << c.a << " b " << c.b;
                        EXPECT_EQ(out.front(), 0xA5);
                        EXPECT_EQ(out.back(), 0xA5);
                    });
                }
            }
        }
    }
}

TEST(ResizeRows, VerticalPassToBytesGivesTheSamplesTakenToBytesOnEveryTarget) {
    checkGroupColBytes<uint16_t>(imgup::resizeGroupColBytesU16, imgup::resizeGroupColBytesU16C,
                                 imgup::resizeGroupColU16C);
    checkGroupColBytes<int16_t>(imgup::resizeGroupColBytesS16, imgup::resizeGroupColBytesS16C,
                                imgup::resizeGroupColS16C);
}

// The standard quantisations' rules, signed without zero point and unsigned
// with the middle one, as the frame's tail forms them from the shipped
// scale, are planned in integers (the tail's fast lanes); a falling rule and
// one that is not a number are not.
TEST(ResizeRows, TheStandardOutputRulesArePlannedInIntegers) {
    const float a = static_cast<float>(3.051850947599719e-05) * 127.5f;
    const float b = static_cast<float>(std::fma(-32767.0, 3.051850947599719e-05, 1.0) * 127.5);
    EXPECT_TRUE(imgup::planLaneBytes(a, 127.5f, true).integer);
    EXPECT_TRUE(imgup::planLaneBytes(a, b, false).integer);
    EXPECT_FALSE(imgup::planLaneBytes(-a, 127.5f, true).integer);
    EXPECT_FALSE(imgup::planLaneBytes(std::numeric_limits<float>::quiet_NaN(), 0.0f, false).integer);
}

// The horizontal passes read through the resampling plan of the resize's own
// column taps: reductions as the stage runs them (strong ones of the padded
// frame, mild ones, odd widths), enlargements of the level results and of the
// dilated map, a last group that is not whole, and rows too short for a
// vector window; two rows at once, for 8-bit samples with the output they
// give. The passes take their weights from their own tables, here random
// (with both ends), so that every product the rule can meet occurs, and
// random without full weights but at the row's ends, as a resize's taps
// give them (the signed pass then takes the products unchecked in between).
struct PlanCase {
    int32_t srcWidth;
    int32_t dstCols;  // grouped columns
    int32_t channels;
};

const PlanCase kPlanCases[] = {
    {4000, 512, 3}, {4000, 1936, 3}, {4000, 984, 1}, {4000, 1936, 1}, {1921, 984, 3}, {1281, 1936, 1},
    {1281, 1936, 3}, {8000, 512, 3}, {37, 80, 3},    {301, 64, 1},    {19, 128, 1},   {5, 8, 3},
    {2, 16, 1},      {333, 328, 3},  {1940, 4000, 3}, {988, 1936, 3}, {512, 984, 3},  {988, 968, 3},
    {256, 1936, 1},  {129, 258, 3},  {1940, 1937, 3}, {997, 301, 1},  {4000, 512, 1}, {4500, 512, 1},
    {70, 8, 1},
};

// The column taps of a case's resize to dstCols + 3 columns: each left one
// and the one after it.
struct PlanTaps {
    std::vector<uint16_t> left, right;
};
PlanTaps planTaps(const PlanCase& c) {
    const float ratio = static_cast<float>(c.srcWidth) / static_cast<float>(c.dstCols + 3);
    PlanTaps taps{std::vector<uint16_t>(c.dstCols), std::vector<uint16_t>(c.dstCols)};
    for (int32_t j = 0; j < c.dstCols; ++j) {
        float x = std::fma(static_cast<float>(j) + 0.5f, ratio, -0.5f);
        x = std::min(std::max(x, 0.0f), static_cast<float>(c.srcWidth - 1));
        taps.left[j] = static_cast<uint16_t>(std::min(static_cast<int32_t>(x), c.srcWidth - 2));
        taps.right[j] = static_cast<uint16_t>(taps.left[j] + 1);
    }
    return taps;
}

template <class T, class Pass, class PairPass>
void checkRowsThroughThePlan(const Pass& pass, const PairPass& pairPass, GroupRowFn<T> rowC) {
    std::mt19937 gen(17 + sizeof(T) + std::numeric_limits<T>::is_signed);
    for (const PlanCase c : kPlanCases) {
      for (const bool fullInside : {true, false}) {
        const PlanTaps taps = planTaps(c);
        const std::vector<uint16_t>& left = taps.left;
        const std::vector<uint16_t>& right = taps.right;
        std::vector<uint16_t> weight(c.dstCols);
        const int32_t samples = c.dstCols * c.channels;
        std::vector<int32_t> idx(samples);
        std::vector<int16_t> wx(samples);
        for (int32_t k = 0; k < samples; ++k) {
            idx[k] = left[k / c.channels] * c.channels + k % c.channels;
            const bool end = k < c.channels || k >= samples - 2 * c.channels;
            wx[k] = fullInside || end ? randomWeight(gen) : static_cast<int16_t>(-1 - static_cast<int32_t>(gen() % 32767));
        }
        std::vector<uint8_t> memory(pxk::horizontalPlan8Bytes(c.dstCols, c.channels));
        const auto build = sizeof(T) == 1 ? pxk::buildHorizontalPlan8 : pxk::buildHorizontalPlan16;
        const pxk::HorizontalPlan8 plan =
            build(left.data(), right.data(), weight.data(), c.dstCols, c.channels, c.srcWidth, memory.data());
        // Rows of exactly their samples, so that a read past a row's end is caught by the sanitizers.
        std::vector<T> row0(static_cast<size_t>(c.srcWidth) * c.channels);
        std::vector<T> row1(row0.size());
        for (size_t i = 0; i < row0.size(); ++i) {
            row0[i] = randomSample<T>(gen);
            row1[i] = randomSample<T>(gen);
        }
        std::vector<int16_t> expected0(samples), expected1(samples);
        rowC(row0.data(), idx.data(), wx.data(), c.channels, expected0.data(), samples);
        rowC(row1.data(), idx.data(), wx.data(), c.channels, expected1.data(), samples);
        const int16_t wy = randomWeight(gen);
        const int16_t vy = static_cast<int16_t>(imgup::complementWeight(wy));
        std::vector<uint8_t> expectedOut(samples);
        imgup::resizeGroupColU8C(expected0.data(), expected1.data(), vy, wy, expectedOut.data(), samples);
        forEachSimdTarget([&](const std::string& target) {
            std::vector<int16_t> one(samples);
            pass(plan, wx.data(), c.channels, row0.data(), one.data());
            EXPECT_EQ(one, expected0) << target << " " << c.srcWidth << "->" << c.dstCols << " x" << c.channels
                                      << (fullInside ? "" : ", full weights at the ends only");
            if constexpr (sizeof(T) == 2) {
                std::vector<int16_t> pair0(samples), pair1(samples);
                const T* both[2] = {row0.data(), row1.data()};
                int16_t* bothOut[2] = {pair0.data(), pair1.data()};
                pairPass(plan, wx.data(), c.channels, both, bothOut);
                EXPECT_EQ(pair0, expected0) << target << " pair " << c.srcWidth << "->" << c.dstCols;
                EXPECT_EQ(pair1, expected1) << target << " pair " << c.srcWidth << "->" << c.dstCols;
            } else {
                std::vector<int16_t> pair0(samples), pair1(samples);
                const uint8_t* both[2] = {row0.data(), row1.data()};
                int16_t* bothOut[2] = {pair0.data(), pair1.data()};
                for (const bool keep : {true, false}) {
                    std::vector<uint8_t> out(samples);
                    imgup::resizeGroupRowPairU8(plan, wx.data(), c.channels, both, bothOut, keep, vy, wy, out.data());
                    if (keep) {
                        EXPECT_EQ(pair0, expected0) << target << " pair " << c.srcWidth << "->" << c.dstCols;
                        EXPECT_EQ(pair1, expected1) << target << " pair " << c.srcWidth << "->" << c.dstCols;
                    }
                    EXPECT_EQ(out, expectedOut) << target << " pair output " << c.srcWidth << "->" << c.dstCols
                                                << (keep ? " keeping lanes" : "");
                }
            }
        });
      }
    }
}

TEST(ResizeRows, RowsThroughThePlanMatchTheGroupRuleOnEveryTarget) {
    // 8-bit rows have their own pass over two rows (with its output).
    checkRowsThroughThePlan<uint8_t>(imgup::resizeGroupRowU8, nullptr, imgup::resizeGroupRowU8C);
    checkRowsThroughThePlan<uint16_t>(imgup::resizeGroupRowU16, imgup::resizeGroupRowPairU16,
                                      imgup::resizeGroupRowU16C);
    checkRowsThroughThePlan<int16_t>(
        [](const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const int16_t* src, int16_t* h) {
            imgup::resizeGroupRowS16(plan, wx, step, src, h, imgup::plainWeights(wx, plan.samples));
        },
        [](const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const int16_t* const* src,
           int16_t* const* h) {
            imgup::resizeGroupRowPairS16(plan, wx, step, src, h, imgup::plainWeights(wx, plan.samples));
        },
        imgup::resizeGroupRowS16C);
}

// A plan of 16-bit samples reads the left taps of a block only, where one
// window holds them and the window of the right ones lies inside the row:
// every block of the frame tail's enlargement and of the levels' up-sampling,
// up to the row's last block, but none of a reduction whose left taps spread
// wider, of a plan of bytes, or where a right tap is not the next pixel's.
TEST(ResizeRows, APlanOf16BitSamplesReadsTheLeftTapsOnlyWhereAWindowHoldsThem) {
    struct Case {
        PlanCase plan;
        int32_t sampleBytes;
        bool nextPixel;   // every right tap one pixel after its left one
        bool allShifted;  // else none
    };
    const Case cases[] = {
        {{1940, 4000, 3}, 2, true, true},  {{988, 1936, 3}, 2, true, true},  {{129, 258, 3}, 2, true, true},
        {{256, 1936, 1}, 2, true, true},   {{4000, 512, 3}, 2, true, false}, {{1940, 4000, 3}, 1, true, false},
        {{1940, 4000, 3}, 2, false, false},
    };
    for (const Case& c : cases) {
        PlanTaps taps = planTaps(c.plan);
        if (!c.nextPixel) {
            taps.right = taps.left;
        }
        const std::vector<uint16_t> weight(c.plan.dstCols);
        std::vector<uint8_t> memory(pxk::horizontalPlan8Bytes(c.plan.dstCols, c.plan.channels));
        const auto build = c.sampleBytes == 1 ? pxk::buildHorizontalPlan8 : pxk::buildHorizontalPlan16;
        const pxk::HorizontalPlan8 plan = build(taps.left.data(), taps.right.data(), weight.data(), c.plan.dstCols,
                                                c.plan.channels, c.plan.srcWidth, memory.data());
        const int32_t rowBytes = c.plan.srcWidth * c.plan.channels * c.sampleBytes;
        int32_t shifted = 0;
        for (int32_t b = 0; b < plan.blocks; ++b) {
            if (plan.kind[b] == pxk::HorizontalPlan8::kShiftedWindow) {
                ++shifted;
                EXPECT_LE(plan.window[b] + plan.rightStep + pxk::HorizontalPlan8::kWindow, rowBytes) << b;
            }
        }
        EXPECT_EQ(shifted, c.allShifted ? plan.blocks : 0)
            << c.plan.srcWidth << "->" << c.plan.dstCols << " x" << c.plan.channels << " of " << c.sampleBytes;
    }
}

// The longest run of weights without a full one, and none in a row of them.
TEST(ResizeRows, PlainWeightsAreTheLongestRunWithoutAFullWeight) {
    struct Case {
        std::vector<int16_t> wx;
        imgup::WeightRun run;
    };
    const Case cases[] = {
        {{-5, -7, -9}, {0, 3}},
        {{0, -5, -7, -32768, -1, -2, -3, 0}, {4, 7}},
        {{-32768, -1, -2, 0, -3}, {1, 3}},
        {{-1, 0, -1, -2}, {2, 4}},
        {{0, -32768, 0}, {0, 0}},
        {{}, {0, 0}},
    };
    for (const Case& c : cases) {
        const imgup::WeightRun run = imgup::plainWeights(c.wx.data(), static_cast<int32_t>(c.wx.size()));
        EXPECT_EQ(run.first, c.run.first) << c.wx.size();
        EXPECT_EQ(run.end, c.run.end) << c.wx.size();
    }
}

// The group rule of one sample, through both passes.
template <class T>
int32_t groupSample(GroupRowFn<T> rowC, GroupColFn<T> colC, T t0, T t1, T b0, T b1, int16_t wx, int16_t wy) {
    const T upper[2] = {t0, t1};
    const T lower[2] = {b0, b1};
    const int32_t idx = 0;
    int16_t top = 0;
    int16_t bottom = 0;
    rowC(upper, &idx, &wx, 1, &top, 1);
    rowC(lower, &idx, &wx, 1, &bottom, 1);
    T out{};
    colC(&top, &bottom, static_cast<int16_t>(imgup::complementWeight(wy)), wy, &out, 1);
    return out;
}

template <class T>
int32_t largestGroupError(GroupRowFn<T> rowC, GroupColFn<T> colC,
                          T (*formula)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)) {
    std::mt19937 gen(sizeof(T) * 7 + std::numeric_limits<T>::is_signed);
    int32_t worst = 0;
    for (int32_t n = 0; n < 200000; ++n) {
        const T t0 = randomSample<T>(gen), t1 = randomSample<T>(gen), b0 = randomSample<T>(gen),
                b1 = randomSample<T>(gen);
        const int16_t wx = randomWeight(gen), wy = randomWeight(gen);
        const int32_t exact = formula(t0, t1, b0, b1, wx, wy);
        worst = std::max(worst, std::abs(groupSample(rowC, colC, t0, t1, b0, b1, wx, wy) - exact));
    }
    return worst;
}

TEST(ResizeRows, GroupRuleDiffersFromTheFormulaOnlyInTheLowestBits) {
    EXPECT_LE(largestGroupError<uint8_t>(imgup::resizeGroupRowU8C, imgup::resizeGroupColU8C, imgup::resizeFormulaU8),
              1);
    EXPECT_LE(
        largestGroupError<uint16_t>(imgup::resizeGroupRowU16C, imgup::resizeGroupColU16C, imgup::resizeFormulaU16), 6);
    EXPECT_LE(
        largestGroupError<int16_t>(imgup::resizeGroupRowS16C, imgup::resizeGroupColS16C, imgup::resizeFormulaS16), 2);
}

TEST(ResizeRows, FormulaWithFullWeightsReturnsTheSample) {
    // Equal sizes give weights 0 and -32768: the left sample of the upper row.
    for (const int32_t s : {0, 1, 127, 128, 254, 255}) {
        EXPECT_EQ(imgup::resizeFormulaU8(s, 255 - s, 17, 200, 0, 0), s);
    }
    for (const int32_t s : {0, 1, 32767, 32768, 65534, 65535}) {
        EXPECT_EQ(imgup::resizeFormulaU16(s, 65535 - s, 9, 60000, 0, 0), s);
    }
    for (const int32_t s : {-32768, -32767, -1, 0, 1, 32767}) {
        EXPECT_EQ(imgup::resizeFormulaS16(s, -1 - s, 5, -32768, 0, 0), s);
    }
}

TEST(ResizeRows, FormulaStaysInTheSampleRange) {
    // Halfway in both directions, at the range ends, where the two rounded
    // taps of a row could carry past the range.
    for (const int16_t w : {-16384, -8192, -24576, -1, -32767}) {
        EXPECT_LE(imgup::resizeFormulaS16(32767, 32767, 32767, 32767, w, w), 32767);
        EXPECT_GE(imgup::resizeFormulaS16(32767, 32767, 32767, 32767, w, w), 32765);
        EXPECT_GE(imgup::resizeFormulaU16(65535, 65535, 65535, 65535, w, w), 65533);
        EXPECT_EQ(imgup::resizeFormulaS16(-32768, -32768, -32768, -32768, w, w), -32768);
        EXPECT_EQ(imgup::resizeFormulaU8(255, 255, 255, 255, w, w), 255);
        EXPECT_EQ(imgup::resizeFormulaU16(0, 0, 0, 0, w, w), 0);
    }
}

}  // namespace
