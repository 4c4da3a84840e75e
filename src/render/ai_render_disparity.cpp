// Disparity preparation of the render stage: the defocus map straight into
// its tensor, and the blur-radius map dilated on the worker pool into the
// frame driver's dilDFImg.

#include <cstring>

#include "common/clock.h"
#include "common/log.h"
#include "common/probe.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "render/ai_render_algo.h"
#include "render/defocus_map.h"
#include "render/dilation_scatter.h"
#include "runtime/tensor_image.h"

namespace {

constexpr const char* kLabel = "AIRenderAlgo";
constexpr const char* kFunction = "preProcessDispImg";

}  // namespace

// Joins the frame's focus and blur settings with the input scale and zero point kept by init. Both
// mapping routes, in bands from process and whole in preProcessDispImg, take their inputs from
// here, so they work from the same values.
render::DefocusInputs AIRenderAlgo::defocusInputsOf(const AIRenderProcParams& params, int32_t platFlag) const {
    render::DefocusInputs in;
    in.focDisp = params.focDisp;
    in.degOfBlBm = params.degOfBlBm;
    in.degOfBl = params.degOfBl;
    in.isDepth = params.isDepth;
    in.platmFlag = platFlag;
    in.scale = arInputScale;
    in.zeroPt = arInputZeroPt;
    return in;
}

int32_t AIRenderAlgo::preProcessDispImg(const yenoImage& disp, yenoImage& defocus, const AIRenderProcParams& params,
                                        int32_t platFlag) {
    const int64_t start = nowMicros();
    // Copies only the descriptor: the pixels are still the caller's, so writing through dil fills
    // params.dilDFImg.
    yenoImage dil = params.dilDFImg;
    // Allocated ahead of the checks but tested after them, so a bad flag or mismatched images are
    // reported before a failed allocation. It must live until dilateRadius returns, which reads
    // these pixels through radius.
    const ImageBuffer radiusBuffer(nullptr, dil.width, dil.height, YENO_FMT_GRAY_S16);
    if (platFlag != kPlatformUnsigned && platFlag != kPlatformSigned) {
        LOGE(kLabel, kFunction, "platFlag is invalid, platFlag:%d", platFlag);
        return SORV_STATUS_INVALID_PARAM;
    }
    // Every loop walks disp's rows and columns and writes the other two images.
    if (!render::mapImagesMatch(disp, defocus, dil)) {
        LOGE(kLabel, kFunction, "images do not match: disp %dx%d defocus %dx%d dilDFImg %dx%d format %d", disp.width,
             disp.height, defocus.width, defocus.height, dil.width, dil.height, dil.format);
        return SORV_STATUS_INVALID_PARAM;
    }
    if (radiusBuffer.data[0] == nullptr) {
        LOGE(kLabel, kFunction, "createImage %dx%d failed!", dil.width, dil.height);
        return SORV_STATUS_NO_MEMORY;
    }
    yenoImage radius = radiusBuffer.getImage();
    const int32_t radiusMax = render::writeDefocusMaps(pool, disp, defocusInputsOf(params, platFlag), &defocus, &radius);
    return dilateRadius(radius, dil, radiusMax, start);
}

// Reads radius and writes dil, which has to hold the undilated map before the scatter starts.
int32_t AIRenderAlgo::dilateRadius(const yenoImage& radius, yenoImage& dil, int32_t radiusMax, int64_t start,
                                   bool mapCopied) {
    dumpBuffImage(radius, "ar_dilated_01", 0, 0.0);

    ProbeSection probe("scatterDilImg");
    // With mapCopied the loop ends before its first row. Rows go one by one since the strides may
    // differ; at two bytes a sample, 256 columns copy 512 bytes.
    for (int32_t y = 0; y < radius.height && !mapCopied; ++y) {
        std::memcpy(dil.data[0] + static_cast<int64_t>(y) * dil.stride[0],
                    radius.data[0] + static_cast<int64_t>(y) * radius.stride[0], static_cast<size_t>(radius.width) * 2);
    }
    const render::ScatterBands bands = render::planScatterBands(radiusMax, radius.height);
    render::scatterDilation(pool, radius, &dil, bands);
    // From process, start is the beginning of the frame, so this time includes the shrinks; from
    // preProcessDispImg it covers mapping and dilation only.
    LOGV(kLabel, kFunction, "timecost:%ld us", static_cast<long>(nowMicros() - start));
    dumpBuffImage(dil, "ar_dilated_02", 0, 0.0);
    probe.end();
    return SORV_STATUS_OK;
}
