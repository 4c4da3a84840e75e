/*
 * Works out the terms for converting stored values between two tensor descriptions, and reads or
 * writes single elements as doubles. The load and store functions apply no scale or zero point;
 * they only change representation.
 */
#include "requantize.h"

#include <cstring>
#include <limits>

#include "knrt.h"

namespace knrt {

Requantizer::Requantizer(const TensorDesc& in, const TensorDesc& out) {
    const bool floatIn = isFloatType(in.type);
    floatOut_ = isFloatType(out.type);
    // Float tensors count as scale 1 and zero point 0, so one formula covers float and quantized
    // sides alike. Scales of 0.5 in and 0.25 out give a ratio of 2.
    const double scaleIn = floatIn ? 1.0 : static_cast<double>(in.scale);
    const double scaleOut = floatOut_ ? 1.0 : static_cast<double>(out.scale);
    RequantTerms& t = terms_;
    t.ratio = scaleIn / scaleOut;
    t.zpIn = floatIn ? 0.0 : in.zeroPoint;
    t.zpOut = floatOut_ ? 0.0 : out.zeroPoint;
    // Limits are relative to the output zero point: a type spanning -128 to 127 with zero point
    // -128 gets 0 to 255.
    t.lowest = static_cast<double>(typeMin(out.type)) - t.zpOut;
    t.highest = static_cast<double>(typeMax(out.type)) - t.zpOut;
    // True only when stored values would come through unchanged, hence the exact comparison of the
    // ratio.
    keeps_ = sameStorage(in.type, out.type) && t.ratio == 1.0 && t.zpIn == t.zpOut;
}

namespace {

template <typename T>
T loadAs(const void* data, int64_t index) {
    T value;
    // The index counts elements, so index 3 of a 16-bit type starts at byte 6. Copying bytes
    // avoids any alignment requirement on the buffer.
    std::memcpy(&value, static_cast<const unsigned char*>(data) + index * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return value;
}

template <typename T>
void storeAs(void* data, int64_t index, T value) {
    std::memcpy(static_cast<unsigned char*>(data) + index * static_cast<int64_t>(sizeof(T)), &value, sizeof(T));
}

}  // namespace

double loadSample(const void* data, int64_t index, int type) {
    switch (type) {
        case KNRT_TYPE_FLOAT32:
            return loadAs<float>(data, index);
        case KNRT_TYPE_UINT8:
            return loadAs<uint8_t>(data, index);
        case KNRT_TYPE_INT8:
            return loadAs<int8_t>(data, index);
        case KNRT_TYPE_UINT16:
            return loadAs<uint16_t>(data, index);
        case KNRT_TYPE_INT32:
            return loadAs<int32_t>(data, index);
        case KNRT_TYPE_INT16:
        case KNRT_TYPE_INT16_NATIVE:
            return loadAs<int16_t>(data, index);
        default:
            // An unlisted type reads as zero, and storeSample writes nothing for it.
            return 0.0;
    }
}

void storeSample(void* data, int64_t index, int type, double sample) {
    switch (type) {
        case KNRT_TYPE_FLOAT32: {
            // Out-of-range doubles become infinities rather than an undefined conversion.
            const float limit = std::numeric_limits<float>::max();
            // NaN fails both comparisons and is stored as NaN.
            const float value = sample > limit    ? std::numeric_limits<float>::infinity()
                                : sample < -limit ? -std::numeric_limits<float>::infinity()
                                                  : static_cast<float>(sample);
            storeAs<float>(data, index, value);
            break;
        }
        case KNRT_TYPE_UINT8:
            // Integer casts drop the fraction, so 2.9 is stored as 2. Callers must round and clamp
            // to the type's range first, because converting an out-of-range double is undefined.
            storeAs<uint8_t>(data, index, static_cast<uint8_t>(sample));
            break;
        case KNRT_TYPE_INT8:
            storeAs<int8_t>(data, index, static_cast<int8_t>(sample));
            break;
        case KNRT_TYPE_UINT16:
            storeAs<uint16_t>(data, index, static_cast<uint16_t>(sample));
            break;
        case KNRT_TYPE_INT32:
            storeAs<int32_t>(data, index, static_cast<int32_t>(sample));
            break;
        case KNRT_TYPE_INT16:
        case KNRT_TYPE_INT16_NATIVE:
            storeAs<int16_t>(data, index, static_cast<int16_t>(sample));
            break;
        default:
            break;
    }
}

}  // namespace knrt
