// Shared by the bokeh operators: image-like tensors (rows in batch × height,
// columns in width, interleaved channels) read into and written from plain
// float buffers of real values, and the checks of their parameters. Real
// values and samples move by the runtime's one requantisation rule.
#pragma once

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "knrt.h"
#include "operator.h"
#include "parallel.h"
#include "requantize.h"

namespace knrt {
namespace image_tensor {

struct ImageSize {
    int width = 0;
    int height = 0;  // batch × height
    int channels = 0;
};

inline ImageSize imageSize(const TensorDesc& desc) {
    return {desc.shape.width, desc.shape.batch * desc.shape.height, desc.shape.channel};
}

inline bool sameSize(const ImageSize& a, const ImageSize& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels;
}

inline std::string sizeText(const ImageSize& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(s.channels);
}

// The float32 side of a requantisation: real values themselves.
inline TensorDesc realValues() {
    TensorDesc desc;
    desc.type = KNRT_TYPE_FLOAT32;
    return desc;
}

// Element offset of (row, column, channel) in a view.
inline int64_t elementOffset(const TensorView& view, int row, int column, int channel) {
    const int h = view.desc->shape.height;
    return static_cast<int64_t>(row / h) * view.strides.batch + static_cast<int64_t>(row % h) * view.strides.height +
           static_cast<int64_t>(column) * view.strides.width + static_cast<int64_t>(channel) * view.strides.channel;
}

// Rows [rowBegin, rowEnd) of the tensor as real values, interleaved, into
// dst (which holds row rowBegin first).
inline void readRows(const TensorView& view, int rowBegin, int rowEnd, float* dst) {
    const ImageSize size = imageSize(*view.desc);
    const Requantizer decode(*view.desc, realValues());
    for (int y = rowBegin; y < rowEnd; ++y) {
        for (int x = 0; x < size.width; ++x) {
            for (int c = 0; c < size.channels; ++c) {
                *dst++ = static_cast<float>(
                    decode.apply(loadSample(view.data, elementOffset(view, y, x, c), view.desc->type)));
            }
        }
    }
}

// Real values of rows [rowBegin, rowEnd) from src, quantised into the tensor.
inline void writeRows(const TensorView& view, int rowBegin, int rowEnd, const float* src) {
    const ImageSize size = imageSize(*view.desc);
    const Requantizer encode(realValues(), *view.desc);
    for (int y = rowBegin; y < rowEnd; ++y) {
        for (int x = 0; x < size.width; ++x) {
            for (int c = 0; c < size.channels; ++c) {
                storeSample(view.data, elementOffset(view, y, x, c), view.desc->type, encode.apply(*src++));
            }
        }
    }
}

// The whole tensor as real values, read on up to `threads` threads.
inline std::vector<float> readImage(const TensorView& view, int threads) {
    const ImageSize size = imageSize(*view.desc);
    const int64_t rowLength = static_cast<int64_t>(size.width) * size.channels;
    std::vector<float> values(static_cast<size_t>(rowLength * size.height));
    parallelChunks(threads, size.height, [&](int64_t begin, int64_t end) {
        readRows(view, static_cast<int>(begin), static_cast<int>(end), values.data() + begin * rowLength);
    });
    return values;
}

inline void writeImage(const TensorView& view, const std::vector<float>& values, int threads) {
    const ImageSize size = imageSize(*view.desc);
    const int64_t rowLength = static_cast<int64_t>(size.width) * size.channels;
    parallelChunks(threads, size.height, [&](int64_t begin, int64_t end) {
        writeRows(view, static_cast<int>(begin), static_cast<int>(end), values.data() + begin * rowLength);
    });
}

// Parameters: an object with exactly the named members, each a number.
inline bool onlyMembers(const cJSON* params, std::initializer_list<const char*> names, std::string* error) {
    if (!cJSON_IsObject(params)) {
        *error = "needs a \"params\" object";
        return false;
    }
    for (const cJSON* item = params->child; item != nullptr; item = item->next) {
        const bool known = std::any_of(names.begin(), names.end(),
                                       [item](const char* name) { return std::string(item->string) == name; });
        if (!known) {
            *error = std::string("params: unknown member \"") + item->string + "\"";
            return false;
        }
    }
    return true;
}

inline bool numberIn(const cJSON* params, const char* name, double lowest, double highest, double* value,
                     std::string* error) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(params, name);
    if (!cJSON_IsNumber(item) || !(item->valuedouble >= lowest && item->valuedouble <= highest)) {
        *error = std::string("params.") + name + ": needs a number from " + std::to_string(lowest) + " to " +
                 std::to_string(highest);
        return false;
    }
    *value = item->valuedouble;
    return true;
}

// Threads an operator uses: its own setting, or the net's when that is larger.
inline int threadsFor(int configured, const RunContext& context) { return std::max(configured, context.threads); }

}  // namespace image_tensor
}  // namespace knrt
