// Preparation of a frame's images before the stages: disparity from a depth
// image, and mirroring of real content into the padding of a square image.
#pragma once

#include <cstdint>

#include "soravel.h"

// dst = (largest depth sample) - depth over depth's size; the same format and
// dst at least as large are required (3 otherwise). Rescales degreeOfBlur by
// that largest value and makes it the in-focus value of params.
int32_t calDisparityMap(const yenoImage& depth, yenoImage& dst, float& degreeOfBlur, SorvProcessParams& params);

// Mirrors the top-left actualWidth x actualHeight content of padded into its
// padding without repeating the edge row or column; rows or columns beyond
// the mirrored range are cleared. Only one of the two sizes may differ; 8-bit
// "Gray" and "R8G8B8" images. 0 or 3.
int32_t fillPaddingArea(int32_t actualWidth, int32_t actualHeight, yenoImage& padded);
