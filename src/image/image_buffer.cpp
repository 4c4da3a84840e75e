/*
 * Holds up to four image planes together with the facts needed to release them, and converts
 * between that form and a yenoImage record. The allocating constructor sets ownsData, so the
 * destructor rebuilds the record with getImage and hands it to destroyImage with the same
 * memHandle. The wrapping constructor leaves ownsData false, so the wrapped pixels must outlive
 * the object.
 */
#include "image/image_buffer.h"

#include "image/image_format.h"
#include "image/yeno_image.h"

namespace {

// Rows x stride without signed overflow on foreign records.
int32_t bytesOf(int32_t rows, int32_t stride) { return static_cast<int32_t>(static_cast<int64_t>(rows) * stride); }

}  // namespace

ImageBuffer::ImageBuffer(PxkMemPool* memHandle_, int32_t width_, int32_t height_, int32_t format_)
    : format(format_), width(width_), height(height_), memHandle(memHandle_), ownsData(true) {
    yenoImage img{};
    // The status is not kept: a failed allocation leaves data[0] null.
    createImage(memHandle_, width_, height_, format_, &img);
    if (img.data[0] != nullptr) {
        for (int p = 0; p < 4; ++p) {
            stride[p] = img.stride[p];
            data[p] = img.data[p];
            scanline[p] = (p == 0 || stride[p] != 0) ? height_ : 0;
        }
        planeSize[0] = bytesOf(height_, stride[0]);
    }
    bytesPerPixel = getBytesPerPixel(format_);
}

ImageBuffer::ImageBuffer(const yenoImage& img)
    : format(img.format), width(img.width), height(img.height), bytesPerPixel(getBytesPerPixel(img.format)) {
    // Planes after the first null one keep their zero defaults, even if the record has pointers
    // there.
    for (int p = 0; p < 4 && img.data[p] != nullptr; ++p) {
        stride[p] = img.stride[p];
        scanline[p] = img.height;
        data[p] = img.data[p];
        planeSize[p] = bytesOf(img.height, img.stride[p]);
    }
}

ImageBuffer::~ImageBuffer() {
    // After a failed allocation data[0] is still null, so there is nothing to release.
    if (ownsData && data[0] != nullptr) {
        yenoImage img = getImage();
        destroyImage(memHandle, &img);
    }
}

yenoImage ImageBuffer::getImage() const {
    yenoImage img{};
    img.format = format;
    img.width = width;
    img.height = height;
    for (int p = 0; p < 4; ++p) {
        img.data[p] = data[p];
        img.stride[p] = data[p] != nullptr ? stride[p] : 0;
    }
    return img;
}
