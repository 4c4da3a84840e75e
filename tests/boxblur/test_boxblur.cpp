// Box blur of whole images against the window mean, the listed values, and
// the checks with their reports.
#include <gtest/gtest.h>

#include <algorithm>

#include "../resize/test_images.h"
#include "imgproc/pxk_boxblurV1.h"
#include "log_capture.h"
#include "pxkBase/pxk_boxblur.h"
#include "simd_targets.h"

namespace {

// Format codes for TestImage::packed. The tests pair 9 with uint8_t samples, 22 with int16_t and
// 24 with uint16_t, so a code and its sample type must change together.
constexpr int32_t kGray = 9;
constexpr int32_t kGrayS16 = 22;
constexpr int32_t kGrayU16 = 24;

// Mean of the replicated-edge window by the reciprocal rule, straight from its definition.
template <class T>
T windowMean(const TestImage& src, int32_t x, int32_t y, int32_t r) {
    const yenoImage& img = src.img();
    int64_t sum = 0;
    for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
            // Clamping both coordinates repeats the border pixels outside the image, and at()
            // takes the row before the column.
            sum += src.at<T>(0, std::clamp(y + dy, 0, img.height - 1), std::clamp(x + dx, 0, img.width - 1));
        }
    }
    const int64_t n = 2 * r + 1;
    // The reciprocal is cut to a whole number, so for 16-bit samples and larger windows the result
    // can differ by one from a rounded true division; the expected value has to follow the same
    // rule. For r = 1, inv is 238609294, and a sum of 1020 gives 113.
    const int64_t inv = (int64_t{1} << 31) / (n * n);
    // Adding half before the shift rounds to nearest, also for the negative sums of int16_t, since
    // the shift rounds down. The product needs 64 bits.
    const int64_t mean = (inv * sum + (int64_t{1} << 30)) >> 31;
    return static_cast<T>(std::clamp<int64_t>(mean, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Checks one blur of the rows from rowStart up to but not including rowEnd. An ASSERT here leaves
// only this helper, so the caller still goes on to its next case.
template <class T>
void expectWindowMeans(int32_t format, int32_t width, int32_t height, int32_t radius, int32_t rowStart,
                       int32_t rowEnd, const std::string& target) {
    TestImage src = TestImage::packed(format, width, height, sizeof(T), 6);
    TestImage dst = TestImage::packed(format, width, height, sizeof(T), 2);
    src.randomize(static_cast<uint32_t>(width * 7 + radius));
    dst.fillBytes(0x77);
    ASSERT_EQ(pxk_boxblurV1(src.get(), dst.get(), radius, rowStart, rowEnd), 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (y >= rowStart && y < rowEnd) {
                // The window is clamped to the whole image and not to the row range: with radius 3
                // and rowStart 7, row 7 averages rows 4 to 10.
                ASSERT_EQ(dst.at<T>(0, y, x), windowMean<T>(src, x, y, radius))
                    << target << " format " << format << " r " << radius << " at " << x << "," << y;
            } else {
                // Rows outside the range must keep the fill. row() is indexed in bytes, hence the
                // scaling by the sample size.
                ASSERT_EQ(dst.row(0, y)[x * sizeof(T)], 0x77) << "row " << y << " written";
            }
        }
    }
}

TEST(BoxBlur, EveryFormatGivesTheWindowMeanOnEveryTarget) {
    struct Case {
        int32_t width, height, radius, rowStart, rowEnd;
    };
    // 32 × 24 is the smallest size accepted, as the refusals of width 31 and height 23 below show.
    // The last two cases blur only part of the rows.
    const Case cases[] = {{32, 24, 1, 0, 24}, {37, 29, 5, 0, 29}, {61, 40, 3, 7, 30}, {45, 50, 10, 25, 50}};
    forEachSimdTarget([&](const std::string& target) {
        for (const Case& c : cases) {
            expectWindowMeans<uint8_t>(kGray, c.width, c.height, c.radius, c.rowStart, c.rowEnd, target);
            expectWindowMeans<uint16_t>(kGrayU16, c.width, c.height, c.radius, c.rowStart, c.rowEnd, target);
            expectWindowMeans<int16_t>(kGrayS16, c.width, c.height, c.radius, c.rowStart, c.rowEnd, target);
        }
    });
}

TEST(BoxBlur, ConstantStaysConstantAndOnePixelSpreadsIntoASquare) {
    TestImage src = TestImage::packed(kGray, 64, 48, 1);
    TestImage dst = TestImage::packed(kGray, 64, 48, 1);
    // The truncated reciprocal puts the mean of a constant 255 just under 255, and the added half
    // brings it back.
    src.fillBytes(255);
    ASSERT_EQ(yenoBoxBlurGrayV1(src.get(), dst.get(), 5), 0);
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(dst.at<uint8_t>(0, y, x), 255);
        }
    }
    // The destination still holds 255 from the first pass, so a pixel left unwritten would show up
    // as a non-zero value outside the square.
    src.fillBytes(0);
    src.set<uint8_t>(0, 20, 30, 255);
    ASSERT_EQ(yenoBoxBlurGrayV1(src.get(), dst.get(), 5), 0);
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            const bool inSquare = std::abs(y - 20) <= 5 && std::abs(x - 30) <= 5;
            // The window has 11 × 11 = 121 pixels, and 255 / 121 = 2.1 rounds to 2.
            ASSERT_EQ(dst.at<uint8_t>(0, y, x), inSquare ? 2 : 0) << x << "," << y;
        }
    }
}

TEST(BoxBlur, CornerPixelCountsFourTimes) {
    TestImage src = TestImage::packed(kGray, 32, 24, 1);
    TestImage dst = TestImage::packed(kGray, 32, 24, 1);
    src.fillBytes(0);
    src.set<uint8_t>(0, 0, 0, 255);
    ASSERT_EQ(yenoBoxBlurGrayV1(src.get(), dst.get(), 1), 0);
    // At radius 1 the offsets -1 and 0 both clamp to 0 in each direction, so the corner counts 2 ×
    // 2 times: 1020 / 9 = 113.3.
    EXPECT_EQ(dst.at<uint8_t>(0, 0, 0), 113);
    EXPECT_EQ(dst.at<uint8_t>(0, 0, 1), 57);  // seen twice: 510 / 9
    EXPECT_EQ(dst.at<uint8_t>(0, 1, 1), 28);  // seen once
}

TEST(BoxBlur, RefusedArgumentsAndSizes) {
    struct Case {
        const char* what;
        int32_t format, width, height, radius, rowStart, rowEnd;
        int32_t status;
    };
    // Size limits give status 4, a bad radius or format 3. The row range must exceed the window
    // height 2r + 1: radius 5 needs 12 rows. The 16-bit radius limits match a window sum that fits
    // a signed 32-bit integer: 181² × 65535 is just below 2^31, while 183² × 65535 and 257² ×
    // 32768 are above it.
    const Case cases[] = {
        {"width 31", kGray, 31, 40, 1, 0, 40, 4},
        {"height 23", kGray, 40, 23, 1, 0, 23, 4},
        {"radius 0", kGray, 40, 40, 0, 0, 40, 3},
        {"11 rows for radius 5", kGray, 40, 40, 5, 0, 11, 4},
        {"12 rows for radius 5", kGray, 40, 40, 5, 0, 12, 0},
        {"window wider than the image", kGray, 40, 100, 20, 0, 100, 4},
        {"GrayU16 radius 91", kGrayU16, 200, 200, 91, 0, 200, 4},
        {"GrayU16 radius 90", kGrayU16, 200, 200, 90, 0, 200, 0},
        {"GrayS16 radius 128", kGrayS16, 300, 300, 128, 0, 300, 4},
        {"GrayFLOAT", 25, 40, 40, 1, 0, 40, 3},
    };
    for (const Case& c : cases) {
        const int32_t bpp = c.format == 25 ? 4 : c.format == kGray ? 1 : 2;
        TestImage src = TestImage::packed(c.format, c.width, c.height, bpp);
        TestImage dst = TestImage::packed(c.format, c.width, c.height, bpp);
        src.fillBytes(9);
        dst.fillBytes(0x44);
        EXPECT_EQ(pxk_boxblurV1(src.get(), dst.get(), c.radius, c.rowStart, c.rowEnd), c.status) << c.what;
        if (c.status != 0) {
            // A refused call must leave the destination as it was; the source fill of 9 differs
            // from 0x44, so even a plain copy would be noticed.
            for (uint8_t b : dst.bytes()) {
                ASSERT_EQ(b, 0x44) << c.what;
            }
        }
    }
}

// Sizes, radius and rows are all within the limits here, so each refusal comes from the shared,
// mismatched or null image alone.
TEST(BoxBlur, InPlaceMismatchesAndNullImagesAreRefused) {
    TestImage a = TestImage::packed(kGray, 40, 30, 1);
    TestImage b = TestImage::packed(kGray, 40, 30, 1);
    TestImage wide = TestImage::packed(kGray, 41, 30, 1);
    TestImage u16 = TestImage::packed(kGrayU16, 40, 30, 2);
    EXPECT_EQ(pxk_boxblurV1(a.get(), a.get(), 2, 0, 30), 3);
    EXPECT_EQ(pxk_boxblur(a.get(), a.get(), 2, 0, 30), 3);
    EXPECT_EQ(pxk_boxblurV1(a.get(), wide.get(), 2, 0, 30), 3);
    EXPECT_EQ(pxk_boxblurV1(a.get(), u16.get(), 2, 0, 30), 3);
    EXPECT_EQ(pxk_boxblur(u16.get(), b.get(), 2, 0, 30), 3);
    EXPECT_EQ(yenoBoxBlurGrayV1(nullptr, b.get(), 2), 3);
    EXPECT_EQ(pxk_boxblurV1(a.get(), nullptr, 2, 0, 30), 3);
}

TEST(BoxBlur, FailedImageChecksAreReportedByLine) {
    struct Case {
        bool viaV1;
        bool srcData;
        int32_t rowEnd;
        const char* report;
    };
    // The number in a report identifies the failed check: in pxk_boxblurV1, 1728 is the source
    // image, 1729 the destination and 1730 the row range, here ending at 31 of 30 rows. The texts
    // are matched literally, so a change to these numbers must be made here too.
    const Case cases[] = {
        {true, false, 30, "pxk_boxblurV1 1728 ret=3"},
        {true, true, 31, "pxk_boxblurV1 1730 ret=3"},
        {false, false, 30, "pxk_boxblur 224 ret=3"},
        {false, true, 31, "pxk_boxblur 226 ret=3"},
    };
    for (const Case& c : cases) {
        TestImage src = TestImage::packed(kGray, 40, 30, 1);
        TestImage dst = TestImage::packed(kGray, 40, 30, 1);
        if (!c.srcData) {
            src.get()->data[0] = nullptr;
        }
        LogCapture log;
        testing::internal::CaptureStdout();
        const int32_t status = c.viaV1 ? pxk_boxblurV1(src.get(), dst.get(), 2, 0, c.rowEnd)
                                       : pxk_boxblur(src.get(), dst.get(), 2, 0, c.rowEnd);
        // Capture ends before the expectations, because gtest prints its failures to stdout and
        // they would be swallowed.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 3) << c.report;
        EXPECT_TRUE(log.contains(c.report)) << log.text();
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
    }
    TestImage src = TestImage::packed(kGray, 40, 30, 1);
    TestImage dst = TestImage::packed(kGray, 40, 30, 1);
    dst.get()->stride[0] = 39;  // shorter than a row
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(pxk_boxblurV1(src.get(), dst.get(), 2, 0, 30), 3);
    // The text is not needed, but the call ends the capture and restores stdout.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.contains("pxk_boxblurV1 1729 ret=3"));
}

}  // namespace
