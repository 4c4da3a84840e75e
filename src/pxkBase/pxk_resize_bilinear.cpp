// 8-bit bilinear rows. The horizontal pass reads the taps of a block of eight
// output samples through the plan's reads (pxk_gather8-inl.h): byte table
// lookups on a 16-, 32- or 64-byte window of the source row (enlargements and
// reductions up to about 8x for one channel, 3x for three, where the block's
// taps lie close together) or, in stronger reductions, one load per sample
// (per pixel for three channels) holding both of its taps; blocks that fit
// none (and those whose reads would pass the row end) run the scalar rule.
// Taps are formed as
// (left << 8) + (right - left) * wx modulo 2^16, which equals the rule's
// (256 - wx) * left + wx * right since that value is below 2^16. The exact 2x
// enlargement is a cascade of rounded means, the vector's rounding halving
// add; the two destination rows between a pair of source rows share their
// horizontal means.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pxkBase/pxk_resize_bilinear.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "pxkBase/pxk_gather8-inl.h"
#include "pxkBase/pxk_resize_bilinear.h"

HWY_BEFORE_NAMESPACE();
namespace pxk {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

void ResampleRow8Vector(const HorizontalPlan8& plan, const uint8_t* srcRow, uint16_t* taps) {
    resampleRow8C(plan, srcRow, taps);
}

void ResampleRowPair8Vector(const HorizontalPlan8& plan, const uint8_t* srcRow0, const uint8_t* srcRow1,
                            uint16_t* taps0, uint16_t* taps1) {
    resampleRow8C(plan, srcRow0, taps0);
    resampleRow8C(plan, srcRow1, taps1);
}

void BlendRows8Vector(const uint16_t* upper, const uint16_t* lower, uint32_t wy, uint8_t* dst, int32_t n) {
    blendRows8C(upper, lower, wy, dst, n);
}

void Enlarge2xRows8Vector(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                          int32_t dstStride, int32_t rowStart, int32_t rowEnd) {
    enlarge2xRows8C(src, srcStride, srcWidth, srcHeight, dst, dstStride, rowStart, rowEnd);
}

#else

// kRows source rows through the same plan at once: the tables are read once
// for all of them.
template <int kRows>
void ResampleRows(const HorizontalPlan8& plan, const uint8_t* const* srcRows, uint16_t* const* taps) {
    const uint16_t* HWY_RESTRICT weight = plan.weight;
    const uint16_t* HWY_RESTRICT pairWeight = plan.pairWeight;
    uint16_t* HWY_RESTRICT out[kRows];
    for (int r = 0; r < kRows; ++r) {
        out[r] = taps[r];
    }
    GatherPlan8<kRows>(
        plan, srcRows,
        [&](auto du, int32_t first, const auto* left, const auto* right, bool pairRead) HWY_ATTR {
            const auto w = hn::LoadU(du, (pairRead ? pairWeight : weight) + first);
            for (int r = 0; r < kRows; ++r) {
                hn::StoreU(hn::Add(hn::ShiftLeft<8>(left[r]), hn::Mul(hn::Sub(right[r], left[r]), w)), du,
                           out[r] + first);
            }
        },
        [&](int r, int32_t from, int32_t to) { resampleSamples8(plan, srcRows[r], out[r], from, to); });
}

void ResampleRow8Vector(const HorizontalPlan8& plan, const uint8_t* srcRow, uint16_t* taps) {
    ResampleRows<1>(plan, &srcRow, &taps);
}

void ResampleRowPair8Vector(const HorizontalPlan8& plan, const uint8_t* srcRow0, const uint8_t* srcRow1,
                            uint16_t* taps0, uint16_t* taps1) {
    const uint8_t* rows[2] = {srcRow0, srcRow1};
    uint16_t* out[2] = {taps0, taps1};
    ResampleRows<2>(plan, rows, out);
}

// The blend in 16-bit lanes: each product as its high and low halves; the
// low halves, their carry and the rounding half decide the carry into the
// high sum: ((256 - wy) a + wy b + 32768) >> 16 = hiA + hiB + carry(loA + loB)
// + ((loA + loB) mod 2^16 >= 32768).
void BlendRows8Vector(const uint16_t* upper, const uint16_t* lower, uint32_t wy, uint8_t* dst, int32_t n) {
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<int16_t, decltype(d16)> di16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d16));
    const auto w0 = hn::Set(d16, static_cast<uint16_t>(256 - wy));
    const auto w1 = hn::Set(d16, static_cast<uint16_t>(wy));
    int32_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        const auto a = hn::LoadU(d16, upper + x);
        const auto b = hn::LoadU(d16, lower + x);
        const auto lowA = hn::Mul(a, w0);
        const auto lowSum = hn::Add(lowA, hn::Mul(b, w1));
        const auto carry = hn::VecFromMask(d16, hn::Lt(lowSum, lowA));  // all ones where the low sum wrapped
        const auto high = hn::Add(hn::MulHigh(a, w0), hn::MulHigh(b, w1));
        const auto v = hn::Sub(hn::Add(high, hn::ShiftRight<15>(lowSum)), carry);
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, v)), d8, dst + x);
    }
    blendRows8C(upper + x, lower + x, wy, dst + x, n - x);
}

// The 2x enlargement a vector of source columns x ... x + n - 1 at a time:
// each gives output columns 2x + 1 ... 2x + 2n of its rows. The last vector
// of a row is placed to end at the last column pair; where it overlaps the
// one before, it writes the same bytes again.
using D8 = hn::ScalableTag<uint8_t>;

HWY_INLINE int32_t Enlarge2xLanes() { return static_cast<int32_t>(hn::Lanes(D8())); }

// A row enlarged on its own (destination rows 0 and 2 srcHeight - 1).
void Enlarge2xSingle(const uint8_t* HWY_RESTRICT r, int32_t srcWidth, uint8_t* HWY_RESTRICT out) {
    const D8 d;
    const int32_t n = Enlarge2xLanes();
    const auto step = [&](int32_t x) {
        const auto a = hn::LoadU(d, r + x);
        const auto b = hn::LoadU(d, r + x + 1);
        const auto m = hn::AverageRound(a, b);
        hn::StoreInterleaved2(hn::AverageRound(a, m), hn::AverageRound(b, m), d, out + 2 * x + 1);
    };
    for (int32_t x = 0; x + n < srcWidth; x += n) {
        step(x);
    }
    step(srcWidth - 1 - n);
    out[0] = r[0];
    out[2 * srcWidth - 1] = r[srcWidth - 1];
}

// Destination rows 2r + 1 (`upper`) and 2r + 2 (`lower`) between source rows
// u = r and l = r + 1; either output may be null, and both share the
// horizontal means.
void Enlarge2xBetween(const uint8_t* HWY_RESTRICT u, const uint8_t* HWY_RESTRICT l, int32_t srcWidth,
                      uint8_t* HWY_RESTRICT upper, uint8_t* HWY_RESTRICT lower) {
    const D8 d;
    const int32_t n = Enlarge2xLanes();
    const auto step = [&](int32_t x) {
        const auto u0 = hn::LoadU(d, u + x);
        const auto u1 = hn::LoadU(d, u + x + 1);
        const auto l0 = hn::LoadU(d, l + x);
        const auto l1 = hn::LoadU(d, l + x + 1);
        const auto mu = hn::AverageRound(u0, u1);
        const auto ml = hn::AverageRound(l0, l1);
        const auto hu1 = hn::AverageRound(u0, mu);
        const auto hu2 = hn::AverageRound(u1, mu);
        const auto hl1 = hn::AverageRound(l0, ml);
        const auto hl2 = hn::AverageRound(l1, ml);
        const auto v1 = hn::AverageRound(hu1, hl1);
        const auto v2 = hn::AverageRound(hu2, hl2);
        if (upper != nullptr) {
            hn::StoreInterleaved2(hn::AverageRound(hu1, v1), hn::AverageRound(hu2, v2), d, upper + 2 * x + 1);
        }
        if (lower != nullptr) {
            hn::StoreInterleaved2(hn::AverageRound(hl1, v1), hn::AverageRound(hl2, v2), d, lower + 2 * x + 1);
        }
    };
    for (int32_t x = 0; x + n < srcWidth; x += n) {
        step(x);
    }
    step(srcWidth - 1 - n);
    if (upper != nullptr) {
        upper[0] = u[0];
        upper[2 * srcWidth - 1] = u[srcWidth - 1];
    }
    if (lower != nullptr) {
        lower[0] = l[0];
        lower[2 * srcWidth - 1] = l[srcWidth - 1];
    }
}

void Enlarge2xRows8Vector(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                          int32_t dstStride, int32_t rowStart, int32_t rowEnd) {
    if (srcWidth - 1 < Enlarge2xLanes()) {
        enlarge2xRows8C(src, srcStride, srcWidth, srcHeight, dst, dstStride, rowStart, rowEnd);
        return;
    }
    const auto srcRow = [&](int32_t r) { return src + static_cast<ptrdiff_t>(r) * srcStride; };
    int32_t y = rowStart;
    while (y < rowEnd) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        if (y == 0 || y == 2 * srcHeight - 1) {
            Enlarge2xSingle(srcRow(y == 0 ? 0 : srcHeight - 1), srcWidth, out);
            ++y;
            continue;
        }
        // An odd row and the even one after it lie between the same source rows.
        const int32_t r = (y - 1) / 2;
        const bool odd = (y & 1) != 0;
        const bool both = odd && y + 1 < rowEnd;
        Enlarge2xBetween(srcRow(r), srcRow(r + 1), srcWidth, odd ? out : nullptr,
                         both ? out + dstStride : (odd ? nullptr : out));
        y += both ? 2 : 1;
    }
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace pxk
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <algorithm>

namespace pxk {
HWY_EXPORT(ResampleRow8Vector);
HWY_EXPORT(ResampleRowPair8Vector);
HWY_EXPORT(BlendRows8Vector);
HWY_EXPORT(Enlarge2xRows8Vector);

namespace {

size_t alignUp4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Lookups of a window kind (0 for the other kinds), and the kind of a count.
int32_t lookupsOf(int32_t kind) {
    switch (kind) {
        case HorizontalPlan8::kOneWindow:
            return 1;
        case HorizontalPlan8::kTwoWindows:
            return 2;
        case HorizontalPlan8::kFourWindows:
            return 4;
        default:
            return 0;
    }
}
HorizontalPlan8::Kind windowKind(int32_t lookups) {
    return lookups == 1 ? HorizontalPlan8::kOneWindow
                        : (lookups == 2 ? HorizontalPlan8::kTwoWindows : HorizontalPlan8::kFourWindows);
}

uint32_t roundedHalf(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

// Eighth-weights of the 4x enlargement: output j of 4 between a and b.
uint32_t eighthTap(uint32_t a, uint32_t b, int j) { return ((7 - 2 * j) * a + (2 * j + 1) * b + 4) >> 3; }

const uint8_t* rowAt(const uint8_t* src, int32_t stride, int32_t y) {
    return src + static_cast<ptrdiff_t>(y) * stride;
}

// One source row enlarged 2x by cascaded rounded means.
void enlarge2xSingleRow(const uint8_t* r, int32_t srcWidth, uint8_t* dst) {
    dst[0] = r[0];
    for (int32_t x = 0; x + 1 < srcWidth; ++x) {
        const uint32_t m = roundedHalf(r[x], r[x + 1]);
        dst[2 * x + 1] = static_cast<uint8_t>(roundedHalf(r[x], m));
        dst[2 * x + 2] = static_cast<uint8_t>(roundedHalf(r[x + 1], m));
    }
    dst[2 * srcWidth - 1] = r[srcWidth - 1];
}

void enlarge4xSingleRow(const uint8_t* r, int32_t srcWidth, uint8_t* dst) {
    dst[0] = dst[1] = r[0];
    for (int32_t x = 0; x + 1 < srcWidth; ++x) {
        for (int j = 0; j < 4; ++j) {
            dst[4 * x + 2 + j] = static_cast<uint8_t>(eighthTap(r[x], r[x + 1], j));
        }
    }
    dst[4 * srcWidth - 2] = dst[4 * srcWidth - 1] = r[srcWidth - 1];
}

// Destination row y of the 2x enlargement by the rule.
void enlarge2xRowRule(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, int32_t y,
                      uint8_t* dst) {
    if (y == 0 || y == 2 * srcHeight - 1) {
        enlarge2xSingleRow(rowAt(src, srcStride, y == 0 ? 0 : srcHeight - 1), srcWidth, dst);
        return;
    }
    // Rows 2r + 1 and 2r + 2 lie between source rows r and r + 1; each leans
    // towards the nearer one.
    const int32_t r = (y - 1) / 2;
    const uint8_t* u = rowAt(src, srcStride, r);
    const uint8_t* l = rowAt(src, srcStride, r + 1);
    const bool nearUpper = (y & 1) != 0;
    const uint8_t* nearRow = nearUpper ? u : l;
    dst[0] = nearRow[0];
    dst[2 * srcWidth - 1] = nearRow[srcWidth - 1];
    for (int32_t x = 0; x + 1 < srcWidth; ++x) {
        const uint32_t mu = roundedHalf(u[x], u[x + 1]);
        const uint32_t ml = roundedHalf(l[x], l[x + 1]);
        const uint32_t hu1 = roundedHalf(u[x], mu);
        const uint32_t hu2 = roundedHalf(u[x + 1], mu);
        const uint32_t hl1 = roundedHalf(l[x], ml);
        const uint32_t hl2 = roundedHalf(l[x + 1], ml);
        dst[2 * x + 1] = static_cast<uint8_t>(roundedHalf(nearUpper ? hu1 : hl1, roundedHalf(hu1, hl1)));
        dst[2 * x + 2] = static_cast<uint8_t>(roundedHalf(nearUpper ? hu2 : hl2, roundedHalf(hu2, hl2)));
    }
}

// The plan over source samples of sampleBytes bytes (1 or 2), with windows of
// at most maxLookups lookups: offsets and
// weights per sample; windows and their byte lookups in bytes, each lookup
// placing all bytes of a tap in its 16-bit lane; single-load pairs only for
// bytes.
HorizontalPlan8 buildPlan(const uint16_t* x0, const uint16_t* x1, const uint16_t* wx, int32_t dstWidth,
                          int32_t channels, int32_t srcWidth, int32_t sampleBytes, int32_t maxLookups, void* memory) {
    constexpr int32_t kBlock = HorizontalPlan8::kBlock;
    constexpr int32_t kWindow = HorizontalPlan8::kWindow;
    HorizontalPlan8 plan;
    plan.samples = dstWidth * channels;
    plan.blocks = plan.samples / kBlock;
    auto* off0 = static_cast<int32_t*>(memory);
    int32_t* off1 = off0 + plan.samples;
    int32_t* kind = off1 + plan.samples;
    int32_t* runEnd = kind + plan.blocks;
    int32_t* window = runEnd + plan.blocks;
    auto* weight = reinterpret_cast<uint16_t*>(window + plan.blocks);
    const size_t weightBytes = alignUp4(static_cast<size_t>(plan.samples) * sizeof(uint16_t));
    auto* pairWeight = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(weight) + weightBytes);
    uint8_t* shuffle = reinterpret_cast<uint8_t*>(pairWeight) + weightBytes;
    uint8_t* shuffleWide = shuffle + static_cast<size_t>(plan.blocks) * 4 * kWindow;
    // The joined lookups of 8-bit plans, or the shifted windows' of 16-bit ones.
    uint8_t* joined = sampleBytes == 1 ? shuffleWide + static_cast<size_t>(plan.blocks) * 4 * kWindow : nullptr;
    if (joined != nullptr) {
        std::fill(joined, joined + static_cast<size_t>(plan.blocks) * HorizontalPlan8::kMaxLookups * kWindow, 0x80);
    }
    uint8_t* shifted = sampleBytes == 2 ? shuffleWide + static_cast<size_t>(plan.blocks) * 4 * kWindow : nullptr;

    for (int32_t i = 0; i < dstWidth; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            const int32_t j = i * channels + c;
            off0[j] = x0[i] * channels + c;
            off1[j] = x1[i] * channels + c;
            weight[j] = wx[i];
            pairWeight[j] = off1[j] == off0[j] ? 0 : wx[i];
        }
    }

    const int32_t rowBytes = srcWidth * channels * sampleBytes;
    // The bytes [lo, hi] that block b's taps occupy; lo and the row's end are
    // sample boundaries, so every window start below is one too.
    const auto span = [&](int32_t b, int32_t* lo, int32_t* hi) {
        const int32_t first = b * kBlock;
        *lo = off0[first];
        *hi = off0[first];
        for (int32_t j = first; j < first + kBlock; ++j) {
            *lo = std::min({*lo, off0[j], off1[j]});
            *hi = std::max({*hi, off0[j], off1[j]});
        }
        *lo *= sampleBytes;
        *hi = *hi * sampleBytes + sampleBytes - 1;
    };
    // The window lying inside the row that starts nearest to lo.
    const auto windowStart = [&](int32_t lo, int32_t lookups) {
        return std::max(0, std::min(lo, rowBytes - lookups * kWindow));
    };
    for (int32_t b = 0; b < plan.blocks; ++b) {
        int32_t lo = 0;
        int32_t hi = 0;
        span(b, &lo, &hi);
        // The narrowest window, one, two or four lookups wide, holding every tap.
        int32_t lookups = 0;
        for (int32_t n = 1; n <= maxLookups && lookups == 0; n *= 2) {
            if (rowBytes >= n * kWindow && hi < windowStart(lo, n) + n * kWindow) {
                lookups = n;
            }
        }
        if (lookups > 0) {
            kind[b] = windowKind(lookups);
        } else {
            const int32_t first = b * kBlock;
            bool pairs = sampleBytes == 1 && channels <= 3;
            for (int32_t j = first; j < first + kBlock && pairs; ++j) {
                const int32_t step = off1[j] - off0[j];
                pairs = (step == 0 || step == channels) && off0[j] + 4 <= rowBytes;
            }
            kind[b] = pairs ? HorizontalPlan8::kPairs : HorizontalPlan8::kScalar;
        }
    }
    // A stretch of window blocks is read with the widest lookups of any of
    // its blocks throughout (every block fitting a window also fits a wider
    // one): where the widths alternate, as in most enlargements, one loop over
    // the stretch costs less than the lookups a switch at every block would
    // save.
    for (int32_t b = 0; b < plan.blocks;) {
        int32_t end = b;
        int32_t widest = 0;
        while (end < plan.blocks && lookupsOf(kind[end]) > 0) {
            widest = std::max(widest, lookupsOf(kind[end]));
            ++end;
        }
        for (int32_t k = b; k < end; ++k) {
            kind[k] = windowKind(widest);
        }
        b = std::max(end, b + 1);
    }
    // Blocks of 16-bit samples whose right taps all lie one pixel after their
    // left ones and whose left taps one window holds, the window of the right
    // ones inside the row too: one lookup table serves both, and the tables
    // of a row take a quarter of a window kind's.
    const int32_t rightStep = channels * sampleBytes;
    const auto shiftedStart = [&](int32_t b) {
        const int32_t first = b * kBlock;
        if (rowBytes < rightStep + kWindow) {
            return -1;
        }
        int32_t lo = off0[first];
        int32_t hi = off0[first];
        for (int32_t j = first; j < first + kBlock; ++j) {
            if (off1[j] != off0[j] + channels) {
                return -1;
            }
            lo = std::min(lo, off0[j]);
            hi = std::max(hi, off0[j]);
        }
        const int32_t start = std::min(lo * sampleBytes, rowBytes - rightStep - kWindow);
        return hi * sampleBytes + sampleBytes <= start + kWindow ? start : -1;
    };
    for (int32_t b = 0; b < plan.blocks && sampleBytes == 2; ++b) {
        uint8_t* masks = shifted + static_cast<size_t>(b) * kWindow;
        const int32_t start = shiftedStart(b);
        if (start < 0) {
            continue;
        }
        kind[b] = HorizontalPlan8::kShiftedWindow;
        window[b] = start;
        for (int32_t k = 0; k < kBlock; ++k) {
            const int32_t at = off0[b * kBlock + k] * sampleBytes - start;
            masks[2 * k] = static_cast<uint8_t>(at);
            masks[2 * k + 1] = static_cast<uint8_t>(at + 1);
        }
    }
    const int32_t* offs[2] = {off0, off1};
    for (int32_t b = 0; b < plan.blocks; ++b) {
        if (kind[b] == HorizontalPlan8::kShiftedWindow) {
            continue;
        }
        uint8_t* masks = shuffle + static_cast<size_t>(b) * 4 * kWindow;
        uint8_t* wide = shuffleWide + static_cast<size_t>(b) * 4 * kWindow;
        std::fill(masks, masks + 4 * kWindow, 0x80);
        if (kind[b] == HorizontalPlan8::kFourWindows) {
            std::fill(wide, wide + 4 * kWindow, 0x80);
        }
        window[b] = 0;
        if (lookupsOf(kind[b]) == 0) {
            continue;
        }
        int32_t lo = 0;
        int32_t hi = 0;
        span(b, &lo, &hi);
        const int32_t start = windowStart(lo, lookupsOf(kind[b]));
        window[b] = start;
        for (int32_t side = 0; side < 2; ++side) {
            for (int32_t k = 0; k < kBlock; ++k) {
                const int32_t at = offs[side][b * kBlock + k] * sampleBytes - start;
                const int32_t lookup = at / kWindow;
                uint8_t* lane = (lookup < 2 ? masks : wide) + (2 * side + lookup % 2) * kWindow + 2 * k;
                for (int32_t byte = 0; byte < sampleBytes; ++byte) {
                    lane[byte] = static_cast<uint8_t>(at % kWindow + byte);
                }
                if (joined != nullptr) {
                    joined[(static_cast<size_t>(lookup) * plan.blocks + b) * kWindow + 2 * k + side] =
                        static_cast<uint8_t>(at % kWindow);
                }
            }
        }
    }

    if (channels == 3) {
        for (int32_t g = 0; g + 2 < plan.blocks; g += 3) {
            bool whole = kind[g] == HorizontalPlan8::kPairs && kind[g + 1] == HorizontalPlan8::kPairs &&
                         kind[g + 2] == HorizontalPlan8::kPairs;
            for (int32_t p = 0; p < kBlock && whole; ++p) {
                whole = off0[g * kBlock + 3 * p] + 8 <= rowBytes;
            }
            if (whole) {
                kind[g] = kind[g + 1] = kind[g + 2] = HorizontalPlan8::kPixelPairs;
            }
        }
    }
    for (int32_t b = plan.blocks - 1; b >= 0; --b) {
        runEnd[b] = b + 1 < plan.blocks && kind[b + 1] == kind[b] ? runEnd[b + 1] : b + 1;
    }

    plan.off0 = off0;
    plan.off1 = off1;
    plan.weight = weight;
    plan.pairWeight = pairWeight;
    plan.pairShift = 8 * channels;
    plan.kind = kind;
    plan.runEnd = runEnd;
    plan.window = window;
    plan.shuffle = shuffle;
    plan.shuffleWide = shuffleWide;
    plan.joined = joined;
    plan.shifted = shifted;
    plan.rightStep = rightStep;
    return plan;
}

}  // namespace

size_t horizontalPlan8Bytes(int32_t dstWidth, int32_t channels) {
    const size_t samples = static_cast<size_t>(dstWidth) * channels;
    const size_t blocks = samples / HorizontalPlan8::kBlock;
    return samples * 2 * sizeof(int32_t) + blocks * 3 * sizeof(int32_t) + 2 * alignUp4(samples * sizeof(uint16_t)) +
           blocks * (8 + HorizontalPlan8::kMaxLookups) * HorizontalPlan8::kWindow;
}

HorizontalPlan8 buildHorizontalPlan8(const uint16_t* x0, const uint16_t* x1, const uint16_t* wx, int32_t dstWidth,
                                     int32_t channels, int32_t srcWidth, void* memory) {
    const int32_t maxLookups = channels == 1 ? HorizontalPlan8::kMaxLookups : 2;
    return buildPlan(x0, x1, wx, dstWidth, channels, srcWidth, 1, maxLookups, memory);
}

HorizontalPlan8 buildHorizontalPlan16(const uint16_t* x0, const uint16_t* x1, const uint16_t* wx, int32_t dstWidth,
                                      int32_t channels, int32_t srcWidth, void* memory) {
    return buildPlan(x0, x1, wx, dstWidth, channels, srcWidth, 2, 2, memory);
}

void resampleRow8C(const HorizontalPlan8& plan, const uint8_t* srcRow, uint16_t* taps) {
    resampleSamples8(plan, srcRow, taps, 0, plan.samples);
}

void resampleRow8(const HorizontalPlan8& plan, const uint8_t* srcRow, uint16_t* taps) {
    HWY_DYNAMIC_DISPATCH(ResampleRow8Vector)(plan, srcRow, taps);
}

void resampleRowPair8(const HorizontalPlan8& plan, const uint8_t* srcRow0, const uint8_t* srcRow1, uint16_t* taps0,
                      uint16_t* taps1) {
    HWY_DYNAMIC_DISPATCH(ResampleRowPair8Vector)(plan, srcRow0, srcRow1, taps0, taps1);
}

void blendRows8C(const uint16_t* upper, const uint16_t* lower, uint32_t wy, uint8_t* dst, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        dst[x] = verticalBlend8(upper[x], lower[x], wy);
    }
}

void blendRows8(const uint16_t* upper, const uint16_t* lower, uint32_t wy, uint8_t* dst, int32_t n) {
    HWY_DYNAMIC_DISPATCH(BlendRows8Vector)(upper, lower, wy, dst, n);
}

void enlarge2xRows8C(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                     int32_t dstStride, int32_t rowStart, int32_t rowEnd) {
    for (int32_t y = rowStart; y < rowEnd; ++y) {
        enlarge2xRowRule(src, srcStride, srcWidth, srcHeight, y, dst + static_cast<ptrdiff_t>(y) * dstStride);
    }
}

void enlarge2xRows8(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                    int32_t dstStride, int32_t rowStart, int32_t rowEnd) {
    HWY_DYNAMIC_DISPATCH(Enlarge2xRows8Vector)(src, srcStride, srcWidth, srcHeight, dst, dstStride, rowStart, rowEnd);
}

void enlarge4xRow8(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, int32_t y,
                   uint8_t* dst) {
    if (y < 2 || y >= 4 * srcHeight - 2) {
        enlarge4xSingleRow(rowAt(src, srcStride, y < 2 ? 0 : srcHeight - 1), srcWidth, dst);
        return;
    }
    const int32_t r = (y - 2) / 4;
    const int jy = (y - 2) % 4;
    const uint8_t* u = rowAt(src, srcStride, r);
    const uint8_t* l = rowAt(src, srcStride, r + 1);
    dst[0] = dst[1] = static_cast<uint8_t>(eighthTap(u[0], l[0], jy));
    for (int32_t x = 0; x + 1 < srcWidth; ++x) {
        for (int jx = 0; jx < 4; ++jx) {
            dst[4 * x + 2 + jx] =
                static_cast<uint8_t>(eighthTap(eighthTap(u[x], u[x + 1], jx), eighthTap(l[x], l[x + 1], jx), jy));
        }
    }
    dst[4 * srcWidth - 2] = dst[4 * srcWidth - 1] =
        static_cast<uint8_t>(eighthTap(u[srcWidth - 1], l[srcWidth - 1], jy));
}

}  // namespace pxk

#endif  // HWY_ONCE
