// Vector paths of the output rules, dispatched per CPU. Only targets with a
// fused multiply-add take them: a separate multiply and add would round twice
// and could differ from the rule in the last bit.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "algo/output_convert_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "algo/output_convert_rows.h"
#include "imageup/tensor_resize_bytes-inl.h"

#ifndef SORAVEL_OUTPUT_CONVERT_ROWS_RULES
#define SORAVEL_OUTPUT_CONVERT_ROWS_RULES

#include <cmath>

#include "image/sample_access.h"
#include "imageup/fused_rows.h"

namespace outrows {

// 8-bit colour around its middle.
constexpr float kColourHalf = 127.5f;
constexpr float kByteMax = 255.0f;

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

// Returns the samples done in whole vector steps.
template <typename T>
int32_t OutputVector(const uint8_t* src, uint8_t* dst, int32_t count, float a, float b) {
#if HWY_NATIVE_FMA && HWY_TARGET != HWY_SCALAR
    namespace rows = imgup::HWY_NAMESPACE;
    if (!rows::BytesTakeCoefficients(a, b)) {
        return 0;
    }
    const hn::ScalableTag<T> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const hn::Repartition<float, decltype(d16)> df;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d16));
    const auto va = hn::Set(df, a);
    const auto vb = hn::Set(df, b);
    int32_t i = 0;
    for (; i + step <= count; i += step) {
        const auto q = hn::LoadU(d16, reinterpret_cast<const T*>(src + 2 * i));
        hn::StoreU(rows::QuantisedBytes(d16, q, va, vb), d8, dst + i);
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
