// The vector paths of the in-focus rows against their scalar rules, bit for
// bit, on every vector target: random rows of odd widths at odd offsets, the
// weights around their rounding steps and beyond [0, 1], runs of weight 0,
// running sums of rows ending anywhere, disc means over any number of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/output_convert_focus_rows.h"
#include "simd_targets.h"

namespace {

const int32_t kCounts[] = {1, 2, 3, 7, 15, 16, 17, 31, 33, 63, 65, 127, 129, 1001};
const int32_t kOffsets[] = {0, 1, 3, 5};

TEST(InFocusRows, WeightsAreTheScalarRulesOnEveryTarget) {
    std::mt19937 rng(16);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    std::uniform_int_distribution<int> step(0, 256), kind(0, 3);
    // Cells per pixel of the pixels' first cells, as the tail's columns take
    // them (0 for cells at random).
    const double kCellsPerPixel[] = {0.0, 0.2, 0.5, 0.97, 1.7};
    forEachSimdTarget([&](const std::string& target) {
        for (const int32_t count : kCounts) {
            for (const int32_t offset : kOffsets) {
                for (const double perPixel : kCellsPerPixel) {
                    const int32_t g = perPixel > 0 ? static_cast<int32_t>(count * perPixel) + 2 : count / 2 + 2;
                    // Cells: 0 and 1 exactly, on a rounding step of the Q8 weight, anywhere in and a little
                    // beyond [0, 1]. Pairs of equal cells on a step make a rounded sum of the two products
                    // fall either side of it, as a fused multiply-add would not.
                    std::vector<float> cells(static_cast<size_t>(offset + g));
                    for (size_t j = 0; j < cells.size(); ++j) {
                        float& c = cells[j];
                        const float q = static_cast<float>(step(rng)) / 256.0f;
                        switch (kind(rng)) {
                            case 0: c = step(rng) % 2 == 0 ? 0.0f : 1.0f; break;
                            case 1:
                                c = q + 0.5f / 256.0f;
                                if (j + 1 < cells.size()) {
                                    cells[++j] = c;
                                }
                                break;
                            case 2: c = share(rng); break;
                            default: c = 1.4f * share(rng) - 0.2f; break;
                        }
                    }
                    std::vector<int32_t> at(static_cast<size_t>(offset + count));
                    std::vector<float> rest(at.size()), frac(at.size());
                    std::uniform_int_distribution<int32_t> first(0, g - 2);
                    for (size_t x = 0; x < at.size(); ++x) {
                        const int32_t scaled = static_cast<int32_t>((static_cast<double>(x) - offset + 0.5) * perPixel);
                        at[x] = perPixel > 0 ? std::clamp(scaled, 0, g - 2) : first(rng);
                        frac[x] = kind(rng) == 0 ? 0.0f : share(rng);
                        rest[x] = 1.0f - frac[x];
                    }
                    std::vector<uint16_t> got(static_cast<size_t>(offset + count), 0xBEEF), want = got;
                    const float* c = cells.data() + offset;
                    const int32_t* a = at.data() + offset;
                    focus::weightRow(c, g, a, rest.data() + offset, frac.data() + offset, count, got.data() + offset);
                    focus::weightRowC(c, g, a, rest.data() + offset, frac.data() + offset, count,
                                      want.data() + offset);
                    ASSERT_EQ(got, want) << target << ", " << count << " pixels at offset " << offset << ", "
                                         << perPixel << " cells per pixel";
                }
            }
        }
    });
}

TEST(InFocusRows, BlendIsTheScalarRuleOnEveryTarget) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> byte(0, 255), weight(0, 256), kind(0, 3);
    forEachSimdTarget([&](const std::string& target) {
        for (const int32_t pixels : kCounts) {
            for (const int32_t offset : kOffsets) {
                // Rows ending on a pixel and inside one; weights 0, the full weight and between.
                for (const int32_t cut : {0, 1, 2}) {
                    const int32_t bytes = 3 * pixels - cut;
                    std::vector<uint8_t> full(static_cast<size_t>(offset + 3 * pixels + 8));
                    std::vector<uint8_t> got(full.size());
                    for (size_t i = 0; i < full.size(); ++i) {
                        full[i] = static_cast<uint8_t>(byte(rng));
                        got[i] = static_cast<uint8_t>(byte(rng));
                    }
                    std::vector<uint8_t> want = got;
                    // Runs of one kind, some longer than a vector: 0, the full weight or any weight.
                    std::vector<uint16_t> weights(static_cast<size_t>(pixels) + 1);
                    for (size_t x = 0; x < weights.size();) {
                        const int k = kind(rng);
                        for (size_t end = std::min(weights.size(), x + 1 + static_cast<size_t>(byte(rng) % 70));
                             x < end; ++x) {
                            weights[x] = static_cast<uint16_t>(k == 0 ? 0 : k == 1 ? focus::kWeightOne : weight(rng));
                        }
                    }
                    restoreRow(full.data() + offset, got.data() + offset, weights.data(), bytes);
                    restoreRowC(full.data() + offset, want.data() + offset, weights.data(), bytes);
                    ASSERT_EQ(got, want) << target << ", " << bytes << " bytes at offset " << offset;
                }
            }
        }
    });
}

TEST(InFocusRows, ChannelSumsAreTheScalarRuleOnEveryTarget) {
    std::mt19937 rng(19);
    std::uniform_int_distribution<int> byte(0, 255);
    forEachSimdTarget([&](const std::string& target) {
        for (const int32_t count : kCounts) {
            for (const int32_t offset : kOffsets) {
                // Rows of whole pixels and ending inside one; samples at the top and anywhere.
                for (const int32_t cut : {0, 1, 2}) {
                    const int32_t samples = std::max(3 * count - cut, 1);
                    std::vector<uint8_t> v(static_cast<size_t>(offset + samples));
                    for (uint8_t& b : v) {
                        b = static_cast<uint8_t>(byte(rng) < 64 ? 255 : byte(rng));
                    }
                    std::vector<int32_t> got(static_cast<size_t>(samples + 5), -7), want = got;
                    focus::channelSums(v.data() + offset, samples, got.data() + 1);
                    focus::channelSumsC(v.data() + offset, samples, want.data() + 1);
                    ASSERT_EQ(got, want) << target << ", " << samples << " samples at offset " << offset;
                }
            }
        }
    });
}

TEST(InFocusRows, DiscMeansAreTheScalarRuleOnEveryTarget) {
    std::mt19937 rng(18);
    std::uniform_int_distribution<int> byte(0, 255), rows(0, 13), reach(0, 9);
    std::uniform_int_distribution<int32_t> any(-(1 << 26), 1 << 26), big(1 << 22, 1 << 25), small(600, 2000);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    forEachSimdTarget([&](const std::string& target) {
        for (const int32_t count : kCounts) {
            for (const int32_t offset : kOffsets) {
                for (const bool cancelling : {false, true}) {
                    // Disc-like spans: rows of samples and their running sums, a span's ends some samples
                    // apart, at odd offsets into the rows, no share below 0. Cancelling spans: pairs whose
                    // sums of whole pixels lie far beyond 2^24 with opposite signs (+big + small, -big),
                    // so that every step's rounding shows in the small mean left.
                    const int32_t length = offset + count + 3 * 10;
                    const int32_t spanCount = rows(rng);
                    std::vector<std::vector<uint8_t>> samples(static_cast<size_t>(spanCount));
                    std::vector<std::vector<int32_t>> sums(samples.size()), from(samples.size()), to(samples.size());
                    std::vector<focus::DiscSpan> spans;
                    float area = 0.0f;
                    for (int32_t k = 0; k < spanCount; ++k) {
                        std::vector<uint8_t>& v = samples[static_cast<size_t>(k)];
                        std::vector<int32_t>& p = sums[static_cast<size_t>(k)];
                        v.resize(static_cast<size_t>(length));
                        p.resize(v.size() + 3);
                        for (size_t i = 0; i < v.size(); ++i) {
                            v[i] = static_cast<uint8_t>(byte(rng));
                            p[i + 3] = p[i] + v[i];
                        }
                        const int32_t first = reach(rng) / 2;
                        const int32_t last = first + reach(rng) / 3;
                        const float firstShare = share(rng);
                        const float lastShare =
                            last > first ? share(rng) : firstShare + (1.0f - firstShare) * share(rng);
                        const int32_t* fromRow = p.data() + 3 * first + offset;
                        const int32_t* toRow = p.data() + 3 * last + offset;
                        area += cancelling ? 4.0f : static_cast<float>(last - first) + lastShare - firstShare;
                        if (cancelling) {
                            std::vector<int32_t>& a = from[static_cast<size_t>(k)];
                            std::vector<int32_t>& b = to[static_cast<size_t>(k)];
                            a.resize(static_cast<size_t>(count));
                            b.resize(a.size());
                            for (size_t i = 0; i < a.size(); ++i) {
                                const int32_t whole = k % 2 == 1 ? -(to[k - 1][i] - from[k - 1][i] - small(rng))
                                                      : k + 1 < spanCount ? big(rng) : small(rng);
                                a[i] = any(rng);
                                b[i] = a[i] + whole;
                            }
                            fromRow = a.data();
                            toRow = b.data();
                        }
                        spans.push_back(focus::DiscSpan{fromRow, toRow, v.data() + 3 * first + offset,
                                                        v.data() + 3 * last + offset, firstShare, lastShare});
                    }
                    // No span: means of 0; a quarter of the area: some means at the top.
                    area = spanCount == 0 ? 1.0f : byte(rng) < 32 ? 0.25f * area : area;
                    std::vector<uint8_t> got(static_cast<size_t>(count + 2), 0xA5), want = got;
                    focus::discMeans(spans.data(), spanCount, area, count, got.data() + 1);
                    focus::discMeansC(spans.data(), spanCount, area, count, want.data() + 1);
                    ASSERT_EQ(got, want) << target << ", " << count << " samples at offset " << offset << ", "
                                         << spanCount << (cancelling ? " cancelling" : "") << " spans";
                }
            }
        }
    });
}

}  // namespace
