// The one rule by which samples move between two quantisations:
//   out = zpOut + roundHalfAwayFromZero((in - zpIn) * (scaleIn / scaleOut)),
// saturated to the output type's range; NaN becomes zpOut. A float32 side
// counts as scale 1 and zero point 0, and a float32 output is neither rounded
// nor saturated. Equal quantisations give a ratio of exactly 1, so samples
// pass unchanged.
#pragma once

#include <cmath>
#include <cstdint>

#include "tensor_desc.h"

namespace knrt {

// Rounds to the nearest whole number, halves away from zero, for
// |x| < 2^51: what std::round does, without a library call or a branch per
// sample. Adding and taking away 1.5 x 2^52 rounds |x| to the nearest whole
// number, halves to even (the hardware's rounding); a half left over goes
// up.
constexpr double kRoundingShift = 6755399441055744.0;  // 1.5 x 2^52

inline double roundHalfAwayFromZero(double x) {
    const double magnitude = std::fabs(x);
    double whole = (magnitude + kRoundingShift) - kRoundingShift;
    whole += magnitude - whole == 0.5 ? 1.0 : 0.0;
    return std::copysign(whole, x);
}

// The constants of a rule: sample - zpIn times ratio, plus zpOut, within
// [lowest, highest] before zpOut is added.
struct RequantTerms {
    double ratio = 1.0;
    double zpIn = 0.0;
    double zpOut = 0.0;
    // The output type's range less the zero point.
    double lowest = 0.0;
    double highest = 0.0;
};

class Requantizer {
public:
    Requantizer(const TensorDesc& in, const TensorDesc& out);

    // Same storage and quantisation on both sides: every sample is kept.
    bool keepsSamples() const { return keeps_; }

    double apply(double sample) const {
        const RequantTerms& t = terms_;
        const double scaled = (sample - t.zpIn) * t.ratio;
        if (floatOut_) {
            return scaled;
        }
        if (std::isnan(scaled)) {
            return t.zpOut;
        }
        // Rounding is monotonic and the bounds are whole, so saturating first
        // gives the same sample and keeps the rounding within its range.
        const double bounded = scaled < t.lowest ? t.lowest : (scaled > t.highest ? t.highest : scaled);
        return t.zpOut + roundHalfAwayFromZero(bounded);
    }

    // A dense run of real values into samples of an integer output type
    // (the output's `type`), each as apply gives it, in vector lanes.
    void encodeRow(const float* src, void* dst, int type, int64_t count) const;
    // A dense run of samples of an integer input type into real values (a
    // float32 output), each as apply gives it, in vector lanes.
    void decodeRow(const void* src, int type, float* dst, int64_t count) const;

private:
    RequantTerms terms_;
    bool floatOut_ = false;
    bool keeps_ = false;
};

// Sample `index` of a dense buffer of that type, widened to double.
double loadSample(const void* data, int64_t index, int type);
// Stores a sample that is already within the type's range.
void storeSample(void* data, int64_t index, int type, double sample);

}  // namespace knrt
