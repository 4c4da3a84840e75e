// Dense runs of samples by the requantisation rule, in vector lanes. Each
// lane performs the scalar rule's IEEE operations in the same order (no
// products are fused: the runtime is built with -ffp-contract=off and the
// vector form asks for none), so every sample equals Requantizer::apply's.

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again under this name, once for each extra instruction set
// it builds for, so the name must stay one the compiler can find. Each pass puts the lane
// functions into a namespace of its own target, while the part under HWY_ONCE is compiled a single
// time.
#define HWY_TARGET_INCLUDE "requantize_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "knrt.h"
#include "requantize.h"

// Functions from here to HWY_AFTER_NAMESPACE are compiled with the current target's instruction
// set enabled, so code that uses vector operations has to stay between the two macros.
HWY_BEFORE_NAMESPACE();
namespace knrt {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Real values into whole samples of type T: saturated, rounded half away
// from zero, NaN to the zero point; returns how many were done (the rest is
// left to the scalar rule).
template <class T>
int64_t EncodeLanes(const RequantTerms& r, const float* src, T* dst, int64_t count) {
    // On the HWY_SCALAR target the loop is compiled out and this 0 is returned, which leaves the
    // whole run to the caller's scalar loop.
    int64_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    // The other tags are rebound from d, so they have as many lanes as there are doubles in a
    // vector. With 256-bit vectors that is 4 doubles, 4 floats, 4 int32 and 4 samples of T, and a
    // load or store touches just those 4 elements.
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> df;
    const hn::Rebind<int32_t, decltype(d)> di;
    const hn::Rebind<T, decltype(d)> dt;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const auto zpIn = hn::Set(d, r.zpIn);
    const auto ratio = hn::Set(d, r.ratio);
    const auto zpOut = hn::Set(d, r.zpOut);
    const auto lowest = hn::Set(d, r.lowest);
    const auto highest = hn::Set(d, r.highest);
    const auto shift = hn::Set(d, kRoundingShift);
    const auto half = hn::Set(d, 0.5);
    const auto one = hn::Set(d, 1.0);
    const auto zero = hn::Zero(d);
    // Only full vectors are taken, so nothing past count is read or written. With 4 lanes and a
    // count of 10, the loop handles samples 0 to 7 and returns 8, and the caller finishes the last
    // two.
    for (; i + lanes <= count; i += lanes) {
        const auto scaled = hn::Mul(hn::Sub(hn::PromoteTo(d, hn::LoadU(df, src + i)), zpIn), ratio);
        // Saturating comes before rounding, as in apply, and keeps the magnitude small enough for
        // the rounding shift. For a uint8 output with zero point 128 the bounds are -128 and 127,
        // so a scaled value of 300 becomes 127 and ends as sample 255.
        auto bounded = hn::IfThenElse(hn::Lt(scaled, lowest), lowest, scaled);
        bounded = hn::IfThenElse(hn::Gt(bounded, highest), highest, bounded);
        const auto magnitude = hn::Abs(bounded);
        auto whole = hn::Sub(hn::Add(magnitude, shift), shift);
        // A tie that went down to the even number leaves exactly 0.5 and is raised by one: 2.5
        // gives 2, then 3. For 3.5 the shift already gives 4, the remainder is -0.5, and nothing
        // is added.
        whole = hn::Add(whole, hn::IfThenElseZero(hn::Eq(hn::Sub(magnitude, whole), half), one));
        // Rounding worked on the magnitude, so the sign is put back here: -2.5 becomes -3, away
        // from zero.
        const auto rounded = hn::CopySign(whole, bounded);
        // A NaN compares false throughout and comes out as NaN: the zero point instead.
        const auto sample = hn::Add(zpOut, hn::IfThenElse(hn::IsNaN(scaled), zero, rounded));
        // The sample is whole and already within T's range, so neither this step nor the narrowing
        // to T below changes its value.
        const auto integral = hn::DemoteTo(di, sample);
        // A 32-bit T is already in its final width here, so only the narrower types need a second
        // demotion.
        if constexpr (sizeof(T) == sizeof(int32_t)) {
            hn::StoreU(integral, di, dst + i);
        } else {
            hn::StoreU(hn::DemoteTo(dt, integral), dt, dst + i);
        }
    }
#endif
    return i;
}

// Whole samples of type T into real values; returns how many were done.
template <class T>
int64_t DecodeLanes(const RequantTerms& r, const T* src, float* dst, int64_t count) {
    int64_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> df;
    const hn::Rebind<int32_t, decltype(d)> di;
    const hn::Rebind<T, decltype(d)> dt;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const auto zpIn = hn::Set(d, r.zpIn);
    const auto ratio = hn::Set(d, r.ratio);
    for (; i + lanes <= count; i += lanes) {
        hn::Vec<decltype(di)> wide;
        if constexpr (sizeof(T) == sizeof(int32_t)) {
            wide = hn::LoadU(di, src + i);
        } else {
            wide = hn::PromoteTo(di, hn::LoadU(dt, src + i));
        }
        // A double holds every int32 exactly, so subtracting the zero point loses nothing. The
        // output's zero point isn't added, because a float output has none: a uint8 sample 200
        // with zero point 128 and ratio 0.5 gives 36.
        const auto scaled = hn::Mul(hn::Sub(hn::PromoteTo(d, wide), zpIn), ratio);
        // Narrowing to float is the last step, as in decodeAs, so both paths round to float once
        // and from the same double.
        hn::StoreU(hn::DemoteTo(df, scaled), df, dst + i);
    }
#endif
    return i;
}

// HWY_EXPORT needs plain function names, so these wrappers give each instantiation one; T is
// deduced from the sample pointer.
int64_t EncodeU8(const RequantTerms& r, const float* s, uint8_t* d, int64_t n) { return EncodeLanes(r, s, d, n); }
int64_t EncodeS8(const RequantTerms& r, const float* s, int8_t* d, int64_t n) { return EncodeLanes(r, s, d, n); }
int64_t EncodeU16(const RequantTerms& r, const float* s, uint16_t* d, int64_t n) { return EncodeLanes(r, s, d, n); }
int64_t EncodeS16(const RequantTerms& r, const float* s, int16_t* d, int64_t n) { return EncodeLanes(r, s, d, n); }
int64_t EncodeS32(const RequantTerms& r, const float* s, int32_t* d, int64_t n) { return EncodeLanes(r, s, d, n); }
int64_t DecodeU8(const RequantTerms& r, const uint8_t* s, float* d, int64_t n) { return DecodeLanes(r, s, d, n); }
int64_t DecodeS8(const RequantTerms& r, const int8_t* s, float* d, int64_t n) { return DecodeLanes(r, s, d, n); }
int64_t DecodeU16(const RequantTerms& r, const uint16_t* s, float* d, int64_t n) { return DecodeLanes(r, s, d, n); }
int64_t DecodeS16(const RequantTerms& r, const int16_t* s, float* d, int64_t n) { return DecodeLanes(r, s, d, n); }
int64_t DecodeS32(const RequantTerms& r, const int32_t* s, float* d, int64_t n) { return DecodeLanes(r, s, d, n); }

}  // namespace HWY_NAMESPACE
}  // namespace knrt
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace knrt {

// Each export builds a table with one entry per compiled target, from which HWY_DYNAMIC_DISPATCH
// picks the one suited to the running processor.
HWY_EXPORT(EncodeU8);
HWY_EXPORT(EncodeS8);
HWY_EXPORT(EncodeU16);
HWY_EXPORT(EncodeS16);
HWY_EXPORT(EncodeS32);
HWY_EXPORT(DecodeU8);
HWY_EXPORT(DecodeS8);
HWY_EXPORT(DecodeU16);
HWY_EXPORT(DecodeS16);
HWY_EXPORT(DecodeS32);

namespace {

// The lane function does the leading full vectors and returns the index at which the scalar rule
// takes over. Both follow the same arithmetic, so a sample's value doesn't depend on where that
// seam falls.
template <class T, class Lanes>
void encodeAs(const Requantizer& rule, const RequantTerms& terms, Lanes lanes, const float* src, void* dst,
              int64_t count) {
    T* out = static_cast<T*>(dst);
    for (int64_t i = lanes(terms, src, out, count); i < count; ++i) {
        // The cast relies on apply having saturated the value to T's range, which it does only
        // when the rule was built for an integer output.
        out[i] = static_cast<T>(rule.apply(src[i]));
    }
}

template <class T, class Lanes>
void decodeAs(const Requantizer& rule, const RequantTerms& terms, Lanes lanes, const void* src, float* dst,
              int64_t count) {
    const T* in = static_cast<const T*>(src);
    for (int64_t i = lanes(terms, in, dst, count); i < count; ++i) {
        dst[i] = static_cast<float>(rule.apply(static_cast<double>(in[i])));
    }
}

}  // namespace

// The type picks the storage width, while the bounds in terms_ come from the constructor's output
// description. The two must agree, or samples saturated for one type would be stored as another.
void Requantizer::encodeRow(const float* src, void* dst, int type, int64_t count) const {
    const RequantTerms& t = terms_;
    switch (type) {
        case KNRT_TYPE_UINT8:
            return encodeAs<uint8_t>(*this, t, HWY_DYNAMIC_DISPATCH(EncodeU8), src, dst, count);
        case KNRT_TYPE_INT8:
            return encodeAs<int8_t>(*this, t, HWY_DYNAMIC_DISPATCH(EncodeS8), src, dst, count);
        case KNRT_TYPE_UINT16:
            return encodeAs<uint16_t>(*this, t, HWY_DYNAMIC_DISPATCH(EncodeU16), src, dst, count);
        case KNRT_TYPE_INT32:
            return encodeAs<int32_t>(*this, t, HWY_DYNAMIC_DISPATCH(EncodeS32), src, dst, count);
        default:  // the two 16-bit signed types share their storage
            return encodeAs<int16_t>(*this, t, HWY_DYNAMIC_DISPATCH(EncodeS16), src, dst, count);
    }
}

// The type must be that of the input description the rule was built from, since terms_ holds its
// zero point and scale. Codes without a case of their own are read as int16 storage.
void Requantizer::decodeRow(const void* src, int type, float* dst, int64_t count) const {
    const RequantTerms& t = terms_;
    switch (type) {
        case KNRT_TYPE_UINT8:
            return decodeAs<uint8_t>(*this, t, HWY_DYNAMIC_DISPATCH(DecodeU8), src, dst, count);
        case KNRT_TYPE_INT8:
            return decodeAs<int8_t>(*this, t, HWY_DYNAMIC_DISPATCH(DecodeS8), src, dst, count);
        case KNRT_TYPE_UINT16:
            return decodeAs<uint16_t>(*this, t, HWY_DYNAMIC_DISPATCH(DecodeU16), src, dst, count);
        case KNRT_TYPE_INT32:
            return decodeAs<int32_t>(*this, t, HWY_DYNAMIC_DISPATCH(DecodeS32), src, dst, count);
        default:
            return decodeAs<int16_t>(*this, t, HWY_DYNAMIC_DISPATCH(DecodeS16), src, dst, count);
    }
}

}  // namespace knrt

#endif  // HWY_ONCE
