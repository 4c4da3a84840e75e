/*
 * Lets the working images be reused only while all four planned values stay the same. On a change
 * plan() must release first and record afterwards, because release() also zeroes the recorded
 * plan.
 */
#include "algo/frame_images.h"

#include <initializer_list>

void FrameImages::plan(int32_t width, int32_t height, int32_t dispSide, int32_t tensorFormat) {
    if (width == plannedWidth_ && height == plannedHeight_ && dispSide == plannedDispSide_ &&
        tensorFormat == plannedFormat_) {
        return;
    }
    release();
    plannedWidth_ = width;
    plannedHeight_ = height;
    plannedDispSide_ = dispSide;
    plannedFormat_ = tensorFormat;
}

void FrameImages::release() {
    for (KeptImage* img : {&rgbPad, &dispPad, &arOut, &dilDF}) {
        img->release();
    }
    plannedWidth_ = plannedHeight_ = plannedDispSide_ = plannedFormat_ = 0;
}
