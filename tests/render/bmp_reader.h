// Reads back the pixels of a BMP written by the library: the header fields it
// needs, rows bottom-up padded to four bytes, bytes in file order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file_contents.h"

struct BmpPixels {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    std::vector<int> bytes;  // top row first, width x bytesPerPixel per row; empty when unreadable
};

inline BmpPixels readBmp(const std::string& path) {
    const std::vector<uint8_t> file = fileBytes(path);
    BmpPixels bmp;
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
        return bmp;
    }
    auto field = [&](size_t at, size_t size) {
        uint32_t v = 0;
        std::memcpy(&v, file.data() + at, size);
        return v;
    };
    const uint32_t offset = field(10, 4);
    bmp.width = static_cast<int32_t>(field(18, 4));
    bmp.height = static_cast<int32_t>(field(22, 4));
    bmp.bytesPerPixel = static_cast<int32_t>(field(28, 2)) / 8;
    const size_t line = (static_cast<size_t>(bmp.width) * bmp.bytesPerPixel * 8 + 31) / 32 * 4;
    if (file.size() < offset + line * bmp.height) {
        return BmpPixels{};
    }
    for (int32_t y = 0; y < bmp.height; ++y) {
        const uint8_t* row = file.data() + offset + line * (bmp.height - 1 - y);
        bmp.bytes.insert(bmp.bytes.end(), row, row + bmp.width * bmp.bytesPerPixel);
    }
    return bmp;
}
