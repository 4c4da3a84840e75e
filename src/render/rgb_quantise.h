// Quantisation of 8-bit colour into the render network's 16-bit input
// samples. A byte q becomes the value q / 127.5 - 1 in [-1, 1], then
// value / scale + zeroPoint (unsigned tensors) or value / scale (signed
// tensors), in double precision, limited to the sample range (a non-number
// gives the lower bound) and truncated toward zero.
#pragma once

#include <cstdint>

#include "soravel.h"

namespace render {

// The rule for one byte.
uint16_t quantiseUnsigned(uint8_t q, double scale, int32_t zeroPt);
int16_t quantiseSigned(uint8_t q, double scale);

// count consecutive samples: the scalar rule (suffix C) and the dispatched
// vector form, which gives the same bits.
void quantiseRowU16C(const uint8_t* src, uint16_t* dst, int32_t count, double scale, int32_t zeroPt);
void quantiseRowS16C(const uint8_t* src, int16_t* dst, int32_t count, double scale);
void quantiseRowU16(const uint8_t* src, uint16_t* dst, int32_t count, double scale, int32_t zeroPt);
void quantiseRowS16(const uint8_t* src, int16_t* dst, int32_t count, double scale);

// Quantises an R8G8B8 image into a tensor image of the same size, channels in
// the same order: 0x4001 by the signed rule, R16G16B16 by the unsigned one.
// False, with nothing written, for any other pair of formats or sizes.
bool quantiseRgbImage(const yenoImage& rgb, yenoImage* tensor, double scale, int32_t zeroPt);

}  // namespace render
