// Box blur of single-channel images: every pixel becomes the mean of the
// (2r + 1) x (2r + 1) square around it, image edges replicated, at a cost per
// pixel that does not depend on the radius.
#pragma once

#include <cstdint>

#include "soravel.h"

// "Gray" images: destination rows [rowStart, rowEnd) of dst, the window
// reaching r rows above and below inside the whole image. 0, 3 (invalid
// argument), 4 (unsupported size), 5 (scratch row not available).
int32_t pxk_boxblur(const yenoImage* src, yenoImage* dst, int32_t radius, int32_t rowStart, int32_t rowEnd);

namespace pxk {

// Where a short scratch row is reported: module path and the lines of the
// "ptr=%p" and "ret=%d" lines.
struct BoxBlurSite {
    const char* module;
    int ptrLine;
    int retLine;
};

// The blur of images already checked (same size, radius >= 1, r + rowStart
// inside the image). 0, or 5 when the scratch row cannot be allocated.
int32_t boxBlurU8(const yenoImage& src, const yenoImage& dst, int32_t radius, int32_t rowStart, int32_t rowEnd,
                  const BoxBlurSite& site);
int32_t boxBlurU16(const yenoImage& src, const yenoImage& dst, int32_t radius, int32_t rowStart, int32_t rowEnd,
                   const BoxBlurSite& site);
int32_t boxBlurS16(const yenoImage& src, const yenoImage& dst, int32_t radius, int32_t rowStart, int32_t rowEnd,
                   const BoxBlurSite& site);

}  // namespace pxk
