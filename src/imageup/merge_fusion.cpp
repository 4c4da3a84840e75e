// The level merge: the network's output (outAcc) is brought into the standard
// quantisation and blended with the up-sampled lower level (full) through the
// fusion mask, 255 keeping the lower level and 0 the network output. The
// first columns of a row, the width rounded down to 8, take the group rule in
// single precision (imageup/fused_rows.h); the remaining ones the one-by-one
// rule in double precision.
#include <algorithm>
#include <cmath>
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

template <class T>
void mergeRow(int32_t y, const yenoImage& acc, const T* f, const yenoImage& mask, uint8_t* weights, double s,
              int32_t z, bool isSigned) {
    const int32_t groupCols = acc.width / kGroup * kGroup;
    const int32_t groupSamples = groupCols * kChannels;
    // Group rule: q x (float)(s x 32767) + (-(float)s x (float)z x 32767 + 32767), fused;
    // signed samples have no zero point.
    const float fs = static_cast<float>(s);
    const float a = static_cast<float>(s * 32767.0);
    const float b = isSigned ? 0.0f : -fs * static_cast<float>(z) * 32767.0f + 32767.0f;
    T* q = rowOf<T>(acc, y);
    const uint8_t* m = rowOf<const uint8_t>(mask, y);
    imgup::spreadWeightsRow(m, weights, groupCols);
    if constexpr (std::is_same_v<T, uint16_t>) {
        imgup::mergeGroupRowU16(q, f, weights, q, groupSamples, a, b);
    } else {
        imgup::mergeGroupRowS16(q, f, weights, q, groupSamples, a, b);
    }
    for (int32_t k = groupSamples; k < acc.width * kChannels; ++k) {
        q[k] = static_cast<T>(mergeOne(q[k], f[k], m[k / kChannels], s, isSigned ? 0 : z, isSigned));
    }
}

}  // namespace

void ImgUpAlgo::mergeFusionRow(int32_t y, const yenoImage& outAcc, const void* fullRow, const yenoImage& fusMask,
                               uint8_t* weights) const {
    if (platmFlag == kPlatformUnsigned) {
        mergeRow(y, outAcc, static_cast<const uint16_t*>(fullRow), fusMask, weights, iuOutputScale, iuOutputZeroPt,
                 false);
    } else if (platmFlag == kPlatformSigned) {
        mergeRow(y, outAcc, static_cast<const int16_t*>(fullRow), fusMask, weights, iuOutputScale, iuOutputZeroPt,
                 true);
    }
}

void ImgUpAlgo::mergeFusion(int32_t rowStart, int32_t rowCount, const yenoImage& outAcc, const yenoImage& full,
                            const yenoImage& fusMask, uint8_t* weights) const {
    for (int32_t y = rowStart; y < rowStart + rowCount; ++y) {
        mergeFusionRow(y, outAcc, rowOf<const uint8_t>(full, y), fusMask, weights);
    }
}
