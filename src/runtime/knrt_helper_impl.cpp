/*
 * Builds one network on the knrt runtime, runs it and takes it apart. init creates the net, loads
 * the model, warms up a session and pairs a host tensor with the session tensor of each configured
 * node; it stops at the first failure and leaves the net and session in the members for release,
 * which the destructor calls. Variants plug in through knrtNetSet, knrtNetRun and knrtUnload,
 * which init and run call at fixed points. The inputs and outputs maps own the host tensors and
 * share buffers, while session tensors are only borrowed.
 */
#include "runtime/knrt_helper_impl.h"

#include "common/log.h"
#include "soravel.h"

namespace {

// Applies the same usesShareBuffer test as initTensorData, so the allocator handle exists whenever
// a node is going to ask for it. Changing the test in one place only would make those nodes fail.
bool needsShareBuffers(const KnrtInitParams& params) {
    for (const auto* nodes : {&params.iNodeCfgs, &params.oNodeCfgs}) {
        for (const NodeCfg& node : *nodes) {
            if (usesShareBuffer(node.allocMem, node.memType)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

KNRTHelperImpl::~KNRTHelperImpl() { release(); }

// Default step after the warm-up, called once by init; GpuFloat16Impl overrides it to keep the
// model.
int32_t KNRTHelperImpl::knrtUnload(KnrtNet unloadNet) {
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    const int32_t ret = knrt.knrtNetUnloadModel(unloadNet);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "knrtUnload", "knrtNetUnloadModel failed! ret %d", ret);
    }
    return ret;
}

// Meant to run once per object, since a second call would overwrite net and session without
// releasing them; KNRTHelper creates a new object for each init. Error returns do not undo earlier
// steps, because release copes with any partly built state.
int32_t KNRTHelperImpl::init(const KnrtInitParams& params) {
    const char* modelPath = params.modelPath.c_str();
    const int32_t inferType = params.inferType;
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    // Has to come before any call through the symbol table.
    if (!knrt.loaded) {
        LOGE(kKnrtHelperLabel, "init", "knrt library not loaded! modelPath %s inferType %d", modelPath, inferType);
        return SORV_STATUS_MISSING;
    }
    if (logEnabled(LOG_PRIO_INFO)) {
        const char* version = knrt.knrtGetVersion();
        LOGI(kKnrtHelperLabel, "init", "knrt version: %s", version != nullptr ? version : "");
    }

    net = knrt.knrtNetCreate();
    if (net == nullptr) {
        LOGE(kKnrtHelperLabel, "init", "knrtNetCreate failed! modelPath %s inferType %d", modelPath, inferType);
        return SORV_STATUS_MISSING;
    }
    int32_t ret = knrt.knrtNetSetInferenceType(net, inferType);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "init", "knrtNetSetInferenceType failed! modelPath %s inferType %d ret %d", modelPath,
             inferType, ret);
        return ret;
    }
    // Virtual step for the variant's own options. It sits after the inference type is set and
    // before the model is loaded.
    ret = knrtNetSet(params);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "init", "knrtNetSet failed! modelPath %s inferType %d ret %d", modelPath, inferType,
             ret);
        return ret;
    }
    ret = knrt.knrtNetLoadModelFromPath(net, modelPath);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "init", "knrtNetLoadModelFromPath failed! modelPath %s inferType %d ret %d", modelPath,
             inferType, ret);
        return ret;
    }
    session = knrt.knrtNetCreateSession(net, params.sessionName.c_str());
    if (session == nullptr) {
        LOGE(kKnrtHelperLabel, "init", "knrtNetCreateSession failed! modelPath %s inferType %d ret %d", modelPath,
             inferType, 0);
        return SORV_STATUS_MISSING;
    }
    // The only warm-up run; the model file is not needed after it.
    ret = knrt.knrtSessionWarmup(session);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "init", "knrtSessionWarmup failed! modelPath %s inferType %d ret %d", modelPath,
             inferType, ret);
        return ret;
    }
    ret = knrtUnload(net);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "init", "knrtUnload failed! modelPath %s inferType %d ret %d", modelPath, inferType,
             ret);
        return ret;
    }

    // The allocator library is opened only for networks that use ION buffers.
    if (needsShareBuffers(params)) {
        const ShareMemSymbols& shareMem = ShareMemSymbols::instance();
        abHandle = shareMem.loaded ? shareMem.yenoCreateShareBufAllocHandler() : nullptr;
        if (abHandle == nullptr) {
            LOGE(kKnrtHelperLabel, "init", "yenoCreateShareBufAllocHandler failed!");
            return SORV_STATUS_NO_MEMORY;
        }
    }

    // Needs both the session, which supplies the tensors, and the allocator handle, so it comes
    // last.
    ret = initTensorMap(params);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "init", "initTensorMap failed! ret %d", ret);
        // Tensors mapped before the failing one are freed at once, so a later getBuff finds no
        // name; net, session and allocator handle wait for release.
        releaseTensors();
        return ret;
    }
    // Set only after every step has succeeded; run refuses to work until then.
    ready = true;
    return SORV_STATUS_OK;
}

int32_t KNRTHelperImpl::run() {
    if (!ready || !KnrtSymbols::instance().loaded) {
        LOGE(kKnrtHelperLabel, "run", "network not set up!");
        return SORV_STATUS_MISSING;
    }
    return knrtNetRun();
}

// Fills inputs first, then outputs. The two maps are separate, so an input and an output may share
// a name; getBuff tells them apart by buffType.
int32_t KNRTHelperImpl::initTensorMap(const KnrtInitParams& params) {
    for (const bool isInput : {true, false}) {
        TensorMap& tensors = isInput ? inputs : outputs;
        for (const NodeCfg& node : isInput ? params.iNodeCfgs : params.oNodeCfgs) {
            // A repeated name keeps its first tensor; mapping it again would
            // orphan a host tensor and its buffer.
            if (tensors.count(node.name) != 0) {
                LOGW(kKnrtHelperLabel, "initTensorMap", "tensor %s listed twice, kept once", node.name.c_str());
                continue;
            }
            TensorData tensor;
            const int32_t ret = initTensorData(node, isInput, tensor);
            if (ret != 0) {
                LOGE(kKnrtHelperLabel, "initTensorMap", "initTensorData failed! ret %d", ret);
                // The specific code goes to the log only; the caller sees SORV_STATUS_MISSING
                // whatever went wrong with the tensor.
                return SORV_STATUS_MISSING;
            }
            // From here the map owns the host tensor and any share buffer. A tensor that failed
            // never gets here, which is why initTensorData has to clean up after itself.
            tensors.emplace(node.name, tensor);
        }
    }
    return SORV_STATUS_OK;
}

// Creates a host tensor shaped like the session tensor of that name and records its buffer. On
// failure nothing stays allocated and the caller must not store the tensor.
int32_t KNRTHelperImpl::initTensorData(const NodeCfg& node, bool isInput, TensorData& tensor) {
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    const KnrtTensor sessionTensor = isInput ? knrt.knrtSessionGetInputTensor(session, node.name.c_str())
                                             : knrt.knrtSessionGetOutputTensor(session, node.name.c_str());
    if (sessionTensor == nullptr) {
        LOGE(kKnrtHelperLabel, "initTensorData", "knrtSessionGetTensor failed!");
        return SORV_STATUS_MISSING;
    }
    const int32_t batch = knrt.knrtTensorGetBatch(sessionTensor);
    const int32_t height = knrt.knrtTensorGetHeight(sessionTensor);
    const int32_t width = knrt.knrtTensorGetWidth(sessionTensor);
    const int32_t chanNum = knrt.knrtTensorGetChannel(sessionTensor);
    const int32_t reportedFormat = knrt.knrtTensorGetFormat(sessionTensor);
    const int32_t reportedType = knrt.knrtTensorGetType(sessionTensor);
    // Format 0 is replaced by 1 and type 7 by 8 for the host tensor. buff.type carries the
    // replaced value, so a session tensor reporting 7 appears to the stages as 8.
    const int32_t format = reportedFormat == 0 ? 1 : reportedFormat;
    const int32_t type = reportedType == 7 ? 8 : reportedType;

    const KnrtTensor hostTensor = knrt.knrtTensorCreate(batch, height, width, chanNum, format, type,
                                                        usesRuntimeMemory(node.allocMem, node.memType) ? 1 : 0);
    if (hostTensor == nullptr) {
        LOGE(kKnrtHelperLabel, "initTensorData", "knrtTensorCreate failed!");
        return SORV_STATUS_NO_MEMORY;
    }

    tensor.allocMem = node.allocMem;
    tensor.memType = node.memType;
    tensor.sessionTensor = sessionTensor;
    tensor.hostTensor = hostTensor;
    tensor.buff.batch = batch;
    tensor.buff.height = height;
    tensor.buff.width = width;
    tensor.buff.chanNum = chanNum;
    tensor.buff.type = type;
    // Size, address and descriptor come from the host tensor, the memory the stages touch, while
    // scale and zero point are read from the session tensor.
    tensor.buff.size = knrt.knrtTensorGetSizeInBytes(hostTensor);
    tensor.buff.data = knrt.knrtTensorGetHostBuffer(hostTensor);
    tensor.buff.ionFd = knrt.knrtTensorGetIonDescriptor(hostTensor);
    tensor.buff.reserved = 0;
    knrt.knrtTensorGetScale(sessionTensor, &tensor.buff.scale);
    knrt.knrtTensorGetZeroPoint(sessionTensor, &tensor.buff.zeroPoint);

    // Without a share buffer the host tensor's own memory, recorded above, is final.
    if (!usesShareBuffer(node.allocMem, node.memType)) {
        return SORV_STATUS_OK;
    }
    if (abHandle == nullptr) {
        LOGE(kKnrtHelperLabel, "initTensorData", "abHandle is nullptr! cannot create ion buff for tensor!");
        dropTensor(tensor);
        return SORV_STATUS_NO_IMPL;
    }
    return attachShareBuffer(tensor);
}

// Replaces the host tensor's memory with a buffer from the allocator. Each failure path frees what
// was obtained and resets the tensor, so the caller has nothing to undo.
int32_t KNRTHelperImpl::attachShareBuffer(TensorData& tensor) {
    // A failed size query must not become a huge 64-bit request.
    if (tensor.buff.size <= 0) {
        LOGE(kKnrtHelperLabel, "initTensorData", "invalid tensor size %d, cannot create ion buff for tensor!",
             tensor.buff.size);
        dropTensor(tensor);
        return SORV_STATUS_INVALID_PARAM;
    }
    // Only what the allocator hands out may go back to it.
    tensor.buff.ionFd = -1;
    tensor.buff.data = nullptr;
    const ShareMemSymbols& shareMem = ShareMemSymbols::instance();
    int32_t ret = SORV_STATUS_NO_MEMORY;
    if (shareMem.loaded) {
        ret = shareMem.yenoShareBufAlloc(&abHandle, static_cast<uint64_t>(tensor.buff.size), &tensor.buff.ionFd,
                                         &tensor.buff.data);
    }
    // Success needs all three: code 0, an address and a descriptor of at least 1. A result of 0
    // with descriptor 0, for example, is treated as a failure and returned as
    // SORV_STATUS_NO_MEMORY.
    if (ret != 0 || tensor.buff.data == nullptr || tensor.buff.ionFd < 1) {
        LOGE(kKnrtHelperLabel, "initTensorData", "yenoShareBufAlloc failed! ret %d", ret);
        // Must precede dropTensor, which wipes the address and descriptor needed to give the
        // buffer back.
        releaseShareBuffer(tensor);
        dropTensor(tensor);
        // A reported success without a usable buffer still fails.
        return ret != 0 ? ret : SORV_STATUS_NO_MEMORY;
    }

    const KnrtSymbols& knrt = KnrtSymbols::instance();
    // Points the host tensor at the new buffer, so that what a stage writes through buff.data is
    // what the host tensor holds.
    ret = knrt.knrtTensorSetHostBufferIon(tensor.hostTensor, tensor.buff.data, tensor.buff.size, tensor.buff.ionFd);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "initTensorData", "knrtTensorSetHostBuffer failed! ret %d", ret);
        releaseShareBuffer(tensor);
        dropTensor(tensor);
        return ret;
    }
    return SORV_STATUS_OK;
}

// Gives a buffer back only when handle, descriptor and address are all valid, so it can be called
// after a failed allocation. Callers follow it with dropTensor, which forgets the pointers.
void KNRTHelperImpl::releaseShareBuffer(TensorData& tensor) {
    if (abHandle == nullptr || tensor.buff.ionFd < 1 || tensor.buff.data == nullptr) {
        return;
    }
    const ShareMemSymbols& shareMem = ShareMemSymbols::instance();
    if (shareMem.loaded) {
        shareMem.yenoShareBufRelease(&abHandle, &tensor.buff.ionFd, &tensor.buff.data);
    }
}

// Destroys the host tensor and resets the record. The session tensor is not destroyed, as it
// belongs to the session.
void KNRTHelperImpl::dropTensor(TensorData& tensor) {
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    if (tensor.hostTensor != nullptr && knrt.loaded) {
        knrt.knrtTensorDestroy(tensor.hostTensor);
    }
    tensor = TensorData{};
}

void KNRTHelperImpl::releaseTensors() {
    for (TensorMap* tensors : {&inputs, &outputs}) {
        for (auto& entry : *tensors) {
            TensorData& tensor = entry.second;
            // For other tensors the descriptor came from the runtime, not from the allocator, and
            // must not be passed to yenoShareBufRelease.
            if (usesShareBuffer(tensor.allocMem, tensor.memType)) {
                releaseShareBuffer(tensor);
            }
            dropTensor(tensor);
        }
        tensors->clear();
    }
}

// Works from any state init can leave, since each handle is checked for null, and does nothing
// harmful when repeated, since each is cleared after use. Buffers handed out by getBuff are
// invalid afterwards.
void KNRTHelperImpl::release() {
    ready = false;
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    // The session goes before the net, because releasing it takes the net as an argument.
    if (session != nullptr) {
        if (knrt.loaded) {
            knrt.knrtSessionCooldown(session);
            knrt.knrtNetReleaseSession(net, session);
        }
        session = nullptr;
    }
    if (net != nullptr) {
        if (knrt.loaded) {
            knrt.knrtNetDestroy(net);
        }
        net = nullptr;
    }
    // Has to run while abHandle is still set: releaseShareBuffer returns early on a null handle,
    // and the share buffers would leak.
    releaseTensors();
    if (abHandle != nullptr) {
        const ShareMemSymbols& shareMem = ShareMemSymbols::instance();
        if (shareMem.loaded) {
            shareMem.yenoReleaseShareBufAllocHandler(&abHandle);
        }
        abHandle = nullptr;
    }
}

int32_t KNRTHelperImpl::getBuff(const std::string& name, int32_t buffType, KnrtBuff& buff) const {
    const TensorMap& tensors = buffType == 0 ? inputs : outputs;
    const auto found = tensors.find(name);
    if (found == tensors.end()) {
        LOGE(kKnrtHelperLabel, "getBuff", "cannot find tensorData for name %s buffType %d", name.c_str(), buffType);
        return SORV_STATUS_INVALID_PARAM;
    }
    // Copies the description, not the memory: data and ionFd still belong to this object, and the
    // caller must not free them. On an unknown name buff is left untouched.
    buff = found->second.buff;
    return SORV_STATUS_OK;
}

// Copies each host tensor into its session tensor and stops at the first error, so some inputs may
// be new and others old; the session must not be run after a failure.
int32_t KNRTHelperImpl::uploadTensors(const TensorMap& tensors) const {
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    for (const auto& [name, tensor] : tensors) {
        const int32_t ret = knrt.knrtTensorUpload(tensor.sessionTensor, tensor.hostTensor);
        if (ret != 0) {
            LOGE(kKnrtHelperLabel, "knrtNetRun", "knrtTensorUpload failed! name %s ret %d", name.c_str(), ret);
            return ret;
        }
    }
    return SORV_STATUS_OK;
}

int32_t KNRTHelperImpl::runSession() const {
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    const int32_t ret = knrt.knrtSessionRun(session);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "knrtNetRun", "knrtSessionRun failed! ret %d", ret);
    }
    return ret;
}

// The reverse direction: session results go into the host tensors that the stages read. After an
// error the remaining outputs keep their earlier contents.
int32_t KNRTHelperImpl::downloadTensors(const TensorMap& tensors) const {
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    for (const auto& [name, tensor] : tensors) {
        const int32_t ret = knrt.knrtTensorDownload(tensor.sessionTensor, tensor.hostTensor);
        if (ret != 0) {
            LOGE(kKnrtHelperLabel, "knrtNetRun", "knrtTensorDownload failed! name %s ret %d", name.c_str(), ret);
            return ret;
        }
    }
    return SORV_STATUS_OK;
}

// Complete run for variants whose outputs must be fetched. Each step is skipped once ret is
// nonzero, so the first error is the one returned, and a failed upload or run leaves the host
// outputs without a download.
int32_t KNRTHelperImpl::uploadRunDownload() const {
    int32_t ret = uploadTensors(inputs);
    if (ret == 0) {
        ret = runSession();
    }
    if (ret == 0) {
        ret = downloadTensors(outputs);
    }
    return ret;
}
