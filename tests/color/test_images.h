// Images over test-owned memory with chosen row padding, random or constant
// content, and plane comparison helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "image/image_format.h"
#include "soravel.h"

class TestImage {
public:
    // pad: bytes added to every row of every plane beyond its content.
    TestImage(int32_t format, int32_t width, int32_t height, int32_t pad = 0) {
        img_.format = format;
        img_.width = width;
        img_.height = height;
        const bool yuv = format == YENO_FMT_NV12 || format == YENO_FMT_NV21;
        const int32_t rowBytes = yuv ? width : width * getBytesPerPixel(format);
        planeCount_ = yuv ? 2 : 1;
        for (int p = 0; p < planeCount_; ++p) {
            img_.stride[p] = rowBytes + pad;
            rows_[p] = p == 0 ? height : (height + 1) / 2;
            planes_[p].assign(static_cast<size_t>(img_.stride[p]) * rows_[p], 0);
            img_.data[p] = planes_[p].data();
        }
    }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    yenoImage* get() { return &img_; }
    const yenoImage& img() const { return img_; }
    std::vector<uint8_t>& plane(int p) { return planes_[p]; }
    const std::vector<uint8_t>& plane(int p) const { return planes_[p]; }
    uint8_t* row(int p, int32_t y) { return img_.data[p] + static_cast<ptrdiff_t>(y) * img_.stride[p]; }
    int32_t rows(int p) const { return rows_[p]; }
    int planeCount() const { return planeCount_; }

    void randomise(std::mt19937& rng) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int p = 0; p < planeCount_; ++p) {
            for (uint8_t& b : planes_[p]) {
                b = static_cast<uint8_t>(byte(rng));
            }
        }
    }
    void fill(uint8_t value) {
        for (int p = 0; p < planeCount_; ++p) {
            std::memset(planes_[p].data(), value, planes_[p].size());
        }
    }
    // Every byte of every plane, padding included, is `value`.
    bool filledWith(uint8_t value) const {
        for (int p = 0; p < planeCount_; ++p) {
            if (planes_[p] != std::vector<uint8_t>(planes_[p].size(), value)) {
                return false;
            }
        }
        return true;
    }
    // Values stored at sample i of row y (samples of sizeof(T) bytes).
    template <typename T>
    void set(int32_t y, int32_t i, T value) {
        std::memcpy(row(0, y) + static_cast<ptrdiff_t>(i) * sizeof(T), &value, sizeof(T));
    }
    template <typename T>
    T at(int32_t y, int32_t i) {
        T v;
        std::memcpy(&v, row(0, y) + static_cast<ptrdiff_t>(i) * sizeof(T), sizeof(T));
        return v;
    }

private:
    yenoImage img_{};
    std::vector<uint8_t> planes_[2];
    int32_t rows_[2] = {};
    int planeCount_ = 0;
};

// Bytes of whole planes, padding included.
inline bool samePlanes(const TestImage& a, const TestImage& b) {
    for (int p = 0; p < a.planeCount(); ++p) {
        if (a.plane(p) != b.plane(p)) {
            return false;
        }
    }
    return true;
}
