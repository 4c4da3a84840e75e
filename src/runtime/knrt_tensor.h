// Per-tensor records of the inference helper.
#pragma once

#include <cstdint>

#include "runtime/knrt_init_params.h"
#include "runtime/knrt_symbols.h"

// Description of one tensor buffer handed to the stages; `data` stays valid
// until the helper's deinit.
struct KnrtBuff {
    int32_t batch = 0;
    int32_t height = 0;
    int32_t width = 0;
    int32_t chanNum = 0;
    int32_t type = 0;
    int32_t size = 0;
    int32_t ionFd = 0;
    int32_t reserved = 0;
    void* data = nullptr;
    float scale = 0.0f;
    int32_t zeroPoint = 0;
};

// What the helper keeps per tensor.
struct TensorData {
    bool allocMem = false;
    int32_t memType = 0;
    KnrtTensor sessionTensor = nullptr;  // owned by the session
    KnrtTensor hostTensor = nullptr;     // owned by the helper
    // Its description and host memory; ionFd is the runtime's, or the
    // allocator's for an ION buffer.
    KnrtBuff buff;
};
