/*
 * Copies tensor data as one block when both layouts order the elements alike, and otherwise one
 * element at a time using the dense strides of each layout.
 */
#include "layout_copy.h"

#include <cstring>

namespace knrt {

void copyElements(const TensorDesc& srcDesc, const void* src, const TensorDesc& dstDesc, void* dst) {
    const size_t bytes = static_cast<size_t>(elementBytes(srcDesc.type));
    // Also true for native and NHWC, which share their order. Both sides are taken as densely
    // packed, so the byte count follows from the shape alone.
    if (sameElementOrder(srcDesc.format, dstDesc.format)) {
        std::memcpy(dst, src, static_cast<size_t>(elementCount(srcDesc.shape)) * bytes);
        return;
    }
    const TensorShape& s = srcDesc.shape;
    const TensorStrides from = stridesFor(s, srcDesc.format);
    const TensorStrides to = stridesFor(s, dstDesc.format);
    const auto* in = static_cast<const unsigned char*>(src);
    auto* out = static_cast<unsigned char*>(dst);
    for (int b = 0; b < s.batch; ++b) {
        for (int h = 0; h < s.height; ++h) {
            for (int w = 0; w < s.width; ++w) {
                for (int c = 0; c < s.channel; ++c) {
                    // For height 2, width 3, channel 4, the element h=1, w=0, c=2 is read from
                    // NHWC index 12 + 2 = 14 and written to NCHW index 3 + 12 = 15.
                    const int64_t i = b * from.batch + h * from.height + w * from.width + c * from.channel;
                    const int64_t o = b * to.batch + h * to.height + w * to.width + c * to.channel;
                    std::memcpy(out + o * static_cast<int64_t>(bytes), in + i * static_cast<int64_t>(bytes), bytes);
                }
            }
        }
    }
}

}  // namespace knrt
