// Allocation and release of an image's pixels: one block holding every plane,
// the planes following each other from data[0].
#pragma once

#include <cstdint>

#include "soravel.h"

struct PxkMemPool;

// Clears img, lays out the format and takes one block (from the pool when
// memHandle is set, else the heap). 0, 3 (null img), 4 (unsupported format, a
// negative size or a block beyond 32 bits) or 5 (out of memory); on failure img
// stays all zero. The pixels are not initialised.
int32_t createImage(PxkMemPool* memHandle, int32_t width, int32_t height, int32_t format, yenoImage* img);

// Frees the block at data[0] (to the pool when memHandle is set) and clears the
// record. Always 0; an empty record is only cleared.
int32_t destroyImage(PxkMemPool* memHandle, yenoImage* img);
