// Implementation object behind KNRTHelper: owns the net, the session, the host
// tensors and their buffers. Variants differ in how the net is configured, how
// outputs come back and whether the model stays loaded after warm-up.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "runtime/knrt_init_params.h"
#include "runtime/knrt_symbols.h"
#include "runtime/knrt_tensor.h"
#include "runtime/sharemem_symbols.h"

// Class label of every line the helper and its variants write.
inline constexpr const char* kKnrtHelperLabel = "KNRTHelper";

class KNRTHelperImpl {
public:
    using TensorMap = std::unordered_map<std::string, TensorData>;

    KNRTHelperImpl() = default;
    KNRTHelperImpl(const KNRTHelperImpl&) = delete;
    KNRTHelperImpl& operator=(const KNRTHelperImpl&) = delete;
    // Releases whatever is still held.
    virtual ~KNRTHelperImpl();

    // Net configuration of the variant.
    virtual int32_t knrtNetSet(const KnrtInitParams& params) = 0;
    // One run on the current contents of the input buffers.
    virtual int32_t knrtNetRun() = 0;
    // Called right after warm-up; the base unloads the model.
    virtual int32_t knrtUnload(KnrtNet net);

    // Creates the net, loads the model, creates and warms up the session and
    // maps every configured tensor. What was created stays held on failure.
    int32_t init(const KnrtInitParams& params);
    // Description of a tensor buffer: buffType 0 among the inputs, any other
    // value among the outputs. 3 when the name is not there.
    int32_t getBuff(const std::string& name, int32_t buffType, KnrtBuff& buff) const;
    // knrtNetRun once init has succeeded; 2 before that or after the runtime
    // library was closed.
    int32_t run();
    // Session, net, tensors, buffers and allocator handle, in that order.
    void release();

protected:
    int32_t uploadTensors(const TensorMap& tensors) const;
    int32_t runSession() const;
    int32_t downloadTensors(const TensorMap& tensors) const;
    // Upload inputs, run, download outputs.
    int32_t uploadRunDownload() const;

    ShareBufAllocHandle abHandle = nullptr;
    KnrtNet net = nullptr;
    KnrtSession session = nullptr;
    TensorMap inputs;
    TensorMap outputs;

private:
    // Set when init completed; a failed init leaves a partial net that must not run.
    bool ready = false;

    int32_t initTensorMap(const KnrtInitParams& params);
    int32_t initTensorData(const NodeCfg& node, bool isInput, TensorData& tensor);
    // Binds a fresh ION buffer to the tensor's host tensor.
    int32_t attachShareBuffer(TensorData& tensor);
    // Returns the tensor's ION buffer, if the allocator handed one out.
    void releaseShareBuffer(TensorData& tensor);
    // Destroys the host tensor and clears the record.
    static void dropTensor(TensorData& tensor);
    void releaseTensors();
};
