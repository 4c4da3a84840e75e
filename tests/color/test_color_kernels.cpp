// Colour kernels: fixed-point values, refusals and their reports, row ranges,
// and the vector rows against the scalar rule on every compiled target.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "imgproc/pxk_color.h"
#include "log_capture.h"
#include "pxkBase/pxk_color_base.h"
#include "simd_targets.h"
#include "test_images.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// A 2 x 2 NV21 or NV12 image of one Y and one chroma pair.
void fillUniformYuv(TestImage& yuv, uint8_t y, uint8_t u, uint8_t v) {
    // NV21 stores V before U in a chroma pair and NV12 stores U before V, so the format alone
    // decides which byte goes first.
    const bool vu = yuv.img().format == YENO_FMT_NV21;
    for (int32_t row = 0; row < yuv.img().height; ++row) {
        // Writes the image width only, so padding at the end of a row would keep its old content.
        std::memset(yuv.row(0, row), y, static_cast<size_t>(yuv.img().width));
    }
    for (int32_t row = 0; row < yuv.rows(1); ++row) {
        // The test on x + 1 keeps the second byte of a pair inside the row even if the width is
        // odd.
        for (int32_t x = 0; x + 1 < yuv.img().width; x += 2) {
            yuv.row(1, row)[x] = vu ? v : u;
            yuv.row(1, row)[x + 1] = vu ? u : v;
        }
    }
}

// Returns the three bytes in memory order. For a B8G8R8 image the first element is therefore blue,
// which is why callers compare such pixels with a swapped expectation.
Rgb pixelAt(TestImage& img, int32_t x, int32_t y) {
    const uint8_t* p = img.row(0, y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Each case fills a 2 x 2 image, the smallest with a whole chroma pair, so all four pixels share
// one Y, U and V and must come out equal. The same colour goes through NV21 and NV12, which shows
// a swap of the chroma bytes in either.
TEST(ColourKernels, YuvToColourValues) {
    struct Case {
        uint8_t y, u, v;
        Rgb rgb;
    };
    // The values follow the full-range BT.601 rule. For Y 76, U 85, V 255, red is 76 + 1.402 × 127
    // = 254.05, giving 254, while green is about 0.1 and blue about -0.2, both giving 0. In the
    // last two cases red and blue leave the byte range and must be clamped: with all inputs 0, red
    // would be about -179, and green is 135.46, giving 135.
    const Case cases[] = {
        {128, 128, 128, {128, 128, 128}}, {255, 128, 128, {255, 255, 255}}, {0, 128, 128, {0, 0, 0}},
        {76, 85, 255, {254, 0, 0}},       {0, 0, 0, {0, 135, 0}},           {255, 255, 255, {255, 121, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v));
        // The expectation for B8G8R8 output is the same colour with its outer bytes exchanged,
        // since pixelAt does not reorder them.
        const Rgb bgr = {c.rgb[2], c.rgb[1], c.rgb[0]};
        TestImage nv21(YENO_FMT_NV21, 2, 2);
        TestImage nv12(YENO_FMT_NV12, 2, 2);
        fillUniformYuv(nv21, c.y, c.u, c.v);
        fillUniformYuv(nv12, c.y, c.u, c.v);
        TestImage rgbFrom21(YENO_FMT_R8G8B8, 2, 2);
        TestImage bgrFrom21(YENO_FMT_B8G8R8, 2, 2);
        TestImage rgbFrom12(YENO_FMT_R8G8B8, 2, 2);
        ASSERT_EQ(yenoNV21ToR8G8B8(nv21.get(), rgbFrom21.get()), 0);
        ASSERT_EQ(yenoNV21ToB8G8R8(nv21.get(), bgrFrom21.get()), 0);
        ASSERT_EQ(yenoNV12ToR8G8B8(nv12.get(), rgbFrom12.get()), 0);
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 2; ++x) {
                EXPECT_EQ(pixelAt(rgbFrom21, x, y), c.rgb);
                EXPECT_EQ(pixelAt(bgrFrom21, x, y), bgr);
                EXPECT_EQ(pixelAt(rgbFrom12, x, y), c.rgb);
            }
        }
    }
}

TEST(ColourKernels, ColourToYuvValues) {
    struct Case {
        Rgb rgb;
        // V stands before U here, in the byte order of NV21, so the initialisers below read Y, V,
        // U.
        uint8_t y, v, u;
    };
    // Pure red gives V = 128 + 0.5 × 255 = 255.5, which must stay at 255, and U = 128 - 0.1687 ×
    // 255, about 85. Grey colours have no chroma, so both bytes are 128.
    const Case cases[] = {
        {{255, 255, 255}, 255, 128, 128}, {{0, 0, 0}, 0, 128, 128},   {{255, 0, 0}, 76, 255, 85},
        {{0, 255, 0}, 150, 21, 44},       {{0, 0, 255}, 29, 107, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "RGB " << int(c.rgb[0]) << " " << int(c.rgb[1]) << " " << int(c.rgb[2]));
        for (const bool bgr : {false, true}) {
            TestImage colour(bgr ? YENO_FMT_B8G8R8 : YENO_FMT_R8G8B8, 2, 2);
            for (int32_t y = 0; y < 2; ++y) {
                for (int32_t x = 0; x < 2; ++x) {
                    uint8_t* p = colour.row(0, y) + 3 * x;
                    // Red is stored in byte 0 for RGB and in byte 2 for BGR; green stays in the
                    // middle. Both layouts describe the same colour and must therefore give the
                    // same YUV bytes.
                    p[0] = c.rgb[bgr ? 2 : 0];
                    p[1] = c.rgb[1];
                    p[2] = c.rgb[bgr ? 0 : 2];
                }
            }
            TestImage nv21(YENO_FMT_NV21, 2, 2);
            ASSERT_EQ(bgr ? yenoB8G8R8ToNV21(colour.get(), nv21.get()) : yenoR8G8B8ToNV21(colour.get(), nv21.get()), 0);
            // Compares the plane as a whole with four bytes, so this holds only while a 2 x 2 test
            // image has no row padding.
            EXPECT_EQ(nv21.plane(0), std::vector<uint8_t>(4, c.y));
            EXPECT_EQ(nv21.row(1, 0)[0], c.v);
            EXPECT_EQ(nv21.row(1, 0)[1], c.u);
        }
    }
}

// The chroma of a block is the rounded mean of its four pixels' values. The
// colours are picked by their own V (that of a uniform block) so that the four
// values are 10, 11, 12 and 14: (47 + 2) / 4 gives 12 where a plain mean or a
// mean of the first pixels would not.
TEST(ColourKernels, BlockChromaIsRoundedMeanOfItsPixels) {
    // Uniform blocks of (0, 255, b): V falls from about 21 to 0 as b rises.
    TestImage sweep(YENO_FMT_R8G8B8, 512, 2);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 512; ++x) {
            uint8_t* p = sweep.row(0, y) + 3 * x;
            p[0] = 0;
            p[1] = 255;
            // Blue b fills columns 2b and 2b + 1 in both rows, which is exactly one chroma block.
            // The 512 columns thus hold all 256 blue values, each in a block of its own.
            p[2] = static_cast<uint8_t>(x / 2);
        }
    }
    TestImage sweepYuv(YENO_FMT_NV21, 512, 2);
    ASSERT_EQ(yenoR8G8B8ToNV21(sweep.get(), sweepYuv.get()), 0);
    std::array<int, 256> blueForV;
    // -1 marks a V that no blue value produced, so that it can be told from blue 0.
    blueForV.fill(-1);
    for (int b = 0; b < 256; ++b) {
        // Block b has its V at byte 2b of the chroma row and its U right after it. Several blues
        // share a V, as 256 of them fall on about 22 values; the last one written, the largest b,
        // is kept, and any of them would do.
        blueForV[sweepYuv.row(1, 0)[2 * b]] = b;
    }
    // The sum is 47, so a truncating mean gives 11, and the mean of the first two values lies
    // below 11 as well. Only rounding over all four pixels reaches 12.
    const int wanted[4] = {10, 11, 12, 14};
    TestImage block(YENO_FMT_R8G8B8, 2, 2);
    for (int i = 0; i < 4; ++i) {
        // Stops before a blue of -1 is cast to a byte, which would silently turn it into 255.
        ASSERT_GE(blueForV[wanted[i]], 0) << "no colour of V " << wanted[i];
        // Places the four colours in reading order: i / 2 is the row and i % 2 the column.
        uint8_t* p = block.row(0, i / 2) + 3 * (i % 2);
        p[0] = 0;
        p[1] = 255;
        p[2] = static_cast<uint8_t>(blueForV[wanted[i]]);
    }
    TestImage blockYuv(YENO_FMT_NV21, 2, 2);
    ASSERT_EQ(yenoR8G8B8ToNV21(block.get(), blockYuv.get()), 0);
    EXPECT_EQ(blockYuv.row(1, 0)[0], 12);
}

// "<module> <line> ret=<status>" lines of the captured log.
std::vector<std::pair<std::string, int>> checkReports(const LogCapture& log) {
    // Collects module and line of each report in the order logged. The status is checked here and
    // not returned, so callers compare only where a report came from.
    std::vector<std::pair<std::string, int>> reports;
    const std::string text = log.text();
    size_t pos = 0;
    while ((pos = text.find("ZEL_LOG_DBG: ", pos)) != std::string::npos) {
        // 13 is the length of the searched prefix. Stepping over it puts the scan on the module
        // name and also keeps the next search from finding the same place again.
        pos += 13;
        char module[64] = {};
        int line = 0;
        int status = 0;
        // The width 63 leaves room for the terminating zero in the 64-byte buffer. Log lines with
        // the prefix but another shape yield fewer than three fields and are skipped.
        if (std::sscanf(text.c_str() + pos, "%63s %d ret=%d", module, &line, &status) == 3) {
            EXPECT_EQ(status, 3);
            reports.emplace_back(module, line);
        }
    }
    return reports;
}

using RowWorker = int32_t (*)(const yenoImage*, const yenoImage*, int32_t, int32_t);
using Kernel = int32_t (*)(const yenoImage*, yenoImage*);

// One row per conversion, read by the parameterised tests and by the loop over the validity
// checks. The two flags at the end record differences between the kernels that callers can observe
// through the log.
struct KernelInfo {
    const char* name;
    Kernel kernel;
    // The same conversion over rows [rowStart, rowEnd). It takes both images by const pointer, yet
    // the pixels that the destination's data pointers lead to are written.
    RowWorker rows;
    int32_t srcFormat, dstFormat;
    const char* module;  // null: reports nothing
    // Decides which image is named in the log when both are invalid, as only the first failed
    // check reports.
    bool dstCheckedFirst;
    // True if the row range is held against the destination's height, false if against the
    // source's. It matters only when the heights differ.
    bool rowsAgainstDst;
};

// The names become test name suffixes, so they must be unique and made of letters, digits and
// underscores. NV12ToR8G8B8 has no module, and the test that reads the two flags skips such
// entries, so its flags carry no meaning.
const KernelInfo kKernels[] = {
    {"NV21ToR8G8B8", yenoNV21ToR8G8B8, pxkNV21ToR8G8B8Rows, YENO_FMT_NV21, YENO_FMT_R8G8B8, "pxk_color_base.cpp", true,
     false},
    {"NV21ToB8G8R8", yenoNV21ToB8G8R8, pxkNV21ToB8G8R8Rows, YENO_FMT_NV21, YENO_FMT_B8G8R8, "pxk_color.cpp", true, true},
    {"NV12ToR8G8B8", yenoNV12ToR8G8B8, pxkNV12ToR8G8B8Rows, YENO_FMT_NV12, YENO_FMT_R8G8B8, nullptr, false, false},
    {"R8G8B8ToNV21", yenoR8G8B8ToNV21, pxkR8G8B8ToNV21Rows, YENO_FMT_R8G8B8, YENO_FMT_NV21, "pxk_color_base.cpp", false,
     true},
    {"B8G8R8ToNV21", yenoB8G8R8ToNV21, pxkB8G8R8ToNV21Rows, YENO_FMT_B8G8R8, YENO_FMT_NV21, "pxk_color_base.cpp", false,
     false},
};

// GoogleTest finds this overload by argument type and prints the name for a parameter; without it,
// it would print the raw bytes of the struct.
void PrintTo(const KernelInfo& k, std::ostream* os) { *os << k.name; }

class KernelTest : public testing::TestWithParam<KernelInfo> {};

// Images a kernel refuses, with whether its validity checks report them.
TEST_P(KernelTest, RefusesImagesAndLeavesDestinationUntouched) {
    const KernelInfo& k = GetParam();
    // Tells which of the two images is the YUV one, and so which has a chroma plane to lose.
    const bool yuvSource = k.srcFormat == YENO_FMT_NV21 || k.srcFormat == YENO_FMT_NV12;
    struct Case {
        const char* what;
        int32_t srcW, srcH, dstW, dstH;
        int srcFormatOverride;  // 0: the kernel's format
        int dropPlane;          // plane 1 of the YUV image removed
        bool reported;          // by the validity checks (kernels with reports)
    };
    // Each case is built so that one rule refuses it. The odd sizes match on both sides, so only
    // oddness counts; 480 against 482 rows are both even, so only the comparison can refuse; 32762
    // is even but above 32760, the largest side pxkCheckImage accepts.
    const Case cases[] = {
        {"odd YUV width", 641, 480, 641, 480, 0, 0, true},
        {"odd YUV height", 640, 481, 640, 481, 0, 0, true},
        {"heights differ by one row", 640, 480, 640, 482, 0, 0, false},
        {"widths differ", 640, 480, 642, 480, 0, 0, false},
        {"too wide", 32762, 2, 32762, 2, 0, 0, true},
        {"missing chroma plane", 64, 4, 64, 4, 0, 1, true},
        {"wrong source format", 64, 4, 64, 4, YENO_FMT_GRAY, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage src(c.srcFormatOverride != 0 ? c.srcFormatOverride : k.srcFormat, c.srcW, c.srcH);
        TestImage dst(k.dstFormat, c.dstW, c.dstH);
        std::mt19937 rng(7);
        src.randomise(rng);
        // A known byte everywhere in the destination lets the check after the call show that a
        // refused conversion wrote nothing.
        dst.fill(0xA5);
        if (c.dropPlane != 0) {
            (yuvSource ? src : dst).get()->data[1] = nullptr;
        }
        // A fresh capture for each case keeps the reports of one case from being counted for the
        // next.
        LogCapture log;
        EXPECT_EQ(k.kernel(src.get(), dst.get()), 3);
        const bool expectReport = k.module != nullptr && c.reported;
        // Fails both for a missing report and for an unexpected one. Silent refusals matter too: a
        // size mismatch or a wrong source format returns 3 without a log line.
        EXPECT_EQ(!checkReports(log).empty(), expectReport) << log.text();
        EXPECT_TRUE(dst.filledWith(0xA5));
    }
    TestImage img(k.dstFormat, 4, 4);
    EXPECT_EQ(k.kernel(nullptr, img.get()), 3);
    EXPECT_EQ(k.kernel(img.get(), nullptr), 3);
}

// Each of the three checks reports its own line; the first image checked is
// the destination for the YUV-to-colour kernels and the source otherwise, and
// the row range is checked against the height the member table names.
TEST(ColourKernels, ValidityChecksRunInOrder) {
    for (const KernelInfo& k : kKernels) {
        if (k.module == nullptr) {
            continue;
        }
        SCOPED_TRACE(k.name);
        // Runs the row worker on 8 x 4 images with the chosen defects and returns the one report
        // it makes. Demanding exactly one shows that the worker stops at its first failed check.
        const auto reportOf = [&](bool badSrc, bool badDst, int32_t rowEnd) {
            TestImage src(k.srcFormat, 8, 4);
            TestImage dst(k.dstFormat, 8, 4);
            if (badSrc) {
                src.get()->data[0] = nullptr;
            }
            if (badDst) {
                dst.get()->data[0] = nullptr;
            }
            LogCapture log;
            EXPECT_EQ(k.rows(src.get(), dst.get(), 0, rowEnd), 3);
            const auto reports = checkReports(log);
            EXPECT_EQ(reports.size(), 1u) << log.text();
            // Without a report the placeholder pair is returned, so that the test fails on the
            // comparisons rather than by reading an empty vector.
            return reports.empty() ? std::make_pair(std::string(), -1) : reports[0];
        };
        const auto srcReport = reportOf(true, false, 4);
        const auto dstReport = reportOf(false, true, 4);
        // The images have 4 rows, so an end of 5 is one too many and only the range check can
        // fail.
        const auto rowsReport = reportOf(false, false, 5);
        const auto bothReport = reportOf(true, true, 4);
        EXPECT_EQ(srcReport.first, k.module);
        // The three checks must report from different lines; otherwise the comparison for two bad
        // images below could not tell which check ran first.
        EXPECT_NE(srcReport.second, dstReport.second);
        EXPECT_NE(rowsReport.second, srcReport.second);
        EXPECT_NE(rowsReport.second, dstReport.second);
        // With both images bad, the report must equal the one seen when only the image checked
        // first was bad.
        EXPECT_EQ(bothReport, k.dstCheckedFirst ? dstReport : srcReport);

        // Heights 4 and 6: rows up to 6 pass the range check only against the
        // taller image; the sizes then differ and the kernel refuses silently.
        for (const bool tallDst : {false, true}) {
            TestImage src(k.srcFormat, 8, tallDst ? 4 : 6);
            TestImage dst(k.dstFormat, 8, tallDst ? 6 : 4);
            LogCapture log;
            EXPECT_EQ(k.rows(src.get(), dst.get(), 0, 6), 3);
            // Take a kernel that checks against the destination. With 6 destination rows the end 6
            // passes and the log stays empty; with 4 the range is refused and reported. For a
            // kernel that checks against the source the two outcomes change places, hence the
            // comparison with the flag.
            EXPECT_EQ(checkReports(log).empty(), tallDst == k.rowsAgainstDst) << "tall dst " << tallDst;
        }
    }
}

// Expected result of a row worker over [rowStart, rowEnd): dst as it was, with
// the whole row pairs converted by the scalar rule.
void referenceRows(const KernelInfo& k, TestImage& src, TestImage& expected, int32_t rowStart, int32_t rowEnd) {
    const bool toColour = k.dstFormat == YENO_FMT_R8G8B8 || k.dstFormat == YENO_FMT_B8G8R8;
    // The colour order comes from whichever image is the colour one: the destination when
    // converting to colour, the source otherwise.
    const PxkColourOrder colourOrder =
        (toColour ? k.dstFormat : k.srcFormat) == YENO_FMT_B8G8R8 ? PxkColourOrder::kBGR : PxkColourOrder::kRGB;
    const int32_t width = src.img().width;
    // Clearing the lowest bit rounds both bounds down to even rows. For rows 1 to 6 the loop
    // visits the pairs starting at 0, 2 and 4; for rows 2 to 3 both bounds become 2 and nothing is
    // converted.
    for (int32_t y = rowStart & ~1; y < (rowEnd & ~1); y += 2) {
        if (toColour) {
            // Two luma rows share one chroma row, so the pair starting at y uses chroma row y / 2.
            pxkYuvToColourRowPairC(src.row(0, y), src.row(0, y + 1), src.row(1, y / 2), expected.row(0, y),
                                   expected.row(0, y + 1), width,
                                   k.srcFormat == YENO_FMT_NV21 ? PxkChromaOrder::kVU : PxkChromaOrder::kUV,
                                   colourOrder);
        } else {
            pxkColourToNv21RowPairC(src.row(0, y), src.row(0, y + 1), expected.row(0, y), expected.row(0, y + 1),
                                    expected.row(1, y / 2), width, colourOrder);
        }
    }
}

// Every row range of a padded image, on every vector target: whole row pairs
// from the ranges' even bounds are converted exactly as the scalar rule does,
// and nothing else is written.
TEST_P(KernelTest, RowRangesMatchScalarRuleOnEveryTarget) {
    const KernelInfo& k = GetParam();
    const bool fromColour = k.dstFormat == YENO_FMT_NV21;
    constexpr int32_t kHeight = 8;
    forEachSimdTarget([&](const std::string& target) {
        SCOPED_TRACE(target);
        // Seeding inside the callback gives every target the same images, so a failure on one
        // target can be compared with the others.
        std::mt19937 rng(11);
        for (const int32_t width : {2, 38, 70}) {
            TestImage src(k.srcFormat, width, kHeight, 5);
            src.randomise(rng);
            // The two loops cover all 36 non-empty ranges within 8 rows, with odd and even bounds
            // on both ends.
            for (int32_t rowStart = 0; rowStart < kHeight; ++rowStart) {
                for (int32_t rowEnd = rowStart + 1; rowEnd <= kHeight; ++rowEnd) {
                    SCOPED_TRACE(testing::Message() << "width " << width << " rows " << rowStart << ".." << rowEnd);
                    TestImage dst(k.dstFormat, width, kHeight, 3);
                    TestImage expected(k.dstFormat, width, kHeight, 3);
                    // Random old content, copied to the expected image before the call, makes a
                    // stray write show up wherever it lands, as it is unlikely to match a uniform
                    // or predictable background.
                    dst.randomise(rng);
                    for (int p = 0; p < dst.planeCount(); ++p) {
                        expected.plane(p) = dst.plane(p);
                    }
                    // True for a range such as 2 to 3 or 4 to 5, which holds no whole pair once
                    // both bounds are rounded down.
                    const bool emptyPairs = (rowStart & ~1) == (rowEnd & ~1);
                    const int32_t ret = k.rows(src.get(), dst.get(), rowStart, rowEnd);
                    // The kernels differ on such a range: those to NV21 and the one from NV12
                    // refuse it with 3, while those from NV21 return 0. In that last case
                    // referenceRows converts nothing either.
                    if (emptyPairs && (fromColour || k.srcFormat == YENO_FMT_NV12)) {
                        EXPECT_EQ(ret, 3);
                    } else {
                        EXPECT_EQ(ret, 0);
                        referenceRows(k, src, expected, rowStart, rowEnd);
                    }
                    // Runs after refusals as well, where the expected image is still the old
                    // destination, so a refused range must leave it untouched.
                    ASSERT_TRUE(samePlanes(dst, expected));
                }
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(AllKernels, KernelTest, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<KernelInfo>& param) { return std::string(param.param.name); });

// Rows 1 to 5 of a 6-row frame are converted as rows 0 to 3; a range inside
// one row pair converts nothing (YUV to colour) or is refused (colour to YUV).
TEST(ColourKernels, RowRangeBoundsLoseTheirLowestBit) {
    std::mt19937 rng(3);
    TestImage nv21(YENO_FMT_NV21, 6, 6);
    nv21.randomise(rng);
    TestImage rgb(YENO_FMT_R8G8B8, 6, 6);
    rgb.fill(0x5A);
    // The bounds 1 and 5 become 0 and 4, so rows 4 and 5 must keep their fill although row 4 was
    // asked for and row 0 was not.
    ASSERT_EQ(pxkNV21ToR8G8B8Rows(nv21.get(), rgb.get(), 1, 5), 0);
    TestImage whole(YENO_FMT_R8G8B8, 6, 6);
    ASSERT_EQ(yenoNV21ToR8G8B8(nv21.get(), whole.get()), 0);
    for (int32_t y = 0; y < 6; ++y) {
        // 18 bytes are the six pixels of a row at three bytes each; anything after them in the row
        // is not compared.
        const std::vector<uint8_t> got(rgb.row(0, y), rgb.row(0, y) + 18);
        const std::vector<uint8_t> full(whole.row(0, y), whole.row(0, y) + 18);
        EXPECT_EQ(got, y < 4 ? full : std::vector<uint8_t>(18, 0x5A)) << "row " << y;
    }

    TestImage untouched(YENO_FMT_R8G8B8, 6, 6);
    untouched.fill(0x5A);
    rgb.fill(0x5A);
    // Both bounds become 2, leaving an empty range that this kernel accepts.
    EXPECT_EQ(pxkNV21ToR8G8B8Rows(nv21.get(), rgb.get(), 2, 3), 0);
    EXPECT_TRUE(samePlanes(rgb, untouched));
    TestImage yuvOut(YENO_FMT_NV21, 6, 6);
    EXPECT_EQ(pxkR8G8B8ToNV21Rows(whole.get(), yuvOut.get(), 2, 3), 3);
}

TEST(ColourChecks, CheckImage) {
    // All planes point to these 16 bytes, although the images claim far more. That works only as
    // long as pxkCheckImage looks at the fields and pointers and does not read pixels.
    uint8_t pixels[16] = {};
    // The last argument is the number of leading planes that get a pixel pointer; the rest are
    // null. Strides are passed as given, so a case can set them one byte short.
    const auto image = [&](int32_t format, int32_t w, int32_t h, std::array<int32_t, 3> strides, int planes) {
        yenoImage img{};
        img.format = format;
        img.width = w;
        img.height = h;
        for (int p = 0; p < 3; ++p) {
            img.stride[p] = strides[p];
            img.data[p] = p < planes ? pixels : nullptr;
        }
        return img;
    };
    struct Case {
        const char* what;
        yenoImage img;
        int32_t expected;
    };
    // A stride must hold a row's bytes: 30 for ten RGB pixels, 20 for ten 16-bit samples, 10 for
    // the interleaved chroma of NV21 and 5 for each half-width I420 plane. The odd height 3 is
    // refused for NV21 but accepted for three full planes, whose chroma is not halved.
    const Case cases[] = {
        {"largest side", image(YENO_FMT_GRAY, 32760, 1, {32760, 0, 0}, 1), 0},
        {"too wide", image(YENO_FMT_GRAY, 32761, 1, {32761, 0, 0}, 1), 3},
        {"too high", image(YENO_FMT_GRAY, 1, 32761, {8, 0, 0}, 1), 3},
        {"no width", image(YENO_FMT_GRAY, 0, 4, {8, 0, 0}, 1), 3},
        {"gray stride short", image(YENO_FMT_GRAY, 10, 2, {9, 0, 0}, 1), 3},
        {"gray without pixels", image(YENO_FMT_GRAY, 10, 2, {10, 0, 0}, 0), 3},
        {"rgb stride of three bytes a pixel", image(YENO_FMT_R8G8B8, 10, 2, {30, 0, 0}, 1), 0},
        {"rgb stride short", image(YENO_FMT_R8G8B8, 10, 2, {29, 0, 0}, 1), 3},
        {"u16 stride of two bytes a sample", image(YENO_FMT_GRAY_U16, 10, 2, {19, 0, 0}, 1), 3},
        {"nv21", image(YENO_FMT_NV21, 10, 2, {10, 10, 0}, 2), 0},
        {"nv21 odd height", image(YENO_FMT_NV21, 10, 3, {10, 10, 0}, 2), 3},
        {"nv21 chroma stride short", image(YENO_FMT_NV21, 10, 2, {10, 9, 0}, 2), 3},
        {"nv21 without chroma", image(YENO_FMT_NV21, 10, 2, {10, 10, 0}, 1), 3},
        {"i420 half-width chroma", image(YENO_FMT_I420, 10, 2, {10, 5, 5}, 3), 0},
        {"i420 chroma stride short", image(YENO_FMT_I420, 10, 2, {10, 5, 4}, 3), 3},
        {"i420 without third plane", image(YENO_FMT_I420, 10, 2, {10, 5, 5}, 2), 3},
        {"three full planes", image(YENO_FMT_YUV, 10, 3, {10, 10, 10}, 3), 0},
        {"three planes, one short", image(YENO_FMT_YUV, 10, 3, {10, 9, 10}, 3), 3},
        {"format without checks", image(3, 10, 2, {0, 0, 0}, 0), 0},
        {"code 0x4003 needs pixels", image(0x4003, 10, 2, {10, 0, 0}, 0), 3},
        {"code beyond the table", image(YENO_FMT_S16C3, 10, 2, {0, 0, 0}, 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pxkCheckImage(&c.img), c.expected) << c.what;
    }
    EXPECT_EQ(pxkCheckImage(nullptr), 3);
}

TEST(ColourChecks, CheckRowRange) {
    // Each entry is height, first row, end row and expected status. Odd bounds are accepted, empty
    // and reversed ranges are not. The end row is limited to 32760 on its own: with height 40000
    // an end of 32761 is refused although it lies inside the image.
    const std::tuple<int32_t, int32_t, int32_t, int32_t> cases[] = {
        {6, 0, 6, 0},         {6, 5, 6, 0},         {6, 0, 7, 3}, {6, -1, 2, 3},
        {6, 3, 3, 3},         {6, 4, 2, 3},         {40000, 0, 32760, 0},
        {40000, 0, 32761, 3},
    };
    for (const auto& [height, rowStart, rowEnd, expected] : cases) {
        EXPECT_EQ(pxkCheckRowRange(height, rowStart, rowEnd), expected) << height << " " << rowStart << " " << rowEnd;
    }
}

// Row functions alone, every even width up to several vector steps, each row
// in its own exactly sized buffer so that any overrun is caught.
TEST(ColourRows, VectorRowsMatchScalarRuleOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        SCOPED_TRACE(target);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> byte(0, 255);
        const auto randomRow = [&](int32_t n) {
            std::vector<uint8_t> row(static_cast<size_t>(n));
            for (uint8_t& b : row) {
                b = static_cast<uint8_t>(byte(rng));
            }
            return row;
        };
        // Widths go up in steps of two because a chroma pair covers two columns. Covering each
        // even width up to 140 exercises the leftover columns after whole vector steps.
        for (int32_t width = 2; width <= 140; width += 2) {
            SCOPED_TRACE(testing::Message() << "width " << width);
            const auto luma0 = randomRow(width);
            const auto luma1 = randomRow(width);
            // One chroma row serves both luma rows and has as many bytes as a luma row: width / 2
            // pairs of two bytes.
            const auto chroma = randomRow(width);
            for (const PxkChromaOrder chromaOrder : {PxkChromaOrder::kVU, PxkChromaOrder::kUV}) {
                for (const PxkColourOrder colourOrder : {PxkColourOrder::kRGB, PxkColourOrder::kBGR}) {
                    std::vector<uint8_t> got0(3 * width), got1(3 * width), want0(3 * width), want1(3 * width);
                    pxkYuvToColourRowPair(luma0.data(), luma1.data(), chroma.data(), got0.data(), got1.data(), width,
                                          chromaOrder, colourOrder);
                    pxkYuvToColourRowPairC(luma0.data(), luma1.data(), chroma.data(), want0.data(), want1.data(),
                                           width, chromaOrder, colourOrder);
                    ASSERT_EQ(got0, want0);
                    ASSERT_EQ(got1, want1);
                }
            }
            const auto colour0 = randomRow(3 * width);
            const auto colour1 = randomRow(3 * width);
            for (const PxkColourOrder colourOrder : {PxkColourOrder::kRGB, PxkColourOrder::kBGR}) {
                // The results are two luma rows but a single chroma row, since each V and U pair
                // is made from a 2 x 2 block.
                std::vector<uint8_t> gotY0(width), gotY1(width), gotC(width), wantY0(width), wantY1(width),
                    wantC(width);
                pxkColourToNv21RowPair(colour0.data(), colour1.data(), gotY0.data(), gotY1.data(), gotC.data(), width,
                                       colourOrder);
                pxkColourToNv21RowPairC(colour0.data(), colour1.data(), wantY0.data(), wantY1.data(), wantC.data(),
                                        width, colourOrder);
                ASSERT_EQ(gotY0, wantY0);
                ASSERT_EQ(gotY1, wantY1);
                ASSERT_EQ(gotC, wantC);
            }
        }
    });
}

// A row pair into one or two destinations per row, stored plainly or
// streamed, with the destinations at every offset from a 64-byte boundary and
// at offsets to each other that allow streaming on some targets only or on
// none, with and without kept rows at other offsets: each destination holds
// the scalar rule's bytes, nothing around it is written.
TEST(ColourRows, RowsIntoEveryDestinationMatchScalarRuleOnEveryTarget) {
    constexpr int32_t kGuard = 64;
    constexpr uint8_t kMarker = 0xA5;
    // Negative, so it cannot be mistaken for an offset; the offsets in the layouts are all 0 or
    // more.
    constexpr int32_t kNone = -1;
    // Offsets of {row 0, its copy, row 1, its copy, row 0 kept, row 1 kept}
    // from the first; kNone: none.
    const std::array<int32_t, 6> layouts[] = {
        {0, kNone, 0, kNone, kNone, kNone}, {0, 0, 0, 0, kNone, kNone},  {0, 32, 64, 96, kNone, kNone},
        {0, 16, 0, 48, kNone, kNone},       {0, 8, 0, 8, kNone, kNone},  {0, kNone, 1, kNone, kNone, kNone},
        {0, 24, 40, kNone, kNone, kNone},   {0, 0, 0, 0, 5, 3},          {0, kNone, 0, kNone, 1, 0},
        {0, 16, 0, 48, 0, kNone},           {0, 24, 40, kNone, kNone, 7}};
    // Even widths at and around multiples of 16, 32 and 64, so that rows end exactly on a vector
    // step, just before it and just after it.
    const int32_t widths[] = {2, 4, 10, 16, 30, 32, 34, 62, 64, 66, 96, 98, 130, 192, 202};
    forEachSimdTarget([&](const std::string& target) {
        SCOPED_TRACE(target);
        std::mt19937 rng(6);
        std::uniform_int_distribution<int> byte(0, 255);
        for (const int32_t width : widths) {
            std::vector<uint8_t> luma0(width), luma1(width), chroma(width);
            for (auto* row : {&luma0, &luma1, &chroma}) {
                for (uint8_t& b : *row) {
                    b = static_cast<uint8_t>(byte(rng));
                }
            }
            const size_t rowBytes = 3 * static_cast<size_t>(width);
            for (const PxkChromaOrder chromaOrder : {PxkChromaOrder::kVU, PxkChromaOrder::kUV}) {
                for (const PxkColourOrder colourOrder : {PxkColourOrder::kRGB, PxkColourOrder::kBGR}) {
                    std::vector<uint8_t> want0(rowBytes), want1(rowBytes);
                    // Computed once for each pair of orders, because neither the placement of the
                    // destinations nor streaming may change a byte.
                    pxkYuvToColourRowPairC(luma0.data(), luma1.data(), chroma.data(), want0.data(), want1.data(),
                                           width, chromaOrder, colourOrder);
                    // Streaming stores need aligned addresses, and the offsets decide which
                    // alignments two destinations can share. Rows 32 bytes apart can both lie on
                    // 32-byte boundaries but not both on 64-byte ones; rows 16 apart share only
                    // 16-byte boundaries, and rows 1 apart share none.
                    for (const auto& layout : layouts) {
                        for (int32_t first = 0; first < 64; ++first) {
                            for (const bool stream : {false, true}) {
                                SCOPED_TRACE(testing::Message() << "width " << width << " first " << first << " layout "
                                                                << layout[1] << "," << layout[2] << "," << layout[3]
                                                                << "," << layout[4] << "," << layout[5]
                                                                << (stream ? " streamed" : " plain"));
                                // One buffer per destination, its row at the offset from a
                                // 64-byte boundary, guards of marker bytes around it.
                                std::vector<uint8_t> buffers[6];
                                PxkColourRows out{{{nullptr, nullptr}, {nullptr, nullptr}}, stream};
                                // Same order as the entries of a layout, so index k addresses both
                                // the offset and the pointer to set. Pointers whose entry is kNone
                                // are left as they were initialised.
                                uint8_t** const slots[6] = {&out.rows[0][0], &out.rows[0][1], &out.rows[1][0],
                                                            &out.rows[1][1], &out.kept[0],    &out.kept[1]};
                                for (int k = 0; k < 6; ++k) {
                                    if (layout[k] == kNone) {
                                        continue;
                                    }
                                    // The extra 384 bytes cover the worst placement: 64 of guard,
                                    // up to 63 to reach the boundary, up to 63 from first and up
                                    // to 96 from the layout make 286, so at least 98 marker bytes
                                    // remain behind the row. A larger layout offset needs a larger
                                    // buffer.
                                    buffers[k].assign(rowBytes + 6 * kGuard, kMarker);
                                    uint8_t* base = buffers[k].data() + kGuard;
                                    // Moves up to the next 64-byte boundary: an address 16 past
                                    // one gets 48 added. The outer remainder turns 64 into 0 for
                                    // an address already on a boundary.
                                    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
                                    *slots[k] = base + first + layout[k];
                                }
                                pxkYuvToColourRowsTo(luma0.data(), luma1.data(), chroma.data(), out, width,
                                                     chromaOrder, colourOrder);
                                for (int k = 0; k < 6; ++k) {
                                    if (layout[k] == kNone) {
                                        continue;
                                    }
                                    std::vector<uint8_t> expected(buffers[k].size(), kMarker);
                                    // Position of the row within its buffer, which changes with
                                    // the alignment step and both offsets.
                                    const auto at = *slots[k] - buffers[k].data();
                                    // Slots 0, 1 and 4 receive row 0, its copy and its kept row;
                                    // slots 2, 3 and 5 are the same for row 1.
                                    const std::vector<uint8_t>& want = k < 2 || k == 4 ? want0 : want1;
                                    std::copy(want.begin(), want.end(), expected.begin() + at);
                                    // Comparing the whole buffer checks the row and the marker
                                    // bytes on both sides at once, so a write before or after the
                                    // row fails here too.
                                    ASSERT_EQ(buffers[k], expected) << "destination " << k;
                                }
                            }
                        }
                    }
                }
            }
        }
    });
}

}  // namespace
