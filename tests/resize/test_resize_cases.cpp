// Exact-ratio shortcuts, the 4:2:0 paths, same-size copies and the checks of
// the resize kernels with their reports.
#include <gtest/gtest.h>

#include "imgproc/pxk_resize.h"
#include "log_capture.h"
#include "pxkBase/pxk_resizeTemplate.h"
#include "resize_reference.h"
#include "simd_targets.h"

namespace {

// Checks the resize entry points by exact numbers and against the plain bilinear reference. Exact
// ratios have their own expected arithmetic, which for grey can differ by one from the general
// rule, so these cases spell out their sums instead of calling the reference. Other tests cover
// 4:2:0 planes, same-size copies and the column tables. Refused calls are judged by status, by the
// report text and, for whole resizes, by an untouched destination.
constexpr int32_t kRGB = 2;
constexpr int32_t kGray = 9;
constexpr int32_t kNV21 = 18;

// For a ratio of 4 the sample position is 4x + 1.5, midway between columns 4x + 1 and 4x + 2, and
// likewise for rows. The result is therefore the mean of the inner 2x2 pixels of each 4x4 block.
TEST(ResizeCases, FourTimesReductionGrayTruncatesCentreMeanColourRoundsIt) {
    for (const int32_t format : {kGray, kRGB}) {
        const int32_t k = format == kGray ? 1 : 3;
        TestImage src = TestImage::packed(format, 1024, 1024, k);
        TestImage dst = TestImage::packed(format, 256, 256, k);
        src.randomize(21);
        ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
        for (int32_t y = 0; y < 256; ++y) {
            for (int32_t x = 0; x < 256; ++x) {
                for (int32_t c = 0; c < k; ++c) {
                    const int32_t sum = src.at<uint8_t>(0, 4 * y + 1, (4 * x + 1) * k + c) +
                                        src.at<uint8_t>(0, 4 * y + 1, (4 * x + 2) * k + c) +
                                        src.at<uint8_t>(0, 4 * y + 2, (4 * x + 1) * k + c) +
                                        src.at<uint8_t>(0, 4 * y + 2, (4 * x + 2) * k + c);
                    // A sum of 7 shows the difference: grey gives 7 >> 2 = 1, colour gives 9 >> 2
                    // = 2.
                    const int32_t expected = format == kGray ? sum >> 2 : (sum + 2) >> 2;
                    ASSERT_EQ(dst.at<uint8_t>(0, y, x * k + c), expected) << format << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(ResizeCases, TwoTimesReductionIsTheRoundedBlockMean) {
    for (const int32_t format : {kRGB, kGray}) {
        const int32_t k = format == kGray ? 1 : 3;
        // Source and destination get different odd paddings, so using one stride for both images
        // would fail.
        TestImage src = TestImage::packed(format, 512, 512, k, 3);
        TestImage dst = TestImage::packed(format, 256, 256, k, 5);
        src.randomize(22);
        ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
        for (int32_t y = 0; y < 256; ++y) {
            for (int32_t i = 0; i < 256 * k; ++i) {
                // The index i runs over samples; it is split into pixel and channel because the
                // neighbour of a colour sample lies k samples further on.
                const int32_t x = i / k;
                const int32_t c = i % k;
                const int32_t sum = src.at<uint8_t>(0, 2 * y, 2 * x * k + c) + src.at<uint8_t>(0, 2 * y, (2 * x + 1) * k + c) +
                                    src.at<uint8_t>(0, 2 * y + 1, 2 * x * k + c) +
                                    src.at<uint8_t>(0, 2 * y + 1, (2 * x + 1) * k + c);
                ASSERT_EQ(dst.at<uint8_t>(0, y, i), (sum + 2) >> 2) << format << " at " << i << "," << y;
            }
        }
    }
}

// Destination column 2 lies at source position 0.75 between 0 and 255. The general rule gives
// 191.25, hence 191 for colour. Grey takes the rounded mean twice: (0 + 255) / 2 becomes 128, then
// (128 + 255) / 2 = 191.5 becomes 192.
TEST(ResizeCases, TwoTimesEnlargementCascadesRoundedMeansForGrayOnly) {
    struct Case {
        int32_t format;
        uint8_t second;  // destination sample 2 of row 0
    };
    for (const Case c : {Case{kGray, 192}, Case{kRGB, 191}}) {
        const int32_t k = c.format == kGray ? 1 : 3;
        TestImage src = TestImage::packed(c.format, 8, 4, k);
        TestImage dst = TestImage::packed(c.format, 16, 8, k);
        const uint8_t row[8] = {0, 255, 255, 255, 255, 255, 255, 255};
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t i = 0; i < 8 * k; ++i) {
                // Every channel and every row gets the same values, so vertical blending cannot
                // change the result and only the horizontal step is tested.
                src.set<uint8_t>(0, y, i, row[i / k]);
            }
        }
        ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
        for (int32_t y = 0; y < 8; ++y) {
            const uint8_t expected[4] = {0, 64, c.second, 255};
            for (int32_t x = 0; x < 4; ++x) {
                ASSERT_EQ(dst.at<uint8_t>(0, y, x * k + k - 1), expected[x]) << c.format << " row " << y;
            }
        }
    }
}

// In the interior, rows 1 and 2 lie a quarter and three quarters of the way from 0 to 200, which
// gives 50 and 150. The first and last columns are not blended vertically and take the nearer
// source row, 0 or 200.
TEST(ResizeCases, TwoTimesEnlargementCopiesEdgeColumnsBetweenRows) {
    TestImage src = TestImage::packed(kGray, 8, 2, 1);
    TestImage dst = TestImage::packed(kGray, 16, 4, 1);
    for (int32_t x = 0; x < 8; ++x) {
        src.set<uint8_t>(0, 0, x, 0);
        src.set<uint8_t>(0, 1, x, 200);
    }
    ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
    const uint8_t expected[4][3] = {{0, 0, 0}, {0, 50, 0}, {200, 150, 200}, {200, 200, 200}};
    for (int32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(dst.at<uint8_t>(0, y, 0), expected[y][0]) << "row " << y;
        EXPECT_EQ(dst.at<uint8_t>(0, y, 7), expected[y][1]) << "row " << y;
        EXPECT_EQ(dst.at<uint8_t>(0, y, 15), expected[y][2]) << "row " << y;
    }
}

// Destination positions fall on odd eighths between two source pixels. With neighbours 16 apart,
// the steps are 16 * 1/8, 3/8, 5/8 and 7/8, that is 2, 6, 10 and 14.
TEST(ResizeCases, FourTimesEnlargementUsesEighthWeights) {
    // Rows 0 and 1 of the source 0, 16, ..., 112; rows 0 ... 15 alike.
    TestImage src = TestImage::packed(kGray, 8, 2, 1);
    TestImage dst = TestImage::packed(kGray, 32, 8, 1);
    for (int32_t x = 0; x < 8; ++x) {
        src.set<uint8_t>(0, 0, x, static_cast<uint8_t>(16 * x));
        src.set<uint8_t>(0, 1, x, static_cast<uint8_t>(16 * x + 80));
    }
    ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
    const int32_t steps[4] = {2, 6, 10, 14};
    // Row y: vertical offset between rows 0 and 1 of the source (80 apart).
    const int32_t rowOffsets[8] = {0, 0, 10, 30, 50, 70, 80, 80};
    for (int32_t y = 0; y < 8; ++y) {
        EXPECT_EQ(dst.at<uint8_t>(0, y, 0), rowOffsets[y]) << "row " << y;
        EXPECT_EQ(dst.at<uint8_t>(0, y, 1), rowOffsets[y]) << "row " << y;
        // The seven gaps between eight source pixels cover columns 2 to 29; the two columns on
        // each side repeat the edge pixel and are checked separately.
        for (int32_t x = 0; x < 7; ++x) {
            for (int32_t j = 0; j < 4; ++j) {
                EXPECT_EQ(dst.at<uint8_t>(0, y, 4 * x + 2 + j), 16 * x + steps[j] + rowOffsets[y])
                    << "row " << y << " column " << 4 * x + 2 + j;
            }
        }
        EXPECT_EQ(dst.at<uint8_t>(0, y, 30), 112 + rowOffsets[y]) << "row " << y;
        EXPECT_EQ(dst.at<uint8_t>(0, y, 31), 112 + rowOffsets[y]) << "row " << y;
    }
}

TEST(ResizeCases, ReductionFrom500To256WeightsColumnZeroWith122) {
    // One buffer holds three tables of dstWidth entries each: left column, right column and
    // weight. The pointers set below must not overlap.
    std::vector<uint16_t> tables(3 * 256);
    ResizeContext ctx{};
    ctx.srcWidth = 500;
    ctx.dstWidth = 256;
    ctx.x0 = tables.data();
    ctx.x1 = ctx.x0 + 256;
    ctx.wx = ctx.x1 + 256;
    // Column 0 lies at 500 / 256 * 0.5 - 0.5 = 0.4765625, and 0.4765625 * 256 = 122.
    pxk::buildColumnTables(ctx);
    EXPECT_EQ(ctx.x0[0], 0);
    EXPECT_EQ(ctx.x1[0], 1);
    EXPECT_EQ(ctx.wx[0], 122);

    TestImage src = TestImage::packed(kGray, 500, 500, 1);
    TestImage dst = TestImage::packed(kGray, 256, 256, 1);
    src.fillBytes(0);
    for (int32_t y = 0; y < 500; ++y) {
        // Only source column 1 is set, so the result shows the right-hand weight alone. As all
        // rows are equal, the first and last destination rows must agree.
        src.set<uint8_t>(0, y, 1, 100);
    }
    ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
    // (134 * 0 + 122 * 100) * 256 / 65536 = 47.66, rounded 48.
    EXPECT_EQ(dst.at<uint8_t>(0, 0, 0), 48);
    EXPECT_EQ(dst.at<uint8_t>(0, 255, 0), 48);
}

TEST(ResizeCases, SameSizeCopiesRowsWhateverTheStrides) {
    // Format 24 stands for the two-byte pixels here, so the copied length has to follow the pixel
    // size of the format.
    for (const int32_t format : {kRGB, kGray, 24}) {
        const int32_t bpp = format == kRGB ? 3 : format == kGray ? 1 : 2;
        TestImage src = TestImage::packed(format, 45, 30, bpp, 3);
        TestImage dst = TestImage::packed(format, 45, 30, bpp, 11);
        src.randomize(9);
        dst.fillBytes(0xEE);
        ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
        for (int32_t y = 0; y < 30; ++y) {
            ASSERT_EQ(0, std::memcmp(dst.row(0, y), src.row(0, y), 45 * bpp)) << "row " << y;
            // Copying whole strides instead of pixel bytes would overwrite the fill value here.
            for (int32_t b = 45 * bpp; b < dst.img().stride[0]; ++b) {
                ASSERT_EQ(dst.row(0, y)[b], 0xEE);
            }
        }
    }
}

// Both planes truncate like grey: the sum is shifted without adding 2 first. Chroma is reduced as
// 32x16 pairs to 8x4 pairs, so neighbouring columns are two samples apart and the two channels
// never mix.
TEST(ResizeCases, Yuv420FourTimesReductionTakesCentreMeansOfBothPlanes) {
    TestImage src = TestImage::yuv420(kNV21, 64, 32, 1, 4);
    TestImage dst = TestImage::yuv420(kNV21, 16, 8, 1, 2);
    src.randomize(31);
    ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const int32_t sum = src.at<uint8_t>(0, 4 * y + 1, 4 * x + 1) + src.at<uint8_t>(0, 4 * y + 1, 4 * x + 2) +
                                src.at<uint8_t>(0, 4 * y + 2, 4 * x + 1) + src.at<uint8_t>(0, 4 * y + 2, 4 * x + 2);
            ASSERT_EQ(dst.at<uint8_t>(0, y, x), sum >> 2) << "luma " << x << "," << y;
        }
    }
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            for (int32_t c = 0; c < 2; ++c) {
                const int32_t sum = src.at<uint8_t>(1, 4 * y + 1, (4 * x + 1) * 2 + c) +
                                    src.at<uint8_t>(1, 4 * y + 1, (4 * x + 2) * 2 + c) +
                                    src.at<uint8_t>(1, 4 * y + 2, (4 * x + 1) * 2 + c) +
                                    src.at<uint8_t>(1, 4 * y + 2, (4 * x + 2) * 2 + c);
                ASSERT_EQ(dst.at<uint8_t>(1, y, 2 * x + c), sum >> 2) << "chroma " << x << "," << y;
            }
        }
    }
}

TEST(ResizeCases, Yuv420PlanesFollowTheGeneralRule) {
    struct Case {
        int32_t format;
        int32_t bytesPerSample;
        int32_t sw, sh, dw, dh;
    };
    // Sizes are chosen so that the halved chroma planes stay whole: 40x20 to 30x14 resizes chroma
    // from 20x10 to 15x7. The enlargement from 16x8 to 32x16 must match the general rule as well,
    // without the repeated rounding that plain grey uses.
    const Case cases[] = {{kNV21, 1, 40, 20, 30, 14}, {17, 1, 64, 32, 32, 16}, {17, 1, 16, 8, 32, 16},
                          {0x2001, 2, 40, 20, 30, 14}, {0x2002, 2, 64, 32, 32, 16}};
    forEachSimdTarget([&](const std::string& target) {
        for (const Case& c : cases) {
            TestImage src = TestImage::yuv420(c.format, c.sw, c.sh, c.bytesPerSample, 6);
            TestImage dst = TestImage::yuv420(c.format, c.dw, c.dh, c.bytesPerSample, 2);
            // Has the same padding as dst and also starts zeroed, so the buffer comparison below
            // covers the padding too.
            TestImage expected = TestImage::yuv420(c.format, c.dw, c.dh, c.bytesPerSample, 2);
            src.randomize(static_cast<uint32_t>(c.sw + c.dw));
            if (c.bytesPerSample == 1) {
                refResize(src, expected, 0, c.sw, c.sh, c.dw, c.dh, 1, ref8(), 0, c.dh);
                // Chroma is handled as a plane of half width and height with two channels per
                // pixel.
                refResize(src, expected, 1, c.sw / 2, c.sh / 2, c.dw / 2, c.dh / 2, 2, ref8(), 0, c.dh / 2);
            } else {
                refResize(src, expected, 0, c.sw, c.sh, c.dw, c.dh, 1, refU16(), 0, c.dh);
                refResize(src, expected, 1, c.sw / 2, c.sh / 2, c.dw / 2, c.dh / 2, 2, refU16(), 0, c.dh / 2);
            }
            ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
            EXPECT_EQ(dst.bytes(), expected.bytes()) << target << " format " << c.format << " " << c.sw << "->" << c.dw;
        }
    });
}

TEST(ResizeCases, RefusalsReportTheFailedCheck) {
    struct Case {
        const char* what;
        int32_t srcWidth;
        int32_t dstWidth;
        bool srcData;
        int32_t format;
        int32_t status;
        const char* report;  // empty: no report
    };
    // Each case breaks one condition and keeps the others valid, so the status and report belong
    // to that condition. The unsupported format is the exception in kind: it returns 4 and leaves
    // the log empty.
    const Case cases[] = {
        {"destination wider than 32760", 64, 32761, true, kGray, 3, "pxk_resize 3514 ret=3"},
        {"source without data", 64, 32, false, kGray, 3, "pxk_resize 3513 ret=3"},
        {"odd 4:2:0 size", 63, 32, true, kNV21, 3, "pxk_resize 3513 ret=3"},
        {"format without a member", 64, 32, true, 25, 4, ""},
    };
    for (const Case& c : cases) {
        const int32_t bpp = c.format == 25 ? 4 : 1;
        // The third plane argument follows the format: 4:2:0 images get half as many chroma rows
        // as luma rows, 8 for the source and 4 for the destination.
        TestImage src = TestImage(c.format, c.srcWidth, 16, c.srcWidth * bpp, 0, c.format == kNV21 ? 8 : 0);
        TestImage dst = TestImage(c.format, c.dstWidth, 8, c.dstWidth * bpp, 0, c.format == kNV21 ? 4 : 0);
        if (!c.srcData) {
            src.get()->data[0] = nullptr;
        }
        dst.fillBytes(0x33);
        LogCapture log;
        // The report is expected in the log and on standard output, so both are captured around
        // the call.
        testing::internal::CaptureStdout();
        EXPECT_EQ(pxk_resize(src.get(), dst.get(), nullptr), c.status) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.report[0] != '\0') {
            EXPECT_TRUE(log.contains(c.report)) << c.what << ": " << log.text();
            EXPECT_NE(out.find(c.report), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(log.text(), "") << c.what;
        }
        // Compares the whole buffer, since a refused call must not have written even part of a
        // row.
        for (uint8_t b : dst.bytes()) {
            ASSERT_EQ(b, 0x33) << c.what;
        }
    }
}

// The destination has 8 rows and the end of a range is exclusive, so 0 to 9 runs past the image
// and 4 to 4 is empty. Both are refused, as is a start of -1.
TEST(ResizeCases, RowRangesAndModesAreChecked) {
    TestImage src = TestImage::packed(kGray, 64, 16, 1);
    TestImage dst = TestImage::packed(kGray, 32, 8, 1);
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(resizeRows(src.get(), dst.get(), 0, 9, nullptr), 3);
    EXPECT_EQ(resizeRows(src.get(), dst.get(), 4, 4, nullptr), 3);
    EXPECT_EQ(resizeMode(src.get(), dst.get(), 2, -1, 8, nullptr), 3);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.contains("pxk_resize 3423 ret=3"));
    EXPECT_TRUE(log.contains("pxk_resize 3387 ret=3"));
    // The full row range is valid here, so status 4 comes from the mode alone.
    EXPECT_EQ(resizeMode(src.get(), dst.get(), 3, 0, 8, nullptr), 4);
    // Size, mode and row range fit; only the format differs from the grey source, and that
    // mismatch gives 3, not the 4 of an unsupported mode.
    TestImage other = TestImage::packed(24, 32, 8, 2);
    EXPECT_EQ(resizeMode(src.get(), other.get(), 2, 0, 8, nullptr), 3);
}

}  // namespace
