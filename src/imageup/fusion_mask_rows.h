// Row rule of the fusion mask's hard marks: a sample v of the dilated map
// (ten times the blur radius at the render network's scale) is marked 255
// when its radius at the level's multiple m, d = (m v + 5) / 10 truncated,
// has |d| > threshold, else 0.
//
// The suffix C marks the scalar reference with its division; the plain name
// compares m v against the two bounds the division implies (no division per
// sample), in whole vector steps, and gives the same bytes.
#pragma once

#include <cstdint>

namespace imgup {

void hardMaskRow(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int64_t threshold);
void hardMaskRowC(const int16_t* in, uint8_t* out, int32_t count, int32_t multiple, int64_t threshold);

}  // namespace imgup
