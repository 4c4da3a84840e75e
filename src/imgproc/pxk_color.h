// Colour-conversion kernels between 4:2:0 semi-planar YUV frames and packed
// 8-bit colour images. Each returns 0, or 3 when an image pointer is null or
// an image is refused; the kernels convert the whole image on the calling
// thread, through row workers that take a row range so callers can split rows.
#pragma once

#include <cstdint>

#include "soravel.h"

int32_t yenoNV21ToR8G8B8(const yenoImage* src, yenoImage* dst);
int32_t yenoNV21ToB8G8R8(const yenoImage* src, yenoImage* dst);
int32_t yenoNV12ToR8G8B8(const yenoImage* src, yenoImage* dst);
int32_t yenoR8G8B8ToNV21(const yenoImage* src, yenoImage* dst);
int32_t yenoB8G8R8ToNV21(const yenoImage* src, yenoImage* dst);

// Row workers of the kernels whose diagnostics come from this module (the
// other three are in pxkBase/pxk_color_base.h). Rows from rowStart to rowEnd
// are converted in whole pairs (bit 0 of both cleared).
int32_t pxkNV21ToB8G8R8Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd);
// Reports nothing: every refusal is a plain 3.
int32_t pxkNV12ToR8G8B8Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd);
