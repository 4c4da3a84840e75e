/*
 * Supplies the steps of KNRTHelperImpl that differ for this variant: init calls knrtNetSet before
 * loading the model, and each run goes through the base's uploadRunDownload.
 */
#include "runtime/gpu_float16_impl.h"

#include "common/log.h"

int32_t GpuFloat16Impl::knrtNetSet(const KnrtInitParams& params) {
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    const int32_t ret = knrt.knrtNetSetGpuFloat16(net, params.gpuFloat16 != 0 ? 1 : 0);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "knrtNetSet", "knrtNetSetGpuFloat16 failed! inferType %d ret %d", params.inferType, ret);
    }
    return ret;
}

int32_t GpuFloat16Impl::knrtNetRun() { return uploadRunDownload(); }

// Returning 0 lets init continue; the model goes with the net in release.
int32_t GpuFloat16Impl::knrtUnload(KnrtNet /*unloadNet*/) { return 0; }
