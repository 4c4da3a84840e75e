// Vector rows of the tensor resize's group rule. The horizontal passes take
// their lanes from the reads of the resampling plan of the grouped columns:
// byte lookups in a window of the source row where a block's taps lie close
// together (every enlargement and mild reduction), otherwise, for 16-bit
// samples, each lane's two samples copied by index into a block of lanes
// (there is no 16-bit gather). The rounded Q15 product is the target's
// fixed-point multiply; only -32768 x -32768 leaves the range, which Arm's
// saturates to 32767 and x86's wraps to -32768, so on x86 that lane is set to
// 32767 after the multiply.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imageup/tensor_resize_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "imageup/tensor_resize_bytes-inl.h"
#include "imageup/tensor_resize_rows.h"
#include "pxkBase/pxk_gather8-inl.h"

#ifndef SORAVEL_IMAGEUP_TENSOR_RESIZE_ROWS_RULES
#define SORAVEL_IMAGEUP_TENSOR_RESIZE_ROWS_RULES

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "imageup/fused_rows.h"

namespace imgup {
namespace resizerule {

// A sample as a 16-bit lane of the group rule.
inline int16_t lane(uint8_t s) { return static_cast<int16_t>(s * 128); }
inline int16_t lane(uint16_t s) { return static_cast<int16_t>(s >> 1); }
inline int16_t lane(int16_t s) { return s; }

// A lane of the group rule's result as a sample.
inline void store(int16_t r, uint8_t* out) {
    *out = static_cast<uint8_t>(std::min(std::max((r + 64) >> 7, 0), 255));
}
inline void store(int16_t r, uint16_t* out) { *out = static_cast<uint16_t>(r * 2); }
inline void store(int16_t r, int16_t* out) { *out = r; }

template <class T>
void groupRowFrom(const T* src, const int32_t* idx, const int16_t* wx, int32_t step, int16_t* h, int32_t from,
                  int32_t count) {
    for (int32_t k = from; k < count; ++k) {
        const int32_t i = idx[k];
        h[k] = addSat16(mulQ15(wx[k], lane(src[i + step])), mulQ15(complementWeight(wx[k]), lane(src[i])));
    }
}

template <class T>
void groupColFrom(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, T* out, int32_t from,
                  int32_t count) {
    for (int32_t k = from; k < count; ++k) {
        store(addSat16(mulQ15(top[k], vy), mulQ15(bottom[k], wy)), out + k);
    }
}

// The samples of groupColFrom, each taken to a byte by the output rule.
template <class T>
void groupColBytesFrom(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, float a, float b,
                       uint8_t* out, int32_t from, int32_t count) {
    for (int32_t k = from; k < count; ++k) {
        T sample;
        store(addSat16(mulQ15(top[k], vy), mulQ15(bottom[k], wy)), &sample);
        out[k] = static_cast<uint8_t>(fusedQuantise(static_cast<float>(sample), a, b, 0.0f, 255.0f));
    }
}

inline int64_t formula(int64_t t0, int64_t t1, int64_t b0, int64_t b1, int32_t wx, int32_t wy) {
    const int32_t vx = complementWeight(wx);
    const int32_t vy = complementWeight(wy);
    const int64_t t = roundQ15(wx * t1) + roundQ15(vx * t0);
    const int64_t b = roundQ15(wx * b1) + roundQ15(vx * b0);
    return roundQ15(t * vy + wy * b);
}

}  // namespace resizerule
}  // namespace imgup

#endif  // SORAVEL_IMAGEUP_TENSOR_RESIZE_ROWS_RULES

HWY_BEFORE_NAMESPACE();
namespace imgup {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128

template <class T>
void GroupRow16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const T* src, int16_t* h,
                WeightRun) {
    resizerule::groupRowFrom(src, plan.off0, wx, step, h, 0, plan.samples);
}

template <class T>
void GroupRowPair16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const T* const* src,
                    int16_t* const* h, WeightRun plain) {
    for (int r = 0; r < 2; ++r) {
        GroupRow16(plan, wx, step, src[r], h[r], plain);
    }
}

template <class T>
void GroupCol(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, T* out, int32_t count) {
    resizerule::groupColFrom(top, bottom, vy, wy, out, 0, count);
}

void GroupRowU8(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const uint8_t* src, int16_t* h) {
    resizerule::groupRowFrom(src, plan.off0, wx, step, h, 0, plan.samples);
}

void GroupRowPairU8(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const uint8_t* const* src,
                    int16_t* const* h, bool /*keep*/, int16_t vy, int16_t wy, uint8_t* out) {
    for (int32_t r = 0; r < 2; ++r) {
        resizerule::groupRowFrom(src[r], plan.off0, wx, step, h[r], 0, plan.samples);
    }
    resizerule::groupColFrom(h[0], h[1], vy, wy, out, 0, plan.samples);
}

#else

using D16 = hn::ScalableTag<int16_t>;

// (r + 64) >> 7 of a lane of the rule's result, saturated to a byte: the
// rounded product with 256 is (256 r + 16384) >> 15, the same value without
// a 16-bit sum that could saturate first.
template <class D>
HWY_INLINE hn::Vec<hn::Rebind<uint8_t, D>> ResultBytes(D d, hn::Vec<D> r) {
    return hn::DemoteTo(hn::Rebind<uint8_t, D>(), hn::MulFixedPoint15(r, hn::Set(d, 256)));
}

template <class D>
HWY_INLINE hn::Vec<D> MulQ15(D d, hn::Vec<D> a, hn::Vec<D> b) {
#if HWY_TARGET == HWY_NEON
    // The target's rounded product saturates that lane itself.
    (void)d;
    return hn::MulFixedPoint15(a, b);
#else
    const auto r = hn::MulFixedPoint15(a, b);
    return hn::IfThenElse(hn::Eq(r, hn::Set(d, -32768)), hn::Set(d, 32767), r);
#endif
}

// The left weights of right weights w in [-32768, 0]: -32768 - w, which
// stays in range. Formed here rather than read, a load fewer per vector.
template <class D>
HWY_INLINE hn::Vec<D> LeftWeights(D d, hn::Vec<D> w) {
    return hn::Sub(hn::Set(d, -32768), w);
}

// Raw 16-bit samples as lanes of the group rule.
template <class D, class VU>
HWY_INLINE hn::Vec<D> ToLanes(D d, VU raw, uint16_t) {
    return hn::BitCast(d, hn::ShiftRight<1>(raw));
}
template <class D, class VU>
HWY_INLINE hn::Vec<D> ToLanes(D d, VU raw, int16_t) {
    return hn::BitCast(d, raw);
}

// Lanes of 16-bit samples from their taps. Halved unsigned samples are never
// -32768, so only signed ones need the corrected product, and only where a
// weight may be full.
template <class T, bool kCorrected = std::is_signed_v<T>, class D, class VU>
HWY_INLINE hn::Vec<D> Lanes16(D d, hn::Vec<D> w, hn::Vec<D> v, VU left, VU right) {
    const auto mul = [d](hn::Vec<D> weight, hn::Vec<D> s) HWY_ATTR {
        if constexpr (kCorrected) {
            return MulQ15(d, weight, s);
        } else {
            return hn::MulFixedPoint15(weight, s);
        }
    };
    return hn::SaturatedAdd(mul(w, ToLanes(d, right, T())), mul(v, ToLanes(d, left, T())));
}

// Samples [from, to) with each lane's taps copied by index.
template <class T>
void GroupRowByIndex(const T* src, const int32_t* idx, const int16_t* wx, int32_t step, int16_t* h, int32_t from,
                     int32_t to) {
    const D16 d;
    const hn::RebindToUnsigned<D16> du;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    HWY_ALIGN uint16_t left[HWY_MAX_BYTES / sizeof(uint16_t)];
    HWY_ALIGN uint16_t right[HWY_MAX_BYTES / sizeof(uint16_t)];
    int32_t k = from;
    for (; k + lanes <= to; k += lanes) {
        for (int32_t l = 0; l < lanes; ++l) {
            const T* at = src + idx[k + l];
            left[l] = static_cast<uint16_t>(at[0]);
            right[l] = static_cast<uint16_t>(at[step]);
        }
        const auto w = hn::LoadU(d, wx + k);
        hn::StoreU(Lanes16<T>(d, w, LeftWeights(d, w), hn::Load(du, left), hn::Load(du, right)), d, h + k);
    }
    resizerule::groupRowFrom(src, idx, wx, step, h, k, to);
}

// 16-bit rows through the plan's window reads (the plan of
// pxk::buildHorizontalPlan16 gives them as raw samples), the other blocks by
// index; kRows rows at once share the plan's reads and the weights.
template <class T, int kRows>
void GroupRows16(const pxk::HorizontalPlan8& plan, const int16_t* HWY_RESTRICT wx, int32_t step,
                 const T* const* src, int16_t* const* h, WeightRun plain) {
    const uint8_t* bytes[kRows];
    int16_t* HWY_RESTRICT out[kRows];
    for (int r = 0; r < kRows; ++r) {
        bytes[r] = reinterpret_cast<const uint8_t*>(src[r]);
        out[r] = h[r];
    }
    pxk::HWY_NAMESPACE::GatherPlan8<kRows>(
        plan, bytes,
        [&](auto du, int32_t first, const auto* left, const auto* right, bool) HWY_ATTR {
            const hn::RebindToSigned<decltype(du)> d;
            const auto w = hn::LoadU(d, wx + first);
            const auto v = LeftWeights(d, w);
            const int32_t end = first + static_cast<int32_t>(hn::Lanes(d));
            if (std::is_signed_v<T> && (first < plain.first || end > plain.end)) {
                for (int r = 0; r < kRows; ++r) {
                    hn::StoreU(Lanes16<T>(d, w, v, left[r], right[r]), d, out[r] + first);
                }
            } else {
                for (int r = 0; r < kRows; ++r) {
                    hn::StoreU(Lanes16<T, false>(d, w, v, left[r], right[r]), d, out[r] + first);
                }
            }
        },
        [&](int r, int32_t from, int32_t to) { GroupRowByIndex(src[r], plan.off0, wx, step, out[r], from, to); });
}

template <class T>
void GroupRow16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const T* src, int16_t* h,
                WeightRun plain) {
    GroupRows16<T, 1>(plan, wx, step, &src, &h, plain);
}

template <class T>
void GroupRowPair16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const T* const* src,
                    int16_t* const* h, WeightRun plain) {
    GroupRows16<T, 2>(plan, wx, step, src, h, plain);
}

// The 8-bit rows through the plan's reads, 8 or 16 lanes at a time. Lanes of
// 8-bit samples lie in [0, 32640], so no product meets -32768 x -32768 and
// the target's rounded product needs no correction.
template <class D, class VU>
HWY_INLINE hn::Vec<D> LanesU8(D d, hn::Vec<D> wx, VU left, VU right) {
    const auto a = hn::MulFixedPoint15(wx, hn::ShiftLeft<7>(hn::BitCast(d, right)));
    const auto b = hn::MulFixedPoint15(LeftWeights(d, wx), hn::ShiftLeft<7>(hn::BitCast(d, left)));
    return hn::SaturatedAdd(a, b);
}

void GroupRowU8(const pxk::HorizontalPlan8& plan, const int16_t* HWY_RESTRICT wx, int32_t step, const uint8_t* src,
                int16_t* HWY_RESTRICT h) {
    pxk::HWY_NAMESPACE::GatherPlan8<1, true>(
        plan, &src,
        [&](auto du, int32_t first, const auto* left, const auto* right, bool) HWY_ATTR {
            const hn::RebindToSigned<decltype(du)> d;
            hn::StoreU(LanesU8(d, hn::LoadU(d, wx + first), left[0], right[0]), d, h + first);
        },
        [&](int, int32_t from, int32_t to) { resizerule::groupRowFrom(src, plan.off0, wx, step, h, from, to); });
}

// Samples [first, first + Lanes(d)) of both lane rows and of the output of
// a destination row, from the taps of its upper (0) and lower (1) source row;
// the lanes are stored only with kKeep. Where a vector holds twice the block,
// both rows' lanes are formed in one vector (the upper row's in its lower
// half) and weighted by vy and wy in one product.
template <bool kKeep, class D, class VU>
HWY_INLINE void PairSamplesU8(D d, int32_t first, VU left0, VU right0, VU left1, VU right1,
                              const int16_t* HWY_RESTRICT wx, int16_t vy, int16_t wy, int16_t* HWY_RESTRICT upper,
                              int16_t* HWY_RESTRICT lower, uint8_t* HWY_RESTRICT out) {
    const hn::Rebind<uint8_t, D> d8;
    // The rule's vertical step and 8-bit result, as StoreLanes below; no lane
    // of a pass over 8-bit samples is -32768.
#if HWY_MAX_BYTES >= 32
    if constexpr (hn::MaxLanes(D()) * sizeof(int16_t) == 16) {
        const hn::Twice<D> d2;
        const auto tb = LanesU8(d2, hn::LoadDup128(d2, wx + first),
                                hn::Combine(d2, hn::BitCast(d, left1), hn::BitCast(d, left0)),
                                hn::Combine(d2, hn::BitCast(d, right1), hn::BitCast(d, right0)));
        if constexpr (kKeep) {
            hn::StoreU(hn::LowerHalf(d, tb), d, upper + first);
            hn::StoreU(hn::UpperHalf(d, tb), d, lower + first);
        }
        const auto m = hn::MulFixedPoint15(tb, hn::Combine(d2, hn::Set(d, wy), hn::Set(d, vy)));
        hn::StoreU(ResultBytes(d, hn::SaturatedAdd(hn::LowerHalf(d, m), hn::UpperHalf(d, m))), d8, out + first);
        return;
    }
#endif
    const auto w = hn::LoadU(d, wx + first);
    const auto t = LanesU8(d, w, left0, right0);
    const auto b = LanesU8(d, w, left1, right1);
    if constexpr (kKeep) {
        hn::StoreU(t, d, upper + first);
        hn::StoreU(b, d, lower + first);
    }
    const auto r = hn::SaturatedAdd(hn::MulFixedPoint15(t, hn::Set(d, vy)), hn::MulFixedPoint15(b, hn::Set(d, wy)));
    hn::StoreU(ResultBytes(d, r), d8, out + first);
}

// The output is formed from the lanes while they are in registers; the lanes
// are stored only when a later destination row shares a source row.
template <bool kKeep>
void GroupRowPairU8As(const pxk::HorizontalPlan8& plan, const int16_t* HWY_RESTRICT wx, int32_t step,
                      const uint8_t* const* src, int16_t* const* h, int16_t vy, int16_t wy,
                      uint8_t* HWY_RESTRICT out) {
    int16_t* HWY_RESTRICT upper = h[0];
    int16_t* HWY_RESTRICT lower = h[1];
    pxk::HWY_NAMESPACE::GatherPlan8<2, true>(
        plan, src,
        [&](auto du, int32_t first, const auto* left, const auto* right, bool) HWY_ATTR {
            PairSamplesU8<kKeep>(hn::RebindToSigned<decltype(du)>(), first, left[0], right[0], left[1], right[1], wx,
                                 vy, wy, upper, lower, out);
        },
        [&](int r, int32_t from, int32_t to) {
            resizerule::groupRowFrom(src[r], plan.off0, wx, step, h[r], from, to);
            if (r == 1) {  // after row 0's samples of the same range
                resizerule::groupColFrom(upper, lower, vy, wy, out, from, to);
            }
        });
}

void GroupRowPairU8(const pxk::HorizontalPlan8& plan, const int16_t* HWY_RESTRICT wx, int32_t step,
                    const uint8_t* const* src, int16_t* const* h, bool keep, int16_t vy, int16_t wy,
                    uint8_t* HWY_RESTRICT out) {
    (keep ? GroupRowPairU8As<true> : GroupRowPairU8As<false>)(plan, wx, step, src, h, vy, wy, out);
}

HWY_INLINE void StoreLanes(hn::Vec<D16> r, uint8_t* out) {
    const D16 d;
    const hn::Rebind<uint8_t, D16> d8;
    hn::StoreU(ResultBytes(d, r), d8, out);
}
HWY_INLINE void StoreLanes(hn::Vec<D16> r, uint16_t* out) {
    const hn::RebindToUnsigned<D16> du;
    hn::StoreU(hn::ShiftLeft<1>(hn::BitCast(du, r)), du, out);
}
HWY_INLINE void StoreLanes(hn::Vec<D16> r, int16_t* out) { hn::StoreU(r, D16(), out); }

// The vertical step over whole vectors of lanes: sink(r, k) takes the rule's
// result lanes r of samples [k, k + Lanes). Returns the samples done.
template <class Sink>
HWY_INLINE int32_t VerticalLanes(const int16_t* HWY_RESTRICT top, const int16_t* HWY_RESTRICT bottom, int16_t vy,
                                 int16_t wy, int32_t count, const Sink& sink) {
    const D16 d;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    const auto vvy = hn::Set(d, vy);
    const auto vwy = hn::Set(d, wy);
    int32_t k = 0;
    if (vy == -32768 || wy == -32768) {
        for (; k + lanes <= count; k += lanes) {
            sink(hn::SaturatedAdd(MulQ15(d, hn::LoadU(d, top + k), vvy), MulQ15(d, hn::LoadU(d, bottom + k), vwy)),
                 k);
        }
    } else {
        // Neither weight is -32768, so no product leaves the range.
        for (; k + lanes <= count; k += lanes) {
            sink(hn::SaturatedAdd(hn::MulFixedPoint15(hn::LoadU(d, top + k), vvy),
                                  hn::MulFixedPoint15(hn::LoadU(d, bottom + k), vwy)),
                 k);
        }
    }
    return k;
}

template <class T>
void GroupCol(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, T* out, int32_t count) {
    const int32_t k = VerticalLanes(top, bottom, vy, wy, count,
                                    [out](hn::Vec<D16> r, int32_t at) HWY_ATTR { StoreLanes(r, out + at); });
    resizerule::groupColFrom(top, bottom, vy, wy, out, k, count);
}

// Bytes of the lanes r of an integer plan: the high half of each lane's
// product with m, the offset added and the sum shifted, each step in 16 bits.
template <class T, bool kCentred>
HWY_INLINE hn::Vec<hn::Rebind<uint8_t, D16>> IntegerBytes(hn::Vec<D16> r, hn::Vec<D16> m, hn::Vec<D16> c,
                                                           int32_t shift) {
    const D16 d;
    const auto l = std::is_signed_v<T> ? r : hn::And(r, hn::Set(d, 0x7FFF));
    const auto words = hn::ShiftRightSame(hn::Add(hn::MulHigh(l, m), c), shift);
    const hn::Rebind<uint8_t, D16> d8;
    if constexpr (kCentred) {
        // Limited to [-128, 127], then 128 added in the byte.
        const hn::Rebind<int8_t, D16> di8;
        return hn::Xor(hn::BitCast(d8, hn::DemoteTo(di8, words)), hn::Set(d8, 0x80));
    }
    return hn::DemoteTo(d8, words);
}

#if HWY_NATIVE_FMA

// The samples a result row of T holds for the rule's lanes.
HWY_INLINE hn::Vec<D16> ResultSamples(hn::Vec<D16> r, int16_t) { return r; }
HWY_INLINE hn::Vec<hn::RebindToUnsigned<D16>> ResultSamples(hn::Vec<D16> r, uint16_t) {
    return hn::ShiftLeft<1>(hn::BitCast(hn::RebindToUnsigned<D16>(), r));
}

#endif

// Bytes of the samples the lanes stand for, written straight from registers.
template <class T>
int32_t GroupColBytesVector(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, const LaneBytes& rule,
                            uint8_t* HWY_RESTRICT out, int32_t count) {
    const D16 d;
    const hn::Rebind<uint8_t, D16> d8;
    if (rule.integer) {
        const auto m = hn::Set(d, rule.m);
        const auto c = hn::Set(d, rule.c);
        const int32_t shift = rule.shift;
        const auto run = [&](auto centred) HWY_ATTR {
            return VerticalLanes(top, bottom, vy, wy, count, [&](hn::Vec<D16> r, int32_t at) HWY_ATTR {
                hn::StoreU(IntegerBytes<T, decltype(centred)::value>(r, m, c, shift), d8, out + at);
            });
        };
        return rule.centred ? run(std::true_type()) : run(std::false_type());
    }
#if HWY_NATIVE_FMA
    if (!BytesTakeCoefficients(rule.a, rule.b)) {
        return 0;
    }
    const hn::Rebind<T, D16> dt;
    const hn::Repartition<float, D16> df;
    const auto va = hn::Set(df, rule.a);
    const auto vb = hn::Set(df, rule.b);
    return VerticalLanes(top, bottom, vy, wy, count, [&](hn::Vec<D16> r, int32_t at) HWY_ATTR {
        hn::StoreU(QuantisedBytes(dt, ResultSamples(r, T()), va, vb), d8, out + at);
    });
#else
    return 0;
#endif
}

#endif

template <class T>
void GroupColBytes(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, const LaneBytes& rule,
                   uint8_t* out, int32_t count) {
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
    const int32_t k = GroupColBytesVector<T>(top, bottom, vy, wy, rule, out, count);
#else
    const int32_t k = 0;
#endif
    resizerule::groupColBytesFrom<T>(top, bottom, vy, wy, rule.a, rule.b, out, k, count);
}

void GroupRowU16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const uint16_t* src, int16_t* h) {
    GroupRow16(plan, wx, step, src, h, WeightRun{0, plan.samples});
}
void GroupRowS16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const int16_t* src, int16_t* h,
                 WeightRun plain) {
    GroupRow16(plan, wx, step, src, h, plain);
}
void GroupRowPairU16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const uint16_t* const* src,
                     int16_t* const* h) {
    GroupRowPair16(plan, wx, step, src, h, WeightRun{0, plan.samples});
}
void GroupRowPairS16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const int16_t* const* src,
                     int16_t* const* h, WeightRun plain) {
    GroupRowPair16(plan, wx, step, src, h, plain);
}
void GroupColU8(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint8_t* out, int32_t count) {
    GroupCol(top, bottom, vy, wy, out, count);
}
void GroupColU16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint16_t* out, int32_t count) {
    GroupCol(top, bottom, vy, wy, out, count);
}
void GroupColS16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, int16_t* out, int32_t count) {
    GroupCol(top, bottom, vy, wy, out, count);
}
void GroupColBytesU16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, const LaneBytes& rule,
                      uint8_t* out, int32_t count) {
    GroupColBytes<uint16_t>(top, bottom, vy, wy, rule, out, count);
}
void GroupColBytesS16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, const LaneBytes& rule,
                      uint8_t* out, int32_t count) {
    GroupColBytes<int16_t>(top, bottom, vy, wy, rule, out, count);
}

}  // namespace HWY_NAMESPACE
}  // namespace imgup
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace imgup {
HWY_EXPORT(GroupRowU8);
HWY_EXPORT(GroupRowPairU8);
HWY_EXPORT(GroupRowU16);
HWY_EXPORT(GroupRowS16);
HWY_EXPORT(GroupRowPairU16);
HWY_EXPORT(GroupRowPairS16);
HWY_EXPORT(GroupColU8);
HWY_EXPORT(GroupColU16);
HWY_EXPORT(GroupColS16);
HWY_EXPORT(GroupColBytesU16);
HWY_EXPORT(GroupColBytesS16);

void resizeGroupRowU8(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const uint8_t* src,
                      int16_t* h) {
    HWY_DYNAMIC_DISPATCH(GroupRowU8)(plan, wx, step, src, h);
}
void resizeGroupRowPairU8(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step,
                          const uint8_t* const* src, int16_t* const* h, bool keep, int16_t vy, int16_t wy,
                          uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(GroupRowPairU8)(plan, wx, step, src, h, keep, vy, wy, out);
}
void resizeGroupRowU16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const uint16_t* src,
                       int16_t* h) {
    HWY_DYNAMIC_DISPATCH(GroupRowU16)(plan, wx, step, src, h);
}
void resizeGroupRowS16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const int16_t* src,
                       int16_t* h, WeightRun plain) {
    HWY_DYNAMIC_DISPATCH(GroupRowS16)(plan, wx, step, src, h, plain);
}

void resizeGroupRowPairU16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step,
                           const uint16_t* const* src, int16_t* const* h) {
    HWY_DYNAMIC_DISPATCH(GroupRowPairU16)(plan, wx, step, src, h);
}
void resizeGroupRowPairS16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step,
                           const int16_t* const* src, int16_t* const* h, WeightRun plain) {
    HWY_DYNAMIC_DISPATCH(GroupRowPairS16)(plan, wx, step, src, h, plain);
}

WeightRun plainWeights(const int16_t* wx, int32_t count) {
    WeightRun longest{0, 0};
    int32_t first = 0;
    for (int32_t k = 0; k <= count; ++k) {
        if (k == count || wx[k] == -32768 || wx[k] == 0) {
            if (k - first > longest.end - longest.first) {
                longest = WeightRun{first, k};
            }
            first = k + 1;
        }
    }
    return longest;
}
void resizeGroupRowU8C(const uint8_t* src, const int32_t* idx, const int16_t* wx, int32_t step, int16_t* h,
                       int32_t count) {
    resizerule::groupRowFrom(src, idx, wx, step, h, 0, count);
}
void resizeGroupRowU16C(const uint16_t* src, const int32_t* idx, const int16_t* wx, int32_t step, int16_t* h,
                        int32_t count) {
    resizerule::groupRowFrom(src, idx, wx, step, h, 0, count);
}
void resizeGroupRowS16C(const int16_t* src, const int32_t* idx, const int16_t* wx, int32_t step, int16_t* h,
                        int32_t count) {
    resizerule::groupRowFrom(src, idx, wx, step, h, 0, count);
}

void resizeGroupColU8(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint8_t* out,
                      int32_t count) {
    HWY_DYNAMIC_DISPATCH(GroupColU8)(top, bottom, vy, wy, out, count);
}
void resizeGroupColU16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint16_t* out,
                       int32_t count) {
    HWY_DYNAMIC_DISPATCH(GroupColU16)(top, bottom, vy, wy, out, count);
}
void resizeGroupColS16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, int16_t* out,
                       int32_t count) {
    HWY_DYNAMIC_DISPATCH(GroupColS16)(top, bottom, vy, wy, out, count);
}
void resizeGroupColU8C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint8_t* out,
                       int32_t count) {
    resizerule::groupColFrom(top, bottom, vy, wy, out, 0, count);
}
void resizeGroupColU16C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint16_t* out,
                        int32_t count) {
    resizerule::groupColFrom(top, bottom, vy, wy, out, 0, count);
}
void resizeGroupColS16C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, int16_t* out,
                        int32_t count) {
    resizerule::groupColFrom(top, bottom, vy, wy, out, 0, count);
}

void resizeGroupColBytesU16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, const LaneBytes& rule,
                            uint8_t* out, int32_t count) {
    HWY_DYNAMIC_DISPATCH(GroupColBytesU16)(top, bottom, vy, wy, rule, out, count);
}
void resizeGroupColBytesS16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, const LaneBytes& rule,
                            uint8_t* out, int32_t count) {
    HWY_DYNAMIC_DISPATCH(GroupColBytesS16)(top, bottom, vy, wy, rule, out, count);
}
void resizeGroupColBytesU16C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, float a, float b,
                             uint8_t* out, int32_t count) {
    resizerule::groupColBytesFrom<uint16_t>(top, bottom, vy, wy, a, b, out, 0, count);
}
void resizeGroupColBytesS16C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, float a, float b,
                             uint8_t* out, int32_t count) {
    resizerule::groupColBytesFrom<int16_t>(top, bottom, vy, wy, a, b, out, 0, count);
}

namespace {

// The rule's byte of a lane of the vertical pass's result.
template <class T>
int32_t laneByte(int32_t lane, float a, float b) {
    T sample;
    resizerule::store(static_cast<int16_t>(lane), &sample);
    return fusedQuantise(static_cast<float>(sample), a, b, 0.0f, 255.0f);
}

template <class T>
LaneBytes planLaneBytesOf(float a, float b) {
    LaneBytes rule;
    rule.a = a;
    rule.b = b;
    // The rule rises with the lane only for a positive factor (and numbers).
    if (!(a > 0.0f) || !std::isfinite(a) || !std::isfinite(b)) {
        return rule;
    }
    // The lanes the integers see: all, or the low 15 bits of unsigned ones.
    constexpr int32_t kLow = std::is_signed_v<T> ? -32768 : 0;
    constexpr int32_t kHigh = 32767;
    const auto byteOf = [a, b](int32_t lane) { return laneByte<T>(lane, a, b); };
    // Both ends of every run of one byte: the lanes at which the rule's byte
    // rises (the first lane of at least each byte, by bisection) and those
    // just below them, and the ends of the range.
    struct Point {
        int32_t lane;
        int32_t byte;
    };
    std::vector<Point> points = {{kLow, byteOf(kLow)}, {kHigh, byteOf(kHigh)}};
    for (int32_t v = points[0].byte + 1; v <= points[1].byte; ++v) {
        int32_t below = kLow;  // byte below v
        int32_t at = kHigh;    // byte at least v
        while (at - below > 1) {
            const int32_t mid = below + (at - below) / 2;
            (byteOf(mid) >= v ? at : below) = mid;
        }
        points.push_back({at, byteOf(at)});
        points.push_back({below, byteOf(below)});
    }
    const double slope = std::is_signed_v<T> ? a : 2.0 * a;
    // The finest shift whose factor fits first; a few factors around it.
    for (int32_t shift = 14; shift >= 0; --shift) {
        const int32_t total = shift + 16;  // the high half's shift and the sum's
        const int64_t nearest = std::llround(std::ldexp(slope, total));
        if (nearest > 32767 + 2) {
            continue;
        }
        if (nearest < 1) {
            break;
        }
        for (const int64_t m : {nearest, nearest - 1, nearest + 1, nearest - 2, nearest + 2}) {
            if (m < 1 || m > 32767) {
                continue;
            }
            for (const int32_t centre : {0, 128}) {
                // The byte of l is limit(((l m + C) >> total) + centre, 0,
                // 255), as the 16-bit steps give it for C = c 2^16: [least,
                // most] for C.
                int64_t least = std::numeric_limits<int64_t>::min();
                int64_t most = std::numeric_limits<int64_t>::max();
                for (const Point& p : points) {
                    const int64_t product = p.lane * m;
                    const int64_t value = p.byte - centre;
                    if (p.byte > 0) {
                        least = std::max(least, value * (int64_t{1} << total) - product);
                    }
                    if (p.byte < 255) {
                        most = std::min(most, (value + 1) * (int64_t{1} << total) - 1 - product);
                    }
                }
                // The high half lies in [-16384, 16383]: with |c| <= 16384
                // the sum stays in 16 bits.
                constexpr int64_t kUnit = 65536;
                const int64_t c = least >= 0 ? (least + kUnit - 1) / kUnit : -((-least) / kUnit);
                if (least <= most && c >= -16384 && c <= 16384 && c * kUnit <= most) {
                    rule.integer = true;
                    rule.centred = centre != 0;
                    rule.m = static_cast<int16_t>(m);
                    rule.c = static_cast<int16_t>(c);
                    rule.shift = shift;
                    return rule;
                }
            }
        }
    }
    return rule;
}

}  // namespace

LaneBytes planLaneBytes(float a, float b, bool signedSamples) {
    return signedSamples ? planLaneBytesOf<int16_t>(a, b) : planLaneBytesOf<uint16_t>(a, b);
}

uint8_t resizeFormulaU8(int32_t t0, int32_t t1, int32_t b0, int32_t b1, int32_t wx, int32_t wy) {
    const int64_t r = resizerule::formula(t0 * 128, t1 * 128, b0 * 128, b1 * 128, wx, wy);
    return static_cast<uint8_t>((r + 64) >> 7);
}
uint16_t resizeFormulaU16(int32_t t0, int32_t t1, int32_t b0, int32_t b1, int32_t wx, int32_t wy) {
    return static_cast<uint16_t>(resizerule::formula(t0, t1, b0, b1, wx, wy));
}
int16_t resizeFormulaS16(int32_t t0, int32_t t1, int32_t b0, int32_t b1, int32_t wx, int32_t wy) {
    return static_cast<int16_t>(resizerule::formula(t0, t1, b0, b1, wx, wy));
}

}  // namespace imgup

#endif  // HWY_ONCE
