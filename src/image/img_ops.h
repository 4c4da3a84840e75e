// Geometric operations on image records around the networks: resize to the
// size of another image, padding into a larger image, fill with one value,
// and copy into a rectangle of a larger image.
#pragma once

#include <cstdint>

#include "image/yeno_rect.h"
#include "soravel.h"

// Scales src to dst's size (same format required). Most formats go through
// the pixel-kernel resize; "GrayF32C1" and three-channel signed 16-bit images
// through a double-precision bilinear rule. `mode` is not used. 0, 3 (invalid
// images), 4 (unsupported format), or the kernel's status.
int32_t resize(const yenoImage* src, yenoImage* dst, int32_t mode);

// Copies src into the top-left corner of dst (same format, dst at least as
// large); with bit 0 of zeroFill set, the rest of dst is cleared. 0, 3, 4.
int32_t padding(const yenoImage* src, yenoImage* dst, int32_t zeroFill);

// Sets every pixel of img's plane 0 to value. 0 (also for an empty size), 3, 4.
int32_t fill(yenoImage* img, int32_t value);

// Copies src into dst at dstRoi (exclusive right and bottom, src's size). 0, 3, 4.
int32_t copy(const yenoImage* src, yenoImage* dst, const yenoRect* dstRoi);
