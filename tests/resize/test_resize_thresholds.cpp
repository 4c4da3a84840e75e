// The source widths at which the Gray exact-ratio shortcuts start: just below
// the threshold the general bilinear rule gives every sample, at it the
// shortcut's own rule does. The data are random, checked to make the two rules
// differ, so that a shortcut taken too early or too late shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imgproc/pxk_resize.h"
#include "resize_reference.h"

namespace {

constexpr int32_t kGray = 9;

using Rule = std::function<void(const TestImage& src, TestImage& dst, int32_t sW, int32_t sH)>;

uint8_t sampleAt(const TestImage& img, int32_t x, int32_t y) { return img.at<uint8_t>(0, y, x); }

// Truncated mean of the centre 2 x 2 of each 4 x 4 block.
void fourTimesReduction(const TestImage& src, TestImage& dst, int32_t sW, int32_t sH) {
    for (int32_t y = 0; y < sH / 4; ++y) {
        for (int32_t x = 0; x < sW / 4; ++x) {
            // Destination column x reads source columns 4x + 1 and 4x + 2, and rows likewise, so x
            // = 1 reads columns 5 and 6. The outer ring of each block has no influence.
            const int32_t sum = sampleAt(src, 4 * x + 1, 4 * y + 1) + sampleAt(src, 4 * x + 2, 4 * y + 1) +
                                sampleAt(src, 4 * x + 1, 4 * y + 2) + sampleAt(src, 4 * x + 2, 4 * y + 2);
            // The shift drops the fraction: samples 10, 11, 11, 11 sum to 43 and give 10, where
            // rounding 10.75 would give 11.
            dst.set<uint8_t>(0, y, x, static_cast<uint8_t>(sum >> 2));
        }
    }
}

// Mean of two samples with halves rounded up: 10 and 13 give 12.
int32_t rh(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

// Cascaded rounded means; the edge columns are copied.
void twoTimesEnlargement(const TestImage& src, TestImage& dst, int32_t sW, int32_t sH) {
    const auto edgeRow = [&](int32_t from, int32_t to) {
        dst.set<uint8_t>(0, to, 0, sampleAt(src, 0, from));
        for (int32_t x = 0; x + 1 < sW; ++x) {
            const int32_t a = sampleAt(src, x, from), b = sampleAt(src, x + 1, from), m = rh(a, b);
            // Taking the mean of a sample and a mean approximates weights of 3/4 and 1/4, but
            // rounds up twice. For a = 0 and b = 1, m is 1 and this sample is 1, where a single
            // rounding of 0.25 would give 0. Folding the two steps into one changes results.
            dst.set<uint8_t>(0, to, 2 * x + 1, static_cast<uint8_t>(rh(a, m)));
            dst.set<uint8_t>(0, to, 2 * x + 2, static_cast<uint8_t>(rh(b, m)));
        }
        dst.set<uint8_t>(0, to, 2 * sW - 1, sampleAt(src, sW - 1, from));
    };
    edgeRow(0, 0);
    edgeRow(sH - 1, 2 * sH - 1);
    // Each pair of source rows r and r + 1 fills destination rows 2r + 1 and 2r + 2. For sH = 4
    // that is rows 1 to 6; rows 0 and 7 come from edgeRow.
    for (int32_t r = 0; r + 1 < sH; ++r) {
        // The edge columns are not blended vertically either: each takes the sample of the nearer
        // source row as it is.
        dst.set<uint8_t>(0, 2 * r + 1, 0, sampleAt(src, 0, r));
        dst.set<uint8_t>(0, 2 * r + 2, 0, sampleAt(src, 0, r + 1));
        dst.set<uint8_t>(0, 2 * r + 1, 2 * sW - 1, sampleAt(src, sW - 1, r));
        dst.set<uint8_t>(0, 2 * r + 2, 2 * sW - 1, sampleAt(src, sW - 1, r + 1));
        for (int32_t x = 0; x + 1 < sW; ++x) {
            const int32_t u0 = sampleAt(src, x, r), u1 = sampleAt(src, x + 1, r);
            const int32_t l0 = sampleAt(src, x, r + 1), l1 = sampleAt(src, x + 1, r + 1);
            const int32_t hu1 = rh(u0, rh(u0, u1)), hu2 = rh(u1, rh(u0, u1));
            const int32_t hl1 = rh(l0, rh(l0, l1)), hl2 = rh(l1, rh(l0, l1));
            // The horizontal means come first, then the same cascade runs down the columns,
            // leaning to the upper row here and to the lower one in row 2r + 2. With u0, u1 = 0, 4
            // and l0, l1 = 8, 12, hu1 is 1 and hl1 is 9, which gives 3 here and 7 below.
            dst.set<uint8_t>(0, 2 * r + 1, 2 * x + 1, static_cast<uint8_t>(rh(hu1, rh(hu1, hl1))));
            dst.set<uint8_t>(0, 2 * r + 1, 2 * x + 2, static_cast<uint8_t>(rh(hu2, rh(hu2, hl2))));
            dst.set<uint8_t>(0, 2 * r + 2, 2 * x + 1, static_cast<uint8_t>(rh(hl1, rh(hu1, hl1))));
            dst.set<uint8_t>(0, 2 * r + 2, 2 * x + 2, static_cast<uint8_t>(rh(hl2, rh(hu2, hl2))));
        }
    }
}

// For j from 0 to 3 the weights are 7:1, 5:3, 3:5 and 1:7, and adding 4 rounds halves up. With j =
// 1, a = 10 and b = 20 the sum is 50 + 60 + 4 = 114, which gives 14.
int32_t eighths(int32_t j, int32_t a, int32_t b) { return ((7 - 2 * j) * a + (2 * j + 1) * b + 4) >> 3; }

// Weights in eighths, horizontal first, each stage rounded.
void fourTimesEnlargement(const TestImage& src, TestImage& dst, int32_t sW, int32_t sH) {
    // Horizontal pass of one source row into destination columns.
    const auto across = [&](int32_t row, int32_t x) {
        // The first two and last two columns have their centres outside the outermost source
        // centres, so they repeat the edge sample. This also keeps i + 1 below within the row.
        if (x < 2) {
            return int32_t{sampleAt(src, 0, row)};
        }
        if (x >= 4 * sW - 2) {
            return int32_t{sampleAt(src, sW - 1, row)};
        }
        // Column 9 gives i = 1 and j = 3, so it lies 7/8 of the way from source column 1 to column
        // 2.
        const int32_t i = (x - 2) / 4;
        return eighths((x - 2) % 4, sampleAt(src, i, row), sampleAt(src, i + 1, row));
    };
    for (int32_t y = 0; y < 4 * sH; ++y) {
        for (int32_t x = 0; x < 4 * sW; ++x) {
            int32_t v = 0;
            if (y < 2) {
                v = across(0, x);
            } else if (y >= 4 * sH - 2) {
                v = across(sH - 1, x);
            } else {
                const int32_t r = (y - 2) / 4;
                v = eighths((y - 2) % 4, across(r, x), across(r + 1, x));
            }
            dst.set<uint8_t>(0, y, x, static_cast<uint8_t>(v));
        }
    }
}

TEST(ResizeThresholds, GrayShortcutsStartAtTheirSourceWidths) {
    struct Case {
        const char* what;
        int32_t sW, sH, dW, dH;
        // Tells which rule pxk_resize is expected to follow for this size; the two are computed
        // for every case regardless.
        bool shortcut;
        Rule rule;
    };
    const Case cases[] = {
        {"4x reduction", 12, 8, 3, 2, false, fourTimesReduction},
        {"4x reduction", 16, 8, 4, 2, true, fourTimesReduction},
        {"2x enlargement", 7, 4, 14, 8, false, twoTimesEnlargement},
        {"2x enlargement", 8, 4, 16, 8, true, twoTimesEnlargement},
        {"4x enlargement", 7, 4, 28, 16, false, fourTimesEnlargement},
        {"4x enlargement", 8, 4, 32, 16, true, fourTimesEnlargement},
    };
    for (const Case& c : cases) {
        // A failing ASSERT in the loops below ends the whole test, so the trace is what names the
        // size that failed.
        SCOPED_TRACE(testing::Message() << c.what << " of a source " << c.sW << " wide");
        TestImage src = TestImage::packed(kGray, c.sW, c.sH, 1, 3);
        src.randomize(static_cast<uint32_t>(c.sW * 31 + c.dW));
        TestImage got = TestImage::packed(kGray, c.dW, c.dH, 1, 2);
        TestImage general = TestImage::packed(kGray, c.dW, c.dH, 1, 2);
        TestImage shortcut = TestImage::packed(kGray, c.dW, c.dH, 1, 2);
        ASSERT_EQ(pxk_resize(src.get(), got.get(), nullptr), 0);
        refResize(src, general, 0, c.sW, c.sH, c.dW, c.dH, 1, ref8(), 0, c.dH);
        c.rule(src, shortcut, c.sW, c.sH);
        int32_t differing = 0;
        for (int32_t y = 0; y < c.dH; ++y) {
            for (int32_t x = 0; x < c.dW; ++x) {
                // Counts the samples that can tell the two rules apart. The seed depends on the
                // sizes alone, so the count is repeatable, but another seed or size could bring it
                // to zero and fail the check after the loops, above all in the reductions with
                // their 6 and 8 samples.
                differing += general.at<uint8_t>(0, y, x) != shortcut.at<uint8_t>(0, y, x) ? 1 : 0;
                const TestImage& want = c.shortcut ? shortcut : general;
                ASSERT_EQ(got.at<uint8_t>(0, y, x), want.at<uint8_t>(0, y, x)) << x << "," << y;
            }
        }
        EXPECT_GT(differing, 0) << "the data do not tell the two rules apart";
    }
}

}  // namespace
