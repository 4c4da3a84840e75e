// The one rule by which samples move between two quantisations:
//   out = zpOut + roundHalfAwayFromZero((in - zpIn) * (scaleIn / scaleOut)),
// saturated to the output type's range; NaN becomes zpOut. A float32 side
// counts as scale 1 and zero point 0, and a float32 output is neither rounded
// nor saturated. Equal quantisations give a ratio of exactly 1, so samples
// pass unchanged.
#pragma once

#include <cstdint>

#include "tensor_desc.h"

namespace knrt {

class Requantizer {
public:
    Requantizer(const TensorDesc& in, const TensorDesc& out);

    // Same storage and quantisation on both sides: every sample is kept.
    bool keepsSamples() const { return keeps_; }
    double apply(double sample) const;

private:
    double ratio_ = 1.0;
    double zpIn_ = 0.0;
    double zpOut_ = 0.0;
    bool floatOut_ = false;
    double min_ = 0.0;
    double max_ = 0.0;
    bool keeps_ = false;
};

// Sample `index` of a dense buffer of that type, widened to double.
double loadSample(const void* data, int64_t index, int type);
// Stores a sample that is already within the type's range.
void storeSample(void* data, int64_t index, int type, double sample);

}  // namespace knrt
