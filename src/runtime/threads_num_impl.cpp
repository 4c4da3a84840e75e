/*
 * Gives the loaded network its requested thread count and hands each run to the shared upload, run
 * and download sequence. A refused count is logged and its code returned.
 */
#include "runtime/threads_num_impl.h"

#include "common/log.h"

int32_t ThreadsNumImpl::knrtNetSet(const KnrtInitParams& params) {
    const KnrtSymbols& knrt = KnrtSymbols::instance();
    const int32_t ret = knrt.knrtNetSetThreadsNum(net, params.threadsNum);
    if (ret != 0) {
        LOGE(kKnrtHelperLabel, "knrtNetSet", "knrtNetSetThreadsNum failed! modelPath %s inferType %d ret %d",
             params.modelPath.c_str(), params.inferType, ret);
    }
    return ret;
}

int32_t ThreadsNumImpl::knrtNetRun() { return uploadRunDownload(); }
