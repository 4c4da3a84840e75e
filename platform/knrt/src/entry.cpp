/*
 * Holds the steps the exported entry points share, so that they fail and log alike. An entry first
 * asks the fault table whether this call must fail, then turns its handle into an object through
 * the registry, does its work and passes the status to finish. The fault table is the only state
 * kept here, one for the whole process. Failures are logged through fail under the name of the
 * entry that was called.
 */
#include "entry.h"

#include "handles.h"
#include "knrt.h"
#include "report.h"

namespace knrt {

// The table is built on the first call and shared from then on; the language makes that
// initialisation happen once even with several threads. Entries identify themselves with __func__,
// so each name listed must match its function's spelling exactly, and a new entry has to be added
// to the list.
standin::FaultTable& faults() {
    static standin::FaultTable table({
        "knrtGetVersion",
        "knrtCheckVersion",
        "knrtBuildOpenclKernels",
        "knrtNetCreate",
        "knrtNetDestroy",
        "knrtNetSetAllocateOutput",
        "knrtNetSetInferenceType",
        "knrtNetSetThreadsNum",
        "knrtNetSetGpuFloat16",
        "knrtNetSetPowerMode",
        "knrtNetSetFrequencyHint",
        "knrtNetSetModelIndex",
        "knrtNetSetRuntimeSharedBuffer",
        "knrtNetLoadModelFromMemory",
        "knrtNetLoadModelFromPath",
        "knrtNetUnloadModel",
        "knrtNetCreateSession",
        "knrtNetGetSession",
        "knrtNetReleaseSession",
        "knrtSessionClone",
        "knrtSessionWarmup",
        "knrtSessionCooldown",
        "knrtSessionRun",
        "knrtSessionGetInputTensor",
        "knrtSessionGetOutputTensor",
        "knrtTensorCreate",
        "knrtTensorDestroy",
        "knrtTensorUpload",
        "knrtTensorDownload",
        "knrtTensorSetFormat",
        "knrtTensorSetType",
        "knrtTensorSetShape",
        "knrtTensorInferStride",
        "knrtTensorSetHostBuffer",
        "knrtTensorSetHostBufferIon",
        "knrtTensorSetOffsetedHostBuffer",
        "knrtTensorGetHostBuffer",
        "knrtTensorGetIonDescriptor",
        "knrtTensorGetFormat",
        "knrtTensorGetType",
        "knrtTensorGetSizeInElements",
        "knrtTensorGetElementBytes",
        "knrtTensorGetSizeInBytes",
        "knrtTensorGetBatch",
        "knrtTensorGetChannel",
        "knrtTensorGetHeight",
        "knrtTensorGetWidth",
        "knrtTensorGetBatchStride",
        "knrtTensorGetChannelStride",
        "knrtTensorGetHeightStride",
        "knrtTensorGetWidthStride",
        "knrtTensorGetScale",
        "knrtTensorGetZeroPoint",
    });
    return table;
}

void countCall(const char* entry) {
    // fires needs somewhere to put a code; both it and the result are ignored, since the calling
    // entry has no way to return a failure.
    int unused = 0;
    faults().fires(entry, &unused);  // the control surface refuses to arm these
}

bool injectedFailure(const char* entry, int* code) {
    // *code is meaningful only when fires returned true, so it is not read before this test.
    if (!faults().fires(entry, code)) {
        return false;
    }
    // Logged like a real failure, so a caller that reads the log sees the same path in both cases.
    fail(entry, *code, "failure injected by the test surface");
    return true;
}

bool injectedFailure(const char* entry, int intArg, int* code) {
    // Differs from the other overload only in passing intArg on to the table.
    if (!faults().fires(entry, intArg, code)) {
        return false;
    }
    fail(entry, *code, "failure injected by the test surface");
    return true;
}

Net* netOf(const void* handle, const char* entry) {
    // The registry compares the handle as an address, so null, stale and foreign values all end up
    // as null here without being followed.
    Net* net = handles::net(handle);
    if (net == nullptr) {
        fail(entry, KNRT_ERR_INVALID_HANDLE, "%p is not a live net", handle);
    }
    return net;
}

Session* sessionOf(const void* handle, const char* entry) {
    Session* session = handles::session(handle);
    if (session == nullptr) {
        // %p prints the address only; the handle must not be dereferenced, as it may point to
        // freed memory.
        fail(entry, KNRT_ERR_INVALID_HANDLE, "%p is not a live session", handle);
    }
    return session;
}

Tensor* tensorOf(const void* handle, const char* entry) {
    Tensor* tensor = handles::tensor(handle);
    if (tensor == nullptr) {
        // The failure is logged here, so callers only return their error value and must not log it
        // again.
        fail(entry, KNRT_ERR_INVALID_HANDLE, "%p is not a live tensor", handle);
    }
    return tensor;
}

int finish(const char* entry, int status, const std::string& why) {
    if (status != KNRT_OK) {
        // The text goes through "%s" because it can contain names from a model or a caller, and a
        // percent sign in it must not be read as a format.
        fail(entry, status, "%s", why.c_str());
    }
    return status;
}

}  // namespace knrt
