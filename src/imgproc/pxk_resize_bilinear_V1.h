// Bilinear members of the resize kernels and their dispatch by format: 8-bit,
// 16-bit A and B, 16-bit signed and 32-bit samples with 1, 3 or 4 channels,
// and the 4:2:0 images resized plane by plane.
#pragma once

#include <cstdint>

#include "pxkBase/pxk_mem_static.h"
#include "soravel.h"

// Destination rows [rowStart, rowEnd) of dst (same format as src) by the
// bilinear rule of src's format. 0, 3 (4:2:0 image without both planes or of
// odd size), 4 (format without a bilinear member), 5 (working memory short).
int32_t resizeBilinearRows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd,
                           PxkMemPool* pool);

// The exact 4x reduction of an 8-bit 4:2:0 image: every luma sample and every
// chroma sample is the truncated mean of the centre 2 x 2 of its 4 x 4 source
// block. Luma rows [rowStart, rowEnd) and chroma rows [rowStart / 2,
// rowEnd / 2), both rounded down to even first. 0, or 3 when the plane is
// refused by the image check.
int32_t reduce4xCentreLuma420(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd);
int32_t reduce4xCentreChroma420(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd);
