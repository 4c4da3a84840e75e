// The vector rows of the depth-guided up-sample against the plain rule, bit
// for bit, on every vector target: rows of every width up to a few vectors
// and a long one, taps at odd offsets, radii that are near, far and equal to
// the pixels' own, bilinear weights with zeros and both depth sigmas the
// operator meets.
#include <gtest/gtest.h>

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

}  // namespace
