// Images with owned pixels and padded rows for the kernel tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "soravel.h"

// Plane 0 of `rowBytes` bytes per row plus `pad` spare bytes; a second plane
// of height / 2 rows for the 4:2:0 formats (chromaRows > 0).
class TestImage {
public:
    // The buffer starts zeroed, padding included, so two new images of the same shape compare
    // equal. The second plane follows directly after the first and shares its stride; without
    // chroma rows its pointer stays null.
    TestImage(int32_t format, int32_t width, int32_t height, int32_t rowBytes, int32_t pad = 0,
              int32_t chromaRows = 0)
        : bytes_(static_cast<size_t>(rowBytes + pad) * (height + chromaRows) + 1) {
        img_.format = format;
        img_.width = width;
        img_.height = height;
        img_.stride[0] = rowBytes + pad;
        img_.data[0] = bytes_.data();
        if (chromaRows > 0) {
            img_.stride[1] = rowBytes + pad;
            img_.data[1] = bytes_.data() + static_cast<size_t>(img_.stride[0]) * height;
        }
    }
    // img_ points into bytes_, so a copy would refer to the pixels of the original. The factories
    // below can still return by value, because the result is constructed in place.
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    // Packed single-plane image of `bytesPerPixel`-byte pixels.
    static TestImage packed(int32_t format, int32_t width, int32_t height, int32_t bytesPerPixel, int32_t pad = 0) {
        return TestImage(format, width, height, width * bytesPerPixel, pad);
    }
    // 4:2:0 image with 8-bit (bytesPerSample 1) or 16-bit samples.
    static TestImage yuv420(int32_t format, int32_t width, int32_t height, int32_t bytesPerSample = 1,
                            int32_t pad = 0) {
        // A chroma row holds width / 2 pairs, as many samples as a luma row, so one row size
        // serves both planes.
        return TestImage(format, width, height, width * bytesPerSample, pad, height / 2);
    }

    yenoImage* get() { return &img_; }
    const yenoImage& img() const { return img_; }
    uint8_t* row(int plane, int32_t y) { return img_.data[plane] + static_cast<ptrdiff_t>(y) * img_.stride[plane]; }
    const uint8_t* row(int plane, int32_t y) const {
        return img_.data[plane] + static_cast<ptrdiff_t>(y) * img_.stride[plane];
    }
    // Fills the padding too, so a kernel that reads beyond a row picks up noise instead of zeros.
    void randomize(uint32_t seed) {
        std::mt19937 gen(seed);
        for (auto& b : bytes_) {
            b = static_cast<uint8_t>(gen());
        }
    }
    void fillBytes(uint8_t v) { std::memset(bytes_.data(), v, bytes_.size()); }
    // Covers padding and the spare last byte, so comparing two buffers also finds stray writes.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    template <class T>
    T at(int plane, int32_t y, int32_t i) const {
        // The index i counts samples, not pixels or bytes. memcpy allows 16-bit and 32-bit samples
        // at unaligned addresses, which an odd padding produces.
        T v;
        std::memcpy(&v, row(plane, y) + static_cast<size_t>(i) * sizeof(T), sizeof(T));
        return v;
    }
    template <class T>
    void set(int plane, int32_t y, int32_t i, T v) {
        std::memcpy(row(plane, y) + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
    }

private:
    std::vector<uint8_t> bytes_;
    yenoImage img_{};
};
