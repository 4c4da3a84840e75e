// Bilinear resize of the image-up stage's working and tensor images, in Q15
// fixed point with negative weights (the rules are in tensor_resize_rows.h).
#pragma once

#include <cstdint>

#include "common/worker_pool.h"
#include "soravel.h"

// Resizes src into dst (any sizes) on the pool, in chunks of destination rows.
// Formats "R8G8B8", "Gray", "GrayS16", R16G16B16 and 0x4001 (three signed
// 16-bit channels). Whole groups of 8 output pixels of a row take the group
// rule, the rest of the row the formula (which maps an image of equal size to
// itself; the group rule may change the lowest bits). Returns 0; 3 when the
// formats differ, for an image without pixels, with rows shorter than its
// width or 16-bit rows off 16-bit boundaries, a source narrower or lower than
// 2 pixels (the interpolation needs two source columns and rows) or wider
// than 65537 (column indices are 16-bit); 4 for another format; 5 when the
// tables cannot be allocated. No log of its own.
int32_t resizeTensor(WorkerPool* pool, const yenoImage& src, const yenoImage& dst);
