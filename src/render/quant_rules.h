// Rounding rules of the render stage's quantisation, each written once.
#pragma once

#include <cmath>
#include <cstdint>

namespace render {

// x limited to [lo, hi] by IEEE maxNum then minNum: a non-number gives lo.
inline double clampNum(double x, double lo, double hi) { return std::fmin(std::fmax(x, lo), hi); }

// Truncation toward zero to 32 bits, saturating at the range ends and giving 0
// for a non-number (what the device's conversion does, where C++ leaves it
// undefined).
inline int32_t truncToInt32(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x <= -2147483648.0) {
        return INT32_MIN;
    }
    if (x >= 2147483647.0) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(x);
}

// Low 16 bits of a 32-bit value, as stored in a 16-bit sample.
inline uint16_t low16(int32_t x) { return static_cast<uint16_t>(static_cast<uint32_t>(x) & 0xFFFFu); }

}  // namespace render
