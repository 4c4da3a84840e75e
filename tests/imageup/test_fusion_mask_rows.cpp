// The fusion mask's hard marks without a division per sample give the bytes
// of the division rule, on random rows of odd widths at odd offsets, for the
// level multiples, other multiples and thresholds from negative to beyond
// every product, on every vector target; and at the edges the bounds come
// from. The counted blur's row kernels give the bytes of their scalar rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "imageup/fusion_mask_rows.h"
#include "simd_targets.h"

namespace {

std::vector<uint8_t> marks(void (*rule)(const int16_t*, uint8_t*, int32_t, int32_t, int64_t, uint8_t),
                           const std::vector<int16_t>& in, int32_t offset, int32_t multiple, int64_t threshold,
                           uint8_t marked) {
    std::vector<uint8_t> out(in.size() + 1, 0x5A);
    const int32_t count = static_cast<int32_t>(in.size()) - offset;
    rule(in.data() + offset, out.data() + offset, count, multiple, threshold, marked);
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
                    for (const uint8_t marked : {255, 1}) {
                        const std::vector<uint8_t> want = marks(imgup::hardMaskRowC, row, offset, m, t, marked);
                        forEachSimdTarget([&](const std::string& target) {
                            EXPECT_EQ(marks(imgup::hardMaskRow, row, offset, m, t, marked), want)
                                << "width " << width << " m " << m << " t " << t << " offset " << offset
                                << " marked " << int{marked} << " on " << target;
                        });
                    }
                }
            }
        }
    }
}

// A uniform mark claimed for a range holds for every value within 1 of it,
// by the division rule, for the level multiples, other multiples and
// thresholds; ranges across a bound, or within 4 of the 16-bit ends, claim
// none. Both kinds of answer occur.
TEST(FusionMaskRows, UniformMarkHoldsOverTheRangeWithinOne) {
    const int32_t multiples[] = {2, 4, 8, 1, 3, -5, 0, 70000};
    const int64_t thresholds[] = {-3, 0, 9, 30, 6554, int64_t{1} << 33};
    std::mt19937 rng(9);
    std::uniform_int_distribution<int32_t> sample(-32768, 32767);
    std::uniform_int_distribution<int32_t> span(0, 40);
    int32_t answers[3] = {0, 0, 0};
    for (const int32_t m : multiples) {
        for (const int64_t t : thresholds) {
            // Ranges starting or ending next to each bound, and random ones.
            std::vector<std::pair<int32_t, int32_t>> ranges;
            for (const int64_t edge : {10 * t + 5, -10 * t - 15}) {
                const int64_t at = m != 0 ? std::clamp<int64_t>(edge / m, -32768, 32767) : 0;
                for (int32_t d = -4; d <= 4; ++d) {
                    const int32_t v = static_cast<int32_t>(std::clamp<int64_t>(at + d, -32768, 32767));
                    ranges.emplace_back(v, std::min(v + span(rng), 32767));
                    ranges.emplace_back(std::max(v - span(rng), -32768), v);
                }
            }
            for (int32_t k = 0; k < 40; ++k) {
                const int32_t v = sample(rng);
                ranges.emplace_back(v, std::min(v + span(rng), 32767));
            }
            ranges.emplace_back(-32768, -32700);
            ranges.emplace_back(32700, 32767);
            for (const auto& [lo, hi] : ranges) {
                for (const uint8_t marked : {1, 255}) {
                    const int32_t claim = imgup::uniformMark(lo, hi, m, t, marked);
                    ++answers[claim < 0 ? 0 : (claim == 0 ? 1 : 2)];
                    if (claim < 0) {
                        continue;
                    }
                    EXPECT_TRUE(claim == 0 || claim == marked);
                    std::vector<int16_t> reach;
                    for (int32_t v = std::max(lo - 1, -32768); v <= std::min(hi + 1, 32767); ++v) {
                        reach.push_back(static_cast<int16_t>(v));
                    }
                    const std::vector<uint8_t> got = marks(imgup::hardMaskRowC, reach, 0, m, t, marked);
                    for (size_t k = 0; k < reach.size(); ++k) {
                        ASSERT_EQ(got[k], claim) << "m " << m << " t " << t << " range " << lo << ".." << hi
                                                 << " value " << reach[k];
                    }
                }
            }
        }
    }
    EXPECT_GT(answers[0], 0);
    EXPECT_GT(answers[1], 0);
    EXPECT_GT(answers[2], 0);
}

TEST(FusionMaskRows, SampleRangeOnEveryTarget) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const int32_t count : {1, 2, 15, 16, 17, 33, 256, 1001}) {
        std::vector<int16_t> in(static_cast<size_t>(count) + 3);
        for (int16_t& v : in) {
            v = static_cast<int16_t>(sample(rng) / (count % 2 == 0 ? 1 : 300));
        }
        for (const int32_t offset : {0, 3}) {
            const int32_t n = std::min(count, static_cast<int32_t>(in.size()) - offset);
            int16_t lo = 0, hi = 0;
            imgup::sampleRangeS16C(in.data() + offset, n, &lo, &hi);
            EXPECT_EQ(lo, *std::min_element(in.begin() + offset, in.begin() + offset + n));
            EXPECT_EQ(hi, *std::max_element(in.begin() + offset, in.begin() + offset + n));
            forEachSimdTarget([&](const std::string& target) {
                int16_t vlo = 1, vhi = -1;
                imgup::sampleRangeS16(in.data() + offset, n, &vlo, &vhi);
                EXPECT_EQ(vlo, lo) << "count " << n << " on " << target;
                EXPECT_EQ(vhi, hi) << "count " << n << " on " << target;
            });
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

// Rows of values in [0, most] in runs: long runs of 0 and of `most` (the
// windows without marks and with every pixel marked) between random values,
// and runs shorter than a vector.
std::vector<uint8_t> runsOf(std::mt19937& rng, size_t size, int32_t most) {
    std::vector<uint8_t> row(size);
    std::uniform_int_distribution<int32_t> kind(0, 3), length(1, 80), value(0, most);
    for (size_t x = 0; x < size;) {
        const int32_t k = kind(rng);
        const size_t end = std::min(size, x + static_cast<size_t>(length(rng)));
        for (; x < end; ++x) {
            row[x] = static_cast<uint8_t>(k == 0 ? 0 : (k == 1 ? most : value(rng)));
        }
    }
    return row;
}

TEST(FusionMaskRows, CountedBlurRowsGiveTheScalarRules) {
    constexpr int32_t side = imgup::kMaskWindowSide;
    std::mt19937 rng(21);
    for (const int32_t width : {1, 13, 31, 64, 97, 1001}) {
        for (int32_t round = 0; round < 6; ++round) {
            // Column sums of the window and rows of marks entering and leaving.
            std::vector<uint8_t> cols = runsOf(rng, static_cast<size_t>(width) + side, side);
            const std::vector<uint8_t> in = runsOf(rng, static_cast<size_t>(width), 1);
            const std::vector<uint8_t> out = runsOf(rng, static_cast<size_t>(width), 1);
            for (const bool leaves : {false, true}) {
                std::vector<uint8_t> want = cols;
                imgup::maskColumnSlideRowC(want.data(), in.data(), leaves ? out.data() : nullptr, width);
                forEachSimdTarget([&](const std::string& target) {
                    std::vector<uint8_t> got = cols;
                    imgup::maskColumnSlideRow(got.data(), in.data(), leaves ? out.data() : nullptr, width);
                    EXPECT_EQ(got, want) << "width " << width << " leaves " << leaves << " on " << target;
                });
            }
            std::vector<uint8_t> want(static_cast<size_t>(width) + 1, 0x5A);
            imgup::maskWindowRowC(cols.data(), want.data(), width);
            forEachSimdTarget([&](const std::string& target) {
                std::vector<uint8_t> got(want.size(), 0x5A);
                imgup::maskWindowRow(cols.data(), got.data(), width);
                EXPECT_EQ(got, want) << "width " << width << " round " << round << " on " << target;
            });
        }
    }
}

TEST(FusionMaskRows, WindowCountsGiveTheBlurOfMarks255) {
    // An 11 x 11 window of c marks of 255 has the mean (inv 255 c + 2^30) >> 31, inv = 2^31 / 121.
    constexpr int32_t side = imgup::kMaskWindowSide;
    const uint32_t inv = (1u << 31) / 121;
    for (int32_t c = 0; c <= side * side; ++c) {
        std::vector<uint8_t> cols(side + 1, 0);
        for (int32_t k = 0; k < c; ++k) {
            ++cols[static_cast<size_t>(k % side)];
        }
        const auto want = static_cast<uint8_t>((static_cast<int64_t>(inv) * 255 * c + (int64_t{1} << 30)) >> 31);
        uint8_t got = 0;
        imgup::maskWindowRowC(cols.data(), &got, 1);
        EXPECT_EQ(got, want) << c;
    }
}

}  // namespace
