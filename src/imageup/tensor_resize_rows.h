// Row kernels of the tensor resize.
//
// Weights are Q15 and stored negative, so that a full weight of one, -32768,
// fits in 16 bits: a column's left weight is vx = -wx - 32768 when the right
// one is wx. <a> is (a + 16384) >> 15 with an arithmetic shift.
//
// Two rules exist:
// - the formula, per sample: t = <wx T1> + <vx T0>, b likewise from the lower
//   row, result <t vy + wy b>; 8-bit samples are scaled by 128 first and the
//   result brought back by (r + 64) >> 7;
// - the group rule, for whole groups of 8 output pixels: every step in 16-bit
//   lanes with saturation, the vertical products rounded separately,
//   sat(<t vy> + <b wy>); unsigned 16-bit samples are halved before and the
//   result doubled after. It differs from the formula only in the lowest bits:
//   by at most 1 for 8-bit, 2 for signed and 6 for unsigned 16-bit samples.
//
// The group rule runs in two passes that a row of output reuses across
// destination rows: a horizontal pass over one source row into 16-bit lanes
// per output sample, and a vertical pass over two such rows. Each pass has its
// scalar rule (suffix C) and a dispatched vector twin giving the same values.
// The vector horizontal passes read their samples through the pixel kernels'
// resampling plan of the grouped columns (8-bit rows one or two at a time).
#pragma once

#include <cstdint>

#include "pxkBase/pxk_resize_bilinear.h"

namespace imgup {

// <a b> of two 16-bit lanes, saturated (only -32768 x -32768 leaves the range).
inline int16_t mulQ15(int32_t a, int32_t b) {
    const int32_t r = (a * b + 16384) >> 15;
    return static_cast<int16_t>(r > 32767 ? 32767 : r);
}

inline int16_t addSat16(int32_t a, int32_t b) {
    const int32_t s = a + b;
    return static_cast<int16_t>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
}

// <a> of a wide product sum.
inline int64_t roundQ15(int64_t a) { return (a + 16384) >> 15; }

// Left weight of a column or row from the right one.
inline int32_t complementWeight(int32_t w) { return -w - 32768; }

// Horizontal group pass, the scalar rule, over count output samples: sample k
// reads source samples idx[k] and idx[k] + step, with the right weight wx[k]
// (in [-32768, 0]) and its complement as the left one, into h[k]. The left
// weights are formed where they are used, not read from a table of their own.
void resizeGroupRowU8C(const uint8_t* src, const int32_t* idx, const int16_t* wx, int32_t step, int16_t* h,
                       int32_t count);
void resizeGroupRowU16C(const uint16_t* src, const int32_t* idx, const int16_t* wx, int32_t step, int16_t* h,
                        int32_t count);
void resizeGroupRowS16C(const int16_t* src, const int32_t* idx, const int16_t* wx, int32_t step, int16_t* h,
                        int32_t count);

// The horizontal group pass through the resampling plan of the grouped
// columns: pxk::buildHorizontalPlan8 (8-bit samples) or
// pxk::buildHorizontalPlan16 (16-bit) with each column's index, the index + 1
// and any weights (the pass takes its weights from wx). One source row
// into h, by the rule of resizeGroupRow*C with idx = plan.off0 and
// plan.samples samples; for 8-bit samples also the two source rows of a
// destination row together with that row's output samples from them
// (resizeGroupColU8C with vy, wy) into out, and with `keep` the lanes of
// src[0] into h[0] and of src[1] into h[1] (without it h is scratch whose
// content is left unspecified).
void resizeGroupRowU8(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const uint8_t* src,
                      int16_t* h);
void resizeGroupRowU16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const uint16_t* src,
                       int16_t* h);
// Signed samples also take the samples [plain.first, plain.end) whose weights
// plainWeights finds: there the products need no check for leaving the range.
struct WeightRun {
    int32_t first;
    int32_t end;
};
void resizeGroupRowS16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step, const int16_t* src,
                       int16_t* h, WeightRun plain);
// The horizontal passes of two source rows src[0], src[1] at once, into h[0]
// and h[1], as resizeGroupRowU16 and resizeGroupRowS16 make each: the rows
// share the plan's reads and the weights.
void resizeGroupRowPairU16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step,
                           const uint16_t* const* src, int16_t* const* h);
void resizeGroupRowPairS16(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step,
                           const int16_t* const* src, int16_t* const* h, WeightRun plain);
// The longest run of the count right weights wx holding neither -32768 nor 0
// (whose left weight is -32768): only a full weight's product with a sample
// of -32768 leaves the 16-bit range.
WeightRun plainWeights(const int16_t* wx, int32_t count);
void resizeGroupRowPairU8(const pxk::HorizontalPlan8& plan, const int16_t* wx, int32_t step,
                          const uint8_t* const* src, int16_t* const* h, bool keep, int16_t vy, int16_t wy,
                          uint8_t* out);

// Vertical group pass: out[k] from the horizontal lanes of the upper (weight
// vy) and lower (weight wy) source rows.
void resizeGroupColU8(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint8_t* out, int32_t count);
void resizeGroupColU16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint16_t* out,
                       int32_t count);
void resizeGroupColS16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, int16_t* out,
                       int32_t count);
void resizeGroupColU8C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint8_t* out,
                       int32_t count);
void resizeGroupColU16C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, uint16_t* out,
                        int32_t count);
void resizeGroupColS16C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, int16_t* out,
                        int32_t count);

// The output rule fusedQuantise(q, a, b, 0, 255) (fused_rows.h) of the
// samples q a vertical pass's lanes r stand for (q = r, or 2 r as an unsigned
// sample), planned once for a pair of coefficients. Where the plan is
// integer, every lane's byte is limit(((hi(l m) + c) >> shift) + centre, 0,
// 255) in 16-bit steps, hi the high half of the product, of l = r (unsigned
// samples: r & 0x7FFF, the low 15 bits that 2 r keeps), centre 128 if
// centred else 0 (a rule around the middle byte then keeps c small). The
// integers are searched so that they agree with the rule at both ends of each
// of its runs of one byte; the rule and the steps both rise with the lane, so
// they then agree on every lane. Else the lanes follow the rule in single
// precision.
struct LaneBytes {
    float a = 0.0f;
    float b = 0.0f;
    bool integer = false;
    bool centred = false;
    int16_t m = 0;
    int16_t c = 0;
    int32_t shift = 0;
};
LaneBytes planLaneBytes(float a, float b, bool signedSamples);

// The vertical group pass of 16-bit samples straight to bytes: each sample q
// that resizeGroupColU16 or resizeGroupColS16 makes is taken to
// fusedQuantise(q, rule.a, rule.b, 0, 255) in out[k], without the 16-bit row
// in between; rule is planned for the samples' signedness.
void resizeGroupColBytesU16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, const LaneBytes& rule,
                            uint8_t* out, int32_t count);
void resizeGroupColBytesS16(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, const LaneBytes& rule,
                            uint8_t* out, int32_t count);
void resizeGroupColBytesU16C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, float a, float b,
                             uint8_t* out, int32_t count);
void resizeGroupColBytesS16C(const int16_t* top, const int16_t* bottom, int16_t vy, int16_t wy, float a, float b,
                             uint8_t* out, int32_t count);

// The formula for one output sample from its four source samples T0, T1
// (upper row) and B0, B1 (lower row), computed in 64 bits (the products of
// unsigned 16-bit samples leave 32 bits). The result, a rounded weighted mean
// of the samples, stays in the sample range; it is stored as its low bits.
uint8_t resizeFormulaU8(int32_t t0, int32_t t1, int32_t b0, int32_t b1, int32_t wx, int32_t wy);
uint16_t resizeFormulaU16(int32_t t0, int32_t t1, int32_t b0, int32_t b1, int32_t wx, int32_t wy);
int16_t resizeFormulaS16(int32_t t0, int32_t t1, int32_t b0, int32_t b1, int32_t wx, int32_t wy);

}  // namespace imgup
