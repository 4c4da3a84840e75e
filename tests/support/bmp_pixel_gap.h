// BMP files as this stb release decodes them. It refuses any gap between the
// headers and 16- or 24-bit pixels (the grey palette the library's writer puts
// ahead of 24-bit rows, the fourth mask ahead of 16-bit rows), so the gap is
// cut out and the pixel offset and file size moved before decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> withoutPixelGap(std::vector<uint8_t> file) {
    if (file.size() < 54) {
        return file;
    }
    const auto field = [&](size_t at, size_t bytes) {
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) {
            v |= static_cast<uint32_t>(file[at + i]) << (8 * i);
        }
        return v;
    };
    const uint32_t bitCount = field(28, 2);
    const uint32_t headersEnd = bitCount == 24 ? 54 : bitCount == 16 ? 66 : 0;
    const uint32_t offBits = field(10, 4);
    if (headersEnd != 0 && offBits > headersEnd && offBits <= file.size()) {
        file.erase(file.begin() + headersEnd, file.begin() + offBits);
        for (int i = 0; i < 4; ++i) {
            file[10 + i] = static_cast<uint8_t>(headersEnd >> (8 * i));
            file[2 + i] = static_cast<uint8_t>(file.size() >> (8 * i));
        }
    }
    return file;
}
