#include "image/image_text.h"

#include <cstdio>

#include "image/image_format.h"

// Each call formats into its own buffer, so texts made on different threads
// never mix.
std::string imageToString(const yenoImage& img) {
    char text[128];
    snprintf(text, sizeof(text), "wid %4d hei %4d str %4d dat %p fmt %s", img.width, img.height, img.stride[0],
             static_cast<void*>(img.data[0]), formatName(img.format));
    return text;
}

namespace {

// Width or height of a rectangle without signed overflow on extreme edges.
int32_t extent(int32_t from, int32_t to) { return static_cast<int32_t>(static_cast<int64_t>(to) - from); }

}  // namespace

std::string rectToString(const yenoRect& rect) {
    char text[128];
    snprintf(text, sizeof(text), "ltrd %4d %4d %4d %4d w %4d h %4d", rect.left, rect.top, rect.right, rect.bottom,
             extent(rect.left, rect.right), extent(rect.top, rect.bottom));
    return text;
}
