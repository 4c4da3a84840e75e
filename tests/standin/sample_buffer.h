// Samples of the runtime's element types in plain byte buffers, for the
// requantisation tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "knrt.h"

inline size_t bytesOf(int code) {
    switch (code) {
        case KNRT_TYPE_UINT8:
        case KNRT_TYPE_INT8:
            return 1;
        case KNRT_TYPE_UINT16:
        case KNRT_TYPE_INT16:
        case KNRT_TYPE_INT16_NATIVE:
            return 2;
        default:
            return 4;
    }
}

// Sample i of a buffer of that type, widened to double.
inline double load(const std::vector<uint8_t>& data, size_t i, int code) {
    const uint8_t* p = data.data() + i * bytesOf(code);
    switch (code) {
        case KNRT_TYPE_UINT8:
            return *p;
        case KNRT_TYPE_INT8:
            return static_cast<int8_t>(*p);
        case KNRT_TYPE_UINT16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case KNRT_TYPE_INT16:
        case KNRT_TYPE_INT16_NATIVE: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case KNRT_TYPE_INT32: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}
