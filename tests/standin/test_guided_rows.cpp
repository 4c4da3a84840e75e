// The vector rows of the depth-guided up-sample against the plain rule, bit
// for bit, on every vector target: rows of every width up to a few vectors
// and a long one, taps at odd offsets, radii that are near, far and equal to
// the pixels' own, bilinear weights with zeros and both depth sigmas the
// operator meets. The layered scene's rows against their plain rule too:
// formed pixels and not, colours below, at and above the highlight threshold
// and clipped, spot strengths within and beyond their range. The own picture
// and the blend with the lower level: pixels wanted and not, with coverage
// and none, lower-level shares of none, some and all. Summed-area tables made
// several rows together (three or four channels in vector lanes) against the
// plain rule row by row on every target: one, three and four channels,
// heights with and without rows left over, the whole table and from a row
// within it a few rows at a time into a ring, values of many magnitudes (so
// that sums taken in another order differ).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bokeh_rows.h"
#include "simd_targets.h"

namespace {

struct Planes {
    std::vector<float> own;
    std::vector<float> left;   // column weights of the left taps
    std::vector<float> right;
    std::vector<float> radius[2];     // upper and lower row
    std::vector<float> colour[2][3];
};

Planes randomPlanes(size_t length, std::mt19937& rng) {
    std::uniform_real_distribution<float> radius(-30.0f, 30.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Planes p;
    for (size_t i = 0; i < length; ++i) {
        p.own.push_back(radius(rng));
        // The edges' taps take the edge pixel alone: a second weight of 0.
        const float second = i % 9 == 0 ? 0.0f : (i % 2 == 0 ? 0.25f : 0.75f);
        p.left.push_back(1.0f - second);
        p.right.push_back(second);
        for (int row = 0; row < 2; ++row) {
            // Some taps at the pixel's own radius, some beside it, most anywhere.
            const float r = i % 5 == 0 ? p.own.back() : (i % 7 == 0 ? p.own.back() + unit(rng) : radius(rng));
            p.radius[row].push_back(r);
            for (int k = 0; k < 3; ++k) {
                p.colour[row][k].push_back(unit(rng));
            }
        }
    }
    return p;
}

TEST(GuidedRows, VectorLanesGiveWhatThePlainRuleGivesOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        std::mt19937 rng(41);
        // Two values more than the row, as the widened rows the taps run along.
        const Planes p = randomPlanes(700, rng);
        size_t wrong = 0;
        for (const float invSigma : {1.0f, 1.0f / 0.37f}) {
            for (const float rowWeight : {0.25f, 1.0f}) {
                for (int64_t width = 1; width <= 41; width += (width < 20 ? 1 : 7)) {
                    for (const size_t offset : {size_t{0}, size_t{3}, size_t{11}}) {
                        for (const int64_t count : {width, int64_t{600}}) {
                            knrt::GuidedTap taps[knrt::kGuidedTaps];
                            for (int tap = 0; tap < knrt::kGuidedTaps; ++tap) {
                                const size_t at = offset + (tap % 2 == 0 ? 0 : 2);
                                const int row = tap / 2;
                                taps[tap].rowWeight = row == 0 ? rowWeight : 1.0f - rowWeight;
                                taps[tap].columnWeight = (tap % 2 == 0 ? p.left : p.right).data() + offset;
                                taps[tap].radius = p.radius[row].data() + at;
                                for (int k = 0; k < 3; ++k) {
                                    taps[tap].colour[k] = p.colour[row][k].data() + at;
                                }
                            }
                            std::vector<float> want(static_cast<size_t>(count) * 3 + 5, -3.0f);
                            std::vector<float> got(want);
                            knrt::guidedRowPlain(taps, p.own.data() + offset, invSigma, 0, count, want.data());
                            knrt::guidedRow(taps, p.own.data() + offset, invSigma, count, got.data());
                            if (std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) != 0 &&
                                ++wrong <= 5) {
                                ADD_FAILURE() << target << " sigma " << 1.0f / invSigma << " row weight "
                                              << rowWeight << " run " << offset << "+" << count;
                            }
                        }
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << target;
    });
}

TEST(SceneRows, VectorLanesGiveWhatThePlainRuleGivesOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        std::mt19937 rng(43);
        constexpr float kThreshold = 0.96f;
        constexpr float kGain = 3.7f;  // not a power of two: every product rounds
        constexpr size_t kPixels = 300;
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_real_distribution<float> bright(0.9f, 1.0f);
        std::uniform_real_distribution<float> spotOf(-1.3f, 1.3f);
        std::vector<float> own;
        std::vector<float> lower;
        std::vector<float> spot;
        std::vector<uint8_t> formed;
        for (size_t i = 0; i < kPixels; ++i) {
            for (int k = 0; k < 3; ++k) {
                // Mostly near the top, some at the threshold, clipped or dark.
                const float c = i % 6 == 0 ? kThreshold : (i % 6 == 1 ? 1.0f : (i % 6 == 2 ? unit(rng) : bright(rng)));
                own.push_back(k == static_cast<int>(i % 3) && i % 4 == 0 ? bright(rng) : c);
                lower.push_back(unit(rng));
            }
            spot.push_back(i % 9 == 0 ? -1.0f : spotOf(rng));
            formed.push_back(i % 5 == 3 ? 0 : 1);
        }
        size_t wrong = 0;
        for (int64_t length = 0; length <= 37; ++length) {
            for (const size_t offset : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{250}}) {
                const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(kPixels - offset));
                std::vector<float> wantColour(kPixels * 3, -2.0f);
                std::vector<float> wantHighlight(kPixels, -2.0f);
                std::vector<float> gotColour = wantColour;
                std::vector<float> gotHighlight = wantHighlight;
                knrt::sceneRowPlain(&own[offset * 3], &lower[offset * 3], &spot[offset], &formed[offset], kThreshold,
                                    kGain, 0, n, &wantColour[offset * 3], &wantHighlight[offset]);
                knrt::sceneRow(&own[offset * 3], &lower[offset * 3], &spot[offset], &formed[offset], kThreshold,
                               kGain, n, &gotColour[offset * 3], &gotHighlight[offset]);
                if ((std::memcmp(gotColour.data(), wantColour.data(), gotColour.size() * sizeof(float)) != 0 ||
                     std::memcmp(gotHighlight.data(), wantHighlight.data(), gotHighlight.size() * sizeof(float)) !=
                         0) &&
                    ++wrong <= 5) {
                    ADD_FAILURE() << target << " run " << offset << "+" << n;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << target;
        // The rule itself: a clipped white pixel at full strength, one not formed.
        const float white[6] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        const float grey[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        const float strength[2] = {1.0f, 1.0f};
        const uint8_t which[2] = {1, 0};
        float colour[6];
        float highlight[2];
        knrt::sceneRow(white, grey, strength, which, kThreshold, kGain, 2, colour, highlight);
        EXPECT_EQ(highlight[0], kGain) << target;
        EXPECT_EQ(highlight[1], 0.0f) << target;
        EXPECT_EQ(colour[0], 1.0f) << target;
        EXPECT_EQ(colour[3], 0.5f) << target;
    });
}

TEST(OwnRows, VectorLanesGiveWhatThePlainRulesGiveOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        std::mt19937 rng(47);
        constexpr size_t kPixels = 300;
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<uint8_t> wanted;
        std::vector<float> coverage;
        std::vector<float> take;
        std::vector<float> sum;
        std::vector<float> colour;
        std::vector<float> lower;
        for (size_t i = 0; i < kPixels; ++i) {
            wanted.push_back(i % 7 == 2 ? 0 : 1);
            coverage.push_back(i % 5 == 1 ? 0.0f : (i % 5 == 2 ? 1.0f : 0.05f + unit(rng)));
            take.push_back(i % 6 == 0 ? 0.0f : (i % 6 == 1 ? 1.0f : unit(rng)));
            for (int k = 0; k < 3; ++k) {
                sum.push_back(unit(rng) * coverage.back());
                colour.push_back(unit(rng));
                lower.push_back(unit(rng));
            }
        }
        size_t wrong = 0;
        for (int64_t length = 0; length <= 37; ++length) {
            for (const size_t offset : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{250}}) {
                const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(kPixels - offset));
                const knrt::OwnRow row{&wanted[offset], &coverage[offset], &take[offset], &sum[offset * 3],
                                       &colour[offset * 3]};
                std::vector<float> want(kPixels * 3, -2.0f);
                std::vector<float> got = want;
                knrt::pictureRowPlain(row, 0, n, &want[offset * 3]);
                knrt::pictureRow(row, n, &got[offset * 3]);
                std::vector<float> wantValue(kPixels * 3, -2.0f);
                std::vector<float> gotValue = wantValue;
                knrt::blendRowPlain(row, &colour[offset * 3], &lower[offset * 3], 0, n, &wantValue[offset * 3]);
                knrt::blendRow(row, &colour[offset * 3], &lower[offset * 3], n, &gotValue[offset * 3]);
                if ((std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) != 0 ||
                     std::memcmp(gotValue.data(), wantValue.data(), gotValue.size() * sizeof(float)) != 0) &&
                    ++wrong <= 5) {
                    ADD_FAILURE() << target << " run " << offset << "+" << n;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << target;
        // The rules themselves: a formed pixel takes its discs' colour and,
        // by the rest of the lower level's share, gives its result; one not
        // wanted or uncovered keeps its colour and takes the lower level.
        const uint8_t which[3] = {1, 0, 1};
        const float covered[3] = {0.5f, 0.5f, 0.0f};
        const float shares[3] = {0.25f, 0.25f, 0.25f};
        const float sums[9] = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
        const float own[9] = {0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f};
        const float low[9] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        const knrt::OwnRow row{which, covered, shares, sums, own};
        float picture[9];
        float value[9];
        knrt::pictureRow(row, 3, picture);
        knrt::blendRow(row, picture, low, 3, value);
        EXPECT_EQ(picture[0], 0.5f) << target;
        EXPECT_EQ(value[0], 0.75f * 0.5f + 0.25f) << target;
        EXPECT_EQ(picture[3], 0.125f) << target;
        EXPECT_EQ(value[3], 1.0f) << target;
        EXPECT_EQ(picture[6], 0.125f) << target;
        EXPECT_EQ(value[6], 1.0f) << target;
    });
}

template <int C>
void expectSummedAreaOfPlainRule(const std::string& target, int width, int height, std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> scale(-20, 4);
    std::vector<float> image(static_cast<size_t>(width) * height * C);
    for (float& v : image) {
        v = std::ldexp(unit(rng), scale(rng));
    }
    const size_t stride = (static_cast<size_t>(width) + 1) * C;
    std::vector<double> want((height + 1) * stride, 0.0);
    for (int y = 0; y < height; ++y) {
        knrt::summedAreaRowPlain<C>(&image[static_cast<size_t>(y) * width * C], width, &want[y * stride],
                                    &want[(y + 1) * stride]);
    }
    int asked = 0;
    const auto rowOf = [&](int y) {
        EXPECT_EQ(y, asked++) << target;  // each row once, in order
        return &image[static_cast<size_t>(y) * width * C];
    };
    // The whole table at once: the first row zero, the rest stale, as a kept
    // table's.
    std::vector<double> got(want.size(), -7.0);
    std::fill_n(got.begin(), stride, 0.0);
    const auto tableRow = [&](int y) { return &got[y * stride]; };
    knrt::summedArea<C>(rowOf, tableRow, width, 0, height);
    EXPECT_EQ(asked, height) << target;
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0)
        << target << " " << C << " channels, " << width << " x " << height;
    // From a row within, a few rows at a time, into a ring of as few rows as
    // a step of rows made together needs.
    constexpr int kRing = knrt::kSummedRowsTogether + 1;
    std::vector<double> ring(kRing * stride, -7.0);
    const auto ringRow = [&](int y) { return &ring[static_cast<size_t>(y % kRing) * stride]; };
    const int from = height / 3;
    std::copy_n(&want[from * stride], stride, ringRow(from));
    asked = from;
    for (int made = from, step = 1; made < height; step = step % kRing + 1) {
        const int to = std::min(height, made + step);
        knrt::summedArea<C>(rowOf, ringRow, width, made, to);
        for (int y = made + 1; y <= to; ++y) {
            EXPECT_EQ(std::memcmp(ringRow(y), &want[y * stride], stride * sizeof(double)), 0)
                << target << " " << C << " channels, " << width << " x " << height << ", row " << y << " from "
                << made;
        }
        made = to;
    }
    EXPECT_EQ(asked, height) << target;
}

TEST(SummedArea, RowsMadeTogetherGiveWhatThePlainRuleGivesRowByRow) {
    // Three and four channels in vector lanes where the target has them.
    forEachSimdTarget([](const std::string& target) {
        std::mt19937 rng(53);
        for (const int width : {1, 2, 3, 7, 37}) {
            for (int height = 1; height <= 2 * knrt::kSummedRowsTogether + 3; ++height) {
                expectSummedAreaOfPlainRule<1>(target, width, height, rng);
                expectSummedAreaOfPlainRule<3>(target, width, height, rng);
                expectSummedAreaOfPlainRule<4>(target, width, height, rng);
            }
        }
    });
    {
        const std::string target = "plain";
        // The rule itself: a table of ones counts the pixels up to each corner.
        const std::vector<float> ones(3 * 5, 1.0f);
        std::vector<double> table(4 * 6, 0.0);
        const auto rowOf = [&](int y) { return &ones[static_cast<size_t>(y) * 3]; };
        const auto tableRow = [&](int y) { return &table[static_cast<size_t>(y) * 4]; };
        knrt::summedArea<1>(rowOf, tableRow, 3, 0, 5);
        EXPECT_EQ(table[5 * 4 + 3], 15.0) << target;
        EXPECT_EQ(table[2 * 4 + 1], 2.0) << target;
        EXPECT_EQ(table[5 * 4 + 0], 0.0) << target;
    }
}

}  // namespace
