// Row kernels of the box blur: the running sums of the window and the window
// means, each as the scalar rule (suffix C) and the dispatched vector form
// (the same values).
//
// The accumulator row A has width + 2r + 1 used entries: A[k + 1] is the sum,
// over the window's rows, of E[0] + ... + E[k], where E is a source row
// extended by r copies of its first pixel in front and r of its last behind.
// Entries are kept modulo 2^32: window sums are differences of two entries
// and stay below 2^31 in magnitude, so they come out exact even when the
// entries themselves wrap.
#pragma once

#include <cstdint>

namespace pxk {

// Entries the scratch row holds beyond width + 2r.
inline constexpr int32_t kBoxBlurSpare = 101;

// Reciprocal of the window area N: floor(2^31 / N).
constexpr uint32_t boxBlurReciprocal(uint32_t area) { return static_cast<uint32_t>((1u << 31) / area); }

// The mean of a window sum: (inv * S + 2^30) >> 31 in 64 bits (arithmetic shift).
constexpr int64_t boxBlurMean(int32_t sum, uint32_t inv) {
    return (static_cast<int64_t>(inv) * sum + (int64_t{1} << 30)) >> 31;
}

// Adds the running sums of the extended row of `in` minus that of `out` (null:
// no row leaves) to acc.
void boxAccumulateRowU8(uint32_t* acc, const uint8_t* in, const uint8_t* out, int32_t width, int32_t radius);
void boxAccumulateRowU16(uint32_t* acc, const uint16_t* in, const uint16_t* out, int32_t width, int32_t radius);
void boxAccumulateRowS16(uint32_t* acc, const int16_t* in, const int16_t* out, int32_t width, int32_t radius);
void boxAccumulateRowU8C(uint32_t* acc, const uint8_t* in, const uint8_t* out, int32_t width, int32_t radius);
void boxAccumulateRowU16C(uint32_t* acc, const uint16_t* in, const uint16_t* out, int32_t width, int32_t radius);
void boxAccumulateRowS16C(uint32_t* acc, const int16_t* in, const int16_t* out, int32_t width, int32_t radius);

// Output pixel x = mean of A[x + n] - A[x], limited to the format's range.
void boxMeanRowU8(const uint32_t* acc, uint8_t* dst, int32_t width, int32_t side, uint32_t inv);
void boxMeanRowU16(const uint32_t* acc, uint16_t* dst, int32_t width, int32_t side, uint32_t inv);
void boxMeanRowS16(const uint32_t* acc, int16_t* dst, int32_t width, int32_t side, uint32_t inv);
void boxMeanRowU8C(const uint32_t* acc, uint8_t* dst, int32_t width, int32_t side, uint32_t inv);
void boxMeanRowU16C(const uint32_t* acc, uint16_t* dst, int32_t width, int32_t side, uint32_t inv);
void boxMeanRowS16C(const uint32_t* acc, int16_t* dst, int32_t width, int32_t side, uint32_t inv);

}  // namespace pxk
