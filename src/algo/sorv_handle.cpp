#include "algo/sorv_handle.h"

#include "common/clock.h"
#include "common/log.h"
#include "common/properties.h"

SorvHandle::SorvHandle(SorvCreateParams& params) : algo(std::make_unique<SoravelAlgo>()) {
    // Before any other line of this handle: the last handle created decides the level.
    gSoravelLogLevel.store(effectiveLogLevel(params.logLevel, getPropertyInt(kPropLogLevel, 0)),
                           std::memory_order_relaxed);
    // Only a switch turned on is stored, so a host record in read-only memory
    // survives when the property leaves dumps off.
    if (!params.dumpEnable && getPropertyInt(kPropDumpEnable, 0) != 0) {
        params.dumpEnable = true;
    }
    dumpEnable = params.dumpEnable;
    dumpPath = params.dumpPath != nullptr ? params.dumpPath : kDefaultDumpPath;
    dumpPrefix = timestampText() + "_" + std::to_string(nowMillis());
}
