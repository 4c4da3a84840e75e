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
inline double roundHalfAwayFromZero(double x) {
    constexpr double kShift = 6755399441055744.0;  // 1.5 x 2^52
    const double magnitude = std::fabs(x);
    double whole = (magnitude + kShift) - kShift;
    whole += magnitude - whole == 0.5 ? 1.0 : 0.0;
    return std::copysign(whole, x);
}

class Requantizer {
public:
    Requantizer(const TensorDesc& in, const TensorDesc& out);

    // Same storage and quantisation on both sides: every sample is kept.
    bool keepsSamples() const { return keeps_; }

    double apply(double sample) const {
        const double scaled = (sample - zpIn_) * ratio_;
        if (floatOut_) {
            return scaled;
        }
        if (std::isnan(scaled)) {
            return zpOut_;
        }
        // Rounding is monotonic and the bounds are whole, so saturating first
        // gives the same sample and keeps the rounding within its range.
        const double lowest = lowest_;
        const double highest = highest_;
        const double bounded = scaled < lowest ? lowest : (scaled > highest ? highest : scaled);
        return zpOut_ + roundHalfAwayFromZero(bounded);
    }

private:
    double ratio_ = 1.0;
    double zpIn_ = 0.0;
    double zpOut_ = 0.0;
    bool floatOut_ = false;
    // The output type's range less the zero point.
    double lowest_ = 0.0;
    double highest_ = 0.0;
    bool keeps_ = false;
};

// Sample `index` of a dense buffer of that type, widened to double.
double loadSample(const void* data, int64_t index, int type);
// Stores a sample that is already within the type's range.
void storeSample(void* data, int64_t index, int type, double sample);

}  // namespace knrt
