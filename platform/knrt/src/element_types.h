// Element types and layouts of tensors: sizes, value ranges and strides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace knrt {

struct TensorShape {
    int batch = 0;
    int height = 0;
    int width = 0;
    int channel = 0;
};

bool operator==(const TensorShape& a, const TensorShape& b);

// Element strides (in elements, not bytes) of each dimension.
struct TensorStrides {
    int64_t batch = 0;
    int64_t height = 0;
    int64_t width = 0;
    int64_t channel = 0;
};

// Bytes per element; 0 for an unknown type.
int elementBytes(int type);
bool isKnownType(int type);
// Types a host tensor may have (every known type but the session-only one).
bool isHostType(int type);
// Whether data of type a can be moved to type b without conversion.
bool sameStorage(int a, int b);
bool isFloatType(int type);
// Smallest and largest sample of an integer type.
int64_t typeMin(int type);
int64_t typeMax(int type);

bool isKnownFormat(int format);
bool isHostFormat(int format);
// Whether two layouts order the elements identically.
bool sameElementOrder(int formatA, int formatB);

// Strides of a dense tensor of that shape and layout.
TensorStrides stridesFor(const TensorShape& shape, int format);

int64_t elementCount(const TensorShape& shape);
// Every dimension at least 1 and the byte size within int32 (sizes are
// reported as int32).
bool isValidShape(const TensorShape& shape, int type);

}  // namespace knrt
