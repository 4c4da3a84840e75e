// Per-sample rules of the format conversions that have a vector path: 8-bit
// channels to and from unsigned 16-bit channels (bit-depth shifts) and to and
// from signed 16-bit channels in [-32767, 32767] (double precision).
//
// Each rule works on `count` consecutive samples (pixels times channels) of
// unaligned rows. The suffix C marks the scalar reference; the plain name runs
// whole vector steps and finishes with the scalar rule, giving the same bytes.
#pragma once

#include <cstdint>

// Shift count used for shiftBits: from 31 on every 16-bit sample is shifted
// out completely, so larger counts act as 31.
inline int32_t sampleShiftCount(int32_t shiftBits) { return shiftBits < 31 ? shiftBits : 31; }

// dst[i] = src[i] << shiftBits, stored as 16 bits (shiftBits >= 0).
void convertShiftUp(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits);
void convertShiftUpC(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits);

// dst[i] = low 8 bits of (src[i] >> shiftBits), src unsigned 16-bit (shiftBits >= 0).
void convertShiftDown(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits);
void convertShiftDownC(const uint8_t* src, uint8_t* dst, int32_t count, int32_t shiftBits);

// dst[i] = trunc((src[i] / 127.5 - 1) * 32767) as signed 16 bits.
void convertToSigned16(const uint8_t* src, uint8_t* dst, int32_t count);
void convertToSigned16C(const uint8_t* src, uint8_t* dst, int32_t count);

// dst[i] = trunc((src[i] / 32767 + 1) * 127.5), src signed 16-bit.
void convertFromSigned16(const uint8_t* src, uint8_t* dst, int32_t count);
void convertFromSigned16C(const uint8_t* src, uint8_t* dst, int32_t count);
