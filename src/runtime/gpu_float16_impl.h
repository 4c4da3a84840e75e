// Variant for inference type 5: the float16 switch, outputs downloaded after
// each run, the model kept loaded until deinit.
#pragma once

#include "runtime/knrt_helper_impl.h"

class GpuFloat16Impl : public KNRTHelperImpl {
public:
    int32_t knrtNetSet(const KnrtInitParams& params) override;
    int32_t knrtNetRun() override;
    int32_t knrtUnload(KnrtNet unloadNet) override;
};
