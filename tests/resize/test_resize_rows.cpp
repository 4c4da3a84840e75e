// The vector passes of the 8-bit member against the scalar rule, bit for bit,
// on every compiled target.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pxkBase/pxk_resizeTemplate.h"
#include "pxkBase/pxk_resize_bilinear.h"
#include "resize_reference.h"
#include "simd_targets.h"

namespace {

struct ColumnCase {
    int32_t srcWidth;
    int32_t dstWidth;
    int32_t channels;
};

// Reductions as the render stage runs them, every exact ratio, odd widths,
// mild and strong ratios both ways, rows too short for a vector window, and
// one-channel reductions near 8x whose blocks just fit a 64-byte window (or
// some do not), one of them a row of 64 bytes.
const ColumnCase kColumnCases[] = {
    {4000, 256, 3}, {4000, 256, 1}, {3001, 256, 3}, {1024, 256, 1}, {512, 256, 3}, {64, 32, 1},
    {64, 16, 4},    {8, 16, 1},     {8, 32, 3},     {1000, 1500, 3}, {37, 100, 1}, {101, 37, 3},
    {333, 334, 4},  {334, 333, 1},  {5, 3, 3},      {3, 9, 1},      {17, 1, 3},    {1, 7, 4},
    {250, 257, 2},  {1940, 2048, 3}, {4000, 1940, 1}, {4000, 1940, 3}, {4000, 988, 1}, {3001, 1000, 3},
    {997, 301, 1},  {64, 23, 3},    {4000, 512, 1}, {4500, 512, 1}, {64, 8, 1},   {70, 8, 1},
};

// Returns the three column tables end to end in one vector, each dstWidth entries long: left
// source column, right source column, then weight. For dstWidth 256 they start at 0, 256 and 512,
// and the tests below index them by these offsets. The context is zeroed and gets just the widths
// and table pointers, which is all this helper supplies to buildColumnTables.
std::vector<uint16_t> columnTables(const ColumnCase& cc) {
    std::vector<uint16_t> tables(3 * static_cast<size_t>(cc.dstWidth));
    ResizeContext ctx{};
    ctx.srcWidth = cc.srcWidth;
    ctx.dstWidth = cc.dstWidth;
    ctx.x0 = tables.data();
    ctx.x1 = ctx.x0 + cc.dstWidth;
    ctx.wx = ctx.x1 + cc.dstWidth;
    pxk::buildColumnTables(ctx);
    return tables;
}

TEST(ResizeRows, ColumnTablesFollowThePixelCentreRule) {
    for (const ColumnCase& cc : kColumnCases) {
        const std::vector<uint16_t> t = columnTables(cc);
        for (int32_t i = 0; i < cc.dstWidth; ++i) {
            const RefTap ref = refColumn(i, cc.srcWidth, cc.dstWidth);
            ASSERT_EQ(t[i], ref.i0) << cc.srcWidth << "->" << cc.dstWidth << " column " << i;
            ASSERT_EQ(t[cc.dstWidth + i], ref.i1) << cc.srcWidth << "->" << cc.dstWidth << " column " << i;
            ASSERT_EQ(t[2 * cc.dstWidth + i], ref.w) << cc.srcWidth << "->" << cc.dstWidth << " column " << i;
        }
    }
}

// Works in two steps: the scalar pass is first held against horizontalTap8 sample by sample, then
// the single-row and the paired pass must reproduce the same values on each target. The plan is
// built once per case, outside the target loop, so one plan has to serve every target.
TEST(ResizeRows, HorizontalPassMatchesTheRuleOnEveryTarget) {
    std::mt19937 gen(7);
    for (const ColumnCase& cc : kColumnCases) {
        const std::vector<uint16_t> t = columnTables(cc);
        std::vector<uint8_t> planMemory(pxk::horizontalPlan8Bytes(cc.dstWidth, cc.channels) + 4);
        const pxk::HorizontalPlan8 plan =
            pxk::buildHorizontalPlan8(t.data(), t.data() + cc.dstWidth, t.data() + 2 * cc.dstWidth, cc.dstWidth,
                                      cc.channels, cc.srcWidth, planMemory.data());
        // Exactly one row of bytes, so that a read past its end is caught by the sanitizers.
        std::vector<uint8_t> row(static_cast<size_t>(cc.srcWidth) * cc.channels);
        for (auto& b : row) {
            b = static_cast<uint8_t>(gen());
        }
        const size_t samples = static_cast<size_t>(cc.dstWidth) * cc.channels;
        std::vector<uint16_t> expected(samples);
        for (int32_t i = 0; i < cc.dstWidth; ++i) {
            for (int32_t c = 0; c < cc.channels; ++c) {
                // Both taps read the same channel c of two source pixels, so channels never mix.
                // With three channels, left column 5 and c = 2, the left tap is byte 5 * 3 + 2 =
                // 17.
                expected[i * cc.channels + c] = pxk::horizontalTap8(
                    row[t[i] * cc.channels + c], row[t[cc.dstWidth + i] * cc.channels + c], t[2 * cc.dstWidth + i]);
            }
        }
        std::vector<uint16_t> scalar(samples);
        pxk::resampleRow8C(plan, row.data(), scalar.data());
        // An ASSERT, because a wrong scalar pass would make the comparisons that follow
        // meaningless: expectedOther is taken from that same pass.
        ASSERT_EQ(scalar, expected) << cc.srcWidth << "->" << cc.dstWidth << " x" << cc.channels;
        // The reversed row gives the pair pass a second input of the same length with different
        // data, so swapped outputs or a row used twice show up.
        std::vector<uint8_t> other(row.rbegin(), row.rend());
        std::vector<uint16_t> expectedOther(samples);
        pxk::resampleRow8C(plan, other.data(), expectedOther.data());
        forEachSimdTarget([&](const std::string& target) {
            // The output is allocated anew inside the lambda, so results left by one target cannot
            // hide samples that the next one fails to write.
            std::vector<uint16_t> vec(samples);
            pxk::resampleRow8(plan, row.data(), vec.data());
            EXPECT_EQ(vec, expected) << target << " " << cc.srcWidth << "->" << cc.dstWidth << " x" << cc.channels;
            std::vector<uint16_t> pair0(samples);
            std::vector<uint16_t> pair1(samples);
            pxk::resampleRowPair8(plan, row.data(), other.data(), pair0.data(), pair1.data());
            EXPECT_EQ(pair0, expected) << target << " pair " << cc.srcWidth << "->" << cc.dstWidth;
            EXPECT_EQ(pair1, expectedOther) << target << " pair " << cc.srcWidth << "->" << cc.dstWidth;
        });
    }
}

TEST(ResizeRows, VerticalBlendMatchesTheRuleOnEveryTarget) {
    std::mt19937 gen(11);
    // The lengths lie on and around multiples of 8 and 16, so that full vectors, leftovers and
    // rows shorter than a vector all occur; 768 is a 256-pixel row of three channels.
    for (const int32_t n : {1, 7, 8, 15, 16, 33, 255, 768}) {
        std::vector<uint16_t> upper(n);
        std::vector<uint16_t> lower(n);
        for (int32_t j = 0; j < n; ++j) {
            // Taps of 8-bit samples never exceed 65280; include the extremes.
            upper[j] = static_cast<uint16_t>(j % 5 == 0 ? 65280 : gen() % 65281);
            // The modulus 65281 keeps random values within 0 to 65280. Wherever j is a multiple of
            // 35, and so at j = 0 for every length, the largest upper tap meets a zero lower tap,
            // the widest downward step.
            lower[j] = static_cast<uint16_t>(j % 7 == 0 ? 0 : gen() % 65281);
        }
        // Steps of 5 reach both ends of the range, 0 and 255, with 52 weights in all.
        for (uint32_t wy = 0; wy < 256; wy += 5) {
            std::vector<uint8_t> expected(n);
            for (int32_t j = 0; j < n; ++j) {
                expected[j] = pxk::verticalBlend8(upper[j], lower[j], wy);
            }
            std::vector<uint8_t> scalar(n);
            pxk::blendRows8C(upper.data(), lower.data(), wy, scalar.data(), n);
            ASSERT_EQ(scalar, expected);
            forEachSimdTarget([&](const std::string& target) {
                std::vector<uint8_t> vec(n);
                pxk::blendRows8(upper.data(), lower.data(), wy, vec.data(), n);
                EXPECT_EQ(vec, expected) << target << " n " << n << " wy " << wy;
            });
        }
    }
}

}  // namespace

// The exact 2x enlargement of Gray images: vector rows against the scalar
// rule on random samples, for widths around the vector sizes, padded strides
// and row ranges that start and end on odd and even rows.
TEST(ResizeRows, TwoTimesEnlargementMatchesTheRuleOnEveryTarget) {
    struct Size {
        int32_t width;
        int32_t height;
    };
    std::mt19937 gen(13);
    // Height 1 has no pair of source rows to blend, so both destination rows are edge rows; the
    // greater heights add blended rows in between.
    for (const Size size : {Size{8, 1}, Size{9, 2}, Size{16, 3}, Size{17, 5}, Size{31, 4}, Size{32, 7},
                            Size{33, 6}, Size{65, 9}, Size{100, 3}, Size{257, 11}}) {
        const int32_t srcStride = size.width + 3;
        const int32_t dstWidth = 2 * size.width;
        const int32_t dstHeight = 2 * size.height;
        // The paddings of 3 and 5 differ, so a pass that steps by the wrong stride or by the plain
        // width lands on other bytes.
        const int32_t dstStride = dstWidth + 5;
        // The last row ends the buffer, so that a read past it is caught by the sanitizers.
        std::vector<uint8_t> src(static_cast<size_t>(srcStride) * (size.height - 1) + size.width);
        for (auto& b : src) {
            // Runs of extremes beside random bytes, where the cascaded rounding shows.
            b = static_cast<uint8_t>(gen() % 4 == 0 ? (gen() % 2) * 255 : gen());
        }
        struct Range {
            int32_t start;
            int32_t end;
        };
        // Half-open row ranges: the whole image, all but the two edge rows, a single row, an even
        // start with an odd end, an odd start with an even end, and the last row alone. The min
        // keeps the fourth and fifth inside short images, which can change the parity of their
        // end.
        for (const Range range : {Range{0, dstHeight}, Range{1, dstHeight - 1}, Range{1, 2},
                                  Range{2, std::min(5, dstHeight)}, Range{3, std::min(6, dstHeight)},
                                  Range{dstHeight - 1, dstHeight}}) {
            // Small heights make some ranges empty. With dstHeight 2, {1, 1}, {2, 2} and {3, 2}
            // are skipped and three ranges remain.
            if (range.start >= range.end) {
                continue;
            }
            // The buffer spans the whole destination whatever the range, and rows are counted from
            // its top. Rows outside the range and the padding keep 0xA5 in both buffers, so
            // writing them is a mismatch.
            std::vector<uint8_t> expected(static_cast<size_t>(dstStride) * dstHeight, 0xA5);
            pxk::enlarge2xRows8C(src.data(), srcStride, size.width, size.height, expected.data(), dstStride,
                                 range.start, range.end);
            forEachSimdTarget([&](const std::string& target) {
                std::vector<uint8_t> out(expected.size(), 0xA5);
                pxk::enlarge2xRows8(src.data(), srcStride, size.width, size.height, out.data(), dstStride,
                                    range.start, range.end);
                EXPECT_EQ(out, expected) << target << " " << size.width << "x" << size.height << " rows "
                                         << range.start << "-" << range.end;
            });
        }
    }
}
