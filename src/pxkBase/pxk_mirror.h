// Pixels in reverse order, the step of every mirrored padding of columns.
#pragma once

#include <cstdint>

// dst pixel i = src pixel count - 1 - i for i in [0, count), pixels of
// pixelBytes bytes (1 and 3 by vector steps, any other size by memcpy); src
// and dst must not overlap.
void pxkReversePixels(const uint8_t* src, int32_t count, int32_t pixelBytes, uint8_t* dst);
