// Images of the image-up tests over memory the test owns: any stride, a
// sentinel in the row padding, typed sample access.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "image/image_format.h"
#include "soravel.h"

// Fills the whole buffer at construction, so samples not yet set read as this byte too.
inline constexpr uint8_t kPadByte = 0xA5;

// img is a view into bytes, which owns the memory: resizing bytes or letting the object die leaves
// img.data[0] dangling. A test hands img to the code it runs, then reads results with at and
// checks paddingIntact.
class TestImage {
public:
    TestImage(int32_t format, int32_t width, int32_t height, int32_t padBytes = 0) {
        img.format = format;
        img.width = width;
        img.height = height;
        // With 5 pixels of 3 bytes and padBytes 4 the stride is 19; two rows take 38 bytes, and
        // one more sentinel follows them.
        img.stride[0] = width * getBytesPerPixel(format) + padBytes;
        bytes.assign(static_cast<size_t>(img.stride[0]) * height + 1, kPadByte);
        img.data[0] = bytes.data();
    }
    // A copy's img would still point into the source's buffer.
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    int32_t channels() const { return getBytesPerPixel(img.format) / sampleBytes(); }
    // Formats not listed count as two bytes per sample, so a new 8-bit format must be added here,
    // or channels, at and set go wrong with it.
    int32_t sampleBytes() const {
        return img.format == YENO_FMT_R8G8B8 || img.format == YENO_FMT_GRAY || img.format == YENO_FMT_B8G8R8 ? 1 : 2;
    }
    bool isSigned() const { return img.format == YENO_FMT_GRAY_S16 || img.format == YENO_FMT_S16C3; }

    // Sample c of pixel (x, y), read with the format's signedness.
    int32_t at(int32_t x, int32_t y, int32_t c = 0) const {
        const uint8_t* p = img.data[0] + static_cast<size_t>(y) * img.stride[0];
        const int32_t k = x * channels() + c;
        if (sampleBytes() == 1) {
            return p[k];
        }
        uint16_t v;
        // memcpy because an odd padBytes puts some rows at odd addresses, where a direct uint16_t
        // load would be undefined.
        std::memcpy(&v, p + k * 2, 2);
        return isSigned() ? static_cast<int16_t>(v) : v;
    }
    void set(int32_t x, int32_t y, int32_t c, int32_t value) {
        uint8_t* p = img.data[0] + static_cast<size_t>(y) * img.stride[0];
        const int32_t k = x * channels() + c;
        if (sampleBytes() == 1) {
            p[k] = static_cast<uint8_t>(value);
        } else {
            // Keeps the low 16 bits: -1 is stored as 0xFFFF, which at reads as -1 or 65535
            // depending on the format.
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(p + k * 2, &v, 2);
        }
    }
    template <class Fn>
    void fill(Fn&& value) {
        for (int32_t y = 0; y < img.height; ++y) {
            for (int32_t x = 0; x < img.width; ++x) {
                for (int32_t c = 0; c < channels(); ++c) {
                    set(x, y, c, value(x, y, c));
                }
            }
        }
    }
    // Every pixel's sample c set to value(c): the first row by samples, the others copied.
    template <class Fn>
    void fillRows(Fn&& value) {
        for (int32_t x = 0; x < img.width; ++x) {
            for (int32_t c = 0; c < channels(); ++c) {
                set(x, 0, c, value(c));
            }
        }
        // Leaves the padding out, so its sentinels survive the copies.
        const size_t rowBytes = static_cast<size_t>(img.width) * getBytesPerPixel(img.format);
        for (int32_t y = 1; y < img.height; ++y) {
            std::memcpy(img.data[0] + static_cast<size_t>(y) * img.stride[0], img.data[0], rowBytes);
        }
    }
    void fillRandom(std::mt19937& gen) {
        const int32_t lo = sampleBytes() == 1 ? 0 : (isSigned() ? -32768 : 0);
        const int32_t hi = sampleBytes() == 1 ? 255 : (isSigned() ? 32767 : 65535);
        std::uniform_int_distribution<int32_t> dist(lo, hi);
        // fill visits rows, then pixels, then channels, so one generator state gives the same
        // samples whatever the padding.
        fill([&](int32_t, int32_t, int32_t) { return dist(gen); });
    }
    // True when no byte of the row padding (nor the byte after the last row) changed.
    bool paddingIntact() const {
        const int32_t rowBytes = img.width * getBytesPerPixel(img.format);
        for (int32_t y = 0; y < img.height; ++y) {
            for (int32_t b = rowBytes; b < img.stride[0]; ++b) {
                if (bytes[static_cast<size_t>(y) * img.stride[0] + b] != kPadByte) {
                    return false;
                }
            }
        }
        return bytes.back() == kPadByte;
    }

    yenoImage img{};
    std::vector<uint8_t> bytes;
};
