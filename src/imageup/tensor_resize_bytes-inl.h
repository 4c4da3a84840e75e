// Lanes of 16-bit samples to bytes by the frame's output rule: each sample q
// becomes round(limit(q a + b, 0, 255)) with the product and sum rounded once
// (a fused multiply-add), halves away from zero, as imgup::fusedQuantise
// gives it. Shared by the output conversion rows and the tensor resize's rows
// that make bytes straight from their vertical pass; included inside each
// target's namespace (once per target). Only for targets with a fused
// multiply-add: a separate multiply and add would round twice.

#if defined(SORAVEL_IMAGEUP_TENSOR_RESIZE_BYTES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SORAVEL_IMAGEUP_TENSOR_RESIZE_BYTES_INL_H_
#undef SORAVEL_IMAGEUP_TENSOR_RESIZE_BYTES_INL_H_
#else
#define SORAVEL_IMAGEUP_TENSOR_RESIZE_BYTES_INL_H_
#endif

#include <hwy/highway.h>

#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace imgup {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_NATIVE_FMA && HWY_TARGET != HWY_SCALAR

// Whether the lanes give the rule for these coefficients: with finite ones
// the sum is a number (or an infinity the limits take), so the lanes' limits
// are the rule's; other coefficients are left to the scalar rule.
inline bool BytesTakeCoefficients(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

// The rule's bytes of a vector of 16-bit samples (lanes of int16_t or
// uint16_t), in order. The samples are widened within each block so that
// ReorderDemote2To puts them back in order. The limited value v is in
// [0, 255], where v + 0x1.fffffep-2f (the float below one half) rounds to a
// value whose floor is v rounded half away from zero: a half reaches the next
// integer, a value below a half stays below it (checked over every float of
// the range). Adding 2^23 to that integer leaves it in the low byte of the
// sum's bits.
template <class D16>
HWY_INLINE auto QuantisedBytes(D16 d16, hn::Vec<D16> samples, hn::Vec<hn::Repartition<float, D16>> a,
                               hn::Vec<hn::Repartition<float, D16>> b) {
    const hn::Repartition<float, D16> df;
    const hn::Repartition<int32_t, D16> di32;
    const hn::RepartitionToWide<D16> dw;
    constexpr bool kSigned = hwy::IsSigned<hn::TFromD<D16>>();
    // Signed samples are taken 2^16 times over (each in the upper half of its
    // lane, no shift) and the coefficient 2^16 times smaller: the same exact
    // product. Only an |a| below 2^-110 loses bits that way, and its products
    // are then below half a unit of any sum that can round to a byte above 0.
    const auto scaled = kSigned ? hn::Mul(a, hn::Set(df, 0x1p-16f)) : a;
    const auto toBytes = [&](hn::Vec<decltype(di32)> q) HWY_ATTR {
        const auto v =
            hn::Min(hn::Max(hn::MulAdd(hn::ConvertTo(df, q), scaled, b), hn::Zero(df)), hn::Set(df, 255.0f));
        const auto whole = hn::Floor(hn::Add(v, hn::Set(df, 0x1.fffffep-2f)));
        return hn::And(hn::BitCast(di32, hn::Add(whole, hn::Set(df, 8388608.0f))), hn::Set(di32, 0xFF));
    };
    hn::Vec<decltype(di32)> lower;
    hn::Vec<decltype(di32)> upper;
    if constexpr (kSigned) {
        lower = hn::BitCast(di32, hn::ZipLower(dw, hn::Zero(d16), samples));
        upper = hn::BitCast(di32, hn::ZipUpper(dw, hn::Zero(d16), samples));
    } else {
        lower = hn::BitCast(di32, hn::ZipLower(dw, samples, hn::Zero(d16)));
        upper = hn::BitCast(di32, hn::ZipUpper(dw, samples, hn::Zero(d16)));
    }
    const hn::Repartition<int16_t, D16> di16;
    return hn::DemoteTo(hn::Rebind<uint8_t, decltype(di16)>(),
                        hn::ReorderDemote2To(di16, toBytes(lower), toBytes(upper)));
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace imgup
HWY_AFTER_NAMESPACE();

#endif  // SORAVEL_IMAGEUP_TENSOR_RESIZE_BYTES_INL_H_
