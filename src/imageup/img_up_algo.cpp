#include "imageup/img_up_algo.h"

#include "common/clock.h"
#include "common/log.h"

namespace {
constexpr const char* kLabel = "ImgUpAlgo";
}

void ImgUpAlgo::create(const char* dumpFolder, bool dumpOn, WorkerPool* workerPool) {
    dumpPath = dumpFolder;
    dumpEnable = dumpOn;
    pool = workerPool;
}

int32_t ImgUpAlgo::uninit() {
    const int64_t start = nowMicros();
    LOGD(kLabel, "uninit", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}

int32_t ImgUpAlgo::destroy() {
    return SORV_STATUS_OK;
}
