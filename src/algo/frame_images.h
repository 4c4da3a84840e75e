// The frame driver's working images, kept by the handle for the frame size
// they were planned for: later frames of that size reuse them, a frame of
// another size re-plans them.
#pragma once

#include <cstdint>

#include "image/kept_image.h"

struct FrameImages {
    // Frees every image when the frame (camera size, disparity side, tensor
    // format) differs from the one the images were planned for.
    void plan(int32_t width, int32_t height, int32_t dispSide, int32_t tensorFormat);
    void release();

    KeptImage rgbPad, dispPad, arOut, dilDF;

private:
    int32_t plannedWidth_ = 0;
    int32_t plannedHeight_ = 0;
    int32_t plannedDispSide_ = 0;
    int32_t plannedFormat_ = 0;
};
