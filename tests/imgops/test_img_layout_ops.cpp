// padding, fill and copy of image records.
#include <gtest/gtest.h>

#include "../resize/test_images.h"
#include "image/image_format.h"
#include "image/img_ops.h"
#include "log_capture.h"
#include "log_level_scope.h"

namespace {

// Both zeroFill values must copy the two source rows alike; only the rows below them may differ,
// becoming 0 or keeping the earlier bytes.
TEST(ImgPadding, ZeroFillClearsTheRowRestAndTheRowsBelow) {
    // 3 x 2 Gray with stride 8 into 5 x 4 with stride 8.
    TestImage src(YENO_FMT_GRAY, 3, 2, 8);
    TestImage dst(YENO_FMT_GRAY, 5, 4, 8);
    src.randomize(1);
    for (const int32_t zeroFill : {1, 0}) {
        // Filled again on each pass, otherwise the zeros of the first pass would still lie in the
        // lower rows when zeroFill 0 is checked.
        dst.fillBytes(0xCC);
        ASSERT_EQ(padding(src.get(), dst.get(), zeroFill), 0);
        for (int32_t y = 0; y < 2; ++y) {
            // All 8 bytes of the stride are compared, so columns 3 and 4 of the destination must
            // hold what follows the source's pixels in its row, even with zeroFill 1.
            EXPECT_EQ(0, std::memcmp(dst.row(0, y), src.row(0, y), 8)) << "row " << y;
        }
        for (int32_t y = 2; y < 4; ++y) {
            for (int32_t b = 0; b < 8; ++b) {
                EXPECT_EQ(dst.row(0, y)[b], zeroFill ? 0 : 0xCC) << "row " << y;
            }
        }
    }
}

TEST(ImgPadding, WiderDestinationRowsAndChromaRows) {
    TestImage src = TestImage::yuv420(YENO_FMT_NV21, 6, 6);
    TestImage dst = TestImage::yuv420(YENO_FMT_NV21, 10, 8);
    src.randomize(2);
    dst.fillBytes(0xCC);
    ASSERT_EQ(padding(src.get(), dst.get(), 1), 0);
    for (int plane = 0; plane < 2; ++plane) {
        // The interleaved chroma plane has half the rows but as many bytes per row as the luma
        // plane, so the limit of 6 source bytes serves both planes.
        const int32_t srcRows = plane == 0 ? 6 : 3;
        const int32_t dstRows = plane == 0 ? 8 : 4;
        for (int32_t y = 0; y < dstRows; ++y) {
            for (int32_t b = 0; b < 10; ++b) {
                // Bytes 6 to 9 of the copied rows and all rows below must be 0. This holds for
                // chroma too, which is zeroed and not set to a neutral 128.
                const uint8_t expected = y < srcRows && b < 6 ? src.row(plane, y)[b] : 0;
                ASSERT_EQ(dst.row(plane, y)[b], expected) << "plane " << plane << " row " << y << " byte " << b;
            }
        }
    }
}

TEST(ImgPadding, RefusalsAreReported) {
    LogLevelScope level(1);
    // One column more than the destination has, with equal heights, so the width alone causes the
    // result 3.
    TestImage wide = TestImage::packed(YENO_FMT_R8G8B8, 641, 4, 3);
    TestImage dst = TestImage::packed(YENO_FMT_R8G8B8, 640, 4, 3);
    LogCapture log;
    EXPECT_EQ(padding(wide.get(), dst.get(), 0), 3);
    EXPECT_TRUE(log.contains("padding")) << log.text();
    EXPECT_TRUE(log.contains("width 641")) << log.text();
    // These sizes would fit, which leaves the format as the reason for the result 4.
    TestImage u16 = TestImage::packed(YENO_FMT_GRAY_U16, 4, 4, 2);
    TestImage u16Dst = TestImage::packed(YENO_FMT_GRAY_U16, 8, 8, 2);
    EXPECT_EQ(padding(u16.get(), u16Dst.get(), 0), 4);
    EXPECT_TRUE(log.contains("unsupport image format:24")) << log.text();
}

TEST(ImgFill, EveryFormatGetsItsValue) {
    {
        TestImage img = TestImage::packed(YENO_FMT_R8G8B8, 5, 3, 3, 2);
        img.fillBytes(0);
        // Only the low 8 bits of the value reach an 8-bit sample: 0x1FF is stored as 0xFF.
        ASSERT_EQ(fill(img.get(), 0x1FF), 0);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t b = 0; b < 15; ++b) {
                ASSERT_EQ(img.row(0, y)[b], 0xFF);
            }
            // The row has 15 pixel bytes and 2 of padding, so byte 15 is the first that the fill
            // must leave alone.
            EXPECT_EQ(img.row(0, y)[15], 0) << "padding bytes stay";
        }
    }
    {
        TestImage img = TestImage::packed(YENO_FMT_GRAY_F32C1, 4, 2, 4);
        ASSERT_EQ(fill(img.get(), 3), 0);
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                // Float samples receive the number converted to float, not the bits of the
                // integer.
                EXPECT_EQ(img.at<float>(0, y, x), 3.0f);
            }
        }
    }
    struct Case {
        int32_t format;
        int32_t samples;
        int32_t value;
        uint16_t expected;
    };
    // 16-bit samples keep the low 16 bits: -2 becomes 0xFFFE and 0x12345 becomes 0x2345.
    // Three-channel formats get the value in each channel.
    for (const Case c : {Case{YENO_FMT_GRAY_S16, 1, -2, 0xFFFE}, Case{YENO_FMT_GRAY_U16, 1, 0x12345, 0x2345},
                         Case{YENO_FMT_R16G16B16, 3, 700, 700}, Case{YENO_FMT_GRAY_U16C3, 3, 9, 9}}) {
        TestImage img = TestImage::packed(c.format, 3, 2, 2 * c.samples);
        ASSERT_EQ(fill(img.get(), c.value), 0);
        for (int32_t i = 0; i < 3 * c.samples; ++i) {
            EXPECT_EQ(img.at<uint16_t>(0, 1, i), c.expected) << c.format;
        }
    }
    TestImage f3 = TestImage::packed(YENO_FMT_GRAY_F32C3, 2, 2, 12);
    ASSERT_EQ(fill(f3.get(), -4), 0);
    // Sample 5 of row 1 is the last channel of the last pixel, so the fill has to reach the end of
    // the image.
    EXPECT_EQ(f3.at<float>(0, 1, 5), -4.0f);
}

TEST(ImgFill, EmptySizesAndUnsupportedFormats) {
    TestImage img = TestImage::packed(YENO_FMT_GRAY, 4, 4, 1);
    img.fillBytes(7);
    // An empty image counts as success, and the buffer behind it must stay untouched.
    img.get()->width = 0;
    EXPECT_EQ(fill(img.get(), 1), 0);
    EXPECT_EQ(img.bytes()[0], 7);
    LogLevelScope level(1);
    LogCapture log;
    TestImage yuv = TestImage::yuv420(YENO_FMT_NV12, 4, 4);
    EXPECT_EQ(fill(yuv.get(), 1), 4);
    EXPECT_TRUE(log.contains("BGRIMG_OPS")) << log.text();
    EXPECT_TRUE(log.contains("unsupported image format! format NV12")) << log.text();
}

TEST(ImgCopy, PlacesTheSourceAtTheRectangle) {
    TestImage src = TestImage::packed(YENO_FMT_R8G8B8, 10, 10, 3);
    TestImage dst = TestImage::packed(YENO_FMT_R8G8B8, 20, 20, 3);
    src.randomize(3);
    dst.fillBytes(0xAB);
    // Right and bottom are exclusive, so this is 10 x 10 pixels, the size of the source. In bytes
    // the columns run from 5 x 3 = 15 up to, but not including, 15 x 3 = 45.
    const yenoRect roi{5, 5, 15, 15};
    ASSERT_EQ(copy(src.get(), dst.get(), &roi), 0);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t b = 0; b < 60; ++b) {
            const bool inside = y >= 5 && y < 15 && b >= 15 && b < 45;
            ASSERT_EQ(dst.row(0, y)[b], inside ? src.row(0, y - 5)[b - 15] : 0xAB) << y << "," << b;
        }
    }
}

TEST(ImgCopy, RefusalsAreReported) {
    LogLevelScope level(1);
    TestImage src = TestImage::packed(YENO_FMT_R8G8B8, 10, 10, 3);
    TestImage dst = TestImage::packed(YENO_FMT_R8G8B8, 20, 20, 3);
    dst.fillBytes(0xAB);
    struct Case {
        yenoRect roi;
        const char* what;
    };
    // Each rectangle breaks one rule: 11 rows for a source of 10, a right edge of 25 in a width of
    // 20, and a left edge of -1 with the size still 10 x 10.
    for (const Case c : {Case{{5, 5, 15, 16}, "11 rows"}, Case{{15, 5, 25, 15}, "past the right edge"},
                         Case{{-1, 5, 9, 15}, "negative left"}}) {
        // A new capture for each case, so the message of an earlier refusal cannot satisfy this
        // one.
        LogCapture log;
        EXPECT_EQ(copy(src.get(), dst.get(), &c.roi), 3) << c.what;
        EXPECT_TRUE(log.contains("invalid parameter! srcImg wid   10")) << log.text();
        EXPECT_TRUE(log.contains("dstRoi ltrd")) << log.text();
    }
    // Checked after all three refusals: a rejected copy must not have written part of the image.
    for (uint8_t b : dst.bytes()) {
        ASSERT_EQ(b, 0xAB);
    }
    TestImage s16 = TestImage::packed(YENO_FMT_GRAY_S16, 10, 10, 2);
    TestImage s16Dst = TestImage::packed(YENO_FMT_GRAY_S16, 20, 20, 2);
    // The rectangle is the one that succeeds for R8G8B8, so here the format alone is refused.
    const yenoRect roi{5, 5, 15, 15};
    LogCapture log;
    EXPECT_EQ(copy(s16.get(), s16Dst.get(), &roi), 4);
    EXPECT_TRUE(log.contains("unsupported image format! format GrayS16")) << log.text();
}

}  // namespace
