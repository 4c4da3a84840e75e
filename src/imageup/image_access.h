// Row access and extent checks of the image records the stage reads and
// writes in place (working images, tensor images, the frame driver's images).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_format.h"
#include "soravel.h"

namespace imgup {

// Row y of plane 0 as samples of type T.
template <class T>
inline T* rowOf(const yenoImage& img, int32_t y) {
    return reinterpret_cast<T*>(img.data[0] + static_cast<int64_t>(y) * img.stride[0]);
}

// Bytes of one sample: 2 for the 16-bit formats the stage reads in place, else 1.
inline int32_t sampleBytesOf(int32_t format) {
    switch (format) {
        case YENO_FMT_GRAY_S16:
        case YENO_FMT_GRAY_U16:
        case YENO_FMT_R16G16B16:
        case YENO_FMT_S16C3:
            return 2;
        default:
            return 1;
    }
}

// True when img has pixels, a positive size, rows long enough for its width,
// and rows that start on a sample boundary.
inline bool hasRows(const yenoImage& img) {
    const int32_t bytesPerPixel = getBytesPerPixel(img.format);
    const int32_t sampleBytes = sampleBytesOf(img.format);
    return img.data[0] != nullptr && img.width > 0 && img.height > 0 && bytesPerPixel > 0 &&
           static_cast<int64_t>(img.width) * bytesPerPixel <= img.stride[0] &&
           reinterpret_cast<uintptr_t>(img.data[0]) % sampleBytes == 0 && img.stride[0] % sampleBytes == 0;
}

// True when img has rows and the block of w x h pixels at (row, col) lies inside it.
inline bool holdsBlock(const yenoImage& img, int64_t row, int64_t col, int64_t w, int64_t h) {
    return hasRows(img) && row >= 0 && col >= 0 && w >= 0 && h >= 0 && row + h <= img.height &&
           col + w <= img.width;
}

// Requests every cache line of `bytes` bytes from `row` on into the outer
// caches, so that reading a row of a large image overlaps the work before it
// instead of waiting for the hardware to notice the new row. Four requests a
// step: the loop's own work per line is a measurable share of a steep shrink,
// which requests two source rows per output row.
inline void prefetchRow(const void* row, size_t bytes) {
    constexpr size_t kCacheLine = 64;
    const char* p = static_cast<const char*>(row);
    size_t at = 0;
    for (; at + 4 * kCacheLine <= bytes; at += 4 * kCacheLine) {
        __builtin_prefetch(p + at, 0, 2);
        __builtin_prefetch(p + at + kCacheLine, 0, 2);
        __builtin_prefetch(p + at + 2 * kCacheLine, 0, 2);
        __builtin_prefetch(p + at + 3 * kCacheLine, 0, 2);
    }
    for (; at < bytes; at += kCacheLine) {
        __builtin_prefetch(p + at, 0, 2);
    }
}

// Reads a byte of every cache line of `bytes` bytes from `row` on, as plain
// loads. Where many rows are wanted at once these do better than
// prefetchRow's requests, which a core may drop once its queue of misses is
// full: each load waits for its line, and the loads of different lines
// overlap as far as the core allows.
inline void loadRowLines(const void* row, size_t bytes) {
    constexpr size_t kCacheLine = 64;
    if (bytes == 0) {
        return;
    }
    const unsigned char* p = static_cast<const unsigned char*>(row);
    unsigned bits = p[bytes - 1];
    for (size_t at = 0; at < bytes; at += kCacheLine) {
        bits |= p[at];
    }
    // Keeps the loads, which nothing else reads.
    asm volatile("" : : "r"(bits));
}

}  // namespace imgup
