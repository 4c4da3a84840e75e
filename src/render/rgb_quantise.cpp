// Colour quantisation rows. The vector form widens bytes to doubles and
// performs exactly the scalar rule's IEEE operations (two divisions, one
// subtraction, one addition; no products, so nothing can be fused), limits
// with comparisons that send a non-number to the lower bound on every target,
// and truncates, so it agrees with the scalar rule bit for bit.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/rgb_quantise.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "render/rgb_quantise.h"

#ifndef SORAVEL_RENDER_RGB_QUANTISE_RULES
#define SORAVEL_RENDER_RGB_QUANTISE_RULES

#include "image/image_format.h"
#include "render/quant_rules.h"

namespace render {
namespace quantrule {

constexpr double kHalfRange = 127.5;

// Sample range of a tensor sample type.
template <class T>
struct SampleRange;
template <>
struct SampleRange<uint16_t> {
    static constexpr double lo = 0.0;
    static constexpr double hi = 65535.0;
};
template <>
struct SampleRange<int16_t> {
    static constexpr double lo = -32768.0;
    static constexpr double hi = 32767.0;
};

// zeroPt is 0 for signed samples: adding it changes at most the sign of a zero,
// which truncation removes.
template <class T>
inline T quantise(uint8_t q, double scale, double zeroPt) {
    const double value = (q / kHalfRange - 1.0) / scale + zeroPt;
    return static_cast<T>(static_cast<int32_t>(clampNum(value, SampleRange<T>::lo, SampleRange<T>::hi)));
}

template <class T>
void quantiseFrom(const uint8_t* src, T* dst, int32_t count, double scale, double zeroPt, int32_t from) {
    for (int32_t i = from; i < count; ++i) {
        dst[i] = quantise<T>(src[i], scale, zeroPt);
    }
}

}  // namespace quantrule
}  // namespace render

#endif  // SORAVEL_RENDER_RGB_QUANTISE_RULES

HWY_BEFORE_NAMESPACE();
namespace render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class T>
void QuantiseRow(const uint8_t* src, T* dst, int32_t count, double scale, double zeroPt) {
    int32_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<double> d;
    const hn::Rebind<int32_t, decltype(d)> di;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const hn::Rebind<T, decltype(d)> dt;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    const auto half = hn::Set(d, quantrule::kHalfRange);
    const auto one = hn::Set(d, 1.0);
    const auto vscale = hn::Set(d, scale);
    const auto vzero = hn::Set(d, zeroPt);
    const auto lo = hn::Set(d, quantrule::SampleRange<T>::lo);
    const auto hi = hn::Set(d, quantrule::SampleRange<T>::hi);
    for (; i + lanes <= count; i += lanes) {
        const auto q = hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(d8, src + i)));
        auto v = hn::Add(hn::Div(hn::Sub(hn::Div(q, half), one), vscale), vzero);
        v = hn::IfThenElse(hn::Ge(v, lo), v, lo);  // also replaces a non-number
        v = hn::IfThenElse(hn::Le(v, hi), v, hi);
        hn::StoreU(hn::DemoteTo(dt, hn::DemoteTo(di, v)), dt, dst + i);
    }
#endif
    quantrule::quantiseFrom(src, dst, count, scale, zeroPt, i);
}

void QuantiseRowU16(const uint8_t* src, uint16_t* dst, int32_t count, double scale, double zeroPt) {
    QuantiseRow(src, dst, count, scale, zeroPt);
}
void QuantiseRowS16(const uint8_t* src, int16_t* dst, int32_t count, double scale, double zeroPt) {
    QuantiseRow(src, dst, count, scale, zeroPt);
}

}  // namespace HWY_NAMESPACE
}  // namespace render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace render {
HWY_EXPORT(QuantiseRowU16);
HWY_EXPORT(QuantiseRowS16);

uint16_t quantiseUnsigned(uint8_t q, double scale, int32_t zeroPt) {
    return quantrule::quantise<uint16_t>(q, scale, zeroPt);
}

int16_t quantiseSigned(uint8_t q, double scale) { return quantrule::quantise<int16_t>(q, scale, 0.0); }

void quantiseRowU16C(const uint8_t* src, uint16_t* dst, int32_t count, double scale, int32_t zeroPt) {
    quantrule::quantiseFrom(src, dst, count, scale, zeroPt, 0);
}

void quantiseRowS16C(const uint8_t* src, int16_t* dst, int32_t count, double scale) {
    quantrule::quantiseFrom(src, dst, count, scale, 0.0, 0);
}

void quantiseRowU16(const uint8_t* src, uint16_t* dst, int32_t count, double scale, int32_t zeroPt) {
    HWY_DYNAMIC_DISPATCH(QuantiseRowU16)(src, dst, count, scale, zeroPt);
}

void quantiseRowS16(const uint8_t* src, int16_t* dst, int32_t count, double scale) {
    HWY_DYNAMIC_DISPATCH(QuantiseRowS16)(src, dst, count, scale, 0.0);
}

bool quantiseRgbImage(const yenoImage& rgb, yenoImage* tensor, double scale, int32_t zeroPt) {
    if (tensor == nullptr || rgb.format != YENO_FMT_R8G8B8 || rgb.data[0] == nullptr ||
        tensor->data[0] == nullptr || rgb.width != tensor->width || rgb.height != tensor->height ||
        (tensor->format != YENO_FMT_S16C3 && tensor->format != YENO_FMT_R16G16B16)) {
        return false;
    }
    const int32_t count = rgb.width * 3;
    for (int32_t y = 0; y < rgb.height; ++y) {
        const uint8_t* in = rgb.data[0] + static_cast<int64_t>(y) * rgb.stride[0];
        uint8_t* out = tensor->data[0] + static_cast<int64_t>(y) * tensor->stride[0];
        if (tensor->format == YENO_FMT_S16C3) {
            quantiseRowS16(in, reinterpret_cast<int16_t*>(out), count, scale);
        } else {
            quantiseRowU16(in, reinterpret_cast<uint16_t*>(out), count, scale, zeroPt);
        }
    }
    return true;
}

}  // namespace render

#endif  // HWY_ONCE
