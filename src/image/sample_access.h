// Samples of rows that carry no alignment promise: sample i of a row of T,
// read and written through memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename T>
T loadAt(const uint8_t* row, int32_t i) {
    T v;
    std::memcpy(&v, row + static_cast<ptrdiff_t>(i) * sizeof(T), sizeof(T));
    return v;
}

template <typename T>
void storeAt(uint8_t* row, int32_t i, T v) {
    std::memcpy(row + static_cast<ptrdiff_t>(i) * sizeof(T), &v, sizeof(T));
}
