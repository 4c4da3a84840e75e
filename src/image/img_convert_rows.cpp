// Vector paths of the 16-bit sample rules, dispatched per CPU, each finished
// by its scalar rule. The double-precision rules divide and multiply in the
// stated order (this file is built without floating-point contraction).

#undef HWY_TARGET_INCLUDE
// Runs each sample rule in whole vector steps and lets its scalar twin finish the rest.
// foreach_target.h includes this file again for further CPU targets, so the path defined here must
// name the file itself. The scalar rules sit behind a guard and are compiled once, the vector
// functions once per target, and the HWY_ONCE block holds the entry points. A vector function
// returns how many samples it did, and the entry point hands that to the scalar rule as its
// starting index, so both must agree on every value.
#define HWY_TARGET_INCLUDE "image/img_convert_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "image/img_convert_rows.h"

#ifndef SORAVEL_IMG_CONVERT_ROWS_RULES
#define SORAVEL_IMG_CONVERT_ROWS_RULES

#include "image/sample_access.h"

namespace convrows {

// Scale of the signed 16-bit channels and of 8-bit colour around its middle.
constexpr double kSigned16Scale = 32767.0;
// Half of 255: dividing by it and subtracting 1 maps 0 to -1 and 255 to 1, hence to -32767 and
// 32767 after scaling.
constexpr double kColourHalf = 127.5;

// Starting at i lets it serve as the whole rule from 0 or as the tail after the vector steps. The
// shift is done in 32 bits and cut to 16: 255 << 8 gives 65280, and counts from 16 on give 0.
inline void shiftUpFrom(const uint8_t* src, uint8_t* dst, int32_t i, int32_t count, int32_t shiftBits) {
    const int32_t s = sampleShiftCount(shiftBits);
    for (; i < count; ++i) {
        storeAt<uint16_t>(dst, i, static_cast<uint16_t>(static_cast<uint32_t>(src[i]) << s));
    }
}

inline void shiftDownFrom(const uint8_t* src, uint8_t* dst, int32_t i, int32_t count, int32_t shiftBits) {
    const int32_t s = sampleShiftCount(shiftBits);
    for (; i < count; ++i) {
        dst[i] = static_cast<uint8_t>(static_cast<uint32_t>(loadAt<uint16_t>(src, i)) >> s);
    }
}

inline void toSigned16From(const uint8_t* src, uint8_t* dst, int32_t i, int32_t count) {
    for (; i < count; ++i) {
        // The vector path repeats this order of operations so that both round alike. The cast
        // truncates toward zero: 128 gives 128.498 and 127 gives -128.498, stored as 128 and -128.
        const double scaled = (src[i] / kColourHalf - 1.0) * kSigned16Scale;
        storeAt<int16_t>(dst, i, static_cast<int16_t>(static_cast<int32_t>(scaled)));
    }
}

inline void fromSigned16From(const uint8_t* src, uint8_t* dst, int32_t i, int32_t count) {
    for (; i < count; ++i) {
        const double c = loadAt<int16_t>(src, i);
        // The lowest input, -32768, gives about -0.004 and truncates to 0, so no clamp is needed.
        // Both directions truncate, so 128 becomes signed 128 and comes back as 127.
        dst[i] = static_cast<uint8_t>(static_cast<int32_t>((c / kSigned16Scale + 1.0) * kColourHalf));
    }
}

}  // namespace convrows

#endif  // SORAVEL_IMG_CONVERT_ROWS_RULES

// Target-specific code generation holds from here to HWY_AFTER_NAMESPACE, so functions using
// vector types must stay in between.
HWY_BEFORE_NAMESPACE();
namespace convrows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Each returns the samples done in whole vector steps.

// shiftBits below 16.
int32_t ShiftUpVector(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits) {
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    // d8 has as many lanes as d16, so a step reads this many bytes and writes twice as many. With
    // 8 lanes and count 20 the loop does 16 samples and leaves 4.
    const int32_t step = static_cast<int32_t>(hn::Lanes(d16));
    int32_t i = 0;
    for (; i + step <= count; i += step) {
        const auto wide = hn::PromoteTo(d16, hn::LoadU(d8, src + i));
        hn::StoreU(hn::ShiftLeftSame(wide, shiftBits), d16, reinterpret_cast<uint16_t*>(dst + 2 * i));
    }
    return i;
}

// shiftBits below 16.
int32_t ShiftDownVector(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits) {
    const hn::ScalableTag<uint16_t> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d16));
    const auto lowByte = hn::Set(d16, 0x00FF);
    int32_t i = 0;
    for (; i + step <= count; i += step) {
        const auto v = hn::LoadU(d16, reinterpret_cast<const uint16_t*>(src + 2 * i));
        // DemoteTo saturates, while the scalar rule wraps. Masking to the low byte first makes
        // them agree: 0x0123 unshifted would otherwise give 255 instead of 0x23.
        const auto low = hn::And(hn::ShiftRightSame(v, shiftBits), lowByte);
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, low)), d8, dst + i);
    }
    return i;
}

// Both signed 16-bit rules in double lanes: 8-bit colour to signed 16 bits
// when kToSigned, otherwise back.
template <bool kToSigned>
int32_t Signed16Vector(const uint8_t* src, uint8_t* dst, int32_t count) {
    const hn::ScalableTag<double> df;
    const hn::Rebind<int32_t, decltype(df)> di32;
    const hn::Rebind<int16_t, decltype(df)> di16;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    // The narrower tags are rebound to the lane count of the double tag, so one step fits all of
    // them.
    const int32_t step = static_cast<int32_t>(hn::Lanes(df));
    const auto half = hn::Set(df, kColourHalf);
    const auto one = hn::Set(df, 1.0);
    const auto scale = hn::Set(df, kSigned16Scale);
    int32_t i = 0;
    for (; i + step <= count; i += step) {
        if constexpr (kToSigned) {
            const auto c = hn::PromoteTo(df, hn::PromoteTo(di32, hn::LoadU(d8, src + i)));
            // A true division and no fused operation: a reciprocal or a fused step could round
            // differently from the scalar rule.
            const auto scaled = hn::Mul(hn::Sub(hn::Div(c, half), one), scale);
            // Demoting to int32_t truncates toward zero like the scalar cast, and the result stays
            // within [-32767, 32767], so the narrowing to 16 bits never saturates.
            hn::StoreU(hn::DemoteTo(di16, hn::DemoteTo(di32, scaled)), di16, reinterpret_cast<int16_t*>(dst + 2 * i));
        } else {
            const auto c = hn::PromoteTo(
                df, hn::PromoteTo(di32, hn::LoadU(di16, reinterpret_cast<const int16_t*>(src + 2 * i))));
            const auto scaled = hn::Mul(hn::Add(hn::Div(c, scale), one), half);
            // Always within [0, 255], so the saturating narrowing is exact.
            hn::StoreU(hn::DemoteTo(d8, hn::DemoteTo(di32, scaled)), d8, dst + i);
        }
    }
    return i;
}

int32_t ToSigned16Vector(const uint8_t* src, uint8_t* dst, int32_t count) {
    return Signed16Vector<true>(src, dst, count);
}

int32_t FromSigned16Vector(const uint8_t* src, uint8_t* dst, int32_t count) {
    return Signed16Vector<false>(src, dst, count);
}

}  // namespace HWY_NAMESPACE
}  // namespace convrows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace convrows {
// The export tables belong in the namespace enclosing HWY_NAMESPACE, because they name each
// target's function through it.
HWY_EXPORT(ShiftUpVector);
HWY_EXPORT(ShiftDownVector);
HWY_EXPORT(ToSigned16Vector);
HWY_EXPORT(FromSigned16Vector);

// Vector lanes shift by counts below their width only.
constexpr int32_t kVectorShiftLimit = 16;
}  // namespace convrows

using namespace convrows;

void convertShiftUpC(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits) {
    shiftUpFrom(src, dst, 0, count, shiftBits);
}

// From 16 on, done is 0 and the scalar rule handles the whole row with its 32-bit shift.
void convertShiftUp(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits) {
    const int32_t done =
        shiftBits < kVectorShiftLimit ? HWY_DYNAMIC_DISPATCH(ShiftUpVector)(src, dst, count, shiftBits) : 0;
    shiftUpFrom(src, dst, done, count, shiftBits);
}

void convertShiftDownC(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits) {
    shiftDownFrom(src, dst, 0, count, shiftBits);
}

void convertShiftDown(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits) {
    const int32_t done =
        shiftBits < kVectorShiftLimit ? HWY_DYNAMIC_DISPATCH(ShiftDownVector)(src, dst, count, shiftBits) : 0;
    shiftDownFrom(src, dst, done, count, shiftBits);
}

void convertToSigned16C(const uint8_t* src, uint8_t* dst, int32_t count) { toSigned16From(src, dst, 0, count); }

void convertToSigned16(const uint8_t* src, uint8_t* dst, int32_t count) {
    // The vector call is an argument, so it completes before the scalar rule starts at the index
    // it returned.
    toSigned16From(src, dst, HWY_DYNAMIC_DISPATCH(ToSigned16Vector)(src, dst, count), count);
}

void convertFromSigned16C(const uint8_t* src, uint8_t* dst, int32_t count) { fromSigned16From(src, dst, 0, count); }

void convertFromSigned16(const uint8_t* src, uint8_t* dst, int32_t count) {
    fromSigned16From(src, dst, HWY_DYNAMIC_DISPATCH(FromSigned16Vector)(src, dst, count), count);
}

#endif  // HWY_ONCE
