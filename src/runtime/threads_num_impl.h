// Variant for inference types 1 to 4 and 10: a thread count, outputs downloaded
// after each run, the model unloaded after warm-up.
#pragma once

#include "runtime/knrt_helper_impl.h"

class ThreadsNumImpl : public KNRTHelperImpl {
public:
    int32_t knrtNetSet(const KnrtInitParams& params) override;
    int32_t knrtNetRun() override;
};
