// One row of a disc's sum over a layer's plane, added for a run of pixels:
// the row's full columns from the plane's row prefix sums (right − left),
// then the fractional edge column on the right and on the left. The plain
// rule is addDiscRowPlain; addDiscRow does the same in vector lanes (every
// lane performs the plain rule's IEEE operations in the same order).
#pragma once

#include <cstdint>

namespace knrt {

// For x in [begin, count): sum[x] += right[x] − left[x], then, where edge > 0,
// sum[x] += edge × outRight[x] and sum[x] += edge × outLeft[x] (the products
// in float).
inline void addDiscRowPlain(double* __restrict sum, const double* __restrict right, const double* __restrict left,
                            const float* __restrict outRight, const float* __restrict outLeft, float edge,
                            int64_t begin, int64_t count) {
    if (edge > 0.0f) {
        for (int64_t x = begin; x < count; ++x) {
            double v = sum[x] + (right[x] - left[x]);
            v += static_cast<double>(edge * outRight[x]);
            v += static_cast<double>(edge * outLeft[x]);
            sum[x] = v;
        }
    } else {
        for (int64_t x = begin; x < count; ++x) {
            sum[x] += right[x] - left[x];
        }
    }
}

void addDiscRow(double* sum, const double* right, const double* left, const float* outRight, const float* outLeft,
                float edge, int64_t count);

}  // namespace knrt
