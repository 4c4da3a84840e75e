// NV21 to R8G8B8 over every Y, U, V combination stays within 1 of the
// double-precision full-range BT.601 (JFIF) equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pxkBase/pxk_color_base.h"

namespace {

double clamp8(double v) { return std::min(255.0, std::max(0.0, v)); }

TEST(ColourRange, NV21ToR8G8B8WithinOneOfJfifEquations) {
    // Per V: a frame of 256 column pairs (U = pair index) and 64 row pairs,
    // each 2 x 2 block holding four consecutive Y values.
    constexpr int32_t kWidth = 512;
    constexpr int32_t kRowPairs = 64;
    std::vector<uint8_t> luma0(kWidth), luma1(kWidth), chroma(kWidth), rgb0(3 * kWidth), rgb1(3 * kWidth);

    std::array<double, 256> crR, crG, cbG, cbB;
    for (int c = 0; c < 256; ++c) {
        crR[c] = 1.402 * (c - 128);
        crG[c] = 0.714136 * (c - 128);
        cbG[c] = 0.344136 * (c - 128);
        cbB[c] = 1.772 * (c - 128);
    }

    int64_t outside = 0;
    int32_t worst = 0;
    for (int v = 0; v < 256; ++v) {
        for (int u = 0; u < 256; ++u) {
            chroma[2 * u] = static_cast<uint8_t>(v);
            chroma[2 * u + 1] = static_cast<uint8_t>(u);
        }
        for (int32_t pair = 0; pair < kRowPairs; ++pair) {
            const int yBase = 4 * pair;
            for (int32_t x = 0; x < kWidth; x += 2) {
                luma0[x] = static_cast<uint8_t>(yBase);
                luma0[x + 1] = static_cast<uint8_t>(yBase + 1);
                luma1[x] = static_cast<uint8_t>(yBase + 2);
                luma1[x + 1] = static_cast<uint8_t>(yBase + 3);
            }
            pxkYuvToColourRowPair(luma0.data(), luma1.data(), chroma.data(), rgb0.data(), rgb1.data(), kWidth,
                                  PxkChromaOrder::kVU, PxkColourOrder::kRGB);
            const uint8_t* lumaRows[2] = {luma0.data(), luma1.data()};
            const uint8_t* rgbRows[2] = {rgb0.data(), rgb1.data()};
            for (int row = 0; row < 2; ++row) {
                for (int32_t x = 0; x < kWidth; ++x) {
                    const double y = lumaRows[row][x];
                    const int cb = x / 2;
                    const double want[3] = {clamp8(y + crR[v]), clamp8(y - cbG[cb] - crG[v]), clamp8(y + cbB[cb])};
                    for (int ch = 0; ch < 3; ++ch) {
                        const double diff = std::fabs(rgbRows[row][3 * x + ch] - want[ch]);
                        if (diff > 1.0) {
                            ++outside;
                            worst = std::max(worst, static_cast<int32_t>(std::ceil(diff)));
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(outside, 0) << "largest difference " << worst;
}

}  // namespace
