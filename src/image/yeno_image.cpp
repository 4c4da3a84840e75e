/*
 * Creates and destroys the single memory block behind an image's planes. Creation asks the format
 * layout for strides and row counts, adds up the planes, takes the block from the pool or the
 * heap, and only then fills in the record. Destruction gives the block back and clears the record.
 * The record does not remember where its block came from, so the same memHandle, or null, must be
 * passed to both calls.
 */
#include "image/yeno_image.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "image/image_format.h"
#include "pxkBase/pxk_mem_static.h"

namespace {

constexpr const char* kLabel = "IMG_OPS";

}  // namespace

int32_t createImage(PxkMemPool* memHandle, int32_t width, int32_t height, int32_t format, yenoImage* img) {
    if (img == nullptr) {
        LOGE(kLabel, "createImage", "invalid parameter! img %p", static_cast<void*>(img));
        return SORV_STATUS_INVALID_PARAM;
    }
    // Clearing comes before the other checks, so each later failure leaves an empty record. A
    // block the record still held is not freed, so destroy a used image before creating into it
    // again.
    std::memset(img, 0, sizeof(*img));
    if (width < 0 || height < 0) {
        LOGE(kLabel, "createImage", "invalid image size! format 0x%x width %d height %d", format, width, height);
        return SORV_STATUS_UNSUPPORTED;
    }
    const FormatLayout layout = calculateStrideAndScanlineOnFormat(format, width, height);
    if (layout.planeNum == 0 || layout.stride[0] == 0 || layout.scanline[0] == 0) {
        LOGE(kLabel, "createImage",
             "unsupported format! format 0x%x width %d height %d planeNum %d stride %d scanline %d", format, width,
             height, layout.planeNum, layout.stride[0], layout.scanline[0]);
        return SORV_STATUS_UNSUPPORTED;
    }
    int64_t total = 0;
    for (int32_t p = 0; p < layout.planeNum; ++p) {
        // Summed in 64 bits, so that an oversized layout is caught by the test below instead of
        // wrapping around.
        total += static_cast<int64_t>(layout.stride[p]) * layout.scanline[p];
    }
    if (total > INT32_MAX) {
        LOGE(kLabel, "createImage", "image too large! format 0x%x width %d height %d dataSize %lld", format, width,
             height, static_cast<long long>(total));
        return SORV_STATUS_UNSUPPORTED;
    }
    const int32_t dataSize = static_cast<int32_t>(total);
    LOGV(kLabel, "createImage", "memHandle %p width %d height %d format 0x%x stride %d scanline %d dataSize %d ...E",
         static_cast<void*>(memHandle), width, height, format, layout.stride[0], layout.scanline[0], dataSize);

    uint8_t* block = nullptr;
    if (memHandle != nullptr) {
        LOGV(kLabel, "createImage", "%d: memHandle %p total %d used %d", __LINE__, static_cast<void*>(memHandle),
             pxkGetMaxAllocMemSize(memHandle), pxkMemGetUsedSize(memHandle));
        block = static_cast<uint8_t*>(pxkMemAlloc(memHandle, dataSize));
    } else {
        block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(dataSize)));
    }
    if (block == nullptr) {
        LOGE(kLabel, "createImage", "malloc memory failed! memHandle %p dataSize %d", static_cast<void*>(memHandle),
             dataSize);
        return SORV_STATUS_NO_MEMORY;
    }
    LOGV(kLabel, "createImage",
         "memHandle %p width %d height %d format 0x%x stride %d scanline %d dataSize %d data %p ...X",
         static_cast<void*>(memHandle), width, height, format, layout.stride[0], layout.scanline[0], dataSize,
         static_cast<void*>(block));

    img->format = format;
    img->width = width;
    img->height = height;
    img->data[0] = block;
    img->stride[0] = layout.stride[0];
    // Plane 1 follows `height` rows of plane 0 even where plane 0's row count is
    // rounded up (P010 family): the spare rows lie at the end of the block.
    if (layout.planeNum >= 2) {
        img->stride[1] = layout.stride[1];
        // With a stride of 1920 and a height of 1080, plane 1 starts at byte 2073600. Had the
        // layout rounded plane 0 up to 1088 rows, the eight spare rows would still be counted in
        // the block's size, so plane 1 fits.
        img->data[1] = block + static_cast<size_t>(layout.stride[0]) * static_cast<size_t>(height);
    }
    // Further planes do step by the full row count of the plane before them, and each needs its
    // predecessor's pointer set first.
    for (int32_t p = 2; p < layout.planeNum; ++p) {
        img->stride[p] = layout.stride[p];
        img->data[p] = img->data[p - 1] + static_cast<size_t>(layout.stride[p - 1]) * layout.scanline[p - 1];
    }
    return SORV_STATUS_OK;
}

int32_t destroyImage(PxkMemPool* memHandle, yenoImage* img) {
    if (img == nullptr) {
        return SORV_STATUS_OK;
    }
    if (img->data[0] != nullptr) {
        LOGV(kLabel, "destroyImage", "%d: memHandle %p img.data %p", __LINE__, static_cast<void*>(memHandle),
             static_cast<void*>(img->data[0]));
        // The other planes point into the same block, so data[0] is the only pointer to give back.
        if (memHandle != nullptr) {
            pxkMemFree(memHandle, img->data[0]);
            LOGV(kLabel, "destroyImage", "%d: memHandle %p total %d used %d", __LINE__, static_cast<void*>(memHandle),
                 pxkGetMaxAllocMemSize(memHandle), pxkMemGetUsedSize(memHandle));
        } else {
            std::free(img->data[0]);
        }
    }
    // With data[0] null again, a second call on this record frees nothing. Copies of the record
    // are not cleared and must no longer be used.
    std::memset(img, 0, sizeof(*img));
    return SORV_STATUS_OK;
}
