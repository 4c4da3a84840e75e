// BMP files of images for debug dumps: 14-byte file header, 40-byte info
// header, grey palette (or 16-bit masks for GrayU16), rows bottom-up.
#pragma once

#include <cstdint>

#include "soravel.h"

// Brings the image into a format a BMP holds (B8G8R8, or Gray for
// one-channel sources; 16-bit and float sources converted with bit depth 16)
// and writes it. Status of writeBmpImg; 3 for a null path, image or pixels; 4 for a
// format without a BMP form; 5 when the converted copy cannot be allocated,
// or the status of a refused conversion (nothing written in either case).
int32_t writeBmp(const char* path, const yenoImage* img);

// Writes the image's plane 0 bytes as they are, in the image's own channel
// order. 0; 3 for a null path, an image without pixels or a negative size or
// stride, or one too large for a BMP; 18 when the file cannot be opened.
int32_t writeBmpImg(const char* path, const yenoImage* img);
