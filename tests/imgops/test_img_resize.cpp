// resize of image records: format dispatch, the kernels' record copies, and
// the double-precision bilinear rule of float and signed three-channel images.
#include <gtest/gtest.h>

#include "../resize/resize_reference.h"
#include "image/image_format.h"
#include "image/img_ops.h"
#include "imgproc/pxk_resize.h"
#include "log_capture.h"
#include "log_level_scope.h"

namespace {

TEST(ImgResize, DifferentFormatsAreRefusedWithBothTexts) {
    // Formats are compared first here: the mismatch gives 3 at both log levels, and the level only
    // decides whether the text naming both records appears. Sizes are right-aligned in four
    // columns.
    TestImage src = TestImage::yuv420(YENO_FMT_NV21, 64, 32);
    TestImage dst = TestImage::packed(YENO_FMT_R8G8B8, 32, 16, 3);
    {
        LogLevelScope level(1);
        LogCapture log;
        EXPECT_EQ(resize(src.get(), dst.get(), 0), 3);
        EXPECT_TRUE(log.contains("invalid parameter! src wid   64 hei   32")) << log.text();
        EXPECT_TRUE(log.contains("fmt NV21 dst wid   32 hei   16")) << log.text();
    }
    LogLevelScope quiet(0);
    LogCapture log;
    EXPECT_EQ(resize(src.get(), dst.get(), 0), 3);
    EXPECT_EQ(log.text(), "");
}

TEST(ImgResize, UnsupportedFormatIsReported) {
    // Both records share one format, so the mismatch check cannot answer first: 4 means the format
    // itself is unsupported, where 3 means invalid parameters.
    TestImage src = TestImage::packed(YENO_FMT_GRAY_F32C3, 8, 8, 12);
    TestImage dst = TestImage::packed(YENO_FMT_GRAY_F32C3, 4, 4, 12);
    LogLevelScope level(1);
    LogCapture log;
    EXPECT_EQ(resize(src.get(), dst.get(), 0), 4);
    EXPECT_TRUE(log.contains("unsupported image format! src wid    8")) << log.text();
}

TEST(ImgResize, KernelFormatsPassThroughAndRecordsKeepTheirFormat) {
    struct Case {
        int32_t format;
        int32_t kernelFormat;
        bool yuv;
    };
    for (const Case c : {Case{YENO_FMT_R16G16B16, 55, false}, Case{YENO_FMT_P010_ALT, YENO_FMT_P010, true},
                         Case{YENO_FMT_R8G8B8, YENO_FMT_R8G8B8, false}, Case{YENO_FMT_GRAY_U16, YENO_FMT_GRAY_U16, false}}) {
        // P010_ALT also gets 2 here, but its images are built by yuv420, which is not passed this
        // value.
        const int32_t bpp = c.format == YENO_FMT_R16G16B16 ? 6 : c.format == YENO_FMT_R8G8B8 ? 3 : 2;
        TestImage src = c.yuv ? TestImage::yuv420(c.format, 40, 20, 2) : TestImage::packed(c.format, 40, 20, bpp);
        TestImage dst = c.yuv ? TestImage::yuv420(c.format, 26, 12, 2) : TestImage::packed(c.format, 26, 12, bpp);
        TestImage expected = c.yuv ? TestImage::yuv420(c.kernelFormat, 26, 12, 2)
                                   : TestImage::packed(c.kernelFormat, 26, 12, bpp);
        src.randomize(4);
        // The record copy shares src's pixels and only its format is changed, so the direct kernel
        // call reads the same input as resize() and yields the bytes to match.
        yenoImage kernelSrc = src.img();
        kernelSrc.format = c.kernelFormat;
        ASSERT_EQ(pxk_resize(&kernelSrc, expected.get(), nullptr), 0);
        ASSERT_EQ(resize(src.get(), dst.get(), 0), 0) << c.format;
        // The kernel's code must not leak into the caller's records: R16G16B16 runs as 55 and
        // still says R16G16B16 afterwards.
        EXPECT_EQ(src.img().format, c.format);
        EXPECT_EQ(dst.img().format, c.format);
        EXPECT_EQ(dst.bytes(), expected.bytes()) << c.format;
    }
}

// Records without pixels are refused with 3 by every branch, the one whose
// kernel runs under a code of its own included.
TEST(ImgResize, RecordsWithoutPixelsAreRefused) {
    LogLevelScope level(1);
    for (const int32_t format : {YENO_FMT_R16G16B16, YENO_FMT_S16C3, YENO_FMT_GRAY_F32C1}) {
        const int32_t bpp = format == YENO_FMT_GRAY_F32C1 ? 4 : 6;
        for (const bool srcMissing : {true, false}) {
            TestImage src = TestImage::packed(format, 40, 20, bpp);
            TestImage dst = TestImage::packed(format, 26, 12, bpp);
            // Clearing the plane pointer in a copy leaves the TestImage's own record intact. Size
            // and format stay valid, so the missing pixels are the only ground for 3.
            yenoImage s = src.img();
            yenoImage d = dst.img();
            (srcMissing ? s : d).data[0] = nullptr;
            LogCapture log;
            EXPECT_EQ(resize(&s, &d, 0), 3) << format << " " << srcMissing;
            EXPECT_TRUE(log.contains("invalid parameter! src wid   40 hei   20")) << log.text();
        }
    }
}

TEST(ImgResize, FloatRuleBlendsNeighboursAndWritesTheLastColumn) {
    // Columns sample at x * 0.5 without a half-pixel shift, so even columns copy a source value
    // and odd ones average two: x = 5 lies at 2.5 and gives (7 + 15) / 2 = 11. At x = 7 the
    // position 3.5 has no right neighbour, so s(3) is used twice.
    TestImage src = TestImage::packed(YENO_FMT_GRAY_F32C1, 4, 1, 4);
    TestImage dst = TestImage::packed(YENO_FMT_GRAY_F32C1, 8, 1, 4);
    const float s[4] = {1, 3, 7, 15};
    for (int32_t x = 0; x < 4; ++x) {
        src.set<float>(0, 0, x, s[x]);
    }
    ASSERT_EQ(resize(src.get(), dst.get(), 0), 0);
    // scaleX 0.5: x = 1 is s(0) * 0.5 + s(1) * 0.5; the last column repeats s(3).
    const float expected[8] = {1, 2, 3, 5, 7, 11, 15, 15};
    for (int32_t x = 0; x < 8; ++x) {
        EXPECT_FLOAT_EQ(dst.at<float>(0, 0, x), expected[x]) << "column " << x;
    }
}

TEST(ImgResize, SignedThreeChannelRuleTruncatesEachStageAndReadsTheRealStride) {
    // 2 x 2 enlarged to 4 x 4: pixel (1, 1) sits halfway in both directions.
    const int16_t values[2][2][3] = {{{0, 0, 7}, {10, -10, 7}}, {{20, -20, 7}, {31, -31, 8}}};
    // A row's pixels take 2 * 6 = 12 bytes. With padding, stepping by width instead of the
    // record's stride would read wrong lower neighbours.
    for (const int32_t pad : {0, 10}) {
        TestImage src = TestImage::packed(YENO_FMT_S16C3, 2, 2, 6, pad);
        TestImage dst = TestImage::packed(YENO_FMT_S16C3, 4, 4, 6, 4);
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 2; ++x) {
                for (int32_t c = 0; c < 3; ++c) {
                    // Columns count int16 values, not pixels: pixel 1 occupies 3 to 5, and pixel 3
                    // of dst starts at 9.
                    src.set<int16_t>(0, y, x * 3 + c, values[y][x][c]);
                }
            }
        }
        ASSERT_EQ(resize(src.get(), dst.get(), 0), 0);
        // top 5, bottom 25.5 -> 25, result 15; the negative channel mirrors it.
        EXPECT_EQ(dst.at<int16_t>(0, 1, 3), 15) << "pad " << pad;
        // Truncation goes toward zero: -25.5 becomes -25 and (-5 - 25) / 2 is -15. Rounding down
        // would give -26 and then -16.
        EXPECT_EQ(dst.at<int16_t>(0, 1, 4), -15) << "pad " << pad;
        // 7 and 7.5 -> 7, then 7.
        EXPECT_EQ(dst.at<int16_t>(0, 1, 5), 7) << "pad " << pad;
        // Last column and last row: right and lower neighbours clamped.
        EXPECT_EQ(dst.at<int16_t>(0, 3, 9), 31) << "pad " << pad;
        EXPECT_EQ(dst.at<int16_t>(0, 0, 9), 10) << "pad " << pad;
    }
}

}  // namespace
