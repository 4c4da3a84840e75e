// The fusion mask's hard marks without a division per sample give the bytes
// of the division rule, on random rows of odd widths at odd offsets, for the
// level multiples, other multiples and thresholds from negative to beyond
// every product, on every vector target; and at the edges the bounds come
// from.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "imageup/fusion_mask_rows.h"
#include "simd_targets.h"

namespace {

std::vector<uint8_t> marks(void (*rule)(const int16_t*, uint8_t*, int32_t, int32_t, int64_t),
                           const std::vector<int16_t>& in, int32_t offset, int32_t multiple, int64_t threshold) {
    std::vector<uint8_t> out(in.size() + 1, 0x5A);
    const int32_t count = static_cast<int32_t>(in.size()) - offset;
    rule(in.data() + offset, out.data() + offset, count, multiple, threshold);
    return out;
}

TEST(FusionMaskRows, VectorRuleMarksAsTheDivisionRule) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    const int32_t multiples[] = {2, 4, 8, 1, 3, -5, 65535, -65535, 70000};
    const int64_t thresholds[] = {-3, 0, 1, 30, 29, 3 * 10, 6554, int64_t{1} << 33};
    for (const int32_t width : {1, 7, 37, 129, 1001}) {
        std::vector<int16_t> in(static_cast<size_t>(width) + 3);
        for (int16_t& v : in) {
            v = static_cast<int16_t>(sample(rng));
        }
        // Values just around every bound the thresholds imply.
        for (size_t k = 0; k + 1 < in.size(); k += 5) {
            in[k] = static_cast<int16_t>((k / 5) % 2 == 0 ? 7 * static_cast<int32_t>(k % 17) : -8 - static_cast<int32_t>(k % 23));
        }
        for (const int32_t m : multiples) {
            for (const int64_t t : thresholds) {
                // Samples at and beside the products 10 t + 5 and -10 t - 15
                // where marks start.
                std::vector<int16_t> row = in;
                const int64_t edges[] = {10 * t + 5, -10 * t - 15};
                size_t at = 0;
                for (const int64_t edge : edges) {
                    for (const int64_t step : {-1, 0, 1}) {
                        const int64_t v = edge / m + step;
                        row[(at++ * 7) % row.size()] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
                    }
                }
                for (const int32_t offset : {0, 3}) {
                    const std::vector<uint8_t> want = marks(imgup::hardMaskRowC, row, offset, m, t);
                    forEachSimdTarget([&](const std::string& target) {
                        EXPECT_EQ(marks(imgup::hardMaskRow, row, offset, m, t), want)
                            << "width " << width << " m " << m << " t " << t << " offset " << offset << " on "
                            << target;
                    });
                }
            }
        }
    }
}

TEST(FusionMaskRows, MarksStartWhereTheTruncatedRadiusExceedsTheThreshold) {
    // m 2, threshold 30: (2 v + 5) / 10 > 30 from v = 153 (2 v + 5 = 311), and
    // below -30 from v = -158 (2 v + 5 = -311).
    const std::vector<int16_t> in = {152, 153, -157, -158, 0, 32767, -32768};
    std::vector<uint8_t> out(in.size());
    forEachSimdTarget([&](const std::string& target) {
        imgup::hardMaskRow(in.data(), out.data(), static_cast<int32_t>(in.size()), 2, 30);
        EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 0, 255, 0, 255, 255})) << target;
    });
}

}  // namespace
