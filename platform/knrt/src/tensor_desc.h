// What a model says about one tensor.
#pragma once

#include <cstdint>
#include <string>

#include "element_types.h"

namespace knrt {

struct TensorDesc {
    std::string name;
    TensorShape shape;
    int format = 0;
    int type = 0;
    // Real value = (sample - zeroPoint) * scale; float32 tensors keep 1 and 0.
    float scale = 1.0f;
    int32_t zeroPoint = 0;
};

}  // namespace knrt
