// Row rules of the fusion mask.
//
// Hard marks: a sample v of the dilated map (ten times the blur radius at the
// render network's scale) is marked when its radius at the level's multiple
// m, d = (m v + 5) / 10 truncated, has |d| > threshold. The suffix C marks
// the scalar reference with its division; the plain name compares v against
// the two bounds the division implies (no division or product per sample), in
// whole vector steps, and gives the same bytes.
//
// Counted blur: the mask's box blur of marks 255 is the blur's mean of 255 c
// for the count c of marked pixels in the window, so the window is counted
// with marks 1 in bytes (an 11 x 11 window holds at most 121). The column
// sums of the window's rows slide down the image a row at a time; each row of
// them, extended by the radius on both sides, is summed across the window's
// columns and each count becomes the blur's byte by a product and shifts
// that give the blur's rounding for every count. Runs of windows without a
// mark or with every pixel marked are written without the product.
#pragma once

#include <cstdint>

namespace imgup {

// Writes `marked` where the sample is marked, else 0.
void hardMaskRow(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int64_t threshold,
                 uint8_t marked = 255);
void hardMaskRowC(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int64_t threshold,
                  uint8_t marked = 255);

// The mark every sample of a row of the level's dilated map takes when the
// row is interpolated from source samples in [lo, hi]: `marked` or 0 where
// all of them take that one, else -1. The resize's result lies within less
// than 2 of a weighted mean of its source samples (each of its two passes
// rounds two products), so in [lo - 1, hi + 1], where the marks are checked.
// Ranges within 4 of the 16-bit ends give -1: saturation there is outside
// that bound.
int32_t uniformMark(int32_t lo, int32_t hi, int32_t multiple, int64_t threshold, uint8_t marked);

// The smallest and largest of count >= 1 samples.
void sampleRangeS16(const int16_t* in, int32_t count, int16_t* lo, int16_t* hi);
void sampleRangeS16C(const int16_t* in, int32_t count, int16_t* lo, int16_t* hi);

// Side of the mask's blur window: radius 5.
inline constexpr int32_t kMaskWindowRadius = 5;
inline constexpr int32_t kMaskWindowSide = 2 * kMaskWindowRadius + 1;

// The window's column sums slid by one row: cols[x] += in[x] - out[x] for x
// in [0, width) (out null: nothing leaves).
void maskColumnSlideRow(uint8_t* cols, const uint8_t* in, const uint8_t* out, int32_t width);
void maskColumnSlideRowC(uint8_t* cols, const uint8_t* in, const uint8_t* out, int32_t width);

// dst[x] = the blur's byte for a window holding cols[x] + ... + cols[x +
// kMaskWindowSide - 1] marks of 255, for x in [0, width): cols holds the
// column sums extended by the window's radius on both sides.
void maskWindowRow(const uint8_t* cols, uint8_t* dst, int32_t width);
void maskWindowRowC(const uint8_t* cols, uint8_t* dst, int32_t width);

}  // namespace imgup
