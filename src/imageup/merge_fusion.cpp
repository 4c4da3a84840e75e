// The level merge: the network's output (outAcc) is brought into the standard
// quantisation and blended with the up-sampled lower level (full) through the
// fusion mask, 255 keeping the lower level and 0 the network output. The
// first columns of a row, the width rounded down to 8, take the group rule in
// single precision (imageup/fused_rows.h); the remaining ones the one-by-one
// rule in double precision.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "imageup/fused_rows.h"
#include "imageup/image_access.h"
#include "imageup/img_up_algo.h"
#include "runtime/tensor_image.h"

namespace {

constexpr int32_t kGroup = 8;
constexpr int32_t kChannels = 3;

using imgup::rowOf;

// One-by-one rule: v = s (q - z) limited to [-1, 1] in double precision,
// q' = v x 32767 (+ 32767 for unsigned samples) truncated, then the blend.
int32_t mergeOne(int32_t q, int32_t full, int32_t w, double s, int32_t z, bool isSigned) {
    const double v = std::fmin(std::fmax(s * (q - z), -1.0), 1.0);
    const int32_t standard = static_cast<int32_t>(isSigned ? v * 32767.0 : v * 32767.0 + 32767.0);
    const int32_t r = (w * full + (255 - w) * standard) / 255;
    return isSigned ? std::min(std::max(r, -32767), 32767) : std::min(r, 65535);
}

// Without a row of the lower level (f null) every weight of the row is 0:
// the group rule's blend (255 x q') / 255 is q' itself, so the samples are
// only re-quantised, and not at all where the plan found that the identity;
// the one-by-one rule's w x full is 0 whatever full holds.
template <class T>
void mergeRow(int32_t y, const yenoImage& acc, const T* f, const yenoImage& mask, uint8_t* weights, double s,
              int32_t z, bool isSigned, const imgup::FusedPlan& rule) {
    constexpr float kLo = static_cast<float>(std::numeric_limits<T>::min());
    constexpr float kHi = static_cast<float>(std::numeric_limits<T>::max());
    const int32_t groupCols = acc.width / kGroup * kGroup;
    const int32_t groupSamples = groupCols * kChannels;
    T* q = rowOf<T>(acc, y);
    const uint8_t* m = rowOf<const uint8_t>(mask, y);
    if (f != nullptr) {
        imgup::spreadWeightsRow(m, weights, groupCols);
        if constexpr (std::is_same_v<T, uint16_t>) {
            imgup::mergeGroupRowU16(q, f, weights, q, groupSamples, rule);
        } else {
            imgup::mergeGroupRowS16(q, f, weights, q, groupSamples, rule);
        }
    } else if (!rule.identity) {
        if constexpr (std::is_same_v<T, uint16_t>) {
            imgup::quantiseRowU16(q, q, groupSamples, rule.a, rule.b, kLo, kHi);
        } else {
            imgup::quantiseRowS16(q, q, groupSamples, rule.a, rule.b, kLo, kHi);
        }
    }
    for (int32_t k = groupSamples; k < acc.width * kChannels; ++k) {
        q[k] = static_cast<T>(mergeOne(q[k], f != nullptr ? f[k] : 0, m[k / kChannels], s, isSigned ? 0 : z,
                                       isSigned));
    }
}

}  // namespace

imgup::FusedPlan ImgUpAlgo::mergeRule(bool checked) const {
    // Group rule: q x (float)(s x 32767) + (-(float)s x (float)z x 32767 + 32767), fused,
    // limited to the samples' range; signed samples have no zero point.
    const bool isSigned = platmFlag != kPlatformUnsigned;
    const float fs = static_cast<float>(iuOutputScale);
    const float a = static_cast<float>(iuOutputScale * 32767.0);
    const float b = isSigned ? 0.0f : -fs * static_cast<float>(iuOutputZeroPt) * 32767.0f + 32767.0f;
    const int32_t lo = isSigned ? -32768 : 0;
    const int32_t hi = isSigned ? 32767 : 65535;
    return checked ? imgup::planFused(a, b, static_cast<float>(lo), static_cast<float>(hi), lo, hi, isSigned)
                   : imgup::FusedPlan{a, b, static_cast<float>(lo), static_cast<float>(hi), false};
}

void ImgUpAlgo::mergeFusionRow(int32_t y, const yenoImage& outAcc, const void* fullRow, const yenoImage& fusMask,
                               uint8_t* weights) const {
    if (platmFlag != kPlatformUnsigned && platmFlag != kPlatformSigned) {
        return;
    }
    const imgup::FusedPlan rule = mergeRule(false);
    const imgup::FusedPlan& planned = mMergePlan.sameRule(rule) ? mMergePlan : rule;
    if (platmFlag == kPlatformUnsigned) {
        mergeRow(y, outAcc, static_cast<const uint16_t*>(fullRow), fusMask, weights, iuOutputScale, iuOutputZeroPt,
                 false, planned);
    } else {
        mergeRow(y, outAcc, static_cast<const int16_t*>(fullRow), fusMask, weights, iuOutputScale, iuOutputZeroPt,
                 true, planned);
    }
}

bool imgup::rowHasWeight(const uint8_t* mask, int32_t pixels) {
    // Whole words first, in an order the compiler turns into vector steps.
    uint64_t bits = 0;
    int32_t x = 0;
    for (; x + 8 <= pixels; x += 8) {
        uint64_t word = 0;
        std::memcpy(&word, mask + x, sizeof(word));
        bits |= word;
    }
    for (; x < pixels; ++x) {
        bits |= mask[x];
    }
    return bits != 0;
}

void ImgUpAlgo::mergeFusion(int32_t rowStart, int32_t rowCount, const yenoImage& outAcc, const yenoImage& full,
                            const yenoImage& fusMask, uint8_t* weights) const {
    for (int32_t y = rowStart; y < rowStart + rowCount; ++y) {
        mergeFusionRow(y, outAcc, rowOf<const uint8_t>(full, y), fusMask, weights);
    }
}
