// Row rules of the final 16-to-8-bit conversion: each 16-bit sample q becomes
// round(q * a + b) in single precision with one fused multiply-add, halves
// away from zero, limited to [0, 255] (a value that is not a number gives 0).
//
// Each rule works on `count` consecutive samples of unaligned rows. The suffix
// C marks the scalar reference; the plain name runs whole vector steps where
// the CPU has a fused multiply-add and finishes with the scalar rule, giving
// the same bytes.
#pragma once

#include <cstdint>

// The coefficients of the rule.
struct OutputCoeffs {
    float a;
    float b;
};

// Signed samples without zero point: a = (float)scale * 127.5, b = 127.5.
OutputCoeffs signedOutputCoeffs(double scale);
// Unsigned samples with zero point: a as above, b = (float)((1 - zp * scale)
// * 127.5), the bracket one fused operation in double precision.
OutputCoeffs unsignedOutputCoeffs(double scale, int32_t zeroPoint);

// src: signed 16-bit samples.
void outputRowS16(const uint8_t* src, uint8_t* dst, int32_t count, OutputCoeffs k);
void outputRowS16C(const uint8_t* src, uint8_t* dst, int32_t count, OutputCoeffs k);

// src: unsigned 16-bit samples.
void outputRowU16(const uint8_t* src, uint8_t* dst, int32_t count, OutputCoeffs k);
void outputRowU16C(const uint8_t* src, uint8_t* dst, int32_t count, OutputCoeffs k);
