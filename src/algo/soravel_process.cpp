#include "algo/soravel_algo.h"
#include "common/log.h"

namespace {
constexpr const char* kLabel = "SoravelAlgo";

// Frames the stages cannot take: a missing plane, a handle that was never
// initialised, or a camera frame two or three pixels wide or high.
bool frameIsAbnormal(const SorvProcessParams& params, int32_t platmFlag) {
    const yenoImage& yuv = params.inYuvImage;
    const bool tinySide = yuv.width == 2 || yuv.width == 3 || yuv.height == 2 || yuv.height == 3;
    return yuv.data[0] == nullptr || params.inDispImage.data[0] == nullptr ||
           params.soravelImage.data[0] == nullptr || platmFlag == 0 || tinySide;
}
}  // namespace

int32_t SoravelAlgo::process(SorvProcessParams& params) {
    if (frameIsAbnormal(params, platmFlag)) {
        LOGE(kLabel, "process",
             "params is abnormal, yuvData:%p, dispData:%p, soravelData:%p, platmFlag:%d, yuvImg:w_h:%d,%d",
             static_cast<void*>(params.inYuvImage.data[0]), static_cast<void*>(params.inDispImage.data[0]),
             static_cast<void*>(params.soravelImage.data[0]), platmFlag, params.inYuvImage.width,
             params.inYuvImage.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    // platmFlag is only set once both stages are set up, which this build cannot do.
    LOGE(kLabel, "process", "no network stage is set up");
    return SORV_STATUS_MISSING;
}
