#include "algo/soravel_algo.h"

#include "common/clock.h"
#include "common/log.h"
#include "common/properties.h"

namespace {
constexpr const char* kLabel = "SoravelAlgo";
}

SoravelAlgo::SoravelAlgo() {
    // At most four participants, the calling thread included. Without a pool
    // the loops run on the caller, which still counts as one participant.
    const uint32_t cpus = getCpuCount();
    poolHolder.pool = createWorkerPool(cpus < 4 ? cpus : 4, false, "soravel", 0);
    poolHolder.threadNum = getWorkerCount(poolHolder.pool);
    poolHolder.threadIds.assign(poolHolder.threadNum, 0);
}

int32_t SoravelAlgo::create(const SorvCreateParams& params) {
    const int64_t start = nowMicros();
    interDumpEnable = getPropertyInt(kPropInterDumpEnable, 0) != 0;
    // The stages keep a pointer to the folder text, so they get this object's
    // copy: the host's text need not outlive sorvCreate.
    if (params.dumpPath != nullptr) {
        dumpPath = params.dumpPath;
    }
    const char* folder = dumpPath ? dumpPath->c_str() : nullptr;
    arAlgo.create(folder, interDumpEnable, poolHolder.pool);
    iuAlgo.create(folder, interDumpEnable, poolHolder.pool);
    LOGD(kLabel, "create", "dumpEnable:%d, dumpPath:%s, SRVtimecost:%ld us", interDumpEnable, logText(folder),
         static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}

int32_t SoravelAlgo::uninit() {
    const int64_t start = nowMicros();
    mFrameImages.release();
    mInFocusMap.release();
    mTailResize.release();
    int32_t ret = arAlgo.uninit();
    ret |= iuAlgo.uninit();
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "uninit", "uninit fail ret:%d", ret);
        return ret;
    }
    LOGD(kLabel, "uninit", "SRVtimecost:%ld us", static_cast<long>(nowMicros() - start));
    return ret;
}

int32_t SoravelAlgo::destroy() {
    const int64_t start = nowMicros();
    mFrameImages.release();
    mInFocusMap.release();
    mTailResize.release();
    int32_t ret = arAlgo.destroy();
    ret |= iuAlgo.destroy();
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "destroy", "destroy fail ret:%d", ret);
        return ret;
    }
    LOGD(kLabel, "destroy", "SRVtimecost:%ld us", static_cast<long>(nowMicros() - start));
    return ret;
}

int32_t SoravelAlgo::requestAbort() {
    abortEn.store(true, std::memory_order_relaxed);
    return SORV_STATUS_OK;
}
