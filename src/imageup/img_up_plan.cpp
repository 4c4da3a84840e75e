/*
 * Works out one level's sizes in 64 bits and writes the plan only when they fit 32.
 */
#include "imageup/img_up_plan.h"

#include <limits>

bool planLevel(int32_t level, int32_t width, int32_t height, int32_t overlap, LevelPlan* plan) {
    const int64_t multiple = int64_t{1} << level;
    const int64_t blockNum = multiple / 2;
    const int64_t imgW = multiple * width;
    const int64_t imgH = multiple * height;
    // Neighbouring tiles share overlap pixels: at level 3, with width 256 and overlap 36, four
    // 512-pixel tiles span 2048 - 3 x 36 = 1940.
    const int64_t procImgW = imgW - static_cast<int64_t>(overlap) * (blockNum - 1);
    const int64_t procImgH = imgH - static_cast<int64_t>(overlap) * (blockNum - 1);
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (imgW > kMax || imgH > kMax || procImgW <= 0 || procImgH <= 0 || procImgW > kMax || procImgH > kMax) {
        return false;
    }
    *plan = {static_cast<int32_t>(multiple), static_cast<int32_t>(imgW), static_cast<int32_t>(imgH),
             static_cast<int32_t>(blockNum), static_cast<int32_t>(procImgW), static_cast<int32_t>(procImgH)};
    return true;
}
