/*
 * Brings the render stage up and down around the frames that process renders. create only stores
 * the dump settings and the pool; init then ties the network's tensors to mIBuffImg and mOBuffImg
 * and keeps the quantisation numbers that process and the tensor dumps read. uninit gives up both
 * the working images and the network, destroy the working images alone, so destroy does not stand
 * in for uninit.
 */
#include "render/ai_render_algo.h"

#include "common/clock.h"
#include "common/format_path.h"
#include "common/log.h"
#include "image/image_text.h"
#include "image/tensor_dump.h"
#include "render/stage_network.h"
#include "runtime/tensor_image.h"

namespace {
constexpr const char* kLabel = "AIRenderAlgo";
}  // namespace

int32_t AIRenderAlgo::create(const char* dumpFolder, bool dumpOn, WorkerPool* workerPool) {
    dumpPath = dumpFolder;
    dumpEnable = dumpOn;
    pool = workerPool;
    LOGD(kLabel, "create", "dumpPath:%s, dumpEnable:%d", logText(dumpPath), dumpEnable);
    return SORV_STATUS_OK;
}

int32_t AIRenderAlgo::init(const AIRenderInitParams& params) {
    const int64_t start = nowMicros();
    const KnrtInitParams& net = params.knrtParams;
    // Set before loading, because loadStageNetwork takes it; it therefore changes even when
    // loading fails, while the scales and zero points below keep their old values.
    platmFlag = platformFlagOfInferType(net.inferType);
    const int32_t ret = loadStageNetwork(knrtHelper, kLabel, net, platmFlag, mIBuffImg, mOBuffImg);
    if (ret != SORV_STATUS_OK) {
        return ret;
    }
    if (logEnabled(LOG_PRIO_DEBUG)) {
        LOGD(kLabel, "init", "mOBuffImg %s, platmFlag:%d", imageToString(mOBuffImg).c_str(), platmFlag);
    }
    arInputScale = params.arInputScale;
    arOutputScale = params.arOutputScale;
    arInputZeroPt = params.arInputZeroPt;
    arOutputZeroPt = params.arOutputZeroPt;
    LOGD(kLabel, "init", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}

int32_t AIRenderAlgo::uninit() {
    mWork.release();
    return releaseStageNetwork(knrtHelper, kLabel, mIBuffImg, mOBuffImg);
}

int32_t AIRenderAlgo::destroy() {
    mWork.release();
    return SORV_STATUS_OK;
}

void AIRenderAlgo::WorkStore::release() {
    for (KeptImage* img : {&rgb, &disp, &radius}) {
        img->release();
    }
}

// Callers pass zeroPt 0 and scale 0.0 for images that were never quantised, such as the disparity.
void AIRenderAlgo::dumpBuffImage(yenoImage img, const char* name, int32_t zeroPt, double scale) const {
    if (!dumpEnable) {
        return;
    }
    if (dumpPath == nullptr) {
        LOGW(kLabel, "dumpBuffImage", "no dump folder, %s not written", name);
        return;
    }
    char path[kPathTextSize];
    // A 256 x 256 "ar_rgb" gives aiRender_256x256_ar_rgb.bmp; with no frame number in it, the next
    // frame reuses the path.
    formatPath(path, "%s/aiRender_%dx%d_%s.bmp", dumpPath, img.width, img.height, name);
    dumpTensorImage(path, img, zeroPt, scale, TensorDumpColours::kSigned);
}
