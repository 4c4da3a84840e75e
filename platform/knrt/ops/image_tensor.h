// Shared by the bokeh operators: image-like tensors (rows in batch × height,
// columns in width, interleaved channels) read into and written from plain
// float buffers of real values, and the checks of their parameters. Real
// values and samples move by the runtime's one requantisation rule.
#pragma once

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <type_traits>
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

// Element offset of the first sample of a row.
inline int64_t rowOffset(const TensorView& view, int row) {
    const int h = view.desc->shape.height;
    return static_cast<int64_t>(row / h) * view.strides.batch + static_cast<int64_t>(row % h) * view.strides.height;
}

// Real value of every sample of an 8- or 16-bit integer type, by the
// decoding rule; kept per thread for the last quantisation asked for, since
// an operator reads tensors of one quantisation run after run.
inline const std::vector<float>& decodeTable(const TensorDesc& desc, const Requantizer& decode) {
    struct Cached {
        int type = -1;
        float scale = 0.0f;
        int32_t zeroPoint = 0;
        std::vector<float> values;
    };
    thread_local Cached cached;
    if (cached.type != desc.type || cached.scale != desc.scale || cached.zeroPoint != desc.zeroPoint) {
        const int64_t lo = typeMin(desc.type);
        cached.values.resize(static_cast<size_t>(typeMax(desc.type) - lo + 1));
        for (size_t i = 0; i < cached.values.size(); ++i) {
            cached.values[i] = static_cast<float>(decode.apply(static_cast<double>(lo + static_cast<int64_t>(i))));
        }
        cached.type = desc.type;
        cached.scale = desc.scale;
        cached.zeroPoint = desc.zeroPoint;
    }
    return cached.values;
}

// Rows whose samples follow each other (interleaved channels, no gaps).
inline bool denseRows(const TensorView& view, const ImageSize& size) {
    return view.strides.channel == 1 && view.strides.width == size.channels;
}

template <typename T>
void readRowsAs(const TensorView& view, const Requantizer& decode, const std::vector<float>* table, int rowBegin,
                int rowEnd, float* dst) {
    const ImageSize size = imageSize(*view.desc);
    const T* data = static_cast<const T*>(view.data);
    const int64_t lo = table != nullptr ? typeMin(view.desc->type) : 0;
    const int64_t samples = static_cast<int64_t>(size.width) * size.channels;
    for (int y = rowBegin; y < rowEnd; ++y) {
        const T* row = data + rowOffset(view, y);
        if (!std::is_floating_point<T>::value && denseRows(view, size)) {
            decode.decodeRow(row, view.desc->type, dst, samples);
            dst += samples;
            continue;
        }
        for (int x = 0; x < size.width; ++x) {
            const T* pixel = row + x * view.strides.width;
            for (int c = 0; c < size.channels; ++c) {
                const T sample = pixel[c * view.strides.channel];
                *dst++ = table != nullptr ? (*table)[static_cast<size_t>(static_cast<int64_t>(sample) - lo)]
                                          : static_cast<float>(decode.apply(static_cast<double>(sample)));
            }
        }
    }
}

template <typename T>
void writeRowsAs(const TensorView& view, const Requantizer& encode, int rowBegin, int rowEnd, const float* src) {
    const ImageSize size = imageSize(*view.desc);
    T* data = static_cast<T*>(view.data);
    const int64_t samples = static_cast<int64_t>(size.width) * size.channels;
    for (int y = rowBegin; y < rowEnd; ++y) {
        T* row = data + rowOffset(view, y);
        if (!std::is_floating_point<T>::value && denseRows(view, size)) {
            encode.encodeRow(src, row, view.desc->type, samples);
            src += samples;
            continue;
        }
        for (int x = 0; x < size.width; ++x) {
            T* pixel = row + x * view.strides.width;
            for (int c = 0; c < size.channels; ++c) {
                pixel[c * view.strides.channel] = static_cast<T>(encode.apply(*src++));
            }
        }
    }
}

// Rows [rowBegin, rowEnd) of the tensor as real values, interleaved, into
// dst (which holds row rowBegin first); table is the decodeTable of an 8- or
// 16-bit tensor, null for the others.
inline void readRows(const TensorView& view, const std::vector<float>* table, int rowBegin, int rowEnd, float* dst) {
    const Requantizer decode(*view.desc, realValues());
    switch (view.desc->type) {
        case KNRT_TYPE_FLOAT32:
            return readRowsAs<float>(view, decode, nullptr, rowBegin, rowEnd, dst);
        case KNRT_TYPE_UINT8:
            return readRowsAs<uint8_t>(view, decode, table, rowBegin, rowEnd, dst);
        case KNRT_TYPE_INT8:
            return readRowsAs<int8_t>(view, decode, table, rowBegin, rowEnd, dst);
        case KNRT_TYPE_UINT16:
            return readRowsAs<uint16_t>(view, decode, table, rowBegin, rowEnd, dst);
        case KNRT_TYPE_INT32:
            return readRowsAs<int32_t>(view, decode, nullptr, rowBegin, rowEnd, dst);
        default:  // the two 16-bit signed types share their storage
            return readRowsAs<int16_t>(view, decode, table, rowBegin, rowEnd, dst);
    }
}

// Real values of rows [rowBegin, rowEnd) from src, quantised into the tensor
// (saturated to its type; a float32 tensor takes them as they are).
inline void writeRows(const TensorView& view, int rowBegin, int rowEnd, const float* src) {
    const Requantizer encode(realValues(), *view.desc);
    switch (view.desc->type) {
        case KNRT_TYPE_FLOAT32:
            return writeRowsAs<float>(view, encode, rowBegin, rowEnd, src);
        case KNRT_TYPE_UINT8:
            return writeRowsAs<uint8_t>(view, encode, rowBegin, rowEnd, src);
        case KNRT_TYPE_INT8:
            return writeRowsAs<int8_t>(view, encode, rowBegin, rowEnd, src);
        case KNRT_TYPE_UINT16:
            return writeRowsAs<uint16_t>(view, encode, rowBegin, rowEnd, src);
        case KNRT_TYPE_INT32:
            return writeRowsAs<int32_t>(view, encode, rowBegin, rowEnd, src);
        default:
            return writeRowsAs<int16_t>(view, encode, rowBegin, rowEnd, src);
    }
}

// Whether a tensor's samples are decoded through a table.
inline bool tabled(const TensorDesc& desc) { return desc.type != KNRT_TYPE_FLOAT32 && desc.type != KNRT_TYPE_INT32; }

// The whole tensor as real values into `values` (resized), read on up to
// `threads` threads.
inline void readImage(const TensorView& view, int threads, std::vector<float>& values) {
    const ImageSize size = imageSize(*view.desc);
    const int64_t rowLength = static_cast<int64_t>(size.width) * size.channels;
    values.resize(static_cast<size_t>(rowLength * size.height));
    const std::vector<float>* table =
        tabled(*view.desc) ? &decodeTable(*view.desc, Requantizer(*view.desc, realValues())) : nullptr;
    parallelChunks(threads, size.height, [&](int64_t begin, int64_t end) {
        readRows(view, table, static_cast<int>(begin), static_cast<int>(end), values.data() + begin * rowLength);
    });
}

// Reads a tensor's rows as real values, a few at a time on any thread, with
// a decoding table of its own: readers of tensors of different quantisations
// can be used side by side. Kept from run to run, it builds no table again
// for the same quantisation.
class RowReader {
public:
    void bind(const TensorView& view) {
        view_ = &view;
        const TensorDesc& desc = *view.desc;
        if (tabled(desc) && (desc.type != type_ || desc.scale != scale_ || desc.zeroPoint != zeroPoint_)) {
            table_ = decodeTable(desc, Requantizer(desc, realValues()));
            type_ = desc.type;
            scale_ = desc.scale;
            zeroPoint_ = desc.zeroPoint;
        }
    }
    void read(int rowBegin, int rowEnd, float* dst) const {
        readRows(*view_, tabled(*view_->desc) ? &table_ : nullptr, rowBegin, rowEnd, dst);
    }

private:
    const TensorView* view_ = nullptr;
    std::vector<float> table_;
    int type_ = -1;
    float scale_ = 0.0f;
    int32_t zeroPoint_ = 0;
};

inline std::vector<float> readImage(const TensorView& view, int threads) {
    std::vector<float> values;
    readImage(view, threads, values);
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

// The "threads" member of an operator's parameters: a whole number from 1 to 64.
inline bool threadCountIn(const cJSON* params, int* threads, std::string* error) {
    double value = 0.0;
    if (!numberIn(params, "threads", 1.0, 64.0, &value, error)) {
        return false;
    }
    if (value != std::floor(value)) {
        *error = "params.threads: needs a whole number";
        return false;
    }
    *threads = static_cast<int>(value);
    return true;
}

// Threads an operator uses: its own setting, or the net's when that is larger.
inline int threadsFor(int configured, const RunContext& context) { return std::max(configured, context.threads); }

}  // namespace image_tensor
}  // namespace knrt
