// Vector rows of the fused single-precision rules. Lanes are 32-bit floats;
// rounding with halves away from zero is the truncated value plus the sign
// where the exact remainder reaches one half. The merge's division by 255 is
// done in single precision: sums stay below 2^24 in magnitude, so they
// convert exactly, and a quotient that is not whole lies at least 1/255 from
// the next integer, more than half a unit in the last place of any quotient
// below 2^16, so truncating the rounded quotient gives the integer quotient.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imageup/fused_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "imageup/fused_rows.h"

#ifndef SORAVEL_IMAGEUP_FUSED_ROWS_RULES
#define SORAVEL_IMAGEUP_FUSED_ROWS_RULES

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace imgup {
namespace fusedrule {

// The plan's shorter computation before saturation: fma(x, a, b) plus
// one half with its sign, truncated; only defined for sums within 32 bits.
inline float shortcutSum(float x, float a, float b) {
    const float v = std::fma(x, a, b);
    return v + std::copysign(0.5f, v);
}
constexpr float kShortcutBound = 2147483648.0f;  // 2^31

// Scalar loop used for whole rows (from = 0) and for the samples a vector loop leaves over. The
// cast to Out does not saturate, so lo and hi must lie within Out's range. Halves move away from
// zero: in = 10, a = 0.25, b = 0 gives 2.5 and stores 3; with a = -0.25 it stores -3 for a signed
// Out.
template <class In, class Out>
void quantiseFrom(const In* in, Out* out, int32_t from, int32_t count, float a, float b, float lo, float hi) {
    for (int32_t k = from; k < count; ++k) {
        out[k] = static_cast<Out>(fusedQuantise(static_cast<float>(in[k]), a, b, lo, hi));
    }
}

template <class Out>
void byteStepsFrom(const uint8_t* in, Out* out, int32_t from, int32_t count, const ByteSteps& steps) {
    for (int32_t k = from; k < count; ++k) {
        out[k] = static_cast<Out>(byteStepsSample(in[k], steps));
    }
}

// Re-quantises acc to the full range of T, then mixes it with full by weight. With w = 51, full =
// 1000 and q = 500 the sum is 51000 + 102000 = 153000, and 153000 / 255 = 600. Each index is read
// before it is written, which is what lets acc and out be the same array.
template <class T>
void mergeFrom(const T* acc, const T* full, const uint8_t* weight, T* out, int32_t from, int32_t count, float a,
               float b) {
    // The limits of both 16-bit types are below 2^24 in magnitude, so they are exact as floats.
    constexpr float kLo = static_cast<float>(std::numeric_limits<T>::min());
    constexpr float kHi = static_cast<float>(std::numeric_limits<T>::max());
    for (int32_t k = from; k < count; ++k) {
        const int32_t w = weight[k];
        const int32_t q = fusedQuantise(static_cast<float>(acc[k]), a, b, kLo, kHi);
        // The largest sum, 255 * 65535 = 16711425, fits 32 bits easily. Integer division truncates
        // toward zero, so w = 1, full = 0, q = -1 gives -254 / 255 = 0 and not -1.
        const int32_t r = (w * static_cast<int32_t>(full[k]) + (255 - w) * q) / 255;
        // With a weight of 0 to 255 the result already lies between full[k] and q, so this limit
        // changes nothing.
        out[k] = static_cast<T>(std::min<int32_t>(std::max<int32_t>(r, std::numeric_limits<T>::min()),
                                                  std::numeric_limits<T>::max()));
    }
}

// Takes divisors of any size, unlike the vector loop, but divisor must not be 0 and the weighted
// sum must fit 32 bits: for uint16_t samples with wa + wo = divisor that holds up to a divisor of
// 32768. The index k counts from the start of the row even when from is not 0, so a tail continues
// with the right weights.
template <class T>
void blendFrom(T* a, const T* o, const int32_t* wa, const int32_t* wo, int32_t weightStep, int32_t from,
               int32_t count, int32_t divisor, int32_t lo, int32_t hi) {
    for (int32_t k = from; k < count; ++k) {
        a[k] = static_cast<T>(blendSample(a[k], o[k], wa[k * weightStep], wo[k * weightStep], divisor, lo, hi));
    }
}

// The vector blend divides in single precision: with wa + wo = divisor the
// quotient lies between the two samples, and for a divisor below this the
// sums stay below 2^24 and a quotient that is not whole lies farther from the
// next integer (1/divisor) than half a unit in its last place, so truncating
// the rounded quotient gives the integer quotient.
constexpr int32_t kVectorBlendDivisors = 256;

// weights needs 3 * pixels bytes and must not overlap mask: writing the first triple in place
// would destroy mask[1] and mask[2] before they are read. A mask of 7, 9 becomes 7, 7, 7, 9, 9, 9.
inline void spreadFrom(const uint8_t* mask, uint8_t* weights, int32_t from, int32_t pixels) {
    for (int32_t x = from; x < pixels; ++x) {
        weights[3 * x] = weights[3 * x + 1] = weights[3 * x + 2] = mask[x];
    }
}

}  // namespace fusedrule
}  // namespace imgup

#endif  // SORAVEL_IMAGEUP_FUSED_ROWS_RULES

HWY_BEFORE_NAMESPACE();
namespace imgup {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The plan's byte steps, integer only: every target.
template <class Out>
void QuantiseByteSteps(const uint8_t* in, Out* out, int32_t count, const ByteSteps& steps) {
    const hn::ScalableTag<uint16_t> d16;
    const hn::RebindToSigned<decltype(d16)> ds;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d16));
    const auto xs = hn::Set(d16, steps.xs);
    // Bytes and both ends lie below 2^15: compared as signed lanes.
    const auto below = hn::Set(ds, static_cast<int16_t>(steps.xs));
    const auto above = hn::Set(ds, static_cast<int16_t>(steps.xe));
    const auto lo = hn::Set(d16, steps.lo);
    const auto hi = hn::Set(d16, steps.hi);
    const auto c = hn::Set(d16, steps.c);
    const auto i = hn::Set(d16, steps.i);
    const auto f = hn::Set(d16, steps.f);
    const auto r = hn::Set(d16, steps.r);
    uint16_t* bits = reinterpret_cast<uint16_t*>(out);
    int32_t k = 0;
    for (; k + lanes <= count; k += lanes) {
        const auto x = hn::PromoteTo(d16, hn::LoadU(d8, in + k));
        const auto xi = hn::BitCast(ds, x);
        // Wraps outside [xs, xe], where the ends take over.
        const auto u = hn::Sub(x, xs);
        // floor((u f + r) / 2^16): the product's high half, plus the carry
        // out of its low half plus r (a true mask is all ones, -1).
        const auto low = hn::Mul(u, f);
        const auto carry = hn::VecFromMask(d16, hn::Lt(hn::Add(low, r), low));
        const auto line = hn::Add(hn::Add(c, hn::Mul(u, i)), hn::Sub(hn::MulHigh(u, f), carry));
        const auto ends = hn::IfThenElse(hn::RebindMask(d16, hn::Gt(xi, above)), hi, line);
        hn::StoreU(hn::IfThenElse(hn::RebindMask(d16, hn::Lt(xi, below)), lo, ends), d16, bits + k);
    }
    fusedrule::byteStepsFrom(in, out, k, count, steps);
}

// Bytes go by the plan's steps wherever its check found them exact.
template <class In, class Out>
bool QuantisedBySteps(const In* in, Out* out, int32_t count, const FusedPlan& rule) {
    if constexpr (std::is_same_v<In, uint8_t>) {
        if (rule.bytes.exact) {
            QuantiseByteSteps(in, out, count, rule.bytes);
            return true;
        }
    }
    return false;
}

#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128 || !HWY_NATIVE_FMA

// Without a native fused multiply-add, hn::MulAdd would round the product and the sum separately
// and could differ in the last bit, enough to tip a value across a half. These targets therefore
// run the scalar rule, whose std::fma rounds once.
template <class In, class Out>
void QuantiseRow(const In* in, Out* out, int32_t count, float a, float b, float lo, float hi) {
    fusedrule::quantiseFrom(in, out, 0, count, a, b, lo, hi);
}

template <class In, class Out>
void QuantisePlanned(const In* in, Out* out, int32_t count, const FusedPlan& rule) {
    if (QuantisedBySteps(in, out, count, rule)) {
        return;
    }
    fusedrule::quantiseFrom(in, out, 0, count, rule.a, rule.b, rule.lo, rule.hi);
}

template <class T>
void MergeGroupRowPlanned(const T* acc, const T* full, const uint8_t* weight, T* out, int32_t count,
                          const FusedPlan& rule) {
    fusedrule::mergeFrom(acc, full, weight, out, 0, count, rule.a, rule.b);
}

#else

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;

// The narrow tag has as many lanes as DI, not as many bytes: with 8 lanes it reads exactly 8
// samples, 16 bytes for a 16-bit T. Unsigned samples are zero-extended and signed ones
// sign-extended; p needs no vector alignment.
template <class T>
HWY_INLINE hn::Vec<DI> LoadWide(const T* p) {
    const hn::Rebind<T, DI> dt;
    return hn::PromoteTo(DI(), hn::LoadU(dt, p));
}

// DemoteTo saturates (70000 becomes 65535 for uint16_t) where the scalar rules cast, so the two
// agree only for values already within T's range.
template <class T>
HWY_INLINE void StoreNarrow(hn::Vec<DI> v, T* p) {
    const hn::Rebind<T, DI> dt;
    hn::StoreU(hn::DemoteTo(dt, v), dt, p);
}

// hn::Round would take halves to the even neighbour, 2.5 to 2. Adding 0.5 and truncating fails
// too: the float just below 0.5 would round up to 1 in the addition. Here the remainder is exact:
// 2.5 leaves 0.5 and gives 3, -2.5 gives -3, and the float just below 0.5 stays 0.
HWY_INLINE hn::Vec<DF> RoundHalfAway(hn::Vec<DF> v) {
    const DF df;
    const auto whole = hn::Trunc(v);
    const auto reaches = hn::Ge(hn::Abs(hn::Sub(v, whole)), hn::Set(df, 0.5f));
    return hn::Add(whole, hn::IfThenElseZero(reaches, hn::CopySign(hn::Set(df, 1.0f), v)));
}

// The lanes' fusedQuantise: limits first (Max returns the bound for a
// non-number, as fmax does), then rounds.
HWY_INLINE hn::Vec<DI> Quantise(hn::Vec<DI> x, hn::Vec<DF> a, hn::Vec<DF> b, hn::Vec<DF> lo, hn::Vec<DF> hi) {
    const auto v = hn::MulAdd(hn::ConvertTo(DF(), x), a, b);
    // The rounded value is already whole, so the truncating conversion loses nothing.
    return hn::ConvertTo(DI(), RoundHalfAway(hn::Min(hn::Max(v, lo), hi)));
}

// Whole vectors first, then the scalar rule from the first sample not done: with 8 lanes and count
// = 19 the loop covers 0 to 15 and the tail 16 to 18. A row shorter than one vector is done
// entirely by the tail.
template <class In, class Out>
void QuantiseRow(const In* in, Out* out, int32_t count, float a, float b, float lo, float hi) {
    const DF df;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(df));
    const auto va = hn::Set(df, a);
    const auto vb = hn::Set(df, b);
    const auto vlo = hn::Set(df, lo);
    const auto vhi = hn::Set(df, hi);
    int32_t k = 0;
    for (; k + lanes <= count; k += lanes) {
        StoreNarrow(Quantise(LoadWide(in + k), va, vb, vlo, vhi), out + k);
    }
    fusedrule::quantiseFrom(in, out, k, count, a, b, lo, hi);
}

// The plan's shorter computation, where the plan has found it exact; the
// narrowing saturates.
HWY_INLINE hn::Vec<DI> QuantiseShortcut(hn::Vec<DI> x, hn::Vec<DF> a, hn::Vec<DF> b) {
    const auto v = hn::MulAdd(hn::ConvertTo(DF(), x), a, b);
    return hn::ConvertTo(DI(), hn::Add(v, hn::CopySignToAbs(hn::Set(DF(), 0.5f), v)));
}

template <class In, class Out>
void QuantisePlanned(const In* in, Out* out, int32_t count, const FusedPlan& rule) {
    if (QuantisedBySteps(in, out, count, rule)) {
        return;
    }
    if (!rule.shortcut) {
        QuantiseRow(in, out, count, rule.a, rule.b, rule.lo, rule.hi);
        return;
    }
    const DF df;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(df));
    const auto va = hn::Set(df, rule.a);
    const auto vb = hn::Set(df, rule.b);
    int32_t k = 0;
    for (; k + lanes <= count; k += lanes) {
        StoreNarrow(QuantiseShortcut(LoadWide(in + k), va, vb), out + k);
    }
    fusedrule::quantiseFrom(in, out, k, count, rule.a, rule.b, rule.lo, rule.hi);
}

// How the group rule re-quantises the network output: by the rule, by the
// plan's shortcut, or not at all where the plan found it leaves each sample.
enum class Requant { kRule, kShortcut, kIdentity };

template <Requant kRequant, class T>
void MergeGroupRow(const T* acc, const T* full, const uint8_t* weight, T* out, int32_t count, float a, float b) {
    const DF df;
    const DI di;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(df));
    const auto va = hn::Set(df, a);
    const auto vb = hn::Set(df, b);
    const auto vlo = hn::Set(df, static_cast<float>(std::numeric_limits<T>::min()));
    const auto vhi = hn::Set(df, static_cast<float>(std::numeric_limits<T>::max()));
    // The plan's samples are the rule's once saturated to the type's range.
    const auto qlo = hn::Set(di, std::numeric_limits<T>::min());
    const auto qhi = hn::Set(di, std::numeric_limits<T>::max());
    const auto v255 = hn::Set(di, 255);
    const auto f255 = hn::Set(df, 255.0f);
    const auto none = hn::Zero(di);
    int32_t k = 0;
    for (; k + lanes <= count; k += lanes) {
        // Lanes that all weigh 255 or all 0 blend to the lower level's or the
        // network's sample exactly ((255 x s) / 255 = s): no division, and the
        // side of weight 0 is not read.
        const auto w = LoadWide(weight + k);
        if (hn::AllTrue(di, hn::Eq(w, v255))) {
            StoreNarrow(LoadWide(full + k), out + k);
            continue;
        }
        const auto x = LoadWide(acc + k);
        const auto q = kRequant == Requant::kIdentity   ? x
                       : kRequant == Requant::kShortcut ? hn::Min(hn::Max(QuantiseShortcut(x, va, vb), qlo), qhi)
                                                        : Quantise(x, va, vb, vlo, vhi);
        if (hn::AllTrue(di, hn::Eq(w, none))) {
            StoreNarrow(q, out + k);
            continue;
        }
        const auto sum = hn::Add(hn::Mul(w, LoadWide(full + k)), hn::Mul(hn::Sub(v255, w), q));
        // The quotient is within the sample range, so the narrowing saturation is the limit.
        StoreNarrow(hn::ConvertTo(di, hn::Div(hn::ConvertTo(df, sum), f255)), out + k);
    }
    fusedrule::mergeFrom(acc, full, weight, out, k, count, a, b);
}

template <class T>
void MergeGroupRowPlanned(const T* acc, const T* full, const uint8_t* weight, T* out, int32_t count,
                          const FusedPlan& rule) {
    if (rule.identity) {
        MergeGroupRow<Requant::kIdentity>(acc, full, weight, out, count, rule.a, rule.b);
    } else if (rule.shortcut) {
        MergeGroupRow<Requant::kShortcut>(acc, full, weight, out, count, rule.a, rule.b);
    } else {
        MergeGroupRow<Requant::kRule>(acc, full, weight, out, count, rule.a, rule.b);
    }
}

#endif

// Uses no fused multiply-add, so it stands outside the condition above and is built for every
// target. The result goes back into a, each vector being loaded before it is overwritten.
template <class T>
void BlendRow(T* a, const T* o, const int32_t* wa, const int32_t* wo, int32_t weightStep, int32_t count,
              int32_t divisor, int32_t lo, int32_t hi) {
    const hn::ScalableTag<int32_t> di;
    const hn::Rebind<float, decltype(di)> df;
    const hn::Rebind<T, decltype(di)> dt;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
    int32_t k = 0;
    // A divisor outside this range leaves k at 0 and the scalar rule does the whole row. At the
    // largest one allowed, 255, the sum reaches at most 255 * 65535 = 16711425, still exact as a
    // float.
    if (divisor > 0 && divisor < fusedrule::kVectorBlendDivisors) {
        const auto vd = hn::Set(df, static_cast<float>(divisor));
        const auto vlo = hn::Set(di, lo);
        const auto vhi = hn::Set(di, hi);
        // Read before the loop, so wa and wo must hold at least one entry even when count is 0 or
        // the weights vary by sample.
        const auto wa0 = hn::Set(di, wa[0]);
        const auto wo0 = hn::Set(di, wo[0]);
        for (; k + lanes <= count; k += lanes) {
            const auto va = hn::PromoteTo(di, hn::LoadU(dt, a + k));
            const auto vo = hn::PromoteTo(di, hn::LoadU(dt, o + k));
            // A step other than 0 loads consecutive weights, so only steps 0 and 1 match the k *
            // weightStep indexing of blendFrom.
            const auto wak = weightStep == 0 ? wa0 : hn::LoadU(di, wa + k);
            const auto wok = weightStep == 0 ? wo0 : hn::LoadU(di, wo + k);
            const auto sum = hn::Add(hn::Mul(wak, va), hn::Mul(wok, vo));
            const auto q = hn::ConvertTo(di, hn::Div(hn::ConvertTo(df, sum), vd));
            // lo and hi can be tighter than T's range, so the limit is applied before narrowing,
            // whose saturation knows only T.
            hn::StoreU(hn::DemoteTo(dt, hn::Min(hn::Max(q, vlo), vhi)), dt, a + k);
        }
    }
    fusedrule::blendFrom(a, o, wa, wo, weightStep, k, count, divisor, lo, hi);
}

// Plain names for the template, one per sample type, for HWY_EXPORT to refer to.
void BlendRowU16(uint16_t* a, const uint16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                 int32_t count, int32_t divisor, int32_t lo, int32_t hi) {
    BlendRow(a, o, wa, wo, weightStep, count, divisor, lo, hi);
}
void BlendRowS16(int16_t* a, const int16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                 int32_t count, int32_t divisor, int32_t lo, int32_t hi) {
    BlendRow(a, o, wa, wo, weightStep, count, divisor, lo, hi);
}

// Byte shuffles only: every target, fused multiply-add or not.
void SpreadWeightsRow(const uint8_t* mask, uint8_t* weights, int32_t pixels) {
    const hn::ScalableTag<uint8_t> d8;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d8));
    int32_t x = 0;
    for (; x + lanes <= pixels; x += lanes) {
        const auto m = hn::LoadU(d8, mask + x);
        // Interleaving the same vector three times writes each mask byte as a triple; 16 lanes
        // read 16 bytes and write 48.
        hn::StoreInterleaved3(m, m, m, d8, weights + 3 * x);
    }
    fusedrule::spreadFrom(mask, weights, x, pixels);
}

void QuantiseRowU8ToU16(const uint8_t* in, uint16_t* out, int32_t count, const FusedPlan& rule) {
    QuantisePlanned(in, out, count, rule);
}
void QuantiseRowU8ToS16(const uint8_t* in, int16_t* out, int32_t count, const FusedPlan& rule) {
    QuantisePlanned(in, out, count, rule);
}
void QuantiseRowU16Planned(const uint16_t* in, uint16_t* out, int32_t count, const FusedPlan& rule) {
    QuantisePlanned(in, out, count, rule);
}
void QuantiseRowS16Planned(const int16_t* in, int16_t* out, int32_t count, const FusedPlan& rule) {
    QuantisePlanned(in, out, count, rule);
}
void QuantiseRowU16(const uint16_t* in, uint16_t* out, int32_t count, float a, float b, float lo, float hi) {
    QuantiseRow(in, out, count, a, b, lo, hi);
}
void QuantiseRowS16(const int16_t* in, int16_t* out, int32_t count, float a, float b, float lo, float hi) {
    QuantiseRow(in, out, count, a, b, lo, hi);
}
void MergeGroupRowU16(const uint16_t* acc, const uint16_t* full, const uint8_t* weight, uint16_t* out, int32_t count,
                      const FusedPlan& rule) {
    MergeGroupRowPlanned(acc, full, weight, out, count, rule);
}
void MergeGroupRowS16(const int16_t* acc, const int16_t* full, const uint8_t* weight, int16_t* out, int32_t count,
                      const FusedPlan& rule) {
    MergeGroupRowPlanned(acc, full, weight, out, count, rule);
}

}  // namespace HWY_NAMESPACE
}  // namespace imgup
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace imgup {
// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH looks up by the same name; a
// new row function needs its own entry before it can be dispatched.
HWY_EXPORT(SpreadWeightsRow);
HWY_EXPORT(BlendRowU16);
HWY_EXPORT(BlendRowS16);

void blendRowU16(uint16_t* a, const uint16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                 int32_t count, int32_t divisor, int32_t lo, int32_t hi) {
    HWY_DYNAMIC_DISPATCH(BlendRowU16)(a, o, wa, wo, weightStep, count, divisor, lo, hi);
}
void blendRowS16(int16_t* a, const int16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                 int32_t count, int32_t divisor, int32_t lo, int32_t hi) {
    HWY_DYNAMIC_DISPATCH(BlendRowS16)(a, o, wa, wo, weightStep, count, divisor, lo, hi);
}
void blendRowU16C(uint16_t* a, const uint16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                  int32_t count, int32_t divisor, int32_t lo, int32_t hi) {
    fusedrule::blendFrom(a, o, wa, wo, weightStep, 0, count, divisor, lo, hi);
}
void blendRowS16C(int16_t* a, const int16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                  int32_t count, int32_t divisor, int32_t lo, int32_t hi) {
    fusedrule::blendFrom(a, o, wa, wo, weightStep, 0, count, divisor, lo, hi);
}
HWY_EXPORT(QuantiseRowU8ToU16);
HWY_EXPORT(QuantiseRowU8ToS16);
HWY_EXPORT(QuantiseRowU16);
HWY_EXPORT(QuantiseRowS16);
HWY_EXPORT(QuantiseRowU16Planned);
HWY_EXPORT(QuantiseRowS16Planned);
HWY_EXPORT(MergeGroupRowU16);
HWY_EXPORT(MergeGroupRowS16);

void spreadWeightsRow(const uint8_t* mask, uint8_t* weights, int32_t pixels) {
    HWY_DYNAMIC_DISPATCH(SpreadWeightsRow)(mask, weights, pixels);
}
void spreadWeightsRowC(const uint8_t* mask, uint8_t* weights, int32_t pixels) {
    fusedrule::spreadFrom(mask, weights, 0, pixels);
}
namespace {

// Integer steps that give `held` (the rule's samples of every byte, as the
// output type holds them) or none. The runs of a non-decreasing rule that
// equal its first and last samples (limits, or flat) are the ends; between
// them the slope a splits into its whole part and a 16-bit fraction, and
// where the first value xs a + b lies past its rounding starts the carry.
// Nearby fractions and starts are tried, each checked on every byte; a rule
// whose ties fall otherwise than the steps' finds none.
ByteSteps planByteSteps(const int32_t (&held)[256], float a, float b) {
    ByteSteps none;
    for (int32_t x = 1; x < 256; ++x) {
        if (held[x] < held[x - 1]) {
            return none;
        }
    }
    int32_t xs = 1;
    while (xs < 256 && held[xs] == held[0]) {
        ++xs;
    }
    int32_t xe = 254;
    while (xe >= xs && held[xe] == held[255]) {
        --xe;
    }
    // Without bytes between the ends (a step, a constant) any line does.
    const bool between = xs <= xe;
    const double start = between ? std::fma(static_cast<double>(xs), a, b) + 0.5 - held[xs] : 0.0;
    if (between && (!(a >= 0.0f) || !(a < 65536.0f) || !(start >= 0.0) || !(start < 1.0))) {
        return none;
    }
    const double whole = between ? std::floor(a) : 0.0;
    const int32_t f0 = between ? static_cast<int32_t>(std::lround((a - whole) * 65536.0)) : 0;
    const int32_t r0 = static_cast<int32_t>(std::floor(start * 65536.0));
    for (const int32_t df : {0, -1, 1}) {
        for (const int32_t dr : {0, -1, 1}) {
            // A fraction rounded up to one is a whole step more.
            const int32_t f = f0 + df;
            const int32_t i = static_cast<int32_t>(whole) + (f >= 65536 ? 1 : 0) - (f < 0 ? 1 : 0);
            const int32_t r = r0 + dr;
            if (r < 0 || r > 65535 || i < 0 || i > 65535) {
                continue;
            }
            const auto bitsOf = [](int32_t v) { return static_cast<uint16_t>(v); };
            const ByteSteps steps{bitsOf(xs),        bitsOf(xe), bitsOf(held[0]), bitsOf(held[255]),
                                  bitsOf(between ? held[xs] : 0), bitsOf(i), bitsOf((f + 65536) % 65536),
                                  bitsOf(r),         true};
            bool exact = true;
            for (int32_t x = 0; x < 256 && exact; ++x) {
                exact = byteStepsSample(x, steps) == bitsOf(held[x]);
            }
            if (exact) {
                return steps;
            }
        }
    }
    return none;
}

}  // namespace

FusedPlan planFused(float a, float b, float lo, float hi, int32_t inLo, int32_t inHi, bool signedOut) {
    const int32_t typeLo = signedOut ? std::numeric_limits<int16_t>::min() : 0;
    const int32_t typeHi = signedOut ? std::numeric_limits<int16_t>::max() : std::numeric_limits<uint16_t>::max();
    FusedPlan plan{a, b, lo, hi, true, true};
    for (int32_t x = inLo; x <= inHi && plan.shortcut; ++x) {
        const float sum = fusedrule::shortcutSum(static_cast<float>(x), a, b);
        const int32_t rule = fusedQuantise(static_cast<float>(x), a, b, lo, hi);
        // A non-number fails the range test; the rule's sample is compared as the output type holds it.
        const int32_t held = signedOut ? static_cast<int16_t>(rule) : static_cast<uint16_t>(rule);
        plan.shortcut = std::fabs(sum) < fusedrule::kShortcutBound &&
                        std::min(std::max(static_cast<int32_t>(sum), typeLo), typeHi) == held;
        plan.identity = plan.identity && held == x;
    }
    plan.identity = plan.identity && plan.shortcut;
    if (inLo == 0 && inHi == 255) {
        int32_t held[256];
        for (int32_t x = 0; x < 256; ++x) {
            const int32_t rule = fusedQuantise(static_cast<float>(x), a, b, lo, hi);
            held[x] = signedOut ? static_cast<int16_t>(rule) : static_cast<uint16_t>(rule);
        }
        plan.bytes = planByteSteps(held, a, b);
    }
    return plan;
}

const FusedPlan& KeptPlan::get(float a, float b, float lo, float hi, bool signedOut) {
    const FusedPlan rule{a, b, lo, hi, false};
    if (!mValid || mSigned != signedOut || !mPlan.sameRule(rule)) {
        mPlan = planFused(a, b, lo, hi, 0, 255, signedOut);
        mSigned = signedOut;
        mValid = true;
    }
    return mPlan;
}

void quantiseRowU8ToU16(const uint8_t* in, uint16_t* out, int32_t count, const FusedPlan& rule) {
    HWY_DYNAMIC_DISPATCH(QuantiseRowU8ToU16)(in, out, count, rule);
}
void quantiseRowU8ToS16(const uint8_t* in, int16_t* out, int32_t count, const FusedPlan& rule) {
    HWY_DYNAMIC_DISPATCH(QuantiseRowU8ToS16)(in, out, count, rule);
}
void quantiseRowU16(const uint16_t* in, uint16_t* out, int32_t count, float a, float b, float lo, float hi) {
    HWY_DYNAMIC_DISPATCH(QuantiseRowU16)(in, out, count, a, b, lo, hi);
}
void quantiseRowS16(const int16_t* in, int16_t* out, int32_t count, float a, float b, float lo, float hi) {
    HWY_DYNAMIC_DISPATCH(QuantiseRowS16)(in, out, count, a, b, lo, hi);
}
void quantiseRowU16(const uint16_t* in, uint16_t* out, int32_t count, const FusedPlan& rule) {
    HWY_DYNAMIC_DISPATCH(QuantiseRowU16Planned)(in, out, count, rule);
}
void quantiseRowS16(const int16_t* in, int16_t* out, int32_t count, const FusedPlan& rule) {
    HWY_DYNAMIC_DISPATCH(QuantiseRowS16Planned)(in, out, count, rule);
}
void quantiseRowU8ToU16C(const uint8_t* in, uint16_t* out, int32_t count, float a, float b, float lo, float hi) {
    fusedrule::quantiseFrom(in, out, 0, count, a, b, lo, hi);
}
void quantiseRowU8ToS16C(const uint8_t* in, int16_t* out, int32_t count, float a, float b, float lo, float hi) {
    fusedrule::quantiseFrom(in, out, 0, count, a, b, lo, hi);
}
void quantiseRowU16C(const uint16_t* in, uint16_t* out, int32_t count, float a, float b, float lo, float hi) {
    fusedrule::quantiseFrom(in, out, 0, count, a, b, lo, hi);
}
void quantiseRowS16C(const int16_t* in, int16_t* out, int32_t count, float a, float b, float lo, float hi) {
    fusedrule::quantiseFrom(in, out, 0, count, a, b, lo, hi);
}

void mergeGroupRowU16(const uint16_t* acc, const uint16_t* full, const uint8_t* weight, uint16_t* out, int32_t count,
                      const FusedPlan& rule) {
    HWY_DYNAMIC_DISPATCH(MergeGroupRowU16)(acc, full, weight, out, count, rule);
}
void mergeGroupRowS16(const int16_t* acc, const int16_t* full, const uint8_t* weight, int16_t* out, int32_t count,
                      const FusedPlan& rule) {
    HWY_DYNAMIC_DISPATCH(MergeGroupRowS16)(acc, full, weight, out, count, rule);
}
void mergeGroupRowU16C(const uint16_t* acc, const uint16_t* full, const uint8_t* weight, uint16_t* out,
                       int32_t count, float a, float b) {
    fusedrule::mergeFrom(acc, full, weight, out, 0, count, a, b);
}
void mergeGroupRowS16C(const int16_t* acc, const int16_t* full, const uint8_t* weight, int16_t* out, int32_t count,
                       float a, float b) {
    fusedrule::mergeFrom(acc, full, weight, out, 0, count, a, b);
}

}  // namespace imgup

#endif  // HWY_ONCE
