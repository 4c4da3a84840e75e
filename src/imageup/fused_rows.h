// Row kernels of the stage's single-precision rules: a sample mapped by one
// fused multiply-add, rounded to nearest with halves away from zero and
// limited to a sample range; and the group rule of the level merge, which
// re-quantises the network output that way before blending it with the
// up-sampled lower level through the fusion mask; and the blend of a tile
// into the level result over the tiles' overlap.
//
// Each kernel has its scalar rule (suffix C) and a dispatched vector twin with
// the same values. The vector twin needs a fused multiply-add in hardware; on
// targets without one it runs the scalar rule.
#pragma once

#include <cmath>
#include <cstdint>

namespace imgup {

// round(limit(x * a + b, lo, hi)), the product and sum rounded once. The
// value is limited before rounding: with integer bounds that equals limiting
// the rounded value, and a non-number becomes lo instead of an undefined
// conversion.
inline int32_t fusedQuantise(float x, float a, float b, float lo, float hi) {
    const float v = std::fmin(std::fmax(std::fma(x, a, b), lo), hi);
    return static_cast<int32_t>(std::round(v));
}

// fusedQuantise for one set of coefficients over every sample of an input
// type, planned once. For each possible input the plan checks a shorter
// computation against the rule: the same fused x a + b, then half a unit
// toward its sign added and the sum truncated, saturated to the 16-bit output
// type (no separate limits, no exact test for halves). Where it gives the
// rule's sample for every input (the stage's quantisations do) rows take it,
// else they follow the rule.
//
// For byte inputs the plan also looks for integer steps in 16-bit lanes that
// give the rule's sample for every byte (ByteSteps): twice the lanes of the
// single-precision computation per vector, and no conversions.
struct ByteSteps {
    // Bytes below xs give lo, above xe hi; in between, with u = x - xs, the
    // sample's bits are c + u i + floor((u f + r) / 2^16), modulo 2^16.
    uint16_t xs = 0, xe = 0, lo = 0, hi = 0, c = 0, i = 0, f = 0, r = 0;
    bool exact = false;  // checked against the rule for every byte
};

// The steps' sample of byte x, as the bits of the 16-bit output.
inline uint16_t byteStepsSample(int32_t x, const ByteSteps& s) {
    if (x < s.xs) {
        return s.lo;
    }
    if (x > s.xe) {
        return s.hi;
    }
    const uint32_t u = static_cast<uint32_t>(x - s.xs);
    return static_cast<uint16_t>(s.c + u * s.i + ((u * s.f + s.r) >> 16));
}

struct FusedPlan {
    float a = 0.0f, b = 0.0f, lo = 0.0f, hi = 0.0f;
    bool shortcut = false;  // false: the rule as it stands, nothing checked
    // With the shortcut: the rule leaves every input as it is (a standard
    // quantisation into itself), which the merge then takes unchanged.
    bool identity = false;
    // Planned for the inputs [0, 255] only.
    ByteSteps bytes{};

    bool sameRule(const FusedPlan& other) const {
        return a == other.a && b == other.b && lo == other.lo && hi == other.hi;
    }
};
// The plan of the rule (a, b, lo, hi) for the inputs [inLo, inHi] and outputs
// of the signed or unsigned 16-bit type.
FusedPlan planFused(float a, float b, float lo, float hi, int32_t inLo, int32_t inHi, bool signedOut);

// planFused for the bytes, kept while the rule and output type stay the same.
class KeptPlan {
public:
    const FusedPlan& get(float a, float b, float lo, float hi, bool signedOut);

private:
    FusedPlan mPlan;
    bool mSigned = false, mValid = false;
};

// out[k] = fusedQuantise(in[k], a, b, lo, hi) for count samples; in and out
// may be the same array. The rows given a plan follow it; it was made for
// the inputs of the row's type (all 256 bytes, all 65536 16-bit samples) and
// the output's signedness.
void quantiseRowU8ToU16(const uint8_t* in, uint16_t* out, int32_t count, const FusedPlan& rule);
void quantiseRowU8ToS16(const uint8_t* in, int16_t* out, int32_t count, const FusedPlan& rule);
void quantiseRowU16(const uint16_t* in, uint16_t* out, int32_t count, const FusedPlan& rule);
void quantiseRowS16(const int16_t* in, int16_t* out, int32_t count, const FusedPlan& rule);
void quantiseRowU16(const uint16_t* in, uint16_t* out, int32_t count, float a, float b, float lo, float hi);
void quantiseRowS16(const int16_t* in, int16_t* out, int32_t count, float a, float b, float lo, float hi);
void quantiseRowU8ToU16C(const uint8_t* in, uint16_t* out, int32_t count, float a, float b, float lo, float hi);
void quantiseRowU8ToS16C(const uint8_t* in, int16_t* out, int32_t count, float a, float b, float lo, float hi);
void quantiseRowU16C(const uint16_t* in, uint16_t* out, int32_t count, float a, float b, float lo, float hi);
void quantiseRowS16C(const int16_t* in, int16_t* out, int32_t count, float a, float b, float lo, float hi);

// The merge's per-sample weights of a row of pixels with three channels:
// weights[3x] = weights[3x + 1] = weights[3x + 2] = mask[x] for `pixels` pixels.
void spreadWeightsRow(const uint8_t* mask, uint8_t* weights, int32_t pixels);
void spreadWeightsRowC(const uint8_t* mask, uint8_t* weights, int32_t pixels);

// Whether any of the mask's first `pixels` weights is above 0: a merge row
// without one takes nothing of the lower level.
bool rowHasWeight(const uint8_t* mask, int32_t pixels);

// Merge of count samples by the group rule, with w = weight[k] (0 to 255):
// q' = fusedQuantise(acc[k], a, b, range of the samples), then
// out[k] = (w * full[k] + (255 - w) * q') / 255, the division truncating
// toward zero. acc and out may be the same array. The vector rows follow a
// plan of (a, b) with the samples' range as limits, made for all samples.
void mergeGroupRowU16(const uint16_t* acc, const uint16_t* full, const uint8_t* weight, uint16_t* out, int32_t count,
                      const FusedPlan& rule);
void mergeGroupRowS16(const int16_t* acc, const int16_t* full, const uint8_t* weight, int16_t* out, int32_t count,
                      const FusedPlan& rule);
void mergeGroupRowU16C(const uint16_t* acc, const uint16_t* full, const uint8_t* weight, uint16_t* out,
                       int32_t count, float a, float b);
void mergeGroupRowS16C(const int16_t* acc, const int16_t* full, const uint8_t* weight, int16_t* out, int32_t count,
                       float a, float b);

// The tile blend of one sample: the earlier result a and the tile's sample o
// weighed wa and wo, wa + wo = divisor, both at least 0:
// limit((wa a + wo o) / divisor, lo, hi), the division truncating toward zero.
inline int32_t blendSample(int32_t a, int32_t o, int32_t wa, int32_t wo, int32_t divisor, int32_t lo, int32_t hi) {
    const int32_t v = (wa * a + wo * o) / divisor;
    return v < lo ? lo : (v > hi ? hi : v);
}

// blendSample over count samples of a row, in place in a; the weights are
// wa[k], wo[k] (weightStep 1) or wa[0], wo[0] for every sample (weightStep 0).
void blendRowU16(uint16_t* a, const uint16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                 int32_t count, int32_t divisor, int32_t lo, int32_t hi);
void blendRowS16(int16_t* a, const int16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                 int32_t count, int32_t divisor, int32_t lo, int32_t hi);
void blendRowU16C(uint16_t* a, const uint16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                  int32_t count, int32_t divisor, int32_t lo, int32_t hi);
void blendRowS16C(int16_t* a, const int16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
                  int32_t count, int32_t divisor, int32_t lo, int32_t hi);

}  // namespace imgup
