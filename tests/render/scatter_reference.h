// A padded GrayS16 map for the dilation tests and the scatter as it is
// defined, offset by offset, single-threaded.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/image_format.h"
#include "soravel.h"

// A GrayS16 map with padded rows; padding holds a guard value that must survive.
class RadiusMap {
public:
    static constexpr int16_t kGuard = 0x7A5B;

    RadiusMap(int32_t width, int32_t height, int16_t value = 0)
        : width_(width), height_(height), pitch_(width + 3), samples_(static_cast<size_t>(pitch_) * height, kGuard) {
        for (int32_t y = 0; y < height; ++y) {
            std::fill_n(&at(y, 0), width, value);
        }
    }
    int16_t& at(int32_t y, int32_t x) { return samples_[static_cast<size_t>(y) * pitch_ + x]; }
    int16_t at(int32_t y, int32_t x) const { return samples_[static_cast<size_t>(y) * pitch_ + x]; }
    yenoImage image() {
        return yenoImage{YENO_FMT_GRAY_S16, width_, height_, {reinterpret_cast<uint8_t*>(samples_.data())},
                         {pitch_ * 2}};
    }
    bool guardsIntact() const {
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = width_; x < pitch_; ++x) {
                if (at(y, x) != kGuard) {
                    return false;
                }
            }
        }
        return true;
    }
    bool operator==(const RadiusMap& other) const { return samples_ == other.samples_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    int32_t width_, height_, pitch_;
    std::vector<int16_t> samples_;
};

// The scatter as it is defined: every offset of the square, the disc test in
// single precision, offsets beyond an edge clamped onto it.
inline RadiusMap referenceScatter(const RadiusMap& src) {
    RadiusMap dst = src;
    const int32_t w = src.width(), h = src.height();
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int16_t v = src.at(y, x);
            const int32_t r = std::abs(v / 10);
            if (v >= -9 && v <= 9) {
                dst.at(y, x) = std::max(dst.at(y, x), v);
                continue;
            }
            for (int32_t dy = -r; dy <= r; ++dy) {
                for (int32_t dx = -r; dx <= r; ++dx) {
                    if (std::sqrt(static_cast<float>(dy * dy + dx * dx)) <= static_cast<float>(r)) {
                        int16_t& d = dst.at(std::clamp(y + dy, 0, h - 1), std::clamp(x + dx, 0, w - 1));
                        d = std::max(d, v);
                    }
                }
            }
        }
    }
    return dst;
}
