// Colour quantisation into the render network's input samples: the rule's
// values, the vector rows against the scalar rule on every compiled target,
// and the image walk over padded rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "image/image_format.h"
#include "render/rgb_quantise.h"
#include "simd_targets.h"

namespace {

// Pins down how 8-bit colour becomes 16-bit samples, from a single value up to a whole image. Only
// the first test compares against written-out numbers. The other two take the scalar row functions
// as their reference, once for the vector rows on the compiled targets and once for the image
// walk, so a mistake in the scalar rows would pass through both of them. Guard samples and filled
// padding reveal writes beyond the requested samples.
constexpr double kScale = 1.0 / 32768;

// The expected values fit (v / 127.5 - 1) / scale, truncated and clamped to the sample type, with
// the zero point added for the unsigned kind. The scale 1/32768 is a power of two and exact in a
// double, so 255 gives exactly 32768, one above the signed maximum, and is clamped to 32767.
TEST(RgbQuantise, RuleValuesOfBothSampleKinds) {
    EXPECT_EQ(render::quantiseSigned(0, kScale), -32768);
    EXPECT_EQ(render::quantiseSigned(255, kScale), 32767);
    EXPECT_EQ(render::quantiseSigned(128, kScale), 128);  // 128.50196... truncated
    EXPECT_EQ(render::quantiseUnsigned(0, kScale, 32768), 0);
    // 32768 + 32768 = 65536 is one too large for 16 bits and is clamped.
    EXPECT_EQ(render::quantiseUnsigned(255, kScale, 32768), 65535);
    EXPECT_EQ(render::quantiseUnsigned(128, kScale, 32768), 32896);
    // Below the middle the value is negative and truncates toward zero.
    EXPECT_EQ(render::quantiseSigned(127, kScale), -128);
    // A scale without a meaning: a non-number gives the lower bound, an
    // infinite quotient the bound on its side.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(render::quantiseSigned(200, nan), -32768);
    EXPECT_EQ(render::quantiseUnsigned(200, nan, 32768), 0);
    // Dividing by zero keeps the side of the middle, 127.5: 200 lies above it and goes to plus
    // infinity, 20 lies below it and goes to minus infinity.
    EXPECT_EQ(render::quantiseSigned(200, 0.0), 32767);
    EXPECT_EQ(render::quantiseSigned(20, 0.0), -32768);
    EXPECT_EQ(render::quantiseSigned(255, -kScale), -32768);  // a negative scale turns the range over
    EXPECT_EQ(render::quantiseSigned(0, -kScale), 32767);
}

TEST(RgbQuantise, VectorRowsMatchTheScalarRuleOnEveryTarget) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Besides ordinary scales, 3.0 makes every quotient truncate to 0, and 1e-300 gives quotients
    // that are finite in a double but far beyond single precision and 32-bit integers, so a vector
    // row must clamp before it narrows.
    const std::vector<double> scales = {kScale, 1.0 / 32767, 0.0123, -1.0 / 200, 0.0, nan, 1e-300, 3.0};
    // The values -5 and 70000 lie outside the 16-bit range, so the sum with the zero point has to
    // be clamped, not wrapped.
    const std::vector<int32_t> zeroPoints = {0, 32768, 32767, -5, 70000};
    std::mt19937 random(7);
    std::vector<uint8_t> src(203);
    for (uint8_t& b : src) {
        b = static_cast<uint8_t>(random());
    }
    for (int i = 0; i < 256; ++i) {
        src[i % src.size()] = static_cast<uint8_t>(i);  // every byte value somewhere in the row
    }
    forEachSimdTarget([&](const std::string& target) {
        // Lengths below, at and just above multiples of 16 reach both whole blocks and leftovers;
        // 0 must write nothing.
        for (const int32_t count : {0, 1, 3, 7, 16, 17, 31, 64, 65, 201}) {
            for (const double scale : scales) {
                SCOPED_TRACE(target + " count " + std::to_string(count) + " scale " + std::to_string(scale));
                // Start one byte in, so the loads are unaligned.
                std::vector<int16_t> gotS(count + 1, 0x5A5A), wantS(count + 1, 0x5A5A);
                render::quantiseRowS16(src.data() + 1, gotS.data(), count, scale);
                render::quantiseRowS16C(src.data() + 1, wantS.data(), count, scale);
                // The vectors hold one sample more than count, so this also compares the guard
                // value behind the row.
                EXPECT_EQ(gotS, wantS);
                for (const int32_t zeroPt : zeroPoints) {
                    std::vector<uint16_t> gotU(count + 1, 0xA5A5), wantU(count + 1, 0xA5A5);
                    render::quantiseRowU16(src.data() + 1, gotU.data(), count, scale, zeroPt);
                    render::quantiseRowU16C(src.data() + 1, wantU.data(), count, scale, zeroPt);
                    EXPECT_EQ(gotU, wantU) << "zero point " << zeroPt;
                }
            }
        }
    });
}

TEST(RgbQuantise, ImageRowsFollowBothStridesAndOtherFormatsAreLeftAlone) {
    // Strides are in bytes: 111 colour bytes in 116, and 222 tensor bytes in 232. The tensor
    // stride must stay even so that each row starts aligned for 16-bit samples.
    const int32_t w = 37, h = 5, rgbStride = w * 3 + 5, tensorStride = w * 6 + 10;
    std::vector<uint8_t> rgbPixels(rgbStride * h);
    for (size_t i = 0; i < rgbPixels.size(); ++i) {
        rgbPixels[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    const yenoImage rgb{YENO_FMT_R8G8B8, w, h, {rgbPixels.data()}, {rgbStride}};
    struct Case {
        int32_t tensorFormat;
        int32_t rgbFormat;
        bool written;
    };
    for (const Case c : {Case{YENO_FMT_S16C3, YENO_FMT_R8G8B8, true}, Case{YENO_FMT_R16G16B16, YENO_FMT_R8G8B8, true},
                         Case{YENO_FMT_GRAY_U16, YENO_FMT_R8G8B8, false},
                         Case{YENO_FMT_S16C3, YENO_FMT_B8G8R8, false}}) {
        SCOPED_TRACE(c.tensorFormat);
        std::vector<uint8_t> tensorPixels(tensorStride * h, 0xEE);
        yenoImage tensor{c.tensorFormat, w, h, {tensorPixels.data()}, {tensorStride}};
        yenoImage source = rgb;
        source.format = c.rgbFormat;
        // The zero point is passed for the signed format too, though the signed reference below
        // takes none, so it must not influence those samples.
        EXPECT_EQ(render::quantiseRgbImage(source, &tensor, kScale, 32768), c.written);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* out = tensorPixels.data() + y * tensorStride;
            const uint8_t* in = rgbPixels.data() + y * rgbStride;
            std::vector<uint8_t> want(w * 6);
            if (c.written && c.tensorFormat == YENO_FMT_S16C3) {
                render::quantiseRowS16C(in, reinterpret_cast<int16_t*>(want.data()), w * 3, kScale);
            } else if (c.written) {
                render::quantiseRowU16C(in, reinterpret_cast<uint16_t*>(want.data()), w * 3, kScale, 32768);
            } else {
                // A refused format pair must leave the fill value in the pixels as well as in the
                // padding.
                std::fill(want.begin(), want.end(), 0xEE);
            }
            EXPECT_EQ(std::memcmp(out, want.data(), want.size()), 0) << "row " << y;
            for (int32_t x = w * 6; x < tensorStride; ++x) {
                EXPECT_EQ(out[x], 0xEE) << "row " << y << " padding byte " << x;
            }
        }
    }
}

}  // namespace
