// Tensors of the network stages seen as images, so the stages write the
// network inputs and read its output straight in tensor memory.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/knrt_helper.h"
#include "soravel.h"

// How a platform stores tensor samples.
inline constexpr int32_t kPlatformNone = 0;
inline constexpr int32_t kPlatformUnsigned = 1;  // inference type 6: unsigned 16-bit samples with a zero point
inline constexpr int32_t kPlatformSigned = 2;    // inference type 7: signed 16-bit samples, no zero point

// 1 for inference type 6, 2 for 7, otherwise 0.
int32_t platformFlagOfInferType(int32_t inferType);

// GrayU16 / R16G16B16 (flag 1) or GrayS16 / 0x4001 (flag 2): one channel, or
// any other count; 0 for an unsupported flag.
int32_t tensorImageFormat(int32_t platmFlag, int32_t chanNum);

// Maps tensor `name` of `helper` (buffType 0 among the inputs, else the
// outputs) into img: width from the description's width, height from its
// first dimension (batch), stride width x channels x 2, format by platform.
// Logs under classLabel. 0; the helper's code when it has no such tensor; 3 for
// an unsupported platform (img keeps the mapping with format 0), or for a
// description whose image would not lie inside the tensor buffer (img cleared).
int32_t getKnrtBuffImage(const KNRTHelper& helper, const char* classLabel, const std::string& name,
                         int32_t buffType, yenoImage* img, int32_t platmFlag);
