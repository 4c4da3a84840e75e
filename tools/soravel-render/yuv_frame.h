// Camera frames as the host hands them to the library: 4:2:0 semi-planar
// YUV (NV21: V before U; NV12: U before V), full-range BT.601 as the
// library's own conversion reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "image_files.h"

enum class ChromaOrder { VU /* NV21 */, UV /* NV12 */ };

struct YuvFrame {
    int width = 0;   // even
    int height = 0;  // even
    ChromaOrder order = ChromaOrder::VU;
    std::vector<uint8_t> bytes;  // luma rows, then the chroma rows, stride = width

    uint8_t* luma() { return bytes.data(); }
    uint8_t* chroma() { return bytes.data() + static_cast<size_t>(width) * height; }
    const uint8_t* luma() const { return bytes.data(); }
    const uint8_t* chroma() const { return bytes.data() + static_cast<size_t>(width) * height; }
};

// width and height must be even.
YuvFrame yuvFromRgb(const RgbImage& rgb, ChromaOrder order);
RgbImage rgbFromYuv(const YuvFrame& frame);
