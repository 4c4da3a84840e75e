// Vector paths of the fusion mask's row rules, dispatched per CPU.

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further CPU target, so this path
// has to change when the file moves or is renamed.
#define HWY_TARGET_INCLUDE "imageup/fusion_mask_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "imageup/fusion_mask_rows.h"

#ifndef SORAVEL_FUSION_MASK_ROWS_RULES
#define SORAVEL_FUSION_MASK_ROWS_RULES

#include <algorithm>
#include <cstdlib>

#include "pxkBase/pxk_boxblur_rows.h"

namespace imgup {
namespace maskrule {

constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;

// Marked samples are those above `above` or below `below`, or all of them.
struct SampleBounds {
    // Both limits are strict: a sample equal to `above` or `below` stays unmarked. `above` 32767
    // together with `below` -32768 therefore marks nothing.
    int16_t above;
    int16_t below;
    bool all;
};

// Rounds towards negative infinity, where C++ division truncates towards zero: floorDiv(-45, 4) is
// -12, not -11.
inline int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// p = m v is marked exactly when p >= 10 t + 5 or p <= -10 t - 15: for
// p + 5 >= 0 the truncated quotient exceeds t when p + 5 >= 10 (t + 1); below
// that it falls under -t when p + 5 <= -10 (t + 1). A negative threshold marks
// everything. Divided by m, the two bounds on p become bounds on v.
inline SampleBounds boundsOf(int32_t multiple, int64_t threshold) {
    // This test has to come before the one for a zero multiple: with multiple 0 the radius is 5 /
    // 10 = 0, which still exceeds a negative threshold.
    if (threshold < 0) {
        return {0, 0, true};
    }
    if (multiple == 0) {
        return {kSampleMax, kSampleMin, false};
    }
    // Beyond any product: nothing reaches them.
    constexpr int64_t kFar = int64_t{1} << 40;
    // The cap keeps 10 * t inside 64 bits for thresholds near the type's limit.
    const int64_t t = std::min(threshold, kFar);
    // With multiple 4 and threshold 3, upper is 35 and lower is -45, so from = 9 and to = -12,
    // stored as above = 8 and below = -11. Check: v = 9 gives 41 / 10 = 4, marked; v = 8 gives 37
    // / 10 = 3, not marked; v = -11 gives -39 / 10 = -3, not marked; v = -12 gives -43 / 10 = -4,
    // marked.
    const int64_t upper = 10 * t + 5;
    const int64_t lower = -10 * t - 15;
    // Marked when v >= from or v <= to.
    const int64_t from = multiple > 0 ? ceilDiv(upper, multiple) : ceilDiv(lower, multiple);
    // Dividing by a negative multiple reverses the inequalities, so upper and lower swap roles.
    const int64_t to = multiple > 0 ? floorDiv(lower, multiple) : floorDiv(upper, multiple);
    if (from <= kSampleMin || to >= kSampleMax) {
        return {0, 0, true};
    }
    // A bound outside the 16-bit range is clamped to the end that no sample can pass. With
    // multiple 1 and threshold 5000, from is 50005 and above becomes 32767, so no positive sample
    // is marked.
    return {static_cast<int16_t>(std::min<int64_t>(from - 1, kSampleMax)),
            static_cast<int16_t>(std::max<int64_t>(to + 1, kSampleMin)), false};
}

// Starts at i so that it can finish a row after the vector loop; the two must apply the same
// comparisons or the marks would change at the seam.
inline void markFrom(const int16_t* in, uint8_t* out, int32_t i, int32_t count, const SampleBounds& b,
                     uint8_t marked) {
    for (; i < count; ++i) {
        out[i] = b.all || in[i] > b.above || in[i] < b.below ? marked : 0;
    }
}

inline void divisionRule(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int64_t threshold,
                         uint8_t marked) {
    for (int32_t i = 0; i < count; ++i) {
        // The product is widened to 64 bits before the addition, and the division truncates
        // towards zero. That makes the rule asymmetric: at multiple 1, v = 5 gives 1 but v = -5
        // gives 0.
        const int64_t d = (static_cast<int64_t>(multiple) * in[i] + 5) / 10;
        out[i] = std::llabs(d) > threshold ? marked : 0;
    }
}

// The blur's byte for a window of `count` marks of 255.
constexpr uint8_t blurOfCount(int32_t count) {
    // The reciprocal is that of the full window of 121 pixels, whatever the count, so unmarked
    // pixels weigh in as zeros.
    const int64_t mean = pxk::boxBlurMean(
        255 * count, pxk::boxBlurReciprocal(static_cast<uint32_t>(kMaskWindowSide * kMaskWindowSide)));
    return static_cast<uint8_t>(mean > 255 ? 255 : mean);
}

// The same byte in 16-bit lanes: (c K + c / 2 + B) >> 8, that is
// (c (2 K + 1) + 2 B) >> 9 without leaving 16 bits.
constexpr int32_t kCountFactor = 539;
constexpr int32_t kCountBias = 127;
// For c = 60: 32340 + 30 + 127 = 32497, and shifted right by 8 that is 126, the truncated value of
// 255 * 60 / 121.
constexpr int32_t countByte(int32_t c) { return (c * kCountFactor + (c >> 1) + kCountBias) >> 8; }

constexpr bool countBytesMatch() {
    constexpr int32_t kMost = kMaskWindowSide * kMaskWindowSide;
    // The largest intermediate is at c = 121: 65219 + 60 + 127 = 65406, just within an unsigned
    // 16-bit lane. A larger window would need other constants, and the static_assert stops the
    // build until they fit.
    if (kMost * kCountFactor + (kMost >> 1) + kCountBias > 65535) {
        return false;
    }
    for (int32_t c = 0; c <= kMost; ++c) {
        if (countByte(c) != blurOfCount(c)) {
            return false;
        }
    }
    return true;
}
static_assert(countBytesMatch(), "the 16-bit count rule must give the blur's byte for every window count");

// Only widens the range already in *lo and *hi, so the caller must seed both with a real sample
// first.
inline void rangeFrom(const int16_t* in, int32_t i, int32_t count, int16_t* lo, int16_t* hi) {
    for (; i < count; ++i) {
        *lo = std::min(*lo, in[i]);
        *hi = std::max(*hi, in[i]);
    }
}

inline void columnSlideFrom(uint8_t* cols, const uint8_t* in, const uint8_t* out, int32_t x, int32_t width) {
    for (; x < width; ++x) {
        // The sum is formed in int and cut back to a byte. With marks of 1 and a window of 11 rows
        // a column never exceeds 11, provided that each row leaving was added earlier.
        cols[x] = static_cast<uint8_t>(cols[x] + in[x] - (out != nullptr ? out[x] : 0));
    }
}

inline void windowFrom(const uint8_t* cols, uint8_t* dst, int32_t x, int32_t width) {
    for (; x < width; ++x) {
        int32_t c = 0;
        for (int32_t k = 0; k < kMaskWindowSide; ++k) {
            // Reads up to cols[width + 9], which is why cols must hold width + 10 entries.
            c += cols[x + k];
        }
        dst[x] = blurOfCount(c);
    }
}

}  // namespace maskrule
}  // namespace imgup

#endif  // SORAVEL_FUSION_MASK_ROWS_RULES

// From here to HWY_AFTER_NAMESPACE the code is compiled once per CPU target, each time in a
// namespace of its own. It therefore sits outside the guard that admits the scalar rules only
// once.
HWY_BEFORE_NAMESPACE();
namespace imgup {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Returns the samples done in whole vector steps.
int32_t HardMaskVector(const int16_t* in, uint8_t* out, int32_t count, int16_t above, int16_t below,
                       uint8_t marked) {
    const hn::ScalableTag<int16_t> d16;
    // Bytes with as many lanes as d16, so one demoted vector writes exactly `step` bytes.
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d16));
    const auto vAbove = hn::Set(d16, above);
    const auto vBelow = hn::Set(d16, below);
    const auto vMarked = hn::Set(d16, marked);
    int32_t i = 0;
    // Stops before a vector would run past the row; the return value tells the caller where its
    // scalar loop must take over.
    for (; i + step <= count; i += step) {
        const auto v = hn::LoadU(d16, in + i);
        const auto mark = hn::Or(hn::Gt(v, vAbove), hn::Lt(v, vBelow));
        hn::StoreU(hn::DemoteTo(d8, hn::IfThenElseZero(mark, vMarked)), d8, out + i);
    }
    return i;
}

// Returns the samples done in whole vector steps (none: lo and hi untouched).
int32_t RangeVector(const int16_t* in, int32_t count, int16_t* lo, int16_t* hi) {
    const hn::ScalableTag<int16_t> d;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d));
    if (count < step) {
        return 0;
    }
    // The first vector contains in[0], so the final store to *lo and *hi may replace the caller's
    // seed without losing it.
    auto vlo = hn::LoadU(d, in);
    auto vhi = vlo;
    int32_t i = step;
    for (; i + step <= count; i += step) {
        const auto v = hn::LoadU(d, in + i);
        vlo = hn::Min(vlo, v);
        vhi = hn::Max(vhi, v);
    }
    *lo = hn::GetLane(hn::MinOfLanes(d, vlo));
    *hi = hn::GetLane(hn::MaxOfLanes(d, vhi));
    return i;
}

int32_t ColumnSlideVector(uint8_t* cols, const uint8_t* in, const uint8_t* out, int32_t width) {
    const hn::ScalableTag<uint8_t> d;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d));
    int32_t x = 0;
    // A separate loop, since the other one would load from the null row.
    if (out == nullptr) {
        for (; x + step <= width; x += step) {
            hn::StoreU(hn::Add(hn::LoadU(d, cols + x), hn::LoadU(d, in + x)), d, cols + x);
        }
        return x;
    }
    for (; x + step <= width; x += step) {
        const auto c = hn::Add(hn::LoadU(d, cols + x), hn::LoadU(d, in + x));
        hn::StoreU(hn::Sub(c, hn::LoadU(d, out + x)), d, cols + x);
    }
    return x;
}

#if HWY_TARGET == HWY_SCALAR

// With a single lane there are no vector halves to work on; returning 0 leaves the whole row to
// windowFrom.
int32_t WindowVector(const uint8_t*, uint8_t*, int32_t) { return 0; }

#else

// The blur's bytes of the counts in 16-bit lanes.
template <class D16>
HWY_INLINE hn::Vec<D16> BytesOfCounts(D16 d16, hn::Vec<D16> c) {
    const auto factor = hn::Set(d16, static_cast<uint16_t>(maskrule::kCountFactor));
    const auto bias = hn::Set(d16, static_cast<uint16_t>(maskrule::kCountBias));
    // The vector form of countByte and bound to the same constants; Mul keeps the low 16 bits,
    // which loses nothing for counts up to 121.
    return hn::ShiftRight<8>(hn::Add(hn::Add(hn::Mul(c, factor), hn::ShiftRight<1>(c)), bias));
}

int32_t WindowVector(const uint8_t* cols, uint8_t* dst, int32_t width) {
    const hn::ScalableTag<uint8_t> d8;
    const hn::Half<decltype(d8)> dh8;
    const hn::Repartition<uint16_t, decltype(d8)> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d8));
    const auto none = hn::Zero(d8);
    const auto full = hn::Set(d8, static_cast<uint8_t>(kMaskWindowSide));
    const auto marked = hn::Set(d8, maskrule::blurOfCount(kMaskWindowSide * kMaskWindowSide));
    int32_t x = 0;
    for (; x + step <= width; x += step) {
        // The first and last vectors of the window's columns cover all of them.
        const auto left = hn::LoadU(d8, cols + x);
        // The cover holds while a vector has at least 10 lanes: left ends at x + step - 1 and
        // right begins at x + 10. With 16 lanes they span x to x + 15 and x + 10 to x + 25, which
        // are all the columns these 16 windows use.
        const auto right = hn::LoadU(d8, cols + x + kMaskWindowSide - 1);
        if (hn::AllTrue(d8, hn::Eq(hn::Or(left, right), none))) {
            hn::StoreU(none, d8, dst + x);
            continue;
        }
        // Column sums are at most 11, so a minimum of 11 everywhere means that each window counts
        // 121 marks.
        if (hn::AllTrue(d8, hn::Eq(hn::Min(left, right), full))) {
            hn::StoreU(marked, d8, dst + x);
            continue;
        }
        // Byte lanes suffice for the sum because a window holds at most 121. The loop below adds
        // the nine columns between the two already loaded.
        auto c = hn::Add(left, right);
        for (int32_t k = 1; k < kMaskWindowSide - 1; ++k) {
            c = hn::Add(c, hn::LoadU(d8, cols + x + k));
        }
        const auto lower = BytesOfCounts(d16, hn::PromoteTo(d16, hn::LowerHalf(dh8, c)));
        const auto upper = BytesOfCounts(d16, hn::PromoteTo(d16, hn::UpperHalf(dh8, c)));
        // The values are at most 255, so reading them as signed changes nothing, and the demotion
        // to bytes keeps them exactly. Combine takes the upper half first.
        hn::StoreU(hn::Combine(d8, hn::DemoteTo(dh8, hn::BitCast(di16, upper)), hn::DemoteTo(dh8, hn::BitCast(di16, lower))),
                   d8, dst + x);
    }
    return x;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace imgup
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace imgup {
// Each export builds a table of the function's per-target versions, from which
// HWY_DYNAMIC_DISPATCH picks one for the running CPU; HWY_ONCE keeps these tables and the public
// functions from being defined repeatedly.
HWY_EXPORT(HardMaskVector);
HWY_EXPORT(ColumnSlideVector);
HWY_EXPORT(RangeVector);
HWY_EXPORT(WindowVector);

void hardMaskRowC(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int64_t threshold,
                  uint8_t marked) {
    maskrule::divisionRule(in, out, count, multiple, threshold, marked);
}

void hardMaskRow(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int64_t threshold,
                 uint8_t marked) {
    const maskrule::SampleBounds b = maskrule::boundsOf(multiple, threshold);
    // HardMaskVector has no flag for marking everything, so that case is expressed as a pair of
    // bounds that every sample meets.
    const int16_t above = b.all ? static_cast<int16_t>(maskrule::kSampleMin) : b.above;
    // Every sample above the lowest: the lowest itself is taken by `below`.
    const int16_t below = b.all ? static_cast<int16_t>(maskrule::kSampleMin + 1) : b.below;
    const int32_t done = HWY_DYNAMIC_DISPATCH(HardMaskVector)(in, out, count, above, below, marked);
    maskrule::markFrom(in, out, done, count, b, marked);
}

int32_t uniformMark(int32_t lo, int32_t hi, int32_t multiple, int64_t threshold, uint8_t marked) {
    constexpr int32_t kEdge = 4;
    const maskrule::SampleBounds b = maskrule::boundsOf(multiple, threshold);
    // Comes before the test of the range ends, because a rule that marks everything holds for
    // saturated samples too.
    if (b.all) {
        return marked;
    }
    if (lo < maskrule::kSampleMin + kEdge || hi > maskrule::kSampleMax - kEdge) {
        return -1;
    }
    // Marked outside [below, above]: the reach [lo - 1, hi + 1] lies wholly
    // on one side of it, or wholly inside.
    if (lo - 1 > b.above || hi + 1 < b.below) {
        return marked;
    }
    // With above = 8 and below = -11, the range [10, 20] returned `marked` earlier, [-10, 7] gives
    // 0 here, and [9, 20] gives -1 because its reach starts at 8, an unmarked value.
    return lo - 1 >= b.below && hi + 1 <= b.above ? 0 : -1;
}

void sampleRangeS16C(const int16_t* in, int32_t count, int16_t* lo, int16_t* hi) {
    *lo = in[0];
    *hi = in[0];
    maskrule::rangeFrom(in, 1, count, lo, hi);
}

void sampleRangeS16(const int16_t* in, int32_t count, int16_t* lo, int16_t* hi) {
    *lo = in[0];
    *hi = in[0];
    // Rows shorter than a vector return 0 and leave the seeds in place, so rangeFrom then covers
    // the whole row.
    const int32_t done = HWY_DYNAMIC_DISPATCH(RangeVector)(in, count, lo, hi);
    maskrule::rangeFrom(in, done, count, lo, hi);
}

void maskColumnSlideRowC(uint8_t* cols, const uint8_t* in, const uint8_t* out, int32_t width) {
    maskrule::columnSlideFrom(cols, in, out, 0, width);
}

void maskColumnSlideRow(uint8_t* cols, const uint8_t* in, const uint8_t* out, int32_t width) {
    const int32_t done = HWY_DYNAMIC_DISPATCH(ColumnSlideVector)(cols, in, out, width);
    // Must start exactly at `done`: cols is updated in place, and a column visited twice would
    // count the entering row twice.
    maskrule::columnSlideFrom(cols, in, out, done, width);
}

void maskWindowRowC(const uint8_t* cols, uint8_t* dst, int32_t width) { maskrule::windowFrom(cols, dst, 0, width); }

void maskWindowRow(const uint8_t* cols, uint8_t* dst, int32_t width) {
    const int32_t done = HWY_DYNAMIC_DISPATCH(WindowVector)(cols, dst, width);
    maskrule::windowFrom(cols, dst, done, width);
}

}  // namespace imgup

#endif  // HWY_ONCE
