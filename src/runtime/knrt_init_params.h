// What one network needs to start on the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Memory kinds of a tensor node.
inline constexpr int32_t kMemTypeHost = 0;         // host memory allocated by the runtime
inline constexpr int32_t kMemTypeShareBuffer = 1;  // ION shared buffer from the allocator library

// The runtime allocates the host tensor's memory itself.
inline bool usesRuntimeMemory(bool allocMem, int32_t memType) { return allocMem && memType == kMemTypeHost; }
// The host tensor is bound to an ION shared buffer.
inline bool usesShareBuffer(bool allocMem, int32_t memType) { return allocMem && memType == kMemTypeShareBuffer; }

// One tensor node of a network.
struct NodeCfg {
    std::string name;                // tensor name in the model
    bool allocMem = false;           // the tensor gets memory of its own
    int32_t memType = kMemTypeHost;  // any kind not above: no memory
};

struct KnrtInitParams {
    std::string modelPath;
    std::string sessionName;
    int32_t inferType = 0;           // selects the helper variant
    std::vector<NodeCfg> iNodeCfgs;  // inputs, in configuration order
    std::vector<NodeCfg> oNodeCfgs;  // outputs
    int32_t threadsNum = 0;
    int32_t gpuFloat16 = 0;
    int32_t frequencyHint = 100;
    int32_t powerMode = 2;
    int32_t modelIndex = -1;  // negative: not set
};
