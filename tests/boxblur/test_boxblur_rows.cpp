// The vector rows of the box blur against the scalar rule, bit for bit, on
// every compiled target.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pxkBase/pxk_boxblur_rows.h"
#include "simd_targets.h"

namespace {

template <class T>
std::vector<T> randomRow(std::mt19937& gen, int32_t width) {
    // The distribution draws in int32_t because the standard does not allow 8-bit types there. Its
    // bounds are T's own limits, so the cast back loses nothing and int16_t rows also hold
    // negative samples.
    std::uniform_int_distribution<int32_t> dist(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    std::vector<T> row(width);
    for (auto& v : row) {
        v = static_cast<T>(dist(gen));
    }
    return row;
}

template <class T>
void checkRows(void (*accumulate)(uint32_t*, const T*, const T*, int32_t, int32_t),
               void (*accumulateC)(uint32_t*, const T*, const T*, int32_t, int32_t),
               void (*mean)(const uint32_t*, T*, int32_t, int32_t, uint32_t),
               void (*meanC)(const uint32_t*, T*, int32_t, int32_t, uint32_t)) {
    // The fixed seed makes a failure repeatable, and the sign term separates the two 16-bit types:
    // 34 for uint16_t, 35 for int16_t.
    std::mt19937 gen(sizeof(T) * 17 + std::numeric_limits<T>::is_signed);
    for (const int32_t width : {1, 3, 4, 5, 31, 32, 33, 100, 257}) {
        for (const int32_t radius : {1, 2, 5, 16}) {
            const int32_t entries = width + 2 * radius + pxk::kBoxBlurSpare;
            const std::vector<T> in = randomRow<T>(gen, width);
            const std::vector<T> out = randomRow<T>(gen, width);
            // Random 32-bit start values let the additions wrap, so both forms must agree modulo
            // 2^32 and not just on small sums.
            std::vector<uint32_t> start(entries);
            for (auto& a : start) {
                a = static_cast<uint32_t>(gen());
            }
            std::vector<uint32_t> expectedAdd = start;
            std::vector<uint32_t> expectedSlide = start;
            accumulateC(expectedAdd.data(), in.data(), nullptr, width, radius);
            accumulateC(expectedSlide.data(), in.data(), out.data(), width, radius);
            const int32_t side = 2 * radius + 1;
            const uint32_t inv = pxk::boxBlurReciprocal(static_cast<uint32_t>(side * side));
            std::vector<T> expectedMean(width);
            // The means are taken straight from the random start values, which are not true
            // running sums, so the two forms have to agree on arbitrary input too.
            meanC(start.data(), expectedMean.data(), width, side, inv);
            forEachSimdTarget([&](const std::string& target) {
                // accumulate updates its first argument in place, so each call needs a fresh copy
                // of start. The comparison covers the whole vector, spare entries included.
                std::vector<uint32_t> acc = start;
                accumulate(acc.data(), in.data(), nullptr, width, radius);
                EXPECT_EQ(acc, expectedAdd) << target << " width " << width << " radius " << radius;
                acc = start;
                accumulate(acc.data(), in.data(), out.data(), width, radius);
                EXPECT_EQ(acc, expectedSlide) << target << " width " << width << " radius " << radius;
                std::vector<T> means(width);
                mean(start.data(), means.data(), width, side, inv);
                EXPECT_EQ(means, expectedMean) << target << " width " << width << " radius " << radius;
            });
        }
    }
}

TEST(BoxBlurRows, VectorRowsMatchTheRuleOnEveryTarget) {
    checkRows<uint8_t>(pxk::boxAccumulateRowU8, pxk::boxAccumulateRowU8C, pxk::boxMeanRowU8, pxk::boxMeanRowU8C);
    checkRows<uint16_t>(pxk::boxAccumulateRowU16, pxk::boxAccumulateRowU16C, pxk::boxMeanRowU16,
                        pxk::boxMeanRowU16C);
    checkRows<int16_t>(pxk::boxAccumulateRowS16, pxk::boxAccumulateRowS16C, pxk::boxMeanRowS16,
                       pxk::boxMeanRowS16C);
}

TEST(BoxBlurRows, AccumulatorHoldsRunningSumsOfTheExtendedRow) {
    // Row 1, 2, 3 with radius 2 extends to 1 1 1 2 3 3 3.
    const uint8_t row[3] = {1, 2, 3};
    std::vector<uint32_t> acc(3 + 4 + pxk::kBoxBlurSpare, 0);
    pxk::boxAccumulateRowU8C(acc.data(), row, nullptr, 3, 2);
    // The leading 0 lets a window sum be one subtraction: entries 5 and 0 give 8 - 0 = 1 + 1 + 1 +
    // 2 + 3, the window centred on the first pixel, and entries 6 and 1 give 11 - 1 = 10 for the
    // second.
    const std::vector<uint32_t> expected = {0, 1, 2, 3, 5, 8, 11, 14};
    EXPECT_EQ(std::vector<uint32_t>(acc.begin(), acc.begin() + 8), expected);
}

}  // namespace
