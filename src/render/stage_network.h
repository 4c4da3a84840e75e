// The network of a stage: loaded with its tensors seen as images, and released.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/knrt_helper.h"
#include "runtime/knrt_init_params.h"
#include "soravel.h"

// Loads net into helper, then maps every input node into inputs (in the
// configuration's order) and the first output node into output, each through
// getKnrtBuffImage for platmFlag. A failing load is logged and the mapping
// still tried, so the first tensor that cannot be mapped ends it with its own
// code. Logs under classLabel, function "init". 0; that tensor's code; 3 for a
// configuration without an output node.
int32_t loadStageNetwork(KNRTHelper& helper, const char* classLabel, const KnrtInitParams& net, int32_t platmFlag,
                         std::vector<yenoImage>& inputs, yenoImage& output);

// Releases helper's runtime objects and forgets the tensor images, which
// pointed into the released buffers. Logs under classLabel, function "uninit".
// 0, or the helper's code.
int32_t releaseStageNetwork(KNRTHelper& helper, const char* classLabel, std::vector<yenoImage>& inputs,
                            yenoImage& output);
