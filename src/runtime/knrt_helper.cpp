/*
 * Fronts the network runtime with one object that picks an implementation by inference type and
 * forwards calls to it. The pointer mImpl is the whole state: init fills it, getBuff and run need
 * it, and deinit empties it, after which init may be called again with another configuration.
 */
#include "runtime/knrt_helper.h"

#include "common/log.h"
#include "runtime/gpu_float16_impl.h"
#include "runtime/knrt_helper_impl.h"
#include "runtime/power_mode_impl.h"
#include "runtime/threads_num_impl.h"
#include "soravel.h"

namespace {

// The variant that serves an inference type; null for an unknown type.
std::unique_ptr<KNRTHelperImpl> createImpl(int32_t inferType) {
    switch (inferType) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 10:
            return std::make_unique<ThreadsNumImpl>();
        case 5:
            return std::make_unique<GpuFloat16Impl>();
        case 6:
        case 7:
        case 8:
        case 9:
        case 11:
            return std::make_unique<PowerModeImpl>();
        // A new inference type must be added to this switch, or init refuses it.
        default:
            return nullptr;
    }
}

}  // namespace

KNRTHelper::KNRTHelper() = default;
// Defined here, where KNRTHelperImpl is a complete type; the header only declares it, and
// unique_ptr cannot delete an incomplete type.
KNRTHelper::~KNRTHelper() = default;

int32_t KNRTHelper::init(const KnrtInitParams& params) {
    // A second init would drop the buffers the stages already point into.
    if (mImpl != nullptr) {
        LOGE(kKnrtHelperLabel, "init", "already initialised! modelPath %s, deinit first", params.modelPath.c_str());
        return SORV_STATUS_INVALID_PARAM;
    }
    std::unique_ptr<KNRTHelperImpl> impl = createImpl(params.inferType);
    // Returning before mImpl is set leaves the helper uninitialised, so init can be tried again
    // without a deinit.
    if (impl == nullptr) {
        LOGE(kKnrtHelperLabel, "init", "Unknown inference type %d", params.inferType);
        return SORV_STATUS_MISSING;
    }
    // Stored before its init runs, so a failure there still leaves mImpl set: initialised() is
    // true, and deinit has to be called before the next attempt.
    mImpl = std::move(impl);
    return mImpl->init(params);
}

int32_t KNRTHelper::getBuff(const std::string& name, int32_t buffType, KnrtBuff& buff) const {
    if (!checkCond(mImpl != nullptr, "mImpl != nullptr", kKnrtHelperLabel, "getBuff", __LINE__)) {
        return SORV_STATUS_NO_IMPL;
    }
    return mImpl->getBuff(name, buffType, buff);
}

int32_t KNRTHelper::run() {
    if (!checkCond(mImpl != nullptr, "mImpl != nullptr", kKnrtHelperLabel, "run", __LINE__)) {
        return SORV_STATUS_NO_IMPL;
    }
    return mImpl->run();
}

int32_t KNRTHelper::deinit() {
    if (!checkCond(mImpl != nullptr, "mImpl != nullptr", kKnrtHelperLabel, "deinit", __LINE__)) {
        return SORV_STATUS_NO_IMPL;
    }
    // The implementation's destructor releases session, net, tensors, buffers
    // and the allocator handle.
    mImpl.reset();
    return SORV_STATUS_OK;
}
