// Conversion of one image into another of the same size and a different (or
// the same) pixel format: YUV frames through the colour kernels, every other
// supported pair by a per-pixel rule applied row by row.
#pragma once

#include <cstdint>

#include "soravel.h"

// bitDepth: bits of the 16-bit and float samples (0 or below 8: 14-bit scale
// without shifts; 16: shifts of 8 between 8- and 16-bit samples).
// 0 on success and for unsupported pairs (reported in the log, dst untouched);
// 3 when the sizes differ, when an image lacks the planes or row bytes its
// format needs, or when a colour kernel refuses the images.
int32_t convert(const yenoImage* src, yenoImage* dst, int32_t bitDepth);
