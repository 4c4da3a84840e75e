// Box blur entries for "Gray", "GrayU16" and "GrayS16" images; "Gray" is
// handed on to pxk_boxblur.
#pragma once

#include <cstdint>

#include "soravel.h"

// Blurs rows 0 ... src.height - 1. 3 when either image is null, else as pxk_boxblurV1.
int32_t yenoBoxBlurGrayV1(const yenoImage* src, yenoImage* dst, int32_t radius);

// Destination rows [rowStart, rowEnd) of dst. 0, 3 (invalid argument or
// format), 4 (unsupported size or radius), 5 (scratch row not available).
int32_t pxk_boxblurV1(const yenoImage* src, yenoImage* dst, int32_t radius, int32_t rowStart, int32_t rowEnd);
