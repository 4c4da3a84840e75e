// The frame's last step before the host's image: the image-up result, 16-bit
// three-channel samples of the standard quantisation, back to 8-bit RGB.
#pragma once

#include <cstdint>

#include "common/worker_pool.h"
#include "soravel.h"

// Converts src16 (0x4001 signed, or 0x1004 unsigned with zeroPoint) into dst8
// ("R8G8B8", at least src16's size) on the pool, in bands of rows; the
// dequantised value (q - zeroPoint) * scale in [-1, 1] maps to [0, 255]. Any
// other pair of formats, or an image without pixels, is left alone.
void convertOutput(WorkerPool* pool, const yenoImage& src16, yenoImage& dst8, double scale, int32_t zeroPoint);
