// Row rules of the in-focus detail in the tail: the Q8 weight of each pixel
// from a row of cell weights, the blend of the frame's colour into the
// result by those weights, and the running sums of the frame's rows and the
// means of a run of small discs over them.
//
// The suffix C marks the scalar reference; the plain name runs whole vector
// steps and finishes with the scalar rule, giving the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>

namespace focus {

// Weights of the blend of a pixel, Q8: kWeightOne takes the frame's colour.
inline constexpr int32_t kWeightOne = 256;

// The blend of one sample: result r, frame's colour f, weight w in [0, kWeightOne].
inline uint8_t restoreSample(uint8_t r, uint8_t f, int32_t w) {
    return static_cast<uint8_t>((w * f + (kWeightOne - w) * r + kWeightOne / 2) >> 8);
}

// The mean of bytes whose sum over an area is `sum` (not negative): adding
// one half and truncating rounds to nearest.
inline uint8_t meanByte(float sum, float area) {
    return static_cast<uint8_t>(std::min(sum / area + 0.5f, 255.0f));
}

// weights[x] = the cells' weight at pixel x, cells[at[x]] * rest[x] +
// cells[at[x] + 1] * frac[x] in single precision without fused operations,
// limited to [0, 1], times kWeightOne rounded half up; for x in [0, count).
// cells holds cellCount values, at[x] + 1 < cellCount.
void weightRow(const float* cells, int32_t cellCount, const int32_t* at, const float* rest, const float* frac,
               int32_t count, uint16_t* weights);
void weightRowC(const float* cells, int32_t cellCount, const int32_t* at, const float* rest, const float* frac,
                int32_t count, uint16_t* weights);

// The running sums of a row of three-channel pixels: p[0], p[1], p[2] = 0 and
// p[i + 3] = p[i] + v[i] for i in [0, count).
void channelSums(const uint8_t* v, int32_t count, int32_t* p);
void channelSumsC(const uint8_t* v, int32_t count, int32_t* p);

// One row of a disc as it adds to a run of samples: for sample i, the whole
// pixels to[i] - from[i] of the row's prefix sums, plus lastShare of right[i],
// less firstShare of left[i].
struct DiscSpan {
    const int32_t* from;
    const int32_t* to;
    const uint8_t* left;
    const uint8_t* right;
    float firstShare;
    float lastShare;
};

// out[i] = the mean over `area` of the sum of the spans' shares of sample i,
// summed in single precision without fused operations from 0 in the spans'
// order (each span's share (whole + lastShare right) - firstShare left), as
// meanByte takes it; for i in [0, count).
void discMeans(const DiscSpan* spans, int32_t spanCount, float area, int32_t count, uint8_t* out);
void discMeansC(const DiscSpan* spans, int32_t spanCount, float area, int32_t count, uint8_t* out);

}  // namespace focus

// out[i] takes the weight of pixel i / 3 in the blend with full[i], for i in [0, bytes).
void restoreRow(const uint8_t* full, uint8_t* out, const uint16_t* weights, int32_t bytes);
void restoreRowC(const uint8_t* full, uint8_t* out, const uint16_t* weights, int32_t bytes);
