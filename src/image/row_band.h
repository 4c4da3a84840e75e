// A band of an image's rows as an image record of its own, for loops that
// hand row bands of one image to different participants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "soravel.h"

// Rows [first, first + count) of img's plane 0; the other planes are left as
// they are.
inline yenoImage rowBand(const yenoImage& img, int32_t first, int32_t count) {
    yenoImage band = img;
    band.height = count;
    band.data[0] = img.data[0] + static_cast<ptrdiff_t>(first) * img.stride[0];
    return band;
}
