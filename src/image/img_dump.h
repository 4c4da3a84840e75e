// Debug dump of an image to one file: raw plane bytes for YUV layouts, a BMP
// for everything else (ImageBuffer::dumpToFile holds the rules by format).
#pragma once

#include <cstdint>

#include "soravel.h"

// 3 for a null path or an image without pixels (no message); otherwise the
// status of ImageBuffer::dumpToFile on a view of the image.
int32_t dumpToFile(const char* path, const yenoImage* img);
