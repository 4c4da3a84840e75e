// The colour rows over every input value in both directions give exactly the
// integer rules: Q15 weights applied to shifted 8-bit values with floor
// division, six fractional bits rounded half up, and the chroma of a block the
// rounded mean of its pixels. The expected values are computed here from the
// rules, independently of the kernels' own helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "pxkBase/pxk_color_base.h"

namespace {

// floor(shifted * weight / 32768) for the non-negative operands of the rules.
int32_t term(int32_t shifted, int32_t weight) { return shifted * weight / 32768; }
// clamp(floor((x + 32) / 64), 0, 255); a negative quotient clamps to 0 whether
// it is floored or truncated.
int32_t narrow(int32_t x) { return std::clamp((x + 32) / 64, 0, 255); }

std::array<int32_t, 3> yuvRule(int32_t y, int32_t u, int32_t v) {
    return {narrow(64 * y + term(128 * v, 22970) - 11485),
            narrow(64 * y + 8669 - term(32 * u, 22553) - term(64 * v, 23400)),
            narrow(64 * y + term(128 * u, 29032) - 14516)};
}

int32_t lumaRule(int32_t r, int32_t g, int32_t b) {
    return std::min(255, (term(32 * r, 19595) + term(64 * g, 19234) + term(8 * b, 29884) + 32) / 64);
}
int32_t crRule(int32_t r, int32_t g, int32_t b) {
    return narrow(32 * r + 8192 - term(32 * g, 27439) - term(8 * b, 21312));
}
int32_t cbRule(int32_t r, int32_t g, int32_t b) {
    return narrow(32 * b + 8192 - term(16 * r, 22111) - term(32 * g, 21712));
}

using YuvRows = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int32_t, PxkChromaOrder,
                         PxkColourOrder);
using ColourRows = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t, PxkColourOrder);

struct YuvForm {
    const char* what;
    YuvRows rows;
    PxkChromaOrder chromaOrder;
    PxkColourOrder colourOrder;
};

TEST(ColourRange, YuvToColourIsTheIntegerRuleForEveryValue) {
    // Per V: 256 column pairs (U = pair index) and 64 row pairs, each 2 x 2
    // block holding four consecutive Y values.
    constexpr int32_t kWidth = 512;
    constexpr int32_t kRowPairs = 64;
    const YuvForm forms[] = {
        {"dispatched, V U, R G B", pxkYuvToColourRowPair, PxkChromaOrder::kVU, PxkColourOrder::kRGB},
        {"scalar, U V, B G R", pxkYuvToColourRowPairC, PxkChromaOrder::kUV, PxkColourOrder::kBGR},
    };
    std::vector<uint8_t> luma0(kWidth), luma1(kWidth), chroma(kWidth), colour0(3 * kWidth), colour1(3 * kWidth);
    for (const YuvForm& form : forms) {
        SCOPED_TRACE(form.what);
        const bool vu = form.chromaOrder == PxkChromaOrder::kVU;
        const int ir = form.colourOrder == PxkColourOrder::kRGB ? 0 : 2;
        int64_t wrong = 0;
        for (int32_t v = 0; v < 256; ++v) {
            for (int32_t u = 0; u < 256; ++u) {
                chroma[2 * u] = static_cast<uint8_t>(vu ? v : u);
                chroma[2 * u + 1] = static_cast<uint8_t>(vu ? u : v);
            }
            for (int32_t pair = 0; pair < kRowPairs; ++pair) {
                for (int32_t x = 0; x < kWidth; x += 2) {
                    luma0[x] = static_cast<uint8_t>(4 * pair);
                    luma0[x + 1] = static_cast<uint8_t>(4 * pair + 1);
                    luma1[x] = static_cast<uint8_t>(4 * pair + 2);
                    luma1[x + 1] = static_cast<uint8_t>(4 * pair + 3);
                }
                form.rows(luma0.data(), luma1.data(), chroma.data(), colour0.data(), colour1.data(), kWidth,
                          form.chromaOrder, form.colourOrder);
                const uint8_t* lumaRows[2] = {luma0.data(), luma1.data()};
                const uint8_t* colourRows[2] = {colour0.data(), colour1.data()};
                for (int row = 0; row < 2; ++row) {
                    for (int32_t x = 0; x < kWidth; ++x) {
                        const int32_t y = lumaRows[row][x];
                        const std::array<int32_t, 3> want = yuvRule(y, x / 2, v);
                        const uint8_t* got = colourRows[row] + 3 * x;
                        if (got[ir] != want[0] || got[1] != want[1] || got[2 - ir] != want[2]) {
                            if (wrong++ < 5) {
                                ADD_FAILURE() << "Y " << y << " U " << x / 2 << " V " << v << ": got "
                                              << int(got[ir]) << " " << int(got[1]) << " " << int(got[2 - ir])
                                              << ", want " << want[0] << " " << want[1] << " " << want[2];
                            }
                        }
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

struct ColourForm {
    const char* what;
    ColourRows rows;
    PxkColourOrder colourOrder;
};

TEST(ColourRange, ColourToYuvIsTheIntegerRuleForEveryColour) {
    // Per (R, G): 256 uniform 2 x 2 blocks, B = block index, so that each
    // block's V and U are the per-pixel values of the rule.
    constexpr int32_t kWidth = 512;
    const ColourForm forms[] = {
        {"dispatched, R G B", pxkColourToNv21RowPair, PxkColourOrder::kRGB},
        {"scalar, B G R", pxkColourToNv21RowPairC, PxkColourOrder::kBGR},
    };
    std::vector<uint8_t> colour(3 * kWidth), luma0(kWidth), luma1(kWidth), chroma(kWidth);
    for (const ColourForm& form : forms) {
        SCOPED_TRACE(form.what);
        const int ir = form.colourOrder == PxkColourOrder::kRGB ? 0 : 2;
        int64_t wrong = 0;
        for (int32_t r = 0; r < 256; ++r) {
            for (int32_t g = 0; g < 256; ++g) {
                for (int32_t x = 0; x < kWidth; ++x) {
                    uint8_t* p = colour.data() + 3 * x;
                    p[ir] = static_cast<uint8_t>(r);
                    p[1] = static_cast<uint8_t>(g);
                    p[2 - ir] = static_cast<uint8_t>(x / 2);
                }
                form.rows(colour.data(), colour.data(), luma0.data(), luma1.data(), chroma.data(), kWidth,
                          form.colourOrder);
                for (int32_t b = 0; b < 256; ++b) {
                    const int32_t y = lumaRule(r, g, b);
                    const int32_t v = crRule(r, g, b);
                    const int32_t u = cbRule(r, g, b);
                    const int32_t x = 2 * b;
                    const bool lumaRight =
                        luma0[x] == y && luma0[x + 1] == y && luma1[x] == y && luma1[x + 1] == y;
                    if (!lumaRight || chroma[x] != v || chroma[x + 1] != u) {
                        if (wrong++ < 5) {
                            ADD_FAILURE() << "R " << r << " G " << g << " B " << b << ": got Y " << int(luma0[x])
                                          << " V " << int(chroma[x]) << " U " << int(chroma[x + 1]) << ", want Y "
                                          << y << " V " << v << " U " << u;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Blocks of four different colours: each pixel keeps its own luma and the
// block's chroma is (sum of the four per-pixel values + 2) / 4, over a sweep
// of random blocks on both forms.
TEST(ColourRange, BlockChromaIsTheRoundedMeanOfThePixelRules) {
    constexpr int32_t kWidth = 1030;  // vector steps and a scalar tail
    uint32_t seed = 12345;
    const auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    std::vector<uint8_t> colour0(3 * kWidth), colour1(3 * kWidth), luma0(kWidth), luma1(kWidth), chroma(kWidth);
    for (const ColourRows rows : {ColourRows{pxkColourToNv21RowPair}, ColourRows{pxkColourToNv21RowPairC}}) {
        int64_t wrong = 0;
        for (int round = 0; round < 64; ++round) {
            for (uint8_t& c : colour0) c = next();
            for (uint8_t& c : colour1) c = next();
            rows(colour0.data(), colour1.data(), luma0.data(), luma1.data(), chroma.data(), kWidth,
                 PxkColourOrder::kRGB);
            for (int32_t x = 0; x < kWidth; x += 2) {
                const uint8_t* px[4] = {&colour0[3 * x], &colour0[3 * x + 3], &colour1[3 * x], &colour1[3 * x + 3]};
                const uint8_t* luma[4] = {&luma0[x], &luma0[x + 1], &luma1[x], &luma1[x + 1]};
                int32_t crSum = 0, cbSum = 0;
                bool right = true;
                for (int i = 0; i < 4; ++i) {
                    crSum += crRule(px[i][0], px[i][1], px[i][2]);
                    cbSum += cbRule(px[i][0], px[i][1], px[i][2]);
                    right = right && *luma[i] == lumaRule(px[i][0], px[i][1], px[i][2]);
                }
                right = right && chroma[x] == (crSum + 2) / 4 && chroma[x + 1] == (cbSum + 2) / 4;
                if (!right && wrong++ < 5) {
                    ADD_FAILURE() << "round " << round << " column " << x;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
