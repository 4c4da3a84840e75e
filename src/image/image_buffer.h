// Owning image object for working images: allocates its block with createImage
// and releases it in its destructor, or wraps pixels it does not own.
#pragma once

#include <cstdint>

#include "soravel.h"

struct PxkMemPool;

class ImageBuffer {
public:
    // Allocates; callers test data[0] to see whether the allocation succeeded.
    ImageBuffer(PxkMemPool* memHandle, int32_t width, int32_t height, int32_t format);
    // Wraps the planes of img up to its first null plane; never frees them.
    explicit ImageBuffer(const yenoImage& img);
    ~ImageBuffer();

    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    // Record of the held planes; strides of absent planes are 0.
    yenoImage getImage() const;

    // Writes the image to a file as a BMP or as raw planes, by format (image file output).
    int32_t dumpToFile(const char* path) const;

    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t stride[4] = {};
    int32_t scanline[4] = {};
    uint8_t* data[4] = {};
    int32_t planeSize[4] = {};
    PxkMemPool* memHandle = nullptr;  // null: the block is on the heap
    bool ownsData = false;
};
