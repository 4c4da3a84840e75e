// Variant for inference types 6 to 9 and 11: allocate-output off, so each run
// writes its outputs straight into the output host buffers; model index, power
// mode and frequency hint; the model unloaded after warm-up.
#pragma once

#include "runtime/knrt_helper_impl.h"

class PowerModeImpl : public KNRTHelperImpl {
public:
    int32_t knrtNetSet(const KnrtInitParams& params) override;
    int32_t knrtNetRun() override;
};
