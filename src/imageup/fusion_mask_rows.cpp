// Vector path of the fusion mask's hard marks, dispatched per CPU.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imageup/fusion_mask_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "imageup/fusion_mask_rows.h"

#ifndef SORAVEL_FUSION_MASK_ROWS_RULES
#define SORAVEL_FUSION_MASK_ROWS_RULES

#include <algorithm>
#include <cstdlib>

namespace imgup {
namespace maskrule {

constexpr uint8_t kMarked = 255;
// Products m v of the vector path stay within 32 bits for |m| up to this.
constexpr int32_t kMaxVectorMultiple = 65535;

// p = m v is marked exactly when p >= upper or p <= lower: for p + 5 >= 0 the
// truncated quotient exceeds t when p + 5 >= 10 (t + 1); below that it falls
// under -t when p + 5 <= -10 (t + 1). A negative threshold marks everything.
struct Bounds {
    int32_t upper;
    int32_t lower;
};

inline Bounds boundsOf(int64_t threshold) {
    if (threshold < 0) {
        return {INT32_MIN, INT32_MAX};
    }
    // Beyond any product of the vector path: nothing reaches them.
    constexpr int64_t kFar = int64_t{1} << 40;
    const int64_t t = std::min(threshold, kFar);
    const int64_t upper = std::min<int64_t>(10 * t + 5, INT32_MAX);
    const int64_t lower = std::max<int64_t>(-10 * t - 15, INT32_MIN);
    return {static_cast<int32_t>(upper), static_cast<int32_t>(lower)};
}

inline void markFrom(const int16_t* in, uint8_t* out, int32_t i, int32_t count, int32_t multiple, int64_t threshold) {
    for (; i < count; ++i) {
        const int64_t d = (static_cast<int64_t>(multiple) * in[i] + 5) / 10;
        out[i] = std::llabs(d) > threshold ? kMarked : 0;
    }
}

}  // namespace maskrule
}  // namespace imgup

#endif  // SORAVEL_FUSION_MASK_ROWS_RULES

HWY_BEFORE_NAMESPACE();
namespace imgup {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Returns the samples done in whole vector steps.
int32_t HardMaskVector(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int32_t upper,
                       int32_t lower) {
    const hn::ScalableTag<int32_t> d32;
    const hn::Rebind<int16_t, decltype(d32)> d16;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d32));
    const auto m = hn::Set(d32, multiple);
    const auto marked = hn::Set(d32, maskrule::kMarked);
    int32_t i = 0;
    // p >= upper and p <= lower as strict comparisons; the bounds' extremes
    // stand for "every product" and "none", which one step beyond keeps.
    const bool all = upper == INT32_MIN;
    const auto above = hn::Set(d32, all ? INT32_MIN : upper - 1);
    const auto below = hn::Set(d32, lower == INT32_MAX ? INT32_MAX : lower + 1);
    for (; i + step <= count; i += step) {
        const auto p = hn::Mul(hn::PromoteTo(d32, hn::LoadU(d16, in + i)), m);
        const auto mark = all ? hn::Eq(p, p) : hn::Or(hn::Gt(p, above), hn::Lt(p, below));
        hn::StoreU(hn::DemoteTo(d8, hn::IfThenElseZero(mark, marked)), d8, out + i);
    }
    return i;
}

}  // namespace HWY_NAMESPACE
}  // namespace imgup
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace imgup {
HWY_EXPORT(HardMaskVector);

void hardMaskRowC(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int64_t threshold) {
    maskrule::markFrom(in, out, 0, count, multiple, threshold);
}

void hardMaskRow(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int64_t threshold) {
    int32_t done = 0;
    if (std::abs(multiple) <= maskrule::kMaxVectorMultiple) {
        const maskrule::Bounds b = maskrule::boundsOf(threshold);
        done = HWY_DYNAMIC_DISPATCH(HardMaskVector)(in, out, count, multiple, b.upper, b.lower);
    }
    maskrule::markFrom(in, out, done, count, multiple, threshold);
}

}  // namespace imgup

#endif  // HWY_ONCE
