// One frame of the render stage: the three network inputs are written in
// place in tensor memory, the network runs, and its still-quantised output is
// copied to the frame driver.

#include <cstring>

#include "common/clock.h"
#include "common/log.h"
#include "image/image_format.h"
#include "image/image_text.h"
#include "image/img_ops.h"
#include "render/ai_render_algo.h"
#include "render/pool_resize.h"
#include "render/rgb_quantise.h"
#include "runtime/tensor_image.h"

namespace {

constexpr const char* kLabel = "AIRenderAlgo";

// Entries of mIBuffImg, in the order of the configuration's input nodes.
constexpr size_t kRgbEntry = 0;
constexpr size_t kDefocusEntry = 1;
constexpr size_t kSpotEntry = 2;
// process compares the tensor count with this before anything indexes mIBuffImg.
constexpr size_t kInputEntries = 3;

}  // namespace

// Indexes mIBuffImg without a size check, so the caller must have made sure that the defocus entry
// exists.
bool AIRenderAlgo::frameImagesFit(const AIRenderProcParams& params) const {
    const yenoImage& defocus = mIBuffImg[kDefocusEntry];
    const yenoImage& dil = params.dilDFImg;
    const yenoImage& out = params.outImg;
    const bool dilFits = dil.data[0] != nullptr && dil.format == YENO_FMT_GRAY_S16 && dil.width == defocus.width &&
                         dil.height == defocus.height && dil.stride[0] >= 2 * dil.width;
    // The output may be larger than the tensor but not smaller. Stride is compared instead of
    // width because process copies full tensor rows, padding included.
    const bool outFits =
        out.data[0] != nullptr && out.height >= mOBuffImg.height && out.stride[0] >= mOBuffImg.stride[0];
    if (!dilFits || !outFits) {
        LOGE(kLabel, "process", "params invalid dilDFImg %s outImg %s, tensors %s %s", imageToString(dil).c_str(),
             imageToString(out).c_str(), imageToString(defocus).c_str(), imageToString(mOBuffImg).c_str());
        return false;
    }
    return true;
}

int32_t AIRenderAlgo::process(const AIRenderProcParams& params) {
    const int64_t start = nowMicros();
    if (static_cast<uint32_t>(params.degOfSpot) >= 256u) {
        LOGE(kLabel, "process", "params invalid dgOfSpot:%d", params.degOfSpot);
        return SORV_STATUS_INVALID_PARAM;
    }
    if (mIBuffImg.size() < kInputEntries || mOBuffImg.data[0] == nullptr) {
        LOGE(kLabel, "process", "network not set up, %zu input tensors", mIBuffImg.size());
        return SORV_STATUS_MISSING;
    }
    if (!frameImagesFit(params)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    yenoImage& rgbTensor = mIBuffImg[kRgbEntry];
    yenoImage& defocusTensor = mIBuffImg[kDefocusEntry];
    yenoImage& spotTensor = mIBuffImg[kSpotEntry];

    yenoImage rgb = mWork.rgb.get(rgbTensor.width, rgbTensor.height, YENO_FMT_R8G8B8);
    yenoImage disp = mWork.disp.get(defocusTensor.width, defocusTensor.height, YENO_FMT_GRAY);
    // With a known platform and images that fit, the disparity's bands are
    // mapped as soon as they are shrunk, by the participant that shrank them;
    // otherwise preProcessDispImg maps them afterwards (and reports).
    yenoImage dil = params.dilDFImg;
    yenoImage radius = mWork.radius.get(dil.width, dil.height, YENO_FMT_GRAY_S16);
    render::DefocusMapper mapper(defocusInputsOf(params, platmFlag));
    const bool mapsInBands = (platmFlag == kPlatformUnsigned || platmFlag == kPlatformSigned) &&
                             radius.data[0] != nullptr && render::mapImagesMatch(disp, defocusTensor, dil);

    // Both shrinks in one pass on the pool, the colour quantised band by band
    // (the disparity's shrink may run before the platform check).
    // The blur-radius rows go to dilDFImg as they are made.
    const render::PoolResize shrinks[] = {
        render::quantisedFrameJob(params.rgbImg, &rgb, &rgbTensor, arInputScale, arInputZeroPt),
        {params.dispImg, &disp,
         mapsInBands ? render::ResizedRows([&](int32_t first, int32_t count) {
             mapper.mapRows(disp, first, count, &defocusTensor, &radius, &dil);
         })
                     : render::ResizedRows()}};
    // The spot-strength plane is filled in the same pass, beside the shrinks.
    const uint8_t spotByte = static_cast<uint8_t>(params.degOfSpot);
    const bool knownPlatform = platmFlag == kPlatformUnsigned || platmFlag == kPlatformSigned;
    const int32_t spot = platmFlag == kPlatformUnsigned ? render::quantiseUnsigned(spotByte, arInputScale, arInputZeroPt)
                                                        : render::quantiseSigned(spotByte, arInputScale);
    int32_t spotRet = SORV_STATUS_OK;
    const int32_t resizeRet = render::resizeAllOnPool(
        pool, shrinks, 2, knownPlatform ? std::function<void()>([&] { spotRet = fill(&spotTensor, spot); })
                                        : std::function<void()>());
    if (!knownPlatform) {
        LOGE(kLabel, "process", "platmFlag invalid :%d", platmFlag);
        return SORV_STATUS_INVALID_PARAM;
    }

    const int32_t prepRet = resizeRet | spotRet;
    if (prepRet != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "pre-processing inImage fail ret:%d", prepRet);
        return prepRet;
    }
    dumpBuffImage(disp, "ar_disparityMap", 0, 0.0);

    // The platform was checked above; what remains is running out of memory,
    // which must not let the network run on a stale defocus map.
    const int32_t dispMapRet = mapsInBands ? dilateRadius(radius, dil, mapper.largest(), start, true)
                                           : preProcessDispImg(disp, defocusTensor, params, platmFlag);
    if (dispMapRet != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "preProcessDispImg fail ret:%d", dispMapRet);
        return dispMapRet;
    }
    dumpBuffImage(rgbTensor, "ar_rgb", arInputZeroPt, arInputScale);
    dumpBuffImage(defocusTensor, "ar_defocusMap", arInputZeroPt, arInputScale);
    dumpBuffImage(spotTensor, "ar_degOfSpot", arInputZeroPt, arInputScale);

    restWorkers(pool);
    const int32_t runRet = knrtHelper.run();
    if (runRet != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "knrtHelper.run failed! ret %d", runRet);
        return runRet;
    }
    dumpBuffImage(mOBuffImg, "ar_outImg", arOutputZeroPt, arOutputScale);

    for (int32_t y = 0; y < mOBuffImg.height; ++y) {
        std::memcpy(params.outImg.data[0] + static_cast<int64_t>(y) * params.outImg.stride[0],
                    mOBuffImg.data[0] + static_cast<int64_t>(y) * mOBuffImg.stride[0],
                    static_cast<size_t>(mOBuffImg.stride[0]));
    }
    LOGD(kLabel, "process", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}
