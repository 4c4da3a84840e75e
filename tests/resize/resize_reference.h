// The bilinear rule of the resize kernels written out plainly, as the
// reference the kernels (and their vector passes) must match.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "test_images.h"

// Computes bilinear resizing one sample at a time, as a plain reference for faster kernels.
// refColumn and refRow turn a destination position into two source indices and a weight in 1/256
// steps, held in this type. refResize blends horizontally in the two source rows, then vertically
// between the results, using the tap and blend functions of the sample type. The horizontal
// results stay unrounded, scaled by 256, so rounding happens once, in the final shift by 16.
struct RefTap {
    int32_t i0;
    int32_t i1;
    uint32_t w;
};

// Single-precision product rounded once.
inline float refMul(float a, float b) { return static_cast<float>(static_cast<double>(a) * b); }

// Pixel centres are aligned: 500 to 256 gives fx = 1.953125 * 0.5 - 0.5 = 0.4765625 for column 0,
// so columns 0 and 1 with weight 122. Since fx stays between -0.5 and srcWidth - 0.5, x0 needs
// only the lower clamp and x1 only the upper one.
inline RefTap refColumn(int32_t i, int32_t srcWidth, int32_t dstWidth) {
    const float scale = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    // The product is rounded to float before 0.5 is subtracted; fusing both operations into one
    // could shift a weight by one step.
    const float fx = refMul(scale, static_cast<float>(i) + 0.5f) - 0.5f;
    const int32_t x0 = static_cast<int32_t>(std::max(fx, 0.0f));
    const int32_t x1 = static_cast<int32_t>(std::min(fx + 1.0f, static_cast<float>(srcWidth - 1)));
    // In an enlargement fx can be negative: 8 to 16 gives -0.25 for column 0 and weight 64. Both
    // indices are 0 there, so the weight has no effect.
    return RefTap{x0, x1, static_cast<uint32_t>(std::fabs(fx - static_cast<float>(x0)) * 256.0f)};
}

// Rows follow the column rule, but both indices are clamped on both sides.
inline RefTap refRow(int32_t y, int32_t srcHeight, int32_t dstHeight) {
    const float scale = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    const float last = static_cast<float>(srcHeight - 1);
    const float fy = refMul(static_cast<float>(y) + 0.5f, scale) - 0.5f;
    const int32_t y0 = static_cast<int32_t>(std::min(std::max(fy, 0.0f), last));
    const int32_t y1 = static_cast<int32_t>(std::min(std::max(fy + 1.0f, 0.0f), last));
    return RefTap{y0, y1, static_cast<uint32_t>(std::fabs(fy - static_cast<float>(y0)) * 256.0f)};
}

// Per-member rules: horizontal tap and vertical blend.
template <class T, class Tap>
struct RefRules {
    std::function<Tap(T, T, uint32_t)> tap;
    std::function<T(Tap, Tap, uint32_t)> blend;
};

inline RefRules<uint8_t, uint32_t> ref8() {
    return {[](uint8_t a, uint8_t b, uint32_t w) { return (256 - w) * a + w * b; },
            [](uint32_t a, uint32_t b, uint32_t w) {
                return static_cast<uint8_t>(std::min<uint32_t>(((256 - w) * a + w * b + 32768) >> 16, 255));
            }};
}

// The largest sum, 65535 * 65536 + 32768 = 4294934528, still fits in 32 unsigned bits, so no wider
// type is needed.
inline RefRules<uint16_t, uint32_t> refU16() {
    return {[](uint16_t a, uint16_t b, uint32_t w) { return (256 - w) * a + w * b; },
            [](uint32_t a, uint32_t b, uint32_t w) {
                return static_cast<uint16_t>(((256 - w) * a + w * b + 32768u) >> 16);
            }};
}

// Rounds halves away from zero, so v and -v give mirrored results: 98304 (1.5) gives 2 and -98304
// gives -2. Adding 32768 and shifting a negative value directly would give -1.
inline int64_t refRoundAway(int64_t v) { return v > 0 ? (v + 32768) >> 16 : -((32768 - v) >> 16); }

// The weight is widened to a signed 64-bit value first; multiplied as unsigned, a negative sample
// would wrap.
inline RefRules<int16_t, int64_t> refS16() {
    return {[](int16_t a, int16_t b, uint32_t w) { return int64_t{256 - w} * a + int64_t{w} * b; },
            [](int64_t a, int64_t b, uint32_t w) {
                return static_cast<int16_t>(
                    std::clamp<int64_t>(refRoundAway(int64_t{256 - w} * a + int64_t{w} * b), -32768, 32767));
            }};
}

inline RefRules<int32_t, int64_t> refS32() {
    return {[](int32_t a, int32_t b, uint32_t w) { return int64_t{256 - w} * a + int64_t{w} * b; },
            [](int64_t a, int64_t b, uint32_t w) {
                return static_cast<int32_t>(std::clamp<int64_t>(refRoundAway(int64_t{256 - w} * a + int64_t{w} * b),
                                                                INT32_MIN, INT32_MAX));
            }};
}

// Destination rows [rowStart, rowEnd) of plane `plane` (K channels of T) by the general rule.
template <class T, class Tap>
void refResize(const TestImage& src, TestImage& dst, int plane, int32_t srcWidth, int32_t srcHeight,
               int32_t dstWidth, int32_t dstHeight, int K, const RefRules<T, Tap>& rules, int32_t rowStart,
               int32_t rowEnd) {
    // The taps depend on the absolute row number, so a partial range gives the same rows as a full
    // run. The sizes are those of the plane, so callers halve them for 4:2:0 chroma.
    for (int32_t y = rowStart; y < rowEnd; ++y) {
        const RefTap ty = refRow(y, srcHeight, dstHeight);
        for (int32_t x = 0; x < dstWidth; ++x) {
            const RefTap tx = refColumn(x, srcWidth, dstWidth);
            for (int c = 0; c < K; ++c) {
                const Tap top = rules.tap(src.at<T>(plane, ty.i0, tx.i0 * K + c), src.at<T>(plane, ty.i0, tx.i1 * K + c),
                                          tx.w);
                const Tap bottom = rules.tap(src.at<T>(plane, ty.i1, tx.i0 * K + c),
                                             src.at<T>(plane, ty.i1, tx.i1 * K + c), tx.w);
                dst.set<T>(plane, y, x * K + c, rules.blend(top, bottom, ty.w));
            }
        }
    }
}
