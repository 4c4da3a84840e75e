#include "render/ai_render_algo.h"

#include "common/clock.h"
#include "common/log.h"

namespace {
constexpr const char* kLabel = "AIRenderAlgo";
}

int32_t AIRenderAlgo::create(const char* dumpFolder, bool dumpOn, WorkerPool* workerPool) {
    dumpPath = dumpFolder;
    dumpEnable = dumpOn;
    pool = workerPool;
    LOGD(kLabel, "create", "dumpPath:%s, dumpEnable:%d", logText(dumpPath), dumpEnable);
    return SORV_STATUS_OK;
}

int32_t AIRenderAlgo::uninit() {
    const int64_t start = nowMicros();
    LOGD(kLabel, "uninit", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}

int32_t AIRenderAlgo::destroy() {
    return SORV_STATUS_OK;
}
