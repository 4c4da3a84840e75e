// Reads of the 8-bit horizontal resampling plan (HorizontalPlan8): for each
// block of eight output samples of one or more source rows, the left and
// right source byte of every sample as 16-bit lanes (through a plan of 16-bit
// samples, the samples themselves), handed to the caller's rule; samples no
// vector read fits go to the caller's scalar rule. Shared by
// the vector rows of the resizers that sample 8-bit rows through such a plan;
// included inside each target's namespace (once per target).

#if defined(SORAVEL_PXK_GATHER8_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SORAVEL_PXK_GATHER8_INL_H_
#undef SORAVEL_PXK_GATHER8_INL_H_
#else
#define SORAVEL_PXK_GATHER8_INL_H_
#endif

#include <hwy/highway.h>

#include <cstring>
#include <type_traits>

#include "pxkBase/pxk_resize_bilinear.h"

HWY_BEFORE_NAMESPACE();
namespace pxk {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using GatherLanes8 = hn::FixedTag<uint16_t, HorizontalPlan8::kBlock>;
using GatherVec8 = hn::Vec<GatherLanes8>;

// Byte of a pixel's 8-byte chunk for each output lane: lanes [from, from + n)
// of sample order s0 ... take channel (s % 3) of pixel s / 3; chunk p sits in
// half (p & 1) of its vector. 0x80 (zero) elsewhere.
struct PixelPairMasks {
    uint8_t m[3][2][2][16];  // [output vector][source vector][left/right]
    PixelPairMasks() {
        for (int v = 0; v < 3; ++v) {
            for (int src = 0; src < 2; ++src) {
                for (int side = 0; side < 2; ++side) {
                    for (int lane = 0; lane < 8; ++lane) {
                        const int sample = 8 * v + lane;
                        const int pixel = sample / 3;
                        // Output vector v reads pixel vectors (v + src) holding pixels 2(v+src), 2(v+src)+1.
                        const bool here = pixel / 2 == v + src;
                        m[v][src][side][2 * lane] =
                            here ? static_cast<uint8_t>(8 * (pixel & 1) + sample % 3 + 3 * side) : 0x80;
                        m[v][src][side][2 * lane + 1] = 0x80;
                    }
                }
            }
        }
    }
};

// Vectors of one block (16 source bytes, 8 lanes of taps) or, where vectors
// are wide enough, of two consecutive blocks, one per 128-bit half.
template <bool kTwo>
struct BlockTags {
    using D8 = hn::FixedTag<uint8_t, 16>;
};
#if HWY_MAX_BYTES >= 32
template <>
struct BlockTags<true> {
    using D8 = hn::Twice<hn::FixedTag<uint8_t, 16>>;
};
#endif

// The 16 bytes at(k) for block k of the vector.
template <bool kTwo, class At>
HWY_INLINE hn::Vec<typename BlockTags<kTwo>::D8> LoadBlocks(const At& at) {
    const hn::FixedTag<uint8_t, 16> d;
    if constexpr (kTwo) {
        return hn::Combine(typename BlockTags<kTwo>::D8(), hn::LoadU(d, at(1)), hn::LoadU(d, at(0)));
    } else {
        return hn::LoadU(d, at(0));
    }
}

// Window blocks b (and b + 1 with kTwo) of kRows rows: each tap looked up in
// one of kLookups 16-byte windows and the results ORed (the lookup is within
// each 128-bit half, so that two blocks share one vector). With kJoined
// through the plan's joined lookups: one lookup per window gives both taps of
// each sample, split into the left and right lanes after.
template <int kRows, int kLookups, bool kTwo, bool kJoined, class Block>
HWY_INLINE void WindowBlocks(const HorizontalPlan8& plan, const uint8_t* HWY_RESTRICT const* row, int32_t b,
                             const Block& block) {
    constexpr int32_t kWindow = HorizontalPlan8::kWindow;
    using D8 = typename BlockTags<kTwo>::D8;
    const hn::Repartition<uint16_t, D8> du;
    const int32_t* HWY_RESTRICT window = plan.window + b;
    // Per lookup the masks of the left and the right taps, or the joined ones.
    hn::Vec<D8> leftIndex[kLookups];
    hn::Vec<D8> rightIndex[kLookups];
    for (int l = 0; l < kLookups; ++l) {
        if constexpr (kJoined) {
            leftIndex[l] = hn::LoadU(D8(), plan.joined + (static_cast<size_t>(l) * plan.blocks + b) * kWindow);
        } else {
            // Lookups 0 and 1 in shuffle, 2 and 3 in shuffleWide.
            const uint8_t* masks = (l < 2 ? plan.shuffle : plan.shuffleWide) + static_cast<size_t>(b) * 4 * kWindow;
            leftIndex[l] = LoadBlocks<kTwo>([&](int k) HWY_ATTR { return masks + (4 * k + l % 2) * kWindow; });
            rightIndex[l] = LoadBlocks<kTwo>([&](int k) HWY_ATTR { return masks + (4 * k + 2 + l % 2) * kWindow; });
        }
    }
    hn::Vec<decltype(du)> left[kRows];
    hn::Vec<decltype(du)> right[kRows];
    for (int r = 0; r < kRows; ++r) {
        auto bytes = LoadBlocks<kTwo>([&](int k) HWY_ATTR { return row[r] + window[k]; });
        auto l = hn::TableLookupBytesOr0(bytes, leftIndex[0]);
        auto t = l;  // the right taps (unused when joined)
        if constexpr (!kJoined) {
            t = hn::TableLookupBytesOr0(bytes, rightIndex[0]);
        }
        for (int i = 1; i < kLookups; ++i) {
            bytes = LoadBlocks<kTwo>([&](int k) HWY_ATTR { return row[r] + window[k] + i * kWindow; });
            l = hn::Or(l, hn::TableLookupBytesOr0(bytes, leftIndex[i]));
            if constexpr (!kJoined) {
                t = hn::Or(t, hn::TableLookupBytesOr0(bytes, rightIndex[i]));
            }
        }
        if constexpr (kJoined) {
            left[r] = hn::And(hn::BitCast(du, l), hn::Set(du, 0xFF));
            right[r] = hn::ShiftRight<8>(hn::BitCast(du, l));
        } else {
            left[r] = hn::BitCast(du, l);
            right[r] = hn::BitCast(du, t);
        }
    }
    block(du, b * HorizontalPlan8::kBlock, left, right, false);
}

// Shifted window blocks b (and b + 1 with kTwo) of kRows rows: the left taps
// looked up in the window, the right ones with the same lookups in the window
// rightStep bytes later.
template <int kRows, bool kTwo, class Block>
HWY_INLINE void ShiftedBlocks(const HorizontalPlan8& plan, const uint8_t* HWY_RESTRICT const* row, int32_t b,
                              const Block& block) {
    constexpr int32_t kWindow = HorizontalPlan8::kWindow;
    using D8 = typename BlockTags<kTwo>::D8;
    const hn::Repartition<uint16_t, D8> du;
    const uint8_t* HWY_RESTRICT masks = plan.shifted + static_cast<size_t>(b) * kWindow;
    const int32_t* HWY_RESTRICT window = plan.window + b;
    const int32_t step = plan.rightStep;
    const auto index = hn::LoadU(D8(), masks);
    hn::Vec<decltype(du)> left[kRows];
    hn::Vec<decltype(du)> right[kRows];
    for (int r = 0; r < kRows; ++r) {
        const auto bytes = LoadBlocks<kTwo>([&](int k) HWY_ATTR { return row[r] + window[k]; });
        const auto later = LoadBlocks<kTwo>([&](int k) HWY_ATTR { return row[r] + window[k] + step; });
        left[r] = hn::BitCast(du, hn::TableLookupBytes(bytes, index));
        right[r] = hn::BitCast(du, hn::TableLookupBytes(later, index));
    }
    block(du, b * HorizontalPlan8::kBlock, left, right, false);
}

// Walks the plan's blocks over kRows source rows at once, so that the plan's
// tables are read once for all of them. For each vector read of one block,
// or of two consecutive window blocks where vectors are wide enough:
//   block(du, first, left, right, pairRead)
// with du the tag of 8 or 16 uint16_t lanes, first the first sample, left[r]
// and right[r] the taps of row r, and pairRead true where both taps were read
// from one load at off0 (the plan's pairWeight then applies: the right tap of
// a sample whose two taps are one source sample is the next sample). Samples
// [from, to) that no vector read fits go to rest(r, from, to) for r = 0, 1, ...
// in turn. With kJoined, window blocks of a plan that has joined lookups are
// read through them (fewer lookups, two more steps per row to split the taps).
template <int kRows, bool kJoined = false, class Block, class Rest>
HWY_INLINE void GatherPlan8(const HorizontalPlan8& plan, const uint8_t* const* srcRows, const Block& block,
                            const Rest& rest) {
    constexpr int32_t kBlock = HorizontalPlan8::kBlock;
    const hn::FixedTag<uint8_t, 16> d8;
    const hn::FixedTag<uint8_t, 8> d8h;
    const GatherLanes8 d16;
    const hn::FixedTag<uint32_t, 4> d32;
    const auto lowByte16 = hn::Set(d16, 0xFF);
    const auto lowByte32 = hn::Set(d32, 0xFF);
    static const PixelPairMasks masks;
    // Local copies: what the callbacks write cannot then alias the tables.
    const int32_t* HWY_RESTRICT off0 = plan.off0;
    const int32_t* HWY_RESTRICT kinds = plan.kind;
    const int32_t* HWY_RESTRICT runEnds = plan.runEnd;
    const int32_t pairShift = plan.pairShift;
    const int32_t blocks = plan.blocks;
    const uint8_t* HWY_RESTRICT row[kRows];
    for (int r = 0; r < kRows; ++r) {
        row[r] = srcRows[r];
    }
    GatherVec8 left[kRows];
    GatherVec8 right[kRows];

    // Runs of blocks of one kind go through one tight loop each.
    int32_t b = 0;
    while (b < blocks) {
        const int32_t kind = kinds[b];
        const int32_t end = runEnds[b];
        if (kind == HorizontalPlan8::kOneWindow || kind == HorizontalPlan8::kTwoWindows ||
            kind == HorizontalPlan8::kFourWindows) {
            // Both taps of every sample in one 16-, 32- or 64-byte window, spread by byte lookups.
            const auto run = [&](auto lookups) HWY_ATTR {
                constexpr int kLookups = decltype(lookups)::value;
                const auto stretch = [&](auto joined) HWY_ATTR {
                    constexpr bool kJoinedReads = decltype(joined)::value;
#if HWY_MAX_BYTES >= 32
                    for (; b + 2 <= end; b += 2) {
                        WindowBlocks<kRows, kLookups, true, kJoinedReads>(plan, row, b, block);
                    }
#endif
                    for (; b < end; ++b) {
                        WindowBlocks<kRows, kLookups, false, kJoinedReads>(plan, row, b, block);
                    }
                };
                if (kJoined && plan.joined != nullptr) {
                    stretch(std::integral_constant<bool, kJoined>());
                } else {
                    stretch(std::false_type());
                }
            };
            if (kind == HorizontalPlan8::kOneWindow) {
                run(std::integral_constant<int, 1>());
            } else if (kind == HorizontalPlan8::kTwoWindows) {
                run(std::integral_constant<int, 2>());
            } else {
                run(std::integral_constant<int, 4>());
            }
        } else if (kind == HorizontalPlan8::kShiftedWindow) {
#if HWY_MAX_BYTES >= 32
            for (; b + 2 <= end; b += 2) {
                ShiftedBlocks<kRows, true>(plan, row, b, block);
            }
#endif
            for (; b < end; ++b) {
                ShiftedBlocks<kRows, false>(plan, row, b, block);
            }
        } else if (kind == HorizontalPlan8::kPixelPairs) {
            // Eight pixels (24 samples) of three channels, each pixel's six
            // taps read as one 8-byte chunk.
            for (; b < end; b += 3) {
                const int32_t* at = off0 + b * kBlock;
                hn::Vec<decltype(d8)> pixels[kRows][4];
                for (int r = 0; r < kRows; ++r) {
                    for (int v = 0; v < 4; ++v) {
                        pixels[r][v] = hn::Combine(d8, hn::LoadU(d8h, row[r] + at[6 * v + 3]),
                                                   hn::LoadU(d8h, row[r] + at[6 * v]));
                    }
                }
                for (int v = 0; v < 3; ++v) {
                    for (int r = 0; r < kRows; ++r) {
                        left[r] = hn::BitCast(
                            d16, hn::Or(hn::TableLookupBytesOr0(pixels[r][v], hn::LoadU(d8, masks.m[v][0][0])),
                                        hn::TableLookupBytesOr0(pixels[r][v + 1], hn::LoadU(d8, masks.m[v][1][0]))));
                        right[r] = hn::BitCast(
                            d16, hn::Or(hn::TableLookupBytesOr0(pixels[r][v], hn::LoadU(d8, masks.m[v][0][1])),
                                        hn::TableLookupBytesOr0(pixels[r][v + 1], hn::LoadU(d8, masks.m[v][1][1]))));
                    }
                    block(d16, (b + v) * kBlock, left, right, true);
                }
            }
        } else if (kind == HorizontalPlan8::kPairs && pairShift == 8) {
            // Single channel: both taps in one 16-bit load.
            for (; b < end; ++b) {
                const int32_t first = b * kBlock;
                HWY_ALIGN uint16_t halves[kRows][kBlock];
                for (int32_t k = 0; k < kBlock; ++k) {
                    const int32_t at = off0[first + k];
                    for (int r = 0; r < kRows; ++r) {
                        std::memcpy(&halves[r][k], row[r] + at, sizeof(uint16_t));
                    }
                }
                for (int r = 0; r < kRows; ++r) {
                    const auto both = hn::Load(d16, halves[r]);
                    left[r] = hn::And(both, lowByte16);
                    right[r] = hn::ShiftRight<8>(both);
                }
                block(d16, first, left, right, true);
            }
        } else if (kind == HorizontalPlan8::kPairs) {
            // Both taps in one 32-bit load, the right one pairShift bits up.
            for (; b < end; ++b) {
                const int32_t first = b * kBlock;
                HWY_ALIGN uint32_t words[kRows][kBlock];
                for (int32_t k = 0; k < kBlock; ++k) {
                    const int32_t at = off0[first + k];
                    for (int r = 0; r < kRows; ++r) {
                        std::memcpy(&words[r][k], row[r] + at, sizeof(uint32_t));
                    }
                }
                for (int r = 0; r < kRows; ++r) {
                    const auto lo = hn::Load(d32, words[r]);
                    const auto hi = hn::Load(d32, words[r] + 4);
                    // The low half of each 32-bit lane, in lane order.
                    const auto narrow = [&](hn::Vec<decltype(d32)> l, hn::Vec<decltype(d32)> h) HWY_ATTR {
                        return hn::ConcatEven(d16, hn::BitCast(d16, h), hn::BitCast(d16, l));
                    };
                    left[r] = narrow(hn::And(lo, lowByte32), hn::And(hi, lowByte32));
                    right[r] = narrow(hn::And(hn::ShiftRightSame(lo, pairShift), lowByte32),
                                      hn::And(hn::ShiftRightSame(hi, pairShift), lowByte32));
                }
                block(d16, first, left, right, true);
            }
        } else {  // kScalar
            for (int r = 0; r < kRows; ++r) {
                rest(r, b * kBlock, end * kBlock);
            }
            b = end;
        }
    }
    for (int r = 0; r < kRows; ++r) {
        rest(r, blocks * kBlock, plan.samples);
    }
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace pxk
HWY_AFTER_NAMESPACE();

#endif  // SORAVEL_PXK_GATHER8_INL_H_
