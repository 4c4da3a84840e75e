/*
 * Turns the type and layout codes of a tensor into facts about its memory: bytes per element,
 * integer range, element order and strides. All of it is computed from the arguments, with no
 * shared state. storageOf and orderOf first fold the native codes onto their plain counterparts,
 * so comparisons, ranges and strides treat both alike. An unknown type gives 0 or false, which
 * callers must check before they divide by or allocate from a size.
 */
#include "element_types.h"

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "knrt.h"

namespace knrt {

bool operator==(const TensorShape& a, const TensorShape& b) {
    return a.batch == b.batch && a.height == b.height && a.width == b.width && a.channel == b.channel;
}

int elementBytes(int type) {
    switch (type) {
        case KNRT_TYPE_FLOAT32:
        case KNRT_TYPE_INT32:
            return 4;
        case KNRT_TYPE_UINT16:
        case KNRT_TYPE_INT16:
        case KNRT_TYPE_INT16_NATIVE:
            return 2;
        case KNRT_TYPE_UINT8:
        case KNRT_TYPE_INT8:
            return 1;
        default:
            return 0;
    }
}

// elementBytes is the one list of known types, so a type added there becomes known here, and a
// host type as well.
bool isKnownType(int type) { return elementBytes(type) != 0; }

bool isHostType(int type) { return isKnownType(type) && type != KNRT_TYPE_INT16_NATIVE; }

static int storageOf(int type) { return type == KNRT_TYPE_INT16_NATIVE ? KNRT_TYPE_INT16 : type; }

// Checking `a` is enough: if `b` has the same storage code, it is known too. int16 and its native
// form match, while int16 and uint16 do not, despite their equal size.
bool sameStorage(int a, int b) { return isKnownType(a) && storageOf(a) == storageOf(b); }

bool isFloatType(int type) { return type == KNRT_TYPE_FLOAT32; }

int64_t typeMin(int type) {
    switch (storageOf(type)) {
        case KNRT_TYPE_INT8:
            return INT8_MIN;
        case KNRT_TYPE_INT16:
            return INT16_MIN;
        case KNRT_TYPE_INT32:
            return INT32_MIN;
        // Zero is the true minimum of the unsigned types, but for float32 and unknown types it is
        // only a filler.
        default:
            return 0;
    }
}

int64_t typeMax(int type) {
    switch (storageOf(type)) {
        case KNRT_TYPE_UINT8:
            return UINT8_MAX;
        case KNRT_TYPE_INT8:
            return INT8_MAX;
        case KNRT_TYPE_UINT16:
            return UINT16_MAX;
        case KNRT_TYPE_INT16:
            return INT16_MAX;
        case KNRT_TYPE_INT32:
            return INT32_MAX;
        // float32 lands here, so its range reads as 0 to 0; callers test isFloatType first.
        default:
            return 0;
    }
}

bool isKnownFormat(int format) {
    return format == KNRT_FORMAT_NATIVE || format == KNRT_FORMAT_NHWC || format == KNRT_FORMAT_NCHW;
}

bool isHostFormat(int format) { return format == KNRT_FORMAT_NHWC || format == KNRT_FORMAT_NCHW; }

// The native layout keeps the elements in NHWC order.
static int orderOf(int format) { return format == KNRT_FORMAT_NATIVE ? KNRT_FORMAT_NHWC : format; }

bool sameElementOrder(int formatA, int formatB) { return orderOf(formatA) == orderOf(formatB); }

// Any layout other than NCHW is treated as NHWC. For height 2, width 3 and channel 4, NCHW gives
// width 1, height 3, channel 6, batch 24, and NHWC gives channel 1, width 4, height 12, batch 24.
TensorStrides stridesFor(const TensorShape& s, int format) {
    TensorStrides st;
    if (orderOf(format) == KNRT_FORMAT_NCHW) {
        st.width = 1;
        st.height = s.width;
        st.channel = static_cast<int64_t>(s.width) * s.height;
        st.batch = st.channel * s.channel;
    } else {
        st.channel = 1;
        st.width = s.channel;
        st.height = static_cast<int64_t>(s.channel) * s.width;
        st.batch = st.height * s.height;
    }
    return st;
}

int64_t elementCount(const TensorShape& s) {
    // Widening the first factor makes the whole product 64-bit; in int it could overflow before
    // the conversion.
    return static_cast<int64_t>(s.batch) * s.height * s.width * s.channel;
}

bool isValidShape(const TensorShape& s, int type) {
    // The type is tested here because the limit below divides by elementBytes, which is 0 for an
    // unknown type.
    if (s.batch < 1 || s.height < 1 || s.width < 1 || s.channel < 1 || !isKnownType(type)) {
        return false;
    }
    // Multiply step by step so that no intermediate product overflows.
    const int64_t limit = std::numeric_limits<int32_t>::max() / elementBytes(type);
    int64_t count = 1;
    // Before each step count is at most the limit and dim fits in int32, so the product stays
    // below 2^62.
    for (int dim : {s.batch, s.height, s.width, s.channel}) {
        count *= dim;
        if (count > limit) {
            return false;
        }
    }
    return true;
}

}  // namespace knrt
