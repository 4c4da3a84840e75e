/*
 * Configures a net through the runtime table and runs its session. Settings are applied in
 * sequence, and the first nonzero status ends the sequence and is returned. A run uploads the
 * inputs, then the outputs, then starts the session, using the tensor maps held by the base class.
 * No download follows, because allocate-output was switched off with 0.
 */
#include "runtime/power_mode_impl.h"

#include "common/log.h"
#include "soravel.h"

namespace {
constexpr const char* kFunction = "knrtNetSet";
}  // namespace

int32_t PowerModeImpl::knrtNetSet(const KnrtInitParams& params) {
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    int32_t ret = knrt.knrtNetSetAllocateOutput(net, 0);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, kFunction, "knrtNetSetAllocateOutput failed! ret %d", ret);
        return ret;
    }
    // The default of -1 skips this step, while 0 is passed on as an index.
    if (params.modelIndex >= 0) {
        if (knrt.knrtNetSetModelIndex == nullptr) {
            LOGE(kKnrtHelperLabel, kFunction, "knrtNetSetModelIndex load failed!");
            return SORV_STATUS_UNSUPPORTED;
        }
        ret = knrt.knrtNetSetModelIndex(net, params.modelIndex);
        if (ret != 0) {
            LOGE(kKnrtHelperLabel, kFunction, "knrtNetSetModelIndex failed! ret %d", ret);
            return ret;
        }
    }
    ret = knrt.knrtNetSetPowerMode(net, params.powerMode);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, kFunction, "knrtNetSetPowerMode failed! ret %d", ret);
        return ret;
    }
    ret = knrt.knrtNetSetFrequencyHint(net, params.frequencyHint);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, kFunction, "knrtNetSetFrequencyHint failed! ret %d", ret);
    }
    return ret;
}

int32_t PowerModeImpl::knrtNetRun() {
    // Outputs are uploaded too: that binds their buffers as the run's targets.
    int32_t ret = uploadTensors(inputs);
    if (ret == 0) {
        ret = uploadTensors(outputs);
    }
    if (ret == 0) {
        ret = runSession();
    }
    return ret;
}
