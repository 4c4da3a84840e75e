// Box blur rows. The running sums of a row difference are built a vector at a
// time by shift-and-add steps within each block of four lanes, the lower
// block's total added to the upper one, plus the carry of the previous
// vectors; window means take the 64-bit products of even and odd lanes apart
// and narrow with saturation, which is the clamp to the format's range.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pxkBase/pxk_boxblur_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "pxkBase/pxk_boxblur_rows.h"

#ifndef SORAVEL_PXK_BOXBLUR_ROWS_RULES
#define SORAVEL_PXK_BOXBLUR_ROWS_RULES

#include <algorithm>
#include <limits>

namespace pxk {
namespace boxrule {

// Adds `delta` to the running sum `run` for `count` entries of acc from `at`.
inline uint32_t addConstantRun(uint32_t* acc, int32_t at, int32_t count, uint32_t delta, uint32_t run) {
    for (int32_t k = 0; k < count; ++k) {
        run += delta;
        acc[at + k] += run;
    }
    return run;
}

template <class T>
uint32_t difference(const T* in, const T* out, int32_t x) {
    const int32_t leaving = out != nullptr ? out[x] : 0;
    return static_cast<uint32_t>(static_cast<int32_t>(in[x]) - leaving);
}

// Running sums of entries [from, width) of the row difference, continuing
// `run`; the replicated right edge follows.
template <class T>
void accumulateFrom(uint32_t* acc, const T* in, const T* out, int32_t width, int32_t radius, int32_t from,
                    uint32_t run) {
    for (int32_t x = from; x < width; ++x) {
        run += difference(in, out, x);
        acc[radius + x + 1] += run;
    }
    addConstantRun(acc, radius + width + 1, radius, difference(in, out, width - 1), run);
}

template <class T>
void accumulateRow(uint32_t* acc, const T* in, const T* out, int32_t width, int32_t radius) {
    const uint32_t run = addConstantRun(acc, 1, radius, difference(in, out, 0), 0);
    accumulateFrom(acc, in, out, width, radius, 0, run);
}

template <class T>
void meanFrom(const uint32_t* acc, T* dst, int32_t width, int32_t side, uint32_t inv, int32_t from) {
    for (int32_t x = from; x < width; ++x) {
        const int32_t sum = static_cast<int32_t>(acc[x + side] - acc[x]);
        const int64_t mean = boxBlurMean(sum, inv);
        dst[x] = static_cast<T>(std::min<int64_t>(std::max<int64_t>(mean, std::numeric_limits<T>::min()),
                                                  std::numeric_limits<T>::max()));
    }
}

}  // namespace boxrule
}  // namespace pxk

#endif  // SORAVEL_PXK_BOXBLUR_ROWS_RULES

HWY_BEFORE_NAMESPACE();
namespace pxk {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

template <class T>
void AccumulateRow(uint32_t* acc, const T* in, const T* out, int32_t width, int32_t radius) {
    boxrule::accumulateRow(acc, in, out, width, radius);
}

template <class T>
void MeanRow(const uint32_t* acc, T* dst, int32_t width, int32_t side, uint32_t inv) {
    boxrule::meanFrom(acc, dst, width, side, inv, 0);
}

#else

using DU32 = hn::ScalableTag<uint32_t>;

HWY_INLINE hn::Vec<DU32> LoadWide(const uint8_t* p) { return hn::PromoteTo(DU32(), hn::LoadU(hn::Rebind<uint8_t, DU32>(), p)); }
HWY_INLINE hn::Vec<DU32> LoadWide(const uint16_t* p) {
    return hn::PromoteTo(DU32(), hn::LoadU(hn::Rebind<uint16_t, DU32>(), p));
}
HWY_INLINE hn::Vec<DU32> LoadWide(const int16_t* p) {
    const hn::Rebind<int32_t, DU32> d32;
    return hn::BitCast(DU32(), hn::PromoteTo(d32, hn::LoadU(hn::Rebind<int16_t, DU32>(), p)));
}

// Running sums across the vector's lanes; vectors have one or two blocks of four.
HWY_INLINE hn::Vec<DU32> LaneRunningSums(hn::Vec<DU32> v) {
    const DU32 d;
    v = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));
    v = hn::Add(v, hn::ShiftLeftLanes<2>(d, v));
    if constexpr (hn::MaxLanes(d) > 4) {
        v = hn::Add(v, hn::ConcatLowerLower(d, hn::Broadcast<3>(v), hn::Zero(d)));
    }
    return v;
}

// The last lane in every lane.
HWY_INLINE hn::Vec<DU32> BroadcastLast(hn::Vec<DU32> v) {
    const DU32 d;
    const auto blockLast = hn::Broadcast<3>(v);
    if constexpr (hn::MaxLanes(d) > 4) {
        return hn::ConcatUpperUpper(d, blockLast, blockLast);
    } else {
        return blockLast;
    }
}

// The carry into the next vector is kept apart from the vector's own sums so
// that the loop-carried chain is one add per vector.
template <class T>
void AccumulateRow(uint32_t* acc, const T* in, const T* out, int32_t width, int32_t radius) {
    const DU32 d;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    uint32_t run = boxrule::addConstantRun(acc, 1, radius, boxrule::difference(in, out, 0), 0);
    auto carry = hn::Set(d, run);
    int32_t x = 0;
    for (; x + lanes <= width; x += lanes) {
        auto diff = LoadWide(in + x);
        if (out != nullptr) {
            diff = hn::Sub(diff, LoadWide(out + x));
        }
        const auto sums = LaneRunningSums(diff);
        uint32_t* at = acc + radius + x + 1;
        hn::StoreU(hn::Add(hn::LoadU(d, at), hn::Add(sums, carry)), d, at);
        carry = hn::Add(carry, BroadcastLast(sums));
    }
    run = hn::GetLane(carry);
    boxrule::accumulateFrom(acc, in, out, width, radius, x, run);
}

// Narrows with saturation to the sample type of p.
template <class T>
HWY_INLINE void StoreNarrow(hn::Vec<hn::ScalableTag<int32_t>> v, T* p) {
    const hn::Rebind<T, hn::ScalableTag<int32_t>> dt;
    hn::StoreU(hn::DemoteTo(dt, v), dt, p);
}

template <class T>
void MeanRow(const uint32_t* acc, T* dst, int32_t width, int32_t side, uint32_t inv) {
    const hn::ScalableTag<int32_t> d32;
    const hn::ScalableTag<uint32_t> du32;
    const hn::Repartition<int64_t, decltype(d32)> d64;
    const hn::Repartition<uint64_t, decltype(d32)> du64;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d32));
    const auto vinv = hn::Set(d32, static_cast<int32_t>(inv));
    const auto half = hn::Set(d64, int64_t{1} << 30);
    int32_t x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto sum = hn::BitCast(d32, hn::Sub(hn::LoadU(du32, acc + x + side), hn::LoadU(du32, acc + x)));
        const auto oddSums = hn::BitCast(d32, hn::ShiftRight<32>(hn::BitCast(du64, sum)));
        // Bits 31..62 of each rounded product: the low half of the even one
        // shifted down, the high half of the odd one shifted up. Which fill the
        // shift brings in does not matter, so both shifts are single logical ones.
        const auto even = hn::ShiftRight<31>(hn::BitCast(du64, hn::Add(hn::MulEven(sum, vinv), half)));
        const auto odd = hn::ShiftLeft<1>(hn::Add(hn::MulEven(oddSums, vinv), half));
        const auto means = hn::OddEven(hn::BitCast(d32, odd), hn::BitCast(d32, even));
        StoreNarrow(means, dst + x);
    }
    boxrule::meanFrom(acc, dst, width, side, inv, x);
}

#endif

void AccumulateRowU8(uint32_t* acc, const uint8_t* in, const uint8_t* out, int32_t width, int32_t radius) {
    AccumulateRow(acc, in, out, width, radius);
}
void AccumulateRowU16(uint32_t* acc, const uint16_t* in, const uint16_t* out, int32_t width, int32_t radius) {
    AccumulateRow(acc, in, out, width, radius);
}
void AccumulateRowS16(uint32_t* acc, const int16_t* in, const int16_t* out, int32_t width, int32_t radius) {
    AccumulateRow(acc, in, out, width, radius);
}
void MeanRowU8(const uint32_t* acc, uint8_t* dst, int32_t width, int32_t side, uint32_t inv) {
    MeanRow(acc, dst, width, side, inv);
}
void MeanRowU16(const uint32_t* acc, uint16_t* dst, int32_t width, int32_t side, uint32_t inv) {
    MeanRow(acc, dst, width, side, inv);
}
void MeanRowS16(const uint32_t* acc, int16_t* dst, int32_t width, int32_t side, uint32_t inv) {
    MeanRow(acc, dst, width, side, inv);
}

}  // namespace HWY_NAMESPACE
}  // namespace pxk
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace pxk {
HWY_EXPORT(AccumulateRowU8);
HWY_EXPORT(AccumulateRowU16);
HWY_EXPORT(AccumulateRowS16);
HWY_EXPORT(MeanRowU8);
HWY_EXPORT(MeanRowU16);
HWY_EXPORT(MeanRowS16);

void boxAccumulateRowU8(uint32_t* acc, const uint8_t* in, const uint8_t* out, int32_t width, int32_t radius) {
    HWY_DYNAMIC_DISPATCH(AccumulateRowU8)(acc, in, out, width, radius);
}
void boxAccumulateRowU16(uint32_t* acc, const uint16_t* in, const uint16_t* out, int32_t width, int32_t radius) {
    HWY_DYNAMIC_DISPATCH(AccumulateRowU16)(acc, in, out, width, radius);
}
void boxAccumulateRowS16(uint32_t* acc, const int16_t* in, const int16_t* out, int32_t width, int32_t radius) {
    HWY_DYNAMIC_DISPATCH(AccumulateRowS16)(acc, in, out, width, radius);
}
void boxAccumulateRowU8C(uint32_t* acc, const uint8_t* in, const uint8_t* out, int32_t width, int32_t radius) {
    boxrule::accumulateRow(acc, in, out, width, radius);
}
void boxAccumulateRowU16C(uint32_t* acc, const uint16_t* in, const uint16_t* out, int32_t width, int32_t radius) {
    boxrule::accumulateRow(acc, in, out, width, radius);
}
void boxAccumulateRowS16C(uint32_t* acc, const int16_t* in, const int16_t* out, int32_t width, int32_t radius) {
    boxrule::accumulateRow(acc, in, out, width, radius);
}

void boxMeanRowU8(const uint32_t* acc, uint8_t* dst, int32_t width, int32_t side, uint32_t inv) {
    HWY_DYNAMIC_DISPATCH(MeanRowU8)(acc, dst, width, side, inv);
}
void boxMeanRowU16(const uint32_t* acc, uint16_t* dst, int32_t width, int32_t side, uint32_t inv) {
    HWY_DYNAMIC_DISPATCH(MeanRowU16)(acc, dst, width, side, inv);
}
void boxMeanRowS16(const uint32_t* acc, int16_t* dst, int32_t width, int32_t side, uint32_t inv) {
    HWY_DYNAMIC_DISPATCH(MeanRowS16)(acc, dst, width, side, inv);
}
void boxMeanRowU8C(const uint32_t* acc, uint8_t* dst, int32_t width, int32_t side, uint32_t inv) {
    boxrule::meanFrom(acc, dst, width, side, inv, 0);
}
void boxMeanRowU16C(const uint32_t* acc, uint16_t* dst, int32_t width, int32_t side, uint32_t inv) {
    boxrule::meanFrom(acc, dst, width, side, inv, 0);
}
void boxMeanRowS16C(const uint32_t* acc, int16_t* dst, int32_t width, int32_t side, uint32_t inv) {
    boxrule::meanFrom(acc, dst, width, side, inv, 0);
}

}  // namespace pxk

#endif  // HWY_ONCE
