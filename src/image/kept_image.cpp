/*
 * Hands out image records that all point into one heap block, which is replaced only when a
 * request needs more bytes than it has. The records do not own their pixels: one becomes stale
 * once the block is released, by a larger request, a refused one or the destructor.
 */
#include "image/kept_image.h"

#include <climits>
#include <cstdlib>

#include "common/log.h"
#include "image/image_format.h"

namespace {
constexpr const char* kLabel = "IMG_OPS";
}  // namespace

KeptImage::~KeptImage() { release(); }

void KeptImage::release() {
    std::free(block_);
    block_ = nullptr;
    capacity_ = 0;
}

yenoImage KeptImage::get(int32_t width, int32_t height, int32_t format) {
    yenoImage img{};
    img.format = format;
    img.width = width;
    img.height = height;
    const FormatLayout layout = calculateStrideAndScanlineOnFormat(format, width, height);
    if (layout.planeNum != 1 || layout.stride[0] <= 0 || layout.scanline[0] <= 0) {
        LOGE(kLabel, "keptImage", "no one-plane layout: format 0x%x width %d height %d", format, width, height);
        release();
        return img;
    }
    // Widened first, so the product can be compared with the limit before it is narrowed.
    const int64_t total = static_cast<int64_t>(layout.stride[0]) * layout.scanline[0];
    if (total > INT32_MAX) {
        LOGE(kLabel, "keptImage", "image too large! format 0x%x width %d height %d dataSize %lld", format, width,
             height, static_cast<long long>(total));
        release();
        return img;
    }
    const size_t bytes = static_cast<size_t>(total);
    // The block never shrinks here: 1000 bytes kept also serve a request for 600.
    if (bytes > capacity_) {
        // Released first: the old and the new block are never held together.
        release();
        block_ = static_cast<uint8_t*>(std::malloc(bytes));
        if (block_ == nullptr) {
            LOGE(kLabel, "keptImage", "malloc memory failed! format 0x%x width %d height %d dataSize %zu", format,
                 width, height, bytes);
            return img;
        }
        capacity_ = bytes;
    }
    img.data[0] = block_;
    img.stride[0] = layout.stride[0];
    return img;
}
