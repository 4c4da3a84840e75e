// Format conversion: the per-pixel rules of every supported pair, bit depths,
// clamps, same-format copies, refusals and unsupported pairs, and the vector
// sample rules against their scalar references on every compiled target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/img_convert.h"
#include "image/img_convert_rows.h"
#include "imgproc/pxk_color.h"
#include "log_capture.h"
#include "log_level_scope.h"
#include "simd_targets.h"
#include "test_images.h"

namespace {

// Raises the process-wide log level for the test so that messages are written.
class ConvertTest : public testing::Test {
private:
    // Being a member, it is in place before a test body starts and stays until the body has ended.
    // Level 5 lets even verbose messages through, which the tests that search a LogCapture depend
    // on.
    LogLevelScope level_{5};
};

// How one channel value is stored. It selects the type with which writeSamples and readSamples
// access memory, since the image itself only offers raw bytes.
enum class Sample { kU8, kU16, kS16, kS32, kF32 };

// Layout of one pixel: `channels` counts samples, not bytes, so a three-channel 16-bit pixel is
// {kU16, 3} and takes six bytes.
struct FormatSamples {
    Sample type;
    int channels;
};

// Covers the single-plane formats used in the pixel table. A format without an entry here fails
// the test and yields zero channels, so readSamples returns an empty list; a new format in the
// table needs a line here first.
FormatSamples samplesOf(int32_t format) {
    switch (format) {
        case YENO_FMT_B8G8R8: case YENO_FMT_R8G8B8: return {Sample::kU8, 3};
        case YENO_FMT_GRAY: return {Sample::kU8, 1};
        case YENO_FMT_GRAY_U16: return {Sample::kU16, 1};
        case YENO_FMT_GRAY_S16: return {Sample::kS16, 1};
        case YENO_FMT_GRAY_U16C3: case YENO_FMT_R16G16B16: return {Sample::kU16, 3};
        case YENO_FMT_S16C3: return {Sample::kS16, 3};
        case YENO_FMT_GRAY_I32C1: return {Sample::kS32, 1};
        case YENO_FMT_GRAY_F32C1: return {Sample::kF32, 1};
        case YENO_FMT_GRAY_F32C3: return {Sample::kF32, 3};
        default: ADD_FAILURE() << "no samples for format " << format; return {Sample::kU8, 0};
    }
}

// Stores the values from the start of row 0 in channel order. The number written comes from
// `values`, not from the format, so a case must list exactly one value per channel. Each value
// must also fit the sample type, because converting an out-of-range double to an integer is
// undefined.
void writeSamples(TestImage& img, const std::vector<double>& values) {
    const FormatSamples s = samplesOf(img.img().format);
    for (size_t i = 0; i < values.size(); ++i) {
        const int32_t at = static_cast<int32_t>(i);
        switch (s.type) {
            case Sample::kU8: img.set<uint8_t>(0, at, static_cast<uint8_t>(values[i])); break;
            case Sample::kU16: img.set<uint16_t>(0, at, static_cast<uint16_t>(values[i])); break;
            case Sample::kS16: img.set<int16_t>(0, at, static_cast<int16_t>(values[i])); break;
            case Sample::kS32: img.set<int32_t>(0, at, static_cast<int32_t>(values[i])); break;
            case Sample::kF32: img.set<float>(0, at, static_cast<float>(values[i])); break;
        }
    }
}

// Reads the first pixel back. A double holds every 8-, 16- and 32-bit integer and every float
// exactly, so the lists can be compared with plain equality and no tolerance.
std::vector<double> readSamples(TestImage& img) {
    const FormatSamples s = samplesOf(img.img().format);
    std::vector<double> values;
    for (int32_t i = 0; i < s.channels; ++i) {
        switch (s.type) {
            case Sample::kU8: values.push_back(img.at<uint8_t>(0, i)); break;
            case Sample::kU16: values.push_back(img.at<uint16_t>(0, i)); break;
            case Sample::kS16: values.push_back(img.at<int16_t>(0, i)); break;
            case Sample::kS32: values.push_back(img.at<int32_t>(0, i)); break;
            case Sample::kF32: values.push_back(img.at<float>(0, i)); break;
        }
    }
    return values;
}

// One pixel before and after a conversion. `in` and `out` list the channels in the order they lie
// in memory, which is what makes swapped channels visible: {1, 2, 3} becomes {3, 2, 1}.
struct PixelCase {
    const char* what;
    int32_t src, dst, bitDepth;
    std::vector<double> in, out;
};

TEST_F(ConvertTest, PixelRulesOfEverySupportedPair) {
    // Bit depth 16 means a shift of 8, depth 12 a shift of 4 and depth 0 none. Narrowing keeps the
    // low byte after the shift: 0x1234 >> 4 is 0x123, stored as 0x23. Widening keeps the low 16
    // bits: 0x12 << 12 is 0x12000, stored as 0x2000. Luminance of {1000, 2000, 3000} is 114 + 1174
    // + 897 = 2185; divided by 256 it gives 8, on the 14-bit scale divided by 64 it gives 34.
    // Signed samples map -32767..32767 to 0..255 with the fraction dropped, so 0, at 127.5,
    // becomes 127.
    const PixelCase cases[] = {
        {"grey weights: green", YENO_FMT_B8G8R8, YENO_FMT_GRAY, 0, {0, 255, 0}, {149}},
        {"grey weights: white", YENO_FMT_B8G8R8, YENO_FMT_GRAY, 0, {255, 255, 255}, {255}},
        {"grey weights: blue first", YENO_FMT_B8G8R8, YENO_FMT_GRAY, 0, {255, 0, 0}, {29}},
        {"grey weights: red last", YENO_FMT_B8G8R8, YENO_FMT_GRAY, 0, {0, 0, 255}, {76}},
        {"swap to BGR", YENO_FMT_R8G8B8, YENO_FMT_B8G8R8, 0, {1, 2, 3}, {3, 2, 1}},
        {"swap to RGB", YENO_FMT_B8G8R8, YENO_FMT_R8G8B8, 0, {1, 2, 3}, {3, 2, 1}},
        {"u16 to gray, 16 bits", YENO_FMT_GRAY_U16, YENO_FMT_GRAY, 16, {0x1234}, {0x12}},
        {"u16 to gray, no shift", YENO_FMT_GRAY_U16, YENO_FMT_GRAY, 0, {0x1234}, {0x34}},
        {"u16 to gray, 12 bits", YENO_FMT_GRAY_U16, YENO_FMT_GRAY, 12, {0x1234}, {0x23}},
        {"gray to u16, 16 bits", YENO_FMT_GRAY, YENO_FMT_GRAY_U16, 16, {0x12}, {0x1200}},
        {"gray to u16, no shift", YENO_FMT_GRAY, YENO_FMT_GRAY_U16, 0, {0x12}, {0x12}},
        {"gray to u16, shifted past 16 bits", YENO_FMT_GRAY, YENO_FMT_GRAY_U16, 20, {0x12}, {0x2000}},
        {"u16c3 to gray, 16 bits", YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY, 16, {1000, 2000, 3000}, {8}},
        {"u16c3 to gray, 14-bit scale", YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY, 0, {1000, 2000, 3000}, {34}},
        {"u16c3 to gray, ceiling", YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY, 0, {20000, 20000, 20000}, {255}},
        {"u16c3 to u16", YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY_U16, 0, {1000, 2000, 3000}, {2185}},
        {"u16c3 to u16, top", YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY_U16, 0, {65535, 65535, 65535}, {65535}},
        {"u16c3 to bgr", YENO_FMT_GRAY_U16C3, YENO_FMT_B8G8R8, 16, {0x1234, 0x5678, 0x9ABC}, {0x12, 0x56, 0x9A}},
        {"u16c3 to bgr, no shift", YENO_FMT_GRAY_U16C3, YENO_FMT_B8G8R8, 0, {0x1234, 0x5678, 0x9ABC}, {0x34, 0x78, 0xBC}},
        {"bgr to u16c3", YENO_FMT_B8G8R8, YENO_FMT_GRAY_U16C3, 16, {1, 2, 255}, {0x100, 0x200, 0xFF00}},
        {"rgb to rgb16", YENO_FMT_R8G8B8, YENO_FMT_R16G16B16, 16, {1, 2, 255}, {0x100, 0x200, 0xFF00}},
        {"rgb16 to bgr, reversed", YENO_FMT_R16G16B16, YENO_FMT_B8G8R8, 16, {0x1234, 0x5678, 0x9ABC}, {0x9A, 0x56, 0x12}},
        {"rgb16 to rgb", YENO_FMT_R16G16B16, YENO_FMT_R8G8B8, 16, {0x1234, 0x5678, 0x9ABC}, {0x12, 0x56, 0x9A}},
        {"rgb to signed", YENO_FMT_R8G8B8, YENO_FMT_S16C3, 0, {0, 255, 128}, {-32767, 32767, 128}},
        {"signed to rgb", YENO_FMT_S16C3, YENO_FMT_R8G8B8, 0, {-32767, 32767, 0}, {0, 255, 127}},
        {"signed to rgb, lowest", YENO_FMT_S16C3, YENO_FMT_R8G8B8, 0, {-32768, 1, -1}, {0, 127, 127}},
        {"signed to bgr, reversed", YENO_FMT_S16C3, YENO_FMT_B8G8R8, 0, {-32767, 32767, 0}, {127, 255, 0}},
        {"gray to float, 16 bits", YENO_FMT_GRAY, YENO_FMT_GRAY_F32C1, 16, {3}, {768}},
        {"gray to float, no shift", YENO_FMT_GRAY, YENO_FMT_GRAY_F32C1, 0, {3}, {3}},
        {"u16 to float", YENO_FMT_GRAY_U16, YENO_FMT_GRAY_F32C1, 16, {65535}, {65535}},
        {"u16c3 to float: middle channel", YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY_F32C1, 16, {1, 2, 3}, {2}},
        {"i32 to gray", YENO_FMT_GRAY_I32C1, YENO_FMT_GRAY, 16, {0x12345678}, {0x78}},
        {"i32 to gray, negative", YENO_FMT_GRAY_I32C1, YENO_FMT_GRAY, 16, {-1}, {0xFF}},
        {"s16 to gray", YENO_FMT_GRAY_S16, YENO_FMT_GRAY, 16, {-2}, {0xFF}},
        {"s16 to gray, arithmetic shift", YENO_FMT_GRAY_S16, YENO_FMT_GRAY, 16, {-512}, {0xFE}},
        {"s16 to gray, no shift", YENO_FMT_GRAY_S16, YENO_FMT_GRAY, 0, {0x1234}, {0x34}},
        {"float to gray, negative", YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY, 16, {-3.5}, {0}},
        {"float to gray, ceiling", YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY, 16, {1.0e6}, {255}},
        {"float to gray, 16 bits", YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY, 16, {1000}, {3}},
        {"float to gray, 14-bit scale", YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY, 0, {1000}, {15}},
        {"float to u16, negative", YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY_U16, 16, {-5}, {0}},
        {"float to u16, ceiling", YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY_U16, 16, {70000}, {65535}},
        {"float to u16, 14-bit ceiling", YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY_U16, 0, {70000}, {16383}},
        {"float to u16, truncated", YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY_U16, 16, {1234.9}, {1234}},
        {"f32c3 to gray", YENO_FMT_GRAY_F32C3, YENO_FMT_GRAY, 16, {1000, 2000, 3000}, {8}},
        {"f32c3 to gray, ceiling", YENO_FMT_GRAY_F32C3, YENO_FMT_GRAY, 16, {1.0e9, 0, 0}, {255}},
        {"f32c3 to bgr", YENO_FMT_GRAY_F32C3, YENO_FMT_B8G8R8, 16, {-1, 512.5, 1.0e6}, {0, 2, 255}},
        {"f32c3 to u16c3", YENO_FMT_GRAY_F32C3, YENO_FMT_GRAY_U16C3, 16, {-1, 100.7, 1.0e6}, {0, 100, 65535}},
        {"bgr to f32c3", YENO_FMT_B8G8R8, YENO_FMT_GRAY_F32C3, 16, {1, 2, 3}, {256, 512, 768}},
        {"u16c3 to f32c3", YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY_F32C3, 16, {1, 2, 65535}, {1, 2, 65535}},
    };
    // A single pixel without padding isolates the arithmetic; row strides and long rows are left
    // to the tests further down.
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage src(c.src, 1, 1);
        TestImage dst(c.dst, 1, 1);
        writeSamples(src, c.in);
        // A refused conversion ends the whole test here, as the pixel in dst would mean nothing. A
        // wrong value below is only recorded, and the remaining cases still run.
        ASSERT_EQ(convert(src.get(), dst.get(), c.bitDepth), 0);
        EXPECT_EQ(readSamples(dst), c.out);
    }
}

// Luminance in single precision: b * 0.587, then fused + c * 0.299, then fused
// + a * 0.114. For integer channels below 2^16 each fused step is the exact
// sum rounded once, which double precision holds without rounding.
float fusedLuminance(uint32_t a, uint32_t b, uint32_t c) {
    // With a = 1000, b = 2000, c = 3000 the steps give about 1174, then 2071, then 2185. Only this
    // first product is rounded by itself, so starting from another channel could change the last
    // bit.
    const float p = static_cast<float>(b) * 0.587f;
    // The constant is rounded to float before it is widened. Writing 0.299 as a double would be a
    // slightly different weight and would no longer match single-precision arithmetic. The outer
    // cast is the one rounding of this step.
    const float t = static_cast<float>(static_cast<double>(c) * static_cast<double>(0.299f) + static_cast<double>(p));
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(0.114f) + static_cast<double>(t));
}

// Compares convert with fusedLuminance on 16 rows of random 16-bit pixels, and counts how often
// separately rounded products would have given another integer. The fixed seed repeats the same
// pixels from run to run.
TEST_F(ConvertTest, LuminanceIsFusedInItsStatedOrder) {
    // 4099 is 4096 + 3, so after whole blocks of 4, 8 or 16 pixels three are left over and the end
    // of the row is tested too.
    constexpr int32_t kWidth = 4099;
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> sample(0, 65535);
    // The padding is one whole pixel here and one sample in dst, so a conversion that ignored the
    // stride would drift by a pixel with each row.
    TestImage src(YENO_FMT_GRAY_U16C3, kWidth, 16, 6);
    TestImage dst(YENO_FMT_GRAY_U16, kWidth, 16, 2);
    int32_t unfusedWouldDiffer = 0;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t i = 0; i < 3 * kWidth; ++i) {
            src.set<uint16_t>(y, i, static_cast<uint16_t>(sample(rng)));
        }
    }
    ASSERT_EQ(convert(src.get(), dst.get(), 16), 0);
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            // The first stored channel takes the weight 0.114, the second 0.587 and the third
            // 0.299.
            const uint32_t a = src.at<uint16_t>(y, 3 * x);
            const uint32_t b = src.at<uint16_t>(y, 3 * x + 1);
            const uint32_t c = src.at<uint16_t>(y, 3 * x + 2);
            const float fused = fusedLuminance(a, b, c);
            // Each product rounded on its own (volatile keeps them from being fused).
            volatile float products[3] = {static_cast<float>(b) * 0.587f, static_cast<float>(c) * 0.299f,
                                          static_cast<float>(a) * 0.114f};
            // Adds in the same order as the fused form, so that the two can differ only through
            // the extra rounding of the products.
            const float unfused = (products[0] + products[1]) + products[2];
            // Truncates both, as the stored result is truncated: a difference in the last float
            // bit counts only when it moves the value across an integer. The comparison adds 1 or
            // 0.
            unfusedWouldDiffer += static_cast<int32_t>(std::trunc(fused)) != static_cast<int32_t>(std::trunc(unfused));
            // The ceiling has to come before the cast, because converting a float beyond the range
            // of uint16_t is undefined.
            ASSERT_EQ(dst.at<uint16_t>(y, x), static_cast<uint16_t>(std::min(fused, 65535.0f))) << x << "," << y;
        }
    }
    // The sample tells the two orders apart.
    EXPECT_GT(unfusedWouldDiffer, 0);
}

// One row of difference is enough for a refusal. The images start as zeros, so the destination
// gets a non-zero pattern first; otherwise rows cleared by mistake would look untouched.
TEST_F(ConvertTest, SizeMismatchIsRefusedUntouched) {
    TestImage src(YENO_FMT_NV21, 640, 480);
    TestImage dst(YENO_FMT_R8G8B8, 640, 481);
    dst.fill(0x11);
    LogCapture log;
    EXPECT_EQ(convert(src.get(), dst.get(), 0), 3);
    EXPECT_TRUE(log.contains("invalid parameter! src format 0x12 width 640 height 480 dst format 0x2 width 640 "
                             "height 481"))
        << log.text();
    EXPECT_TRUE(dst.filledWith(0x11));
}

// The YUV pairs give exactly what their colour kernels give.
TEST_F(ConvertTest, YuvPairsAreTheColourKernels) {
    // `kernel` is the function that convert has to agree with for this pair of formats.
    struct Case {
        int32_t src, dst;
        int32_t (*kernel)(const yenoImage*, yenoImage*);
    };
    const Case cases[] = {
        {YENO_FMT_NV21, YENO_FMT_R8G8B8, yenoNV21ToR8G8B8}, {YENO_FMT_NV21, YENO_FMT_B8G8R8, yenoNV21ToB8G8R8},
        {YENO_FMT_B8G8R8, YENO_FMT_NV21, yenoB8G8R8ToNV21}, {YENO_FMT_R8G8B8, YENO_FMT_NV21, yenoR8G8B8ToNV21},
        {YENO_FMT_NV12, YENO_FMT_R8G8B8, yenoNV12ToR8G8B8},
    };
    std::mt19937 rng(23);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " to " << c.dst);
        // Width and height are even because the kernels refuse odd sizes, as the next test shows.
        // 34 is still no multiple of 4, 8, 16 or 32, so the row ends in a remainder.
        TestImage src(c.src, 34, 6, 2);
        src.randomise(rng);
        // Both results start as zeros with the same padding. samePlanes compares the padding as
        // well, so a write past the row content by just one of the two paths shows up.
        TestImage viaConvert(c.dst, 34, 6, 4);
        TestImage viaKernel(c.dst, 34, 6, 4);
        ASSERT_EQ(convert(src.get(), viaConvert.get(), 0), 0);
        ASSERT_EQ(c.kernel(src.get(), viaKernel.get()), 0);
        EXPECT_TRUE(samePlanes(viaConvert, viaKernel));
    }
}

// A frame the colour kernel refuses is reported, not passed on unconverted.
TEST_F(ConvertTest, RefusedFramesReportTheKernelStatus) {
    struct Case {
        int32_t src, dst, width, height;
    };
    // An odd width, an odd height, and both at once. Source and destination have equal sizes in
    // each case, so the refusal cannot come from the size comparison.
    const Case cases[] = {
        {YENO_FMT_NV21, YENO_FMT_R8G8B8, 641, 480},
        {YENO_FMT_NV12, YENO_FMT_R8G8B8, 640, 481},
        {YENO_FMT_R8G8B8, YENO_FMT_NV21, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " to " << c.dst << " " << c.width << "x" << c.height);
        TestImage src(c.src, c.width, c.height);
        TestImage dst(c.dst, c.width, c.height);
        dst.fill(0x22);
        LogCapture log;
        EXPECT_EQ(convert(src.get(), dst.get(), 0), 3);
        // Status 3 is also what mismatched sizes return; this text is what ties the refusal to the
        // kernel's own result.
        EXPECT_TRUE(log.contains("failed ret:3")) << log.text();
        EXPECT_TRUE(dst.filledWith(0x22));
    }
}

// Each call gets one defect and otherwise complete images, so that no other fault can explain the
// status 3.
TEST_F(ConvertTest, ImagesWithoutTheirPlanesAreRefused) {
    TestImage src(YENO_FMT_GRAY, 8, 2);
    TestImage dst(YENO_FMT_GRAY_U16, 8, 2);
    // Clears only the pointer in the image header. The pixel memory stays with the vector inside
    // TestImage and is still released normally.
    src.get()->data[0] = nullptr;
    EXPECT_EQ(convert(src.get(), dst.get(), 0), 3);
    TestImage shortRows(YENO_FMT_GRAY_U16, 8, 2);
    // Eight 16-bit samples need 16 bytes, so 15 is the largest stride that is too short.
    shortRows.get()->stride[0] = 15;
    TestImage gray(YENO_FMT_GRAY, 8, 2);
    EXPECT_EQ(convert(gray.get(), shortRows.get(), 0), 3);
    // A same-format pair, so the plane check is exercised for plain copies too, and for the second
    // plane rather than the first.
    TestImage nv12(YENO_FMT_NV12, 8, 2);
    TestImage nv12Copy(YENO_FMT_NV12, 8, 2);
    nv12Copy.get()->data[1] = nullptr;
    EXPECT_EQ(convert(nv12.get(), nv12Copy.get(), 0), 3);
    EXPECT_EQ(convert(nullptr, dst.get(), 0), 3);
}

TEST_F(ConvertTest, UnsupportedPairsAreReportedAndLeftUntouched) {
    struct Case {
        int32_t src, dst;
        const char* message;
    };
    // The expected texts are literal: the first says "this format" and the second "dst format" for
    // the destination. The second pair has equal formats, which shows that a same-format copy is
    // not available for every format.
    const Case cases[] = {
        {YENO_FMT_R8G8B8, YENO_FMT_GRAY_U16,
         "Unsupported format! src format 0x2 width 4 height 2 this format 0x18 width 4 height 2"},
        {YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY_F32C1,
         "Unsupported format! src format 0x4007 width 4 height 2 dst format 0x4007 width 4 height 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TestImage src(c.src, 4, 2);
        TestImage dst(c.dst, 4, 2);
        dst.fill(0x33);
        LogCapture log;
        // An unsupported pair returns 0 just like a finished conversion. A caller cannot tell them
        // apart by status, which is why the log and the fill pattern are checked as well.
        EXPECT_EQ(convert(src.get(), dst.get(), 0), 0);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_TRUE(dst.filledWith(0x33));
    }
}

// Depth 16 gives shift 16 - 8 = 8, maximum 65535 and a step of 65536 / 256 = 256. Depth 3 falls
// back to shift 0 and the 14-bit scale, 16383 and 16384 / 256 = 64, the scale the pixel table
// shows for depth 0.
TEST_F(ConvertTest, DifferentFormatsLogTheirScales) {
    TestImage src(YENO_FMT_GRAY_U16, 4, 2);
    TestImage dst(YENO_FMT_GRAY, 4, 2);
    LogCapture log;
    ASSERT_EQ(convert(src.get(), dst.get(), 16), 0);
    EXPECT_TRUE(log.contains("convert GrayU16 to Gray shiftBits:8, valMax:65535.000000, valMin:256.000000...E"))
        << log.text();
    EXPECT_TRUE(log.contains("convert GrayU16 to Gray ...X"));
    // Drops the first call's messages, so that the next check, and the text printed if it fails,
    // concern the second call alone.
    log.clear();
    ASSERT_EQ(convert(src.get(), dst.get(), 3), 0);
    EXPECT_TRUE(log.contains("shiftBits:0, valMax:16383.000000, valMin:64.000000...E")) << log.text();
}

// Same-format copies walk each image with its own stride.
TEST_F(ConvertTest, SameFormatCopies) {
    std::mt19937 rng(29);
    // Different strides: every row gives the bytes both rows hold; the rest of
    // a longer destination row stays.
    for (const auto& [srcPad, dstPad] : {std::pair{8, 0}, std::pair{0, 8}}) {
        // The strides are 648 to 640 bytes in the first round and 640 to 648 in the second, so
        // each side is once the longer one.
        TestImage src(YENO_FMT_GRAY, 640, 4, srcPad);
        TestImage dst(YENO_FMT_GRAY, 640, 4, dstPad);
        src.randomise(rng);
        dst.fill(0x55);
        ASSERT_EQ(convert(src.get(), dst.get(), 0), 0);
        for (int32_t y = 0; y < 4; ++y) {
            EXPECT_EQ(0, std::memcmp(dst.row(0, y), src.row(0, y), 640)) << "row " << y;
            // Runs only when the destination is the padded side: bytes 640 to 647 must keep the
            // fill value.
            for (int32_t x = 640; x < 640 + dstPad; ++x) {
                EXPECT_EQ(dst.row(0, y)[x], 0x55);
            }
        }
    }
    // Equal strides: one block, padding included.
    TestImage src(YENO_FMT_GRAY_U16C3, 7, 3, 6);
    // A row is 7 * 6 + 6 = 48 bytes. This image starts as zeros and the source padding is random,
    // so comparing whole planes proves that the padding was copied too.
    TestImage dst(YENO_FMT_GRAY_U16C3, 7, 3, 6);
    src.randomise(rng);
    ASSERT_EQ(convert(src.get(), dst.get(), 0), 0);
    EXPECT_EQ(dst.plane(0), src.plane(0));
}

// Chroma of a 5-row NV12 frame: two rows when the strides differ, two and a
// half rows (stride * 5 / 2 bytes) when they agree.
TEST_F(ConvertTest, SemiPlanarCopyOfOddHeight) {
    std::mt19937 rng(31);
    {
        // The luma and chroma strides are 8 here and 11 in the destination, which leads to the
        // row-by-row copy.
        TestImage src(YENO_FMT_NV12, 8, 5, 0);
        TestImage dst(YENO_FMT_NV12, 8, 5, 3);
        src.randomise(rng);
        dst.fill(0x66);
        ASSERT_EQ(convert(src.get(), dst.get(), 0), 0);
        for (int32_t y = 0; y < 5; ++y) {
            EXPECT_EQ(0, std::memcmp(dst.row(0, y), src.row(0, y), 8)) << "luma row " << y;
        }
        // TestImage allocates (5 + 1) / 2 = 3 chroma rows, while the copy fills only 5 / 2 = 2 of
        // them. The third row is visited to show that it keeps the pattern.
        for (int32_t y = 0; y < 3; ++y) {
            const std::vector<uint8_t> got(dst.row(1, y), dst.row(1, y) + 11);
            // Starts as an untouched row of 8 content and 3 padding bytes. The first two rows then
            // receive the 8 source bytes, leaving the padding as filled.
            std::vector<uint8_t> want(11, 0x66);
            if (y < 2) {
                std::memcpy(want.data(), src.row(1, y), 8);
            }
            EXPECT_EQ(got, want) << "chroma row " << y;
        }
    }
    {
        TestImage src(YENO_FMT_NV12, 8, 5, 2);
        TestImage dst(YENO_FMT_NV12, 8, 5, 2);
        src.randomise(rng);
        dst.fill(0x66);
        ASSERT_EQ(convert(src.get(), dst.get(), 0), 0);
        EXPECT_EQ(dst.plane(0), src.plane(0));
        // 10 * 5 / 2 is 25 of the plane's 30 bytes, so the copy ends halfway through the third
        // row. The order of evaluation matters: 10 * (5 / 2) would give 20.
        const size_t copied = 10 * 5 / 2;
        for (size_t i = 0; i < dst.plane(1).size(); ++i) {
            EXPECT_EQ(dst.plane(1)[i], i < copied ? src.plane(1)[i] : 0x66) << "chroma byte " << i;
        }
    }
}

// The 16-bit rows through convert: odd widths, padded strides, each row as the
// scalar rule gives it and the padding left alone.
TEST_F(ConvertTest, SixteenBitRowsFollowTheirRulesRowByRow) {
    // `rule` takes its length in samples. Lambdas without captures fit this pointer type, which
    // lets the shift rules be listed with their shift of 8, the one that bit depth 16 stands for.
    struct Case {
        int32_t src, dst, bitDepth;
        void (*rule)(const uint8_t*, uint8_t*, int32_t);
    };
    const Case cases[] = {
        {YENO_FMT_R8G8B8, YENO_FMT_S16C3, 0, convertToSigned16C},
        {YENO_FMT_S16C3, YENO_FMT_R8G8B8, 0, convertFromSigned16C},
        {YENO_FMT_R8G8B8, YENO_FMT_R16G16B16, 16,
         [](const uint8_t* s, uint8_t* d, int32_t n) { convertShiftUpC(s, d, n, 8); }},
        {YENO_FMT_R16G16B16, YENO_FMT_R8G8B8, 16,
         [](const uint8_t* s, uint8_t* d, int32_t n) { convertShiftDownC(s, d, n, 8); }},
    };
    std::mt19937 rng(37);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " to " << c.dst);
        // A 16-bit row holds 37 * 6 = 222 bytes, so padding of 5 or 7 makes its stride odd. Every
        // second 16-bit row then starts at an odd offset, and the row functions must cope with
        // unaligned samples.
        TestImage src(c.src, 37, 5, 5);
        TestImage dst(c.dst, 37, 5, 7);
        TestImage want(c.dst, 37, 5, 7);
        src.randomise(rng);
        dst.fill(0x77);
        // Same pattern as dst: the rule writes only row content, so the final comparison also
        // demands that convert left the padding alone.
        want.fill(0x77);
        ASSERT_EQ(convert(src.get(), dst.get(), c.bitDepth), 0);
        for (int32_t y = 0; y < 5; ++y) {
            // Three channels for each of 37 pixels make 111 samples; passing the pixel count would
            // convert a third of the row.
            c.rule(src.row(0, y), want.row(0, y), 3 * 37);
        }
        EXPECT_TRUE(samePlanes(dst, want));
    }
}

// Runs each vector row function and its scalar reference on the same input and demands equal
// bytes, first on random rows of many lengths and then on every possible input of the signed
// rules.
TEST(ConvertRows, VectorRulesMatchScalarOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        SCOPED_TRACE(target);
        std::mt19937 rng(41);
        std::uniform_int_distribution<int> byte(0, 255);
        // Lengths 1, 5, 9 up to 101 are never a multiple of 4, so leftover samples occur for any
        // block of 4, 8, 16 or 32, and the shortest rows hold less than one block.
        for (int32_t count = 1; count <= 101; count += 4) {
            SCOPED_TRACE(testing::Message() << "samples " << count);
            // `wide` holds two bytes per sample, and random bytes give random 16-bit values of
            // either sign.
            std::vector<uint8_t> narrow(count), wide(2 * count);
            for (uint8_t& b : narrow) {
                b = static_cast<uint8_t>(byte(rng));
            }
            for (uint8_t& b : wide) {
                b = static_cast<uint8_t>(byte(rng));
            }
            // 16 and more exceed the width of a 16-bit sample, and 40 exceeds that of a 32-bit
            // int, where a plain C++ shift is undefined. Vector and scalar rows must agree there
            // as well.
            for (const int32_t shift : {0, 3, 8, 15, 16, 31, 40}) {
                // Fresh zeroed buffers for each shift, so that results of the previous shift
                // cannot stand in for samples that were not written.
                std::vector<uint8_t> gotWide(2 * count), wantWide(2 * count), gotNarrow(count), wantNarrow(count);
                convertShiftUp(narrow.data(), gotWide.data(), count, shift);
                convertShiftUpC(narrow.data(), wantWide.data(), count, shift);
                // A failure returns from the lambda, not directly from the test, and skips the
                // remaining lengths for this target.
                ASSERT_EQ(gotWide, wantWide) << "up " << shift;
                convertShiftDown(wide.data(), gotNarrow.data(), count, shift);
                convertShiftDownC(wide.data(), wantNarrow.data(), count, shift);
                ASSERT_EQ(gotNarrow, wantNarrow) << "down " << shift;
            }
            std::vector<uint8_t> gotWide(2 * count), wantWide(2 * count), gotNarrow(count), wantNarrow(count);
            convertToSigned16(narrow.data(), gotWide.data(), count);
            convertToSigned16C(narrow.data(), wantWide.data(), count);
            ASSERT_EQ(gotWide, wantWide);
            convertFromSigned16(wide.data(), gotNarrow.data(), count);
            convertFromSigned16C(wide.data(), wantNarrow.data(), count);
            ASSERT_EQ(gotNarrow, wantNarrow);
        }
        // Every 8-bit and every signed 16-bit value once.
        std::vector<uint8_t> all8(256), all16(2 * 65536);
        for (int v = 0; v < 256; ++v) {
            all8[v] = static_cast<uint8_t>(v);
        }
        // The counter is an int because a uint16_t would wrap to 0 after 65535 and never end the
        // loop. Read as signed samples, 32768 to 65535 are -32768 to -1, so the lowest value,
        // which lies outside the symmetric range, is included.
        for (int v = 0; v < 65536; ++v) {
            const uint16_t u = static_cast<uint16_t>(v);
            std::memcpy(&all16[2 * v], &u, 2);
        }
        // Sizes are in bytes: 256 signed samples take 512, and 65536 narrowed samples take one
        // each. The counts passed below are samples.
        std::vector<uint8_t> got16(512), want16(512), got8(65536), want8(65536);
        convertToSigned16(all8.data(), got16.data(), 256);
        convertToSigned16C(all8.data(), want16.data(), 256);
        EXPECT_EQ(got16, want16);
        convertFromSigned16(all16.data(), got8.data(), 65536);
        convertFromSigned16C(all16.data(), want8.data(), 65536);
        EXPECT_EQ(got8, want8);
    });
}

}  // namespace
