// Fixed-point YUV <-> colour rows, scalar and vector, and the row workers of
// the kernels whose diagnostics belong to this module.
//
// Every weighted term is floor(2^s * X * C / 32768) for an 8-bit value X and a
// Q15 weight C: a doubling multiply-high of X << s. The vector rows take the
// unsigned 16-bit multiply-high of X << (s + 1), which is the same floor and
// keeps every operand within 16 bits.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pxkBase/pxk_color_base.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "pxkBase/pxk_color_base.h"

#ifndef SORAVEL_PXK_COLOR_BASE_RULES
#define SORAVEL_PXK_COLOR_BASE_RULES

#include <algorithm>

namespace pxkcolor {

// YUV to colour: R = Y + 1.402 (V - 128), G = Y - 0.344 (U - 128) - 0.714 (V - 128),
// B = Y + 1.772 (U - 128), six fractional bits.
constexpr int32_t kVtoR = 22970;  // 1.402 / 2, V << 7
constexpr int32_t kUtoG = 22553;  // 0.344 * 2, U << 5
constexpr int32_t kVtoG = 23400;  // 0.714, V << 6
constexpr int32_t kUtoB = 29032;  // 1.772 / 2, U << 7
constexpr int32_t kOffsetR = 11485;  // 128 * 1.402 * 64
constexpr int32_t kOffsetG = 8669;   // 128 * (0.344 + 0.714) * 64
constexpr int32_t kOffsetB = 14516;  // 128 * 1.772 * 64

// Colour to YUV: Y = 0.299 R + 0.587 G + 0.114 B,
// Cr = 0.5 R - 0.4187 G - 0.0813 B + 128, Cb = -0.1687 R - 0.3313 G + 0.5 B + 128.
constexpr int32_t kRtoY = 19595;   // R << 5
constexpr int32_t kGtoY = 19234;   // G << 6
constexpr int32_t kBtoY = 29884;   // B << 3
constexpr int32_t kGtoCr = 27439;  // G << 5
constexpr int32_t kBtoCr = 21312;  // B << 3
constexpr int32_t kRtoCb = 22111;  // R << 4
constexpr int32_t kGtoCb = 21712;  // G << 5
constexpr int32_t kChromaBias = 8192;  // 128 in the chroma scale (32 per unit)

constexpr int32_t kRound6 = 32;  // half of the six fractional bits

// floor(x * weight / 32768), x >= 0.
inline int32_t weighted(int32_t x, int32_t weight) { return (x * weight) >> 15; }

// clamp(floor((x + 32) / 64), 0, 255).
inline uint8_t narrow6(int32_t x) { return static_cast<uint8_t>(std::clamp((x + kRound6) >> 6, 0, 255)); }

inline uint8_t yuvToR(int32_t y, int32_t v) { return narrow6(64 * y + weighted(128 * v, kVtoR) - kOffsetR); }
inline uint8_t yuvToG(int32_t y, int32_t u, int32_t v) {
    return narrow6(64 * y + kOffsetG - weighted(32 * u, kUtoG) - weighted(64 * v, kVtoG));
}
inline uint8_t yuvToB(int32_t y, int32_t u) { return narrow6(64 * y + weighted(128 * u, kUtoB) - kOffsetB); }

inline uint8_t colourToY(int32_t r, int32_t g, int32_t b) {
    const int32_t sum = weighted(32 * r, kRtoY) + weighted(64 * g, kGtoY) + weighted(8 * b, kBtoY);
    return static_cast<uint8_t>(std::min(255, (sum + kRound6) >> 6));
}
inline uint8_t colourToCr(int32_t r, int32_t g, int32_t b) {
    return narrow6(32 * r + kChromaBias - weighted(32 * g, kGtoCr) - weighted(8 * b, kBtoCr));
}
inline uint8_t colourToCb(int32_t r, int32_t g, int32_t b) {
    return narrow6(32 * b + kChromaBias - weighted(16 * r, kRtoCb) - weighted(32 * g, kGtoCb));
}
// Rounded mean of the four 8-bit chroma values of a 2 x 2 block.
inline uint8_t blockMean(int32_t a, int32_t b, int32_t c, int32_t d) {
    return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}

// Columns [begin, end) of a row pair converted by the vector steps; the
// scalar rule converts the others.
struct VectorSpan {
    int32_t begin, end;
};

// Scalar rules over column pairs [x, width).
inline void yuvToColourPairs(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma, uint8_t* colour0,
                             uint8_t* colour1, int32_t x, int32_t width, bool vuOrder, bool bgrOrder) {
    const int ir = bgrOrder ? 2 : 0;
    const int ib = 2 - ir;
    for (; x + 1 < width; x += 2) {
        const int32_t v = chroma[x + (vuOrder ? 0 : 1)];
        const int32_t u = chroma[x + (vuOrder ? 1 : 0)];
        const uint8_t* lumaRows[2] = {luma0, luma1};
        uint8_t* colourRows[2] = {colour0, colour1};
        for (int row = 0; row < 2; ++row) {
            for (int32_t col = x; col < x + 2; ++col) {
                const int32_t y = lumaRows[row][col];
                uint8_t* px = colourRows[row] + 3 * col;
                px[ir] = yuvToR(y, v);
                px[1] = yuvToG(y, u, v);
                px[ib] = yuvToB(y, u);
            }
        }
    }
}

inline void colourToNv21Pairs(const uint8_t* colour0, const uint8_t* colour1, uint8_t* luma0, uint8_t* luma1,
                              uint8_t* chroma, int32_t x, int32_t width, bool bgrOrder) {
    const int ir = bgrOrder ? 2 : 0;
    const int ib = 2 - ir;
    for (; x + 1 < width; x += 2) {
        const uint8_t* colourRows[2] = {colour0, colour1};
        uint8_t* lumaRows[2] = {luma0, luma1};
        int32_t cr[4];
        int32_t cb[4];
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 2; ++col) {
                const uint8_t* px = colourRows[row] + 3 * (x + col);
                const int32_t r = px[ir];
                const int32_t g = px[1];
                const int32_t b = px[ib];
                lumaRows[row][x + col] = colourToY(r, g, b);
                cr[2 * row + col] = colourToCr(r, g, b);
                cb[2 * row + col] = colourToCb(r, g, b);
            }
        }
        chroma[x] = blockMean(cr[0], cr[1], cr[2], cr[3]);
        chroma[x + 1] = blockMean(cb[0], cb[1], cb[2], cb[3]);
    }
}

}  // namespace pxkcolor

#endif  // SORAVEL_PXK_COLOR_BASE_RULES

HWY_BEFORE_NAMESPACE();
namespace pxkcolor {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// Single-lane vectors cannot hold the paired 16-bit lanes: the scalar rule
// converts every column.
VectorSpan YuvToColourVector(const uint8_t*, const uint8_t*, const uint8_t*, const PxkColourRows&, int32_t, bool,
                             bool) {
    return VectorSpan{0, 0};
}
int32_t ColourToNv21Vector(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t, bool) { return 0; }
#else

#if HWY_ARCH_X86
// Packed three-channel store of a vector of each channel, by byte lookups
// within each 16-byte block (16 pixels, 48 bytes each) and a reorder of the
// blocks of wider vectors; the generic interleaved store builds its lookup
// tables on every call. Output chunk k of a block takes byte j = 16 k + i
// from channel j % 3, pixel j / 3.
struct PackedLookups {
    // [chunk][channel], each 16-byte lookup repeated over the widest vector.
    HWY_ALIGN uint8_t m[3][3][HWY_MAX_BYTES];
    PackedLookups() {
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) {
                for (int i = 0; i < HWY_MAX_BYTES; ++i) {
                    const int j = 16 * k + i % 16;
                    m[k][c][i] = j % 3 == c ? static_cast<uint8_t>(j / 3) : 0x80;
                }
            }
        }
    }
};
const PackedLookups kPackedLookups;

// One vector to out: a non-temporal store (out aligned to the vector) or a
// plain one.
template <bool kStream, class D8>
HWY_INLINE void StoreVector(hn::Vec<D8> v, D8 d8, uint8_t* out) {
    if constexpr (kStream) {
        hn::Stream(v, d8, out);
    } else {
        hn::StoreU(v, d8, out);
    }
}

template <bool kStream, class D8>
HWY_INLINE void StorePacked3(hn::Vec<D8> c0, hn::Vec<D8> c1, hn::Vec<D8> c2, D8 d8, uint8_t* out) {
    const auto& m = kPackedLookups.m;
    hn::Vec<D8> chunk[3];
    for (int k = 0; k < 3; ++k) {
        chunk[k] = hn::Or(hn::Or(hn::TableLookupBytesOr0(c0, hn::Load(d8, m[k][0])),
                                 hn::TableLookupBytesOr0(c1, hn::Load(d8, m[k][1]))),
                          hn::TableLookupBytesOr0(c2, hn::Load(d8, m[k][2])));
    }
    if (hn::Lanes(d8) == 16) {
        for (int k = 0; k < 3; ++k) {
            StoreVector<kStream>(chunk[k], d8, out + 16 * k);
        }
    } else {
        // Chunks of the lower blocks, then of the upper ones.
        StoreVector<kStream>(hn::ConcatLowerLower(d8, chunk[1], chunk[0]), d8, out);
        StoreVector<kStream>(hn::ConcatUpperLower(d8, chunk[0], chunk[2]), d8, out + 32);
        StoreVector<kStream>(hn::ConcatUpperUpper(d8, chunk[2], chunk[1]), d8, out + 64);
    }
}
#else
// No non-temporal form of the interleaved store: plain stores.
template <bool kStream, class D8>
HWY_INLINE void StorePacked3(hn::Vec<D8> c0, hn::Vec<D8> c1, hn::Vec<D8> c2, D8 d8, uint8_t* out) {
    hn::StoreInterleaved3(c0, c1, c2, d8, out);
}
#endif

// Whole vector steps of pxkYuvToColourRowsTo for one chroma order, one
// colour order and one kind of store, from column x on; returns the column
// after the last step.
//
// floor((64 Y + q) / 64) = Y + floor(q / 64) for the chroma part q of a
// channel (rounding included), so a channel is Y plus a per-pair offset p in
// [-255, 255], clamped: the 8-bit saturating sum of Y and max(p, 0) less
// max(-p, 0). The two offsets are formed once per chroma pair, for both
// pixels of the pair and both rows.
template <bool kVuOrder, bool kBgrOrder, bool kStream, bool kCopies, bool kKept>
int32_t YuvToColourSteps(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma, const PxkColourRows& out,
                         int32_t x, int32_t width) {
    const hn::ScalableTag<uint8_t> d8;
    const hn::RepartitionToWide<decltype(d8)> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    using V8 = hn::Vec<decltype(d8)>;
    using VI = hn::Vec<decltype(di16)>;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d8));

    const auto lowByte = hn::Set(d16, 0x00FF);
    const VI zero = hn::Zero(di16);
    // Both bytes of a 16-bit lane set to its value in [0, 255].
    const VI bothBytes = hn::Set(di16, 0x0101);
    const auto vToR = hn::Set(d16, kVtoR);
    const auto uToG = hn::Set(d16, kUtoG);
    const auto vToG = hn::Set(d16, kVtoG);
    const auto uToB = hn::Set(d16, kUtoB);
    const VI biasR = hn::Set(di16, kRound6 - kOffsetR);
    const VI biasG = hn::Set(di16, kRound6 + kOffsetG);
    const VI biasB = hn::Set(di16, kRound6 - kOffsetB);

    // The offset to add and the one to take away, of one channel from its
    // chroma part.
    struct Offsets {
        V8 add, take;
    };
    const auto offsets = [&](VI part) HWY_ATTR {
        const VI p = hn::ShiftRight<6>(part);
        const VI add = hn::Max(p, zero);
        const VI take = hn::Sub(add, p);
        return Offsets{hn::BitCast(d8, hn::Mul(add, bothBytes)), hn::BitCast(d8, hn::Mul(take, bothBytes))};
    };
    const auto channel = [&](V8 y, const Offsets& o) HWY_ATTR {
        return hn::SaturatedSub(hn::SaturatedAdd(y, o.add), o.take);
    };

    // Held apart from out, which the stores could otherwise overwrite as far
    // as the compiler knows.
    uint8_t* const rows[2][2] = {{out.rows[0][0], out.rows[0][1]}, {out.rows[1][0], out.rows[1][1]}};
    uint8_t* const kept[2] = {out.kept[0], out.kept[1]};
    for (; x + step <= width; x += step) {
        const auto pairs = hn::BitCast(d16, hn::LoadU(d8, chroma + x));
        const auto first = hn::And(pairs, lowByte);
        const auto second = hn::ShiftRight<8>(pairs);
        const auto v = kVuOrder ? first : second;
        const auto u = kVuOrder ? second : first;
        const Offsets r = offsets(hn::Add(hn::BitCast(di16, hn::MulHigh(hn::ShiftLeft<8>(v), vToR)), biasR));
        const Offsets g = offsets(hn::Sub(biasG, hn::BitCast(di16, hn::Add(hn::MulHigh(hn::ShiftLeft<6>(u), uToG),
                                                                           hn::MulHigh(hn::ShiftLeft<7>(v), vToG)))));
        const Offsets b = offsets(hn::Add(hn::BitCast(di16, hn::MulHigh(hn::ShiftLeft<8>(u), uToB)), biasB));
        const uint8_t* lumaRows[2] = {luma0, luma1};
        for (int row = 0; row < 2; ++row) {
            const V8 y = hn::LoadU(d8, lumaRows[row] + x);
            const V8 red = channel(y, r);
            const V8 green = channel(y, g);
            const V8 blue = channel(y, b);
            StorePacked3<kStream>(kBgrOrder ? blue : red, green, kBgrOrder ? red : blue, d8, rows[row][0] + 3 * x);
            if (kCopies && rows[row][1] != nullptr) {
                StorePacked3<kStream>(kBgrOrder ? blue : red, green, kBgrOrder ? red : blue, d8, rows[row][1] + 3 * x);
            }
            if (kKept && kept[row] != nullptr) {
                StorePacked3<false>(kBgrOrder ? blue : red, green, kBgrOrder ? red : blue, d8, kept[row] + 3 * x);
            }
        }
    }
    return x;
}

// The first column, if any, from which every destination of out is aligned
// to a vector of step bytes: an even one below step, as the vector steps
// start at a chroma pair; -1 when there is none.
int32_t AlignedStart(const PxkColourRows& out, int32_t step) {
    const auto offset = [step](const uint8_t* p, int32_t x) {
        return (reinterpret_cast<uintptr_t>(p) + 3 * static_cast<uintptr_t>(x)) % static_cast<uintptr_t>(step);
    };
    for (int32_t x = 0; x < step; x += 2) {
        if (offset(out.rows[0][0], x) != 0) {
            continue;
        }
        for (const auto& row : out.rows) {
            for (const uint8_t* p : row) {
                if (p != nullptr && offset(p, x) != 0) {
                    return -1;
                }
            }
        }
        return x;
    }
    return -1;
}

using StepsFn = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, const PxkColourRows&, int32_t, int32_t);

template <bool kVuOrder, bool kBgrOrder, bool kKept>
StepsFn StepsFor(bool stream, bool copies) {
    return stream ? (copies ? YuvToColourSteps<kVuOrder, kBgrOrder, true, true, kKept>
                            : YuvToColourSteps<kVuOrder, kBgrOrder, true, false, kKept>)
                  : (copies ? YuvToColourSteps<kVuOrder, kBgrOrder, false, true, kKept>
                            : YuvToColourSteps<kVuOrder, kBgrOrder, false, false, kKept>);
}

template <bool kVuOrder, bool kBgrOrder>
StepsFn StepsFor(bool stream, bool copies, bool kept) {
    return kept ? StepsFor<kVuOrder, kBgrOrder, true>(stream, copies)
                : StepsFor<kVuOrder, kBgrOrder, false>(stream, copies);
}

VectorSpan YuvToColourVector(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma,
                             const PxkColourRows& out, int32_t width, bool vuOrder, bool bgrOrder) {
    const int32_t step = static_cast<int32_t>(hn::Lanes(hn::ScalableTag<uint8_t>()));
    // Only x86 has non-temporal vector stores; they need aligned addresses.
    const int32_t aligned = HWY_ARCH_X86 && out.stream ? AlignedStart(out, step) : -1;
    const bool stream = aligned >= 0;
    const bool copies = out.rows[0][1] != nullptr || out.rows[1][1] != nullptr;
    const bool kept = out.kept[0] != nullptr || out.kept[1] != nullptr;
    const StepsFn steps = vuOrder ? (bgrOrder ? StepsFor<true, true>(stream, copies, kept)
                                              : StepsFor<true, false>(stream, copies, kept))
                                  : (bgrOrder ? StepsFor<false, true>(stream, copies, kept)
                                              : StepsFor<false, false>(stream, copies, kept));
    const int32_t begin = stream ? std::min(aligned, width) : 0;
    return VectorSpan{begin, steps(luma0, luma1, chroma, out, begin, width)};
}

// Whole vector steps of pxkColourToNv21RowPair; returns the columns done.
int32_t ColourToNv21Vector(const uint8_t* colour0, const uint8_t* colour1, uint8_t* luma0, uint8_t* luma1,
                           uint8_t* chroma, int32_t width, bool bgrOrder) {
    const hn::ScalableTag<uint8_t> d8;
    const hn::RepartitionToWide<decltype(d8)> d16;
    using V16 = hn::Vec<decltype(d16)>;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d8));

    const V16 lowByte = hn::Set(d16, 0x00FF);
    const V16 max8 = hn::Set(d16, 255);
    const V16 round6 = hn::Set(d16, kRound6);
    const V16 bias = hn::Set(d16, kChromaBias);
    const V16 two = hn::Set(d16, 2);
    const V16 rToY = hn::Set(d16, kRtoY);
    const V16 gToY = hn::Set(d16, kGtoY);
    const V16 bToY = hn::Set(d16, kBtoY);
    const V16 gToCr = hn::Set(d16, kGtoCr);
    const V16 bToCr = hn::Set(d16, kBtoCr);
    const V16 rToCb = hn::Set(d16, kRtoCb);
    const V16 gToCb = hn::Set(d16, kGtoCb);

    // Terms of one set of pixels (even or odd columns of one row), each channel
    // an 8-bit value in a 16-bit lane. Subtractions saturate at 0, which is the
    // clamp at 0 of the rounded result.
    struct Pixels {
        V16 y, cr, cb;
    };
    const auto convert = [&](V16 r, V16 g, V16 b) {
        const V16 ySum = hn::Add(hn::Add(hn::MulHigh(hn::ShiftLeft<6>(r), rToY), hn::MulHigh(hn::ShiftLeft<7>(g), gToY)),
                                 hn::MulHigh(hn::ShiftLeft<4>(b), bToY));
        const V16 cr = hn::SaturatedSub(hn::SaturatedSub(hn::Add(hn::ShiftLeft<5>(r), bias),
                                                         hn::MulHigh(hn::ShiftLeft<6>(g), gToCr)),
                                        hn::MulHigh(hn::ShiftLeft<4>(b), bToCr));
        const V16 cb = hn::SaturatedSub(hn::SaturatedSub(hn::Add(hn::ShiftLeft<5>(b), bias),
                                                         hn::MulHigh(hn::ShiftLeft<5>(r), rToCb)),
                                        hn::MulHigh(hn::ShiftLeft<6>(g), gToCb));
        return Pixels{hn::Min(hn::ShiftRight<6>(hn::Add(ySum, round6)), max8),
                      hn::Min(hn::ShiftRight<6>(hn::Add(cr, round6)), max8),
                      hn::Min(hn::ShiftRight<6>(hn::Add(cb, round6)), max8)};
    };

    int32_t x = 0;
    for (; x + step <= width; x += step) {
        const uint8_t* colourRows[2] = {colour0, colour1};
        uint8_t* lumaRows[2] = {luma0, luma1};
        V16 crSum = two;
        V16 cbSum = two;
        for (int row = 0; row < 2; ++row) {
            hn::Vec<decltype(d8)> c0, c1, c2;
            hn::LoadInterleaved3(d8, colourRows[row] + 3 * x, c0, c1, c2);
            const V16 r16 = hn::BitCast(d16, bgrOrder ? c2 : c0);
            const V16 g16 = hn::BitCast(d16, c1);
            const V16 b16 = hn::BitCast(d16, bgrOrder ? c0 : c2);
            const Pixels even = convert(hn::And(r16, lowByte), hn::And(g16, lowByte), hn::And(b16, lowByte));
            const Pixels odd = convert(hn::ShiftRight<8>(r16), hn::ShiftRight<8>(g16), hn::ShiftRight<8>(b16));
            hn::StoreU(hn::BitCast(d8, hn::Or(even.y, hn::ShiftLeft<8>(odd.y))), d8, lumaRows[row] + x);
            crSum = hn::Add(crSum, hn::Add(even.cr, odd.cr));
            cbSum = hn::Add(cbSum, hn::Add(even.cb, odd.cb));
        }
        const V16 vu = hn::Or(hn::ShiftRight<2>(crSum), hn::ShiftLeft<8>(hn::ShiftRight<2>(cbSum)));
        hn::StoreU(hn::BitCast(d8, vu), d8, chroma + x);
    }
    return x;
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace pxkcolor
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cstddef>
#include <cstring>

#include "image/image_format.h"
#include "pxkBase/pxk_log.h"
#include "pxkBase/pxk_mem_static.h"

namespace pxkcolor {
HWY_EXPORT(YuvToColourVector);
HWY_EXPORT(ColourToNv21Vector);
}  // namespace pxkcolor

using namespace pxkcolor;

namespace {

constexpr int32_t kMaxSide = 32760;
constexpr const char* kModule = "pxk_color_base.cpp";

bool hasPlanes(const yenoImage& img, int count) {
    for (int p = 0; p < count; ++p) {
        if (img.data[p] == nullptr) {
            return false;
        }
    }
    return true;
}

bool stridesAtLeast(const yenoImage& img, int count, int64_t minimum) {
    for (int p = 0; p < count; ++p) {
        if (img.stride[p] < minimum) {
            return false;
        }
    }
    return true;
}

// Converts the row pairs [y0, y1) of a colour image into an NV21 image.
void colourToNv21Rows(const yenoImage* colour, const yenoImage* yuv, int32_t y0, int32_t y1, bool bgrOrder) {
    for (int32_t y = y0; y < y1; y += 2) {
        const uint8_t* c0 = colour->data[0] + static_cast<ptrdiff_t>(y) * colour->stride[0];
        uint8_t* l0 = yuv->data[0] + static_cast<ptrdiff_t>(y) * yuv->stride[0];
        pxkColourToNv21RowPair(c0, c0 + colour->stride[0], l0, l0 + yuv->stride[0],
                               yuv->data[1] + static_cast<ptrdiff_t>(y / 2) * yuv->stride[1], colour->width,
                               bgrOrder ? PxkColourOrder::kBGR : PxkColourOrder::kRGB);
    }
}

// Row worker of both colour-to-NV21 kernels; which image's height bounds the
// rows differs between them.
int32_t colourToNv21Worker(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd,
                           int32_t srcFormat, bool rowsAgainstDst) {
    int32_t ret = pxkCheckImage(src);
    if (ret != 0) {
        return pxkReportCheck(kModule, __LINE__, ret);
    }
    ret = pxkCheckImage(dst);
    if (ret != 0) {
        return pxkReportCheck(kModule, __LINE__, ret);
    }
    ret = pxkCheckRowRange(rowsAgainstDst ? dst->height : src->height, rowStart, rowEnd);
    if (ret != 0) {
        return pxkReportCheck(kModule, __LINE__, ret);
    }
    if (!pxkColourPairValid(src, srcFormat, dst, YENO_FMT_NV21, true)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t y0 = rowStart & ~1;
    const int32_t y1 = rowEnd & ~1;
    if (y0 < 0 || y0 >= y1 || y1 > src->height) {
        return SORV_STATUS_INVALID_PARAM;
    }
    colourToNv21Rows(src, dst, y0, y1, srcFormat == YENO_FMT_B8G8R8);
    return SORV_STATUS_OK;
}

}  // namespace

int32_t pxkCheckImage(const yenoImage* img) {
    if (img == nullptr || img->width > kMaxSide || img->height > kMaxSide || img->width < 1 || img->height < 1) {
        return SORV_STATUS_INVALID_PARAM;
    }
    int32_t samplesPerRow = 0;
    int32_t rows = 0;
    int32_t bytesPerSample = 1;
    float factor = 1.0f;
    const int32_t size =
        pxkGetImageSize(img->width, img->height, img->format, 0, 0, &samplesPerRow, &rows, &bytesPerSample, &factor);
    const int64_t rowBytes = static_cast<int64_t>(samplesPerRow) * bytesPerSample;
    bool valid = true;
    switch (img->format) {
        case 3: case 5: case 12: case 13: case 14: case 15: case 16:
        case 27: case 28: case 29: case 30: case 31: case 32:
        case 37: case 46: case 48: case 49: case 50: case 51:
            return SORV_STATUS_OK;
        case 8: case 20:  // planar 4:2:0, chroma planes half as wide
            valid = img->stride[0] >= rowBytes && img->stride[1] >= rowBytes / 2 &&
                    img->stride[2] >= rowBytes / 2 && hasPlanes(*img, 3) && size != 0;
            break;
        case 10: case 11: case 17: case 18: case 40: case 0x2001: case 0x2002:  // semi-planar
            valid = stridesAtLeast(*img, 2, rowBytes) && hasPlanes(*img, 2) && size != 0;
            break;
        case 19: case 34: case 35:  // three full planes
            valid = stridesAtLeast(*img, 3, samplesPerRow) && hasPlanes(*img, 3);
            break;
        default:
            if ((img->format >= 1 && img->format <= 53) || img->format == 0x4003) {
                valid = img->stride[0] >= rowBytes && hasPlanes(*img, 1);
            }
            break;
    }
    return valid ? SORV_STATUS_OK : SORV_STATUS_INVALID_PARAM;
}

int32_t pxkCheckRowRange(int32_t height, int32_t rowStart, int32_t rowEnd) {
    const bool valid = rowStart >= 0 && rowStart < rowEnd && rowEnd <= height && rowEnd <= kMaxSide;
    return valid ? SORV_STATUS_OK : SORV_STATUS_INVALID_PARAM;
}

void pxkYuvToColourRowPairC(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma, uint8_t* colour0,
                            uint8_t* colour1, int32_t width, PxkChromaOrder chromaOrder, PxkColourOrder colourOrder) {
    yuvToColourPairs(luma0, luma1, chroma, colour0, colour1, 0, width, chromaOrder == PxkChromaOrder::kVU,
                     colourOrder == PxkColourOrder::kBGR);
}

void pxkYuvToColourRowPair(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma, uint8_t* colour0,
                           uint8_t* colour1, int32_t width, PxkChromaOrder chromaOrder, PxkColourOrder colourOrder) {
    const PxkColourRows out{{{colour0, nullptr}, {colour1, nullptr}}, false};
    pxkYuvToColourRowsTo(luma0, luma1, chroma, out, width, chromaOrder, colourOrder);
}

void pxkYuvToColourRowsTo(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma, const PxkColourRows& out,
                          int32_t width, PxkChromaOrder chromaOrder, PxkColourOrder colourOrder) {
    const bool vuOrder = chromaOrder == PxkChromaOrder::kVU;
    const bool bgrOrder = colourOrder == PxkColourOrder::kBGR;
    const VectorSpan span =
        HWY_DYNAMIC_DISPATCH(YuvToColourVector)(luma0, luma1, chroma, out, width, vuOrder, bgrOrder);
    yuvToColourPairs(luma0, luma1, chroma, out.rows[0][0], out.rows[1][0], 0, span.begin, vuOrder, bgrOrder);
    yuvToColourPairs(luma0, luma1, chroma, out.rows[0][0], out.rows[1][0], span.end, width, vuOrder, bgrOrder);
    // The scalar rule's columns, from the first destinations into the others.
    for (int r = 0; r < 2; ++r) {
        for (uint8_t* to : {out.rows[r][1], out.kept[r]}) {
            if (to != nullptr) {
                const uint8_t* from = out.rows[r][0];
                std::memcpy(to, from, 3 * static_cast<size_t>(span.begin));
                std::memcpy(to + 3 * span.end, from + 3 * span.end, 3 * static_cast<size_t>(width - span.end));
            }
        }
    }
}

void pxkColourToNv21RowPairC(const uint8_t* colour0, const uint8_t* colour1, uint8_t* luma0, uint8_t* luma1,
                             uint8_t* chroma, int32_t width, PxkColourOrder colourOrder) {
    colourToNv21Pairs(colour0, colour1, luma0, luma1, chroma, 0, width, colourOrder == PxkColourOrder::kBGR);
}

void pxkColourToNv21RowPair(const uint8_t* colour0, const uint8_t* colour1, uint8_t* luma0, uint8_t* luma1,
                            uint8_t* chroma, int32_t width, PxkColourOrder colourOrder) {
    const bool bgrOrder = colourOrder == PxkColourOrder::kBGR;
    const int32_t done =
        HWY_DYNAMIC_DISPATCH(ColourToNv21Vector)(colour0, colour1, luma0, luma1, chroma, width, bgrOrder);
    colourToNv21Pairs(colour0, colour1, luma0, luma1, chroma, done, width, bgrOrder);
}

int32_t pxkReportCheck(const char* module, int line, int32_t status) {
    zelLog(LOG_PRIO_ERROR, "LOG_DBG", "%s %d ret=%d\n", module, line, status);
    return status;
}

bool pxkColourPairValid(const yenoImage* src, int32_t srcFormat, const yenoImage* dst, int32_t dstFormat,
                        bool requireEven) {
    return src->format == srcFormat && dst->format == dstFormat && src->width == dst->width &&
           src->height == dst->height && src->width >= 2 && src->height >= 2 &&
           (!requireEven || (src->width % 2 == 0 && src->height % 2 == 0));
}

bool pxkYuvToColourValid(const yenoImage* yuv, int32_t yuvFormat, const yenoImage* colour, int32_t colourFormat) {
    return pxkCheckImage(yuv) == 0 && pxkCheckImage(colour) == 0 &&
           pxkColourPairValid(yuv, yuvFormat, colour, colourFormat, true);
}

void pxkYuvToColourRows(const yenoImage* yuv, const yenoImage* colour, int32_t y0, int32_t y1,
                        PxkChromaOrder chromaOrder, PxkColourOrder colourOrder) {
    for (int32_t y = y0; y < y1; y += 2) {
        const uint8_t* l0 = yuv->data[0] + static_cast<ptrdiff_t>(y) * yuv->stride[0];
        uint8_t* c0 = colour->data[0] + static_cast<ptrdiff_t>(y) * colour->stride[0];
        pxkYuvToColourRowPair(l0, l0 + yuv->stride[0], yuv->data[1] + static_cast<ptrdiff_t>(y / 2) * yuv->stride[1],
                              c0, c0 + colour->stride[0], yuv->width, chromaOrder, colourOrder);
    }
}

int32_t pxkNV21ToR8G8B8Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd) {
    int32_t ret = pxkCheckImage(dst);
    if (ret != 0) {
        return pxkReportCheck(kModule, __LINE__, ret);
    }
    ret = pxkCheckImage(src);
    if (ret != 0) {
        return pxkReportCheck(kModule, __LINE__, ret);
    }
    ret = pxkCheckRowRange(src->height, rowStart, rowEnd);
    if (ret != 0) {
        return pxkReportCheck(kModule, __LINE__, ret);
    }
    // Odd sizes are already refused by the NV21 image check.
    if (!pxkColourPairValid(src, YENO_FMT_NV21, dst, YENO_FMT_R8G8B8, false)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    if (rowStart < 0 || rowStart >= rowEnd || rowEnd > src->height) {
        return SORV_STATUS_INVALID_PARAM;
    }
    pxkYuvToColourRows(src, dst, rowStart & ~1, rowEnd & ~1, PxkChromaOrder::kVU, PxkColourOrder::kRGB);
    return SORV_STATUS_OK;
}

int32_t pxkR8G8B8ToNV21Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd) {
    return colourToNv21Worker(src, dst, rowStart, rowEnd, YENO_FMT_R8G8B8, true);
}

int32_t pxkB8G8R8ToNV21Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd) {
    return colourToNv21Worker(src, dst, rowStart, rowEnd, YENO_FMT_B8G8R8, false);
}

#endif  // HWY_ONCE
