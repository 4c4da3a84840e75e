// Vector paths of the output rules, dispatched per CPU. Only targets with a
// fused multiply-add take them: a separate multiply and add would round twice
// and could differ from the rule in the last bit.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "algo/output_convert_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "algo/output_convert_rows.h"

#ifndef SORAVEL_OUTPUT_CONVERT_ROWS_RULES
#define SORAVEL_OUTPUT_CONVERT_ROWS_RULES

#include <cmath>

#include "image/sample_access.h"
#include "imageup/fused_rows.h"

namespace outrows {

// 8-bit colour around its middle.
constexpr float kColourHalf = 127.5f;
constexpr float kByteMax = 255.0f;
// 1.5 * 2^23: a float in [0, 2^22) added to it is rounded to an integer.
constexpr float kRoundingShifter = 12582912.0f;

// The stages' single-precision rule, limited to a byte: with integer bounds,
// limiting before rounding equals limiting the rounded value.
template <typename T>
void outputFrom(const uint8_t* src, uint8_t* dst, int32_t i, int32_t count, OutputCoeffs k) {
    for (; i < count; ++i) {
        const T q = loadAt<T>(src, i);
        dst[i] = static_cast<uint8_t>(imgup::fusedQuantise(static_cast<float>(q), k.a, k.b, 0.0f, kByteMax));
    }
}

}  // namespace outrows

#endif  // SORAVEL_OUTPUT_CONVERT_ROWS_RULES

HWY_BEFORE_NAMESPACE();
namespace outrows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Returns the samples done in whole vector steps. The value is limited to
// [0, 255] first (a non-number to 0, as the scalar rule does on x86 and Arm
// alike only when the coefficients are numbers, so other coefficients are
// left to it). Adding 1.5 * 2^23 rounds the limited value to the nearest
// integer, halves to even, and leaves that integer in the low byte of the
// sum's bits; a half, found exactly as value - integer == 0.5, then steps
// once away from zero.
template <typename T>
int32_t OutputVector(const uint8_t* src, uint8_t* dst, int32_t count, float a, float b) {
#if HWY_NATIVE_FMA
    if (!std::isfinite(a) || !std::isfinite(b)) {
        return 0;
    }
    const hn::ScalableTag<float> df;
    const hn::Rebind<int32_t, decltype(df)> di32;
    const hn::Rebind<uint32_t, decltype(df)> du32;
    const hn::Rebind<T, decltype(df)> d16;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    const int32_t step = static_cast<int32_t>(hn::Lanes(df));
    const auto va = hn::Set(df, a);
    const auto vb = hn::Set(df, b);
    const auto half = hn::Set(df, 0.5f);
    const auto zero = hn::Zero(df);
    const auto top = hn::Set(df, kByteMax);
    const auto shifter = hn::Set(df, kRoundingShifter);
    int32_t i = 0;
    for (; i + step <= count; i += step) {
        const auto q = hn::ConvertTo(df, hn::PromoteTo(di32, hn::LoadU(d16, reinterpret_cast<const T*>(src + 2 * i))));
        const auto v = hn::Min(hn::Max(hn::MulAdd(q, va, vb), zero), top);
        const auto shifted = hn::Add(v, shifter);
        const auto halfway = hn::Eq(hn::Sub(v, hn::Sub(shifted, shifter)), half);
        const auto bits = hn::Sub(hn::BitCast(du32, shifted), hn::VecFromMask(du32, hn::RebindMask(du32, halfway)));
        hn::StoreU(hn::U8FromU32(hn::And(bits, hn::Set(du32, 0xFFu))), d8, dst + i);
    }
    return i;
#else
    (void)src;
    (void)dst;
    (void)count;
    (void)a;
    (void)b;
    return 0;
#endif
}

int32_t OutputS16Vector(const uint8_t* src, uint8_t* dst, int32_t count, float a, float b) {
    return OutputVector<int16_t>(src, dst, count, a, b);
}

int32_t OutputU16Vector(const uint8_t* src, uint8_t* dst, int32_t count, float a, float b) {
    return OutputVector<uint16_t>(src, dst, count, a, b);
}

}  // namespace HWY_NAMESPACE
}  // namespace outrows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace outrows {
HWY_EXPORT(OutputS16Vector);
HWY_EXPORT(OutputU16Vector);
}  // namespace outrows

using namespace outrows;

OutputCoeffs signedOutputCoeffs(double scale) {
    return OutputCoeffs{static_cast<float>(scale) * kColourHalf, kColourHalf};
}

OutputCoeffs unsignedOutputCoeffs(double scale, int32_t zeroPoint) {
    const double offset = std::fma(-static_cast<double>(zeroPoint), scale, 1.0) * static_cast<double>(kColourHalf);
    return OutputCoeffs{static_cast<float>(scale) * kColourHalf, static_cast<float>(offset)};
}

void outputRowS16C(const uint8_t* src, uint8_t* dst, int32_t count, OutputCoeffs k) {
    outputFrom<int16_t>(src, dst, 0, count, k);
}

void outputRowS16(const uint8_t* src, uint8_t* dst, int32_t count, OutputCoeffs k) {
    outputFrom<int16_t>(src, dst, HWY_DYNAMIC_DISPATCH(OutputS16Vector)(src, dst, count, k.a, k.b), count, k);
}

void outputRowU16C(const uint8_t* src, uint8_t* dst, int32_t count, OutputCoeffs k) {
    outputFrom<uint16_t>(src, dst, 0, count, k);
}

void outputRowU16(const uint8_t* src, uint8_t* dst, int32_t count, OutputCoeffs k) {
    outputFrom<uint16_t>(src, dst, HWY_DYNAMIC_DISPATCH(OutputU16Vector)(src, dst, count, k.a, k.b), count, k);
}

#endif  // HWY_ONCE
