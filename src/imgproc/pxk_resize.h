// Resize kernels of the pixel-kernel library: an image scaled into a
// destination image of the same format and any size.
#pragma once

#include <cstdint>

#include "pxkBase/pxk_mem_static.h"
#include "soravel.h"

// Resize modes; only the bilinear one is implemented.
inline constexpr int32_t kPxkResizeBilinear = 2;

// All rows of dst from src. 0, 3 (refused image or row range), 4 (unsupported
// format or mode), 5 (working memory short). Working memory comes from pool
// (null: the heap) and is released before returning.
int32_t pxk_resize(const yenoImage* src, yenoImage* dst, PxkMemPool* pool);

// Destination rows [rowStart, rowEnd); exact 4x reductions of 4:2:0 images
// take their own path here.
int32_t resizeRows(const yenoImage* src, yenoImage* dst, int32_t rowStart, int32_t rowEnd, PxkMemPool* pool);

// Checks and the dispatch by format for a mode.
int32_t resizeMode(const yenoImage* src, yenoImage* dst, int32_t mode, int32_t rowStart, int32_t rowEnd,
                   PxkMemPool* pool);
