// Runs a check once per vector target that was compiled in and that this CPU
// supports, with dynamic dispatch forced to that target.
#pragma once

#include <hwy/targets.h>

#include <string>

template <class Body>
void forEachSimdTarget(Body&& body) {
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        body(std::string(hwy::TargetName(target)));
    }
    hwy::SetSupportedTargetsForTest(0);
}
