/*
 * Brings a stage's network up and down around a KNRTHelper. Loading initialises the helper and
 * then wraps its tensor buffers as images; releasing deinitialises the helper and empties those
 * images. The images do not own their pixels, so they may be used only between the two calls.
 */
#include "render/stage_network.h"

#include "common/clock.h"
#include "common/log.h"
#include "image/image_text.h"
#include "runtime/tensor_image.h"

namespace {
constexpr int32_t kInputBuff = 0;
constexpr int32_t kOutputBuff = 1;
}  // namespace

int32_t loadStageNetwork(KNRTHelper& helper, const char* classLabel, const KnrtInitParams& net, int32_t platmFlag,
                         std::vector<yenoImage>& inputs, yenoImage& output) {
    int32_t ret = helper.init(net);
    if (ret != SORV_STATUS_OK) {
        LOGE(classLabel, "init", "knrtHelper.init failed! ret %d", ret);
    }
    for (const NodeCfg& node : net.iNodeCfgs) {
        yenoImage img{};
        ret = getKnrtBuffImage(helper, classLabel, node.name, kInputBuff, &img, platmFlag);
        if (ret != SORV_STATUS_OK) {
            LOGE(classLabel, "init", "getKnrtBuffImage failed! ret %d", ret);
            return ret;
        }
        if (logEnabled(LOG_PRIO_DEBUG)) {
            LOGD(classLabel, "init", "mIBuffImg %s", imageToString(img).c_str());
        }
        // Images are appended, and a later failure leaves those already added in place, so the
        // caller should pass an empty vector and call releaseStageNetwork after an error too.
        inputs.push_back(img);
    }
    if (net.oNodeCfgs.empty()) {
        LOGE(classLabel, "init", "no output node configured");
        return SORV_STATUS_INVALID_PARAM;
    }
    // Output nodes after the first get no image here.
    ret = getKnrtBuffImage(helper, classLabel, net.oNodeCfgs.front().name, kOutputBuff, &output, platmFlag);
    if (ret != SORV_STATUS_OK) {
        LOGE(classLabel, "init", "getKnrtBuffImage failed! ret %d", ret);
        return ret;
    }
    return SORV_STATUS_OK;
}

int32_t releaseStageNetwork(KNRTHelper& helper, const char* classLabel, std::vector<yenoImage>& inputs,
                            yenoImage& output) {
    const int64_t start = nowMicros();
    const int32_t ret = helper.deinit();
    // The images are dropped before ret is looked at, so no stale buffer pointer remains even when
    // deinit reports an error.
    inputs.clear();
    output = yenoImage{};
    if (ret != SORV_STATUS_OK) {
        LOGE(classLabel, "uninit", "knrtHelper.deinit failed! ret %d", ret);
        return ret;
    }
    LOGD(classLabel, "uninit", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}
