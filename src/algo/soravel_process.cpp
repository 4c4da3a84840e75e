// The frame driver: checks the host's frame, prepares the square working
// images, runs the render stage and then the image-up stage, and hands the
// 8-bit result back in the host's output image.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "algo/frame_prepare.h"
#include "algo/output_convert.h"
#include "algo/soravel_algo.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/probe.h"
#include "image/image_format.h"
#include "image/img_ops.h"
#include "imageup/img_up_params.h"
#include "render/ai_render_params.h"

namespace {

constexpr const char* kLabel = "SoravelAlgo";
// Size of the render network's images.
constexpr int32_t kRenderSize = 256;
// The blur is given for a frame whose longer side is this many pixels.
constexpr float kBlurReferenceSide = 1940.0f;
// Number of the abort check in its warning line.
constexpr int kAbortCheckLine = 261;

// Frames the stages cannot take: a missing plane, a handle that was never
// initialised, or a camera frame two or three pixels wide or high.
bool frameIsAbnormal(const SorvProcessParams& params, int32_t platmFlag) {
    const yenoImage& yuv = params.inYuvImage;
    const bool tinySide = yuv.width == 2 || yuv.width == 3 || yuv.height == 2 || yuv.height == 3;
    return yuv.data[0] == nullptr || params.inDispImage.data[0] == nullptr ||
           params.soravelImage.data[0] == nullptr || platmFlag == 0 || tinySide;
}

// Camera frames the colour conversion turns into RGB.
bool isCameraFormat(int32_t format) {
    return format == YENO_FMT_NV21 || format == YENO_FMT_NV12;
}

// The host's images must hold what their sizes and formats promise: every
// read of the frame and every write of the output stays inside the rows the
// host described.
bool imagesAreConsistent(const SorvProcessParams& params) {
    const yenoImage& yuv = params.inYuvImage;
    const yenoImage& disp = params.inDispImage;
    const yenoImage& out = params.soravelImage;
    const int64_t chromaRow = (static_cast<int64_t>(yuv.width) + 1) / 2 * 2;
    const bool yuvFits = yuv.width >= 1 && yuv.height >= 1 && yuv.stride[0] >= yuv.width &&
                         yuv.data[1] != nullptr && yuv.stride[1] >= chromaRow;
    const bool dispFits = disp.width >= 1 && disp.height >= 1 &&
                          disp.stride[0] >= static_cast<int64_t>(disp.width) *
                                                std::max<int32_t>(getBytesPerPixel(disp.format), 1);
    const bool outFits = out.width >= 1 && out.height >= 1 && out.stride[0] >= 3 * static_cast<int64_t>(out.width);
    return yuvFits && dispFits && outFits;
}

// Truncation toward zero that saturates, NaN giving 0.
int32_t saturatingTrunc(float v) {
    if (!(v == v)) {
        return 0;
    }
    if (v >= static_cast<float>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (v <= static_cast<float>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

// A working image of the frame has its pixels; one that could not be
// allocated is reported.
bool workingImageAllocated(const yenoImage& img) {
    if (img.data[0] == nullptr) {
        LOGE(kLabel, "process", "working image allocation failed, w_h:%d,%d format:%d", img.width, img.height,
             img.format);
        return false;
    }
    return true;
}

}  // namespace

int32_t SoravelAlgo::process(SorvProcessParams& params) {
    yenoImage& yuv = params.inYuvImage;
    yenoImage& disp = params.inDispImage;
    if (frameIsAbnormal(params, platmFlag)) {
        LOGE(kLabel, "process",
             "params is abnormal, yuvData:%p, dispData:%p, soravelData:%p, platmFlag:%d, yuvImg:w_h:%d,%d",
             static_cast<void*>(yuv.data[0]), static_cast<void*>(disp.data[0]),
             static_cast<void*>(params.soravelImage.data[0]), platmFlag, yuv.width, yuv.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    // Any other format would leave the converted frame unwritten.
    if (!isCameraFormat(yuv.format)) {
        LOGE(kLabel, "process", "yuvImg format is not support, format:%d", yuv.format);
        return SORV_STATUS_UNSUPPORTED;
    }
    if (!imagesAreConsistent(params)) {
        const yenoImage& out = params.soravelImage;
        LOGE(kLabel, "process",
             "images are inconsistent, yuvImg fmt:%d w_h:%d,%d stride:%d,%d chroma:%p, dispImg fmt:%d w_h:%d,%d "
             "stride:%d, soravelImg w_h:%d,%d stride:%d",
             yuv.format, yuv.width, yuv.height, yuv.stride[0], yuv.stride[1], static_cast<void*>(yuv.data[1]),
             disp.format, disp.width, disp.height, disp.stride[0], out.width, out.height, out.stride[0]);
        return SORV_STATUS_INVALID_PARAM;
    }
    if (!std::isfinite(params.degreeOfBlur)) {
        LOGE(kLabel, "process", "degreeOfBlur is not a finite number: %f", static_cast<double>(params.degreeOfBlur));
        return SORV_STATUS_INVALID_PARAM;
    }

    ProbeSection processSection("SoravelProcess");
    collectThreadIds(poolHolder.pool, poolHolder.threadIds.data(), static_cast<uint32_t>(poolHolder.threadIds.size()));
    probeAttachThreads(poolHolder.threadIds.data(), poolHolder.threadNum);
    ProbeSection phase("init");
    const int64_t start = nowMicros();
    LOGD(kLabel, "process", "fDegOfBl:%f, focDisp:%d, isDepth:%d", static_cast<double>(params.degreeOfBlur),
         params.focusDisparity, params.isDepth);

    const int32_t w = yuv.width;
    const int32_t h = yuv.height;
    const int32_t m = std::max(w, h);
    const int32_t d = std::max(disp.width, disp.height);
    const int32_t tensorFormat = platmFlag == 1 ? YENO_FMT_R16G16B16 : YENO_FMT_S16C3;
    // Kept by the handle: a frame of the planned size maps no new pages.
    FrameImages& kept = mFrameImages;
    kept.plan(w, h, d, tensorFormat);
    yenoImage rgbPad = kept.rgbPad.get(m, m, YENO_FMT_R8G8B8);
    yenoImage dispPad = kept.dispPad.get(d, d, YENO_FMT_GRAY);
    const yenoImage arOut = kept.arOut.get(kRenderSize, kRenderSize, tensorFormat);
    const yenoImage dilDF = kept.dilDF.get(kRenderSize, kRenderSize, YENO_FMT_GRAY_S16);
    // The stages write into these without checks of their own.
    const yenoImage* const working[] = {&rgbPad, &dispPad, &arOut, &dilDF};
    for (const yenoImage* img : working) {
        if (!workingImageAllocated(*img)) {
            // Nothing half-planned stays behind for the next frame.
            kept.release();
            return SORV_STATUS_NO_MEMORY;
        }
    }

    // The image-up levels are shrunk from the padded images' rows as they
    // are made, while they are in the cache; what is not made here the
    // stage shrinks itself.
    using FrameImage = ImgUpAlgo::FrameImage;
    RealRowResizes* const colourLevels = iuAlgo.planFrameLevels(FrameImage::kColour, rgbPad, h, arOut.width,
                                                                arOut.height);
    bool made = false;
    int32_t ret = convertIntoPadded(poolHolder.pool, yuv, rgbPad, colourLevels, &made);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "convert/padding img failed ret:%d", ret);
        return ret;
    }
    if (made) {
        iuAlgo.frameLevelsMade(FrameImage::kColour);
    }
    // Planned for a depth image too, which forgets what an earlier frame made.
    RealRowResizes* const disparityLevels =
        iuAlgo.planFrameLevels(FrameImage::kDisparity, dispPad, disp.height, arOut.width, arOut.height);
    made = false;
    ret = params.isDepth ? calDisparityMap(disp, dispPad, params.degreeOfBlur, params, poolHolder.pool)
                         : copyIntoPadded(poolHolder.pool, disp, dispPad, disparityLevels, &made);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "isDepth:%d, padding convert fail ret:%d", params.isDepth, ret);
        return ret;
    }
    if (made) {
        iuAlgo.frameLevelsMade(FrameImage::kDisparity);
    }
    // The copy mirrors its own rows; a converted depth image is mirrored here.
    ret = params.isDepth ? fillPaddingArea(disp.width, disp.height, dispPad, poolHolder.pool) : SORV_STATUS_OK;
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "fillPaddingArea fail ret:%d", ret);
        return ret;
    }
    dumpInterImage(rgbPad, "rgbPadding");
    dumpInterImage(dispPad, "dispPadding");

    degOfBl = saturatingTrunc(params.degreeOfBlur * kBlurReferenceSide / static_cast<float>(m));
    if (params.focusDisparity == 0) {
        params.focusDisparity = 1;
    }
    LOGD(kLabel, "process", "focDisp:%d, degOfBl:%d, degOfBlBm:%d, degOfSpot:%d, ", params.focusDisparity, degOfBl,
         degOfBlBm, degOfSpot);

    phase.reset("arAlgo.process");
    AIRenderProcParams arParams;
    arParams.focDisp = params.focusDisparity;
    arParams.degOfSpot = degOfSpot;
    arParams.degOfBlBm = degOfBlBm;
    arParams.isDepth = params.isDepth;
    arParams.degOfBl = degOfBl;
    arParams.rgbImg = rgbPad;
    arParams.dispImg = dispPad;
    arParams.dilDFImg = dilDF;
    arParams.outImg = arOut;
    ret = arAlgo.process(arParams);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "arAlgo process fail ret:%d", ret);
        return ret;
    }

    // The only place the flag is read: a raise after this point leaves the frame alone.
    if (!checkCond(!abortEn.load(std::memory_order_relaxed), "abortEn == false", kLabel, "process",
                   kAbortCheckLine)) {
        return SORV_STATUS_ABORTED;
    }

    phase.reset("iuAlgo.process");
    ImgUpProcParams iuParams;
    iuParams.focDisp = arParams.focDisp;
    iuParams.degOfSpot = arParams.degOfSpot;
    iuParams.degOfBlBm = arParams.degOfBlBm;
    iuParams.isDepth = arParams.isDepth;
    iuParams.degOfBl = arParams.degOfBl;
    iuParams.rgbImg = rgbPad;
    iuParams.dispImg = dispPad;
    iuParams.dilDFImg = dilDF;
    iuParams.outImg = arOut;
    // The tail reads the padded images only for the in-focus detail: the
    // colour in the rows the host receives and as far as the discs reach
    // below them, the disparity whole. The levels may keep their images in
    // the rest.
    const int32_t tailRows = std::min(params.soravelImage.height, m);
    iuParams.rgbRowsReadAfter = fullResInFocus ? InFocusMap::colourRowsRead(tailRows, m) : 0;
    iuParams.dispRowsReadAfter = fullResInFocus ? d : 0;
    // The result stays in the stage: the tail below resizes it into the host's rows.
    ret = iuAlgo.process(iuParams);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "iuAlgo process fail ret:%d", ret);
        return ret;
    }

    phase.reset("ext");
    InFocusDetail detail;
    if (fullResInFocus) {
        detail.full = rgbPad;
        detail.disp = dispPad;
        detail.lens.focDisp = arParams.focDisp;
        detail.lens.degOfBlBm = arParams.degOfBlBm;
        detail.lens.degOfBl = arParams.degOfBl;
        detail.lens.isDepth = arParams.isDepth;
        detail.lens.platmFlag = platmFlag;
        detail.lens.scale = arInputScale;
        detail.lens.zeroPt = arInputZeroPt;
        // The level images are spent: the detail's grid lies in their blocks.
        detail.lent = iuAlgo.idleBlocks();
    }
    ret = writeOutputTail(poolHolder.pool, iuAlgo.result(), m, params.soravelImage, iuOutputScale, iuOutputZeroPt,
                          fullResInFocus ? &detail : nullptr, &mInFocusMap, &mTailResize);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "output tail failed ret:%d", ret);
        return ret;
    }
    LOGD(kLabel, "process", "SRVtimecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}
