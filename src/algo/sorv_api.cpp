// The library's exported functions. Each checks its arguments, hands the work
// to the handle's algorithm object and logs a failure once more on the way out.
#include <exception>
#include <memory>

#include "algo/sorv_dump.h"
#include "algo/sorv_handle.h"
#include "algo/soravel_algo.h"
#include "common/log.h"
#include "soravel.h"

// Precondition of an exported function: the fixed check number and the
// condition's source text go into the warning.
#define SORV_CHECK(condition, number) checkCond((condition), #condition, kNoClass, __func__, (number))

namespace {

constexpr const char* kVersionText = "libSoravel V1.0.10";
constexpr const char* kBuildText = "Compiled on " __DATE__ " at " __TIME__;

SorvHandle* asHandle(void* handle) {
    return static_cast<SorvHandle*>(handle);
}

// No exception crosses the library boundary; whatever escapes a step (in
// practice a failed allocation) ends it as out of memory.
template <class Step>
int32_t guarded(const char* function, Step&& step) {
    try {
        return step();
    } catch (const std::exception& error) {
        LOGE(kNoClass, function, "exception: %s", error.what());
    } catch (...) {
        LOGE(kNoClass, function, "unknown exception");
    }
    return SORV_STATUS_NO_MEMORY;
}

}  // namespace

extern "C" {

void* sorvCreate(const SorvCreateParams* params) {
    if (!SORV_CHECK(params != nullptr, 33)) {
        return nullptr;
    }
    std::unique_ptr<SorvHandle> handle;
    const int32_t ret = guarded(__func__, [&] {
        // The record is the host's: the dump switch is written back into it.
        handle = std::make_unique<SorvHandle>(const_cast<SorvCreateParams&>(*params));
        return handle->algo->create(*params);
    });
    if (ret != SORV_STATUS_OK) {
        LOGE(kNoClass, __func__, "algo->create fail ret:%d", ret);
        return nullptr;
    }
    return handle.release();
}

int32_t sorvInit(void* handle, const SorvInitParams* params) {
    if (!SORV_CHECK(handle != nullptr && params != nullptr && params->configPath != nullptr, 51)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t ret = guarded(__func__, [&] { return asHandle(handle)->algo->init(*params); });
    if (ret != SORV_STATUS_OK) {
        LOGE(kNoClass, __func__, "algo->init fail ret:%d", ret);
    }
    return ret;
}

int32_t sorvProcess(void* handle, SorvProcessParams* params) {
    if (!SORV_CHECK(handle != nullptr && params != nullptr, 63)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    SorvHandle* self = asHandle(handle);
    // Dumps never change the result, not even by an exception of their own.
    if (self->dumpEnable) {
        guarded(__func__, [&] {
            dumpInputs(*self, *params);
            return SORV_STATUS_OK;
        });
    }
    const int32_t ret = guarded(__func__, [&] { return self->algo->process(*params); });
    if (ret != SORV_STATUS_OK) {
        LOGE(kNoClass, __func__, "algo->process fail ret:%d", ret);
        return ret;
    }
    if (self->dumpEnable) {
        guarded(__func__, [&] {
            dumpOutput(*self, *params);
            return SORV_STATUS_OK;
        });
    }
    self->frameCount += 1;
    return ret;
}

int32_t sorvUninit(void* handle) {
    if (!SORV_CHECK(handle != nullptr, 82)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t ret = guarded(__func__, [&] { return asHandle(handle)->algo->uninit(); });
    if (ret != SORV_STATUS_OK) {
        LOGE(kNoClass, __func__, "algo->uninit fail ret:%d", ret);
    }
    return ret;
}

int32_t sorvDestory(void* handle) {
    if (!SORV_CHECK(handle != nullptr, 94)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t ret = guarded(__func__, [&] { return asHandle(handle)->algo->destroy(); });
    if (ret != SORV_STATUS_OK) {
        LOGE(kNoClass, __func__, "algo->destroy fail ret:%d", ret);
    }
    delete asHandle(handle);
    return ret;
}

int32_t sorvAbort(void* handle) {
    if (!SORV_CHECK(handle != nullptr, 113)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t ret = asHandle(handle)->algo->requestAbort();
    if (ret != SORV_STATUS_OK) {
        LOGE(kNoClass, __func__, "algo->sorvAbort fail ret:%d", ret);
    }
    return ret;
}

SorvVersion sorvGetVersion(void) {
    return SorvVersion{1, 0, 10, kVersionText, kBuildText};
}

int64_t sorvGetLastError(void* handle) {
    // The library keeps no error state; a null handle is only reported.
    SORV_CHECK(handle != nullptr, 125);
    return 0;
}

}  // extern "C"
