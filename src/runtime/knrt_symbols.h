// Process-wide table of the neural-network runtime's entry points. The runtime
// is a device library that is never linked: it is opened on first use and
// every entry is looked up by name.
#pragma once

#include <cstdint>

// Runtime handles are owned by the runtime; the library only stores them and
// passes them back.
using KnrtNet = void*;
using KnrtSession = void*;
using KnrtTensor = void*;

// The 53 entries in lookup order: name, whether the load needs it, result type
// and parameter list.
#define KNRT_ENTRIES(X)                                                                                                \
    X(knrtGetVersion, true, const char*, (void))                                                                       \
    X(knrtCheckVersion, true, int32_t, (const char* version))                                                          \
    X(knrtBuildOpenclKernels, true, int32_t, (const char* cacheDir))                                                   \
    X(knrtNetCreate, true, KnrtNet, (void))                                                                            \
    X(knrtNetDestroy, true, void, (KnrtNet net))                                                                       \
    X(knrtNetSetAllocateOutput, true, int32_t, (KnrtNet net, int32_t enable))                                          \
    X(knrtNetSetInferenceType, true, int32_t, (KnrtNet net, int32_t inferType))                                        \
    X(knrtNetSetThreadsNum, true, int32_t, (KnrtNet net, int32_t threadsNum))                                          \
    X(knrtNetSetGpuFloat16, true, int32_t, (KnrtNet net, int32_t enable))                                              \
    X(knrtNetSetPowerMode, true, int32_t, (KnrtNet net, int32_t powerMode))                                            \
    X(knrtNetSetFrequencyHint, true, int32_t, (KnrtNet net, int32_t frequencyHint))                                    \
    X(knrtNetSetModelIndex, false, int32_t, (KnrtNet net, int32_t modelIndex))                                         \
    X(knrtNetSetRuntimeSharedBuffer, true, int32_t, (KnrtNet net, int32_t enable))                                     \
    X(knrtNetLoadModelFromMemory, true, int32_t, (KnrtNet net, const void* model, int32_t size))                       \
    X(knrtNetLoadModelFromPath, true, int32_t, (KnrtNet net, const char* path))                                        \
    X(knrtNetUnloadModel, true, int32_t, (KnrtNet net))                                                                \
    X(knrtNetCreateSession, true, KnrtSession, (KnrtNet net, const char* name))                                        \
    X(knrtNetGetSession, true, KnrtSession, (KnrtNet net, const char* name))                                           \
    X(knrtNetReleaseSession, true, int32_t, (KnrtNet net, KnrtSession session))                                        \
    X(knrtSessionClone, true, KnrtSession, (KnrtSession session))                                                      \
    X(knrtSessionWarmup, true, int32_t, (KnrtSession session))                                                         \
    X(knrtSessionCooldown, true, int32_t, (KnrtSession session))                                                       \
    X(knrtSessionRun, true, int32_t, (KnrtSession session))                                                            \
    X(knrtSessionGetInputTensor, true, KnrtTensor, (KnrtSession session, const char* name))                            \
    X(knrtSessionGetOutputTensor, true, KnrtTensor, (KnrtSession session, const char* name))                           \
    X(knrtTensorCreate, true, KnrtTensor,                                                                              \
      (int32_t batch, int32_t height, int32_t width, int32_t channel, int32_t format, int32_t type, int32_t allocMem)) \
    X(knrtTensorDestroy, true, void, (KnrtTensor tensor))                                                              \
    X(knrtTensorUpload, true, int32_t, (KnrtTensor sessionTensor, KnrtTensor hostTensor))                              \
    X(knrtTensorDownload, true, int32_t, (KnrtTensor sessionTensor, KnrtTensor hostTensor))                            \
    X(knrtTensorSetFormat, true, int32_t, (KnrtTensor tensor, int32_t format))                                         \
    X(knrtTensorSetType, true, int32_t, (KnrtTensor tensor, int32_t type))                                             \
    X(knrtTensorSetShape, true, int32_t,                                                                               \
      (KnrtTensor tensor, int32_t batch, int32_t height, int32_t width, int32_t channel))                              \
    X(knrtTensorInferStride, true, int32_t, (KnrtTensor tensor))                                                       \
    X(knrtTensorSetHostBuffer, true, int32_t, (KnrtTensor tensor, void* buffer, int32_t size))                         \
    X(knrtTensorSetHostBufferIon, true, int32_t, (KnrtTensor tensor, void* buffer, int32_t size, int32_t fd))          \
    X(knrtTensorSetOffsetedHostBuffer, false, int32_t,                                                                 \
      (KnrtTensor tensor, void* buffer, int32_t offset, int32_t size))                                                 \
    X(knrtTensorGetHostBuffer, true, void*, (KnrtTensor tensor))                                                       \
    X(knrtTensorGetIonDescriptor, true, int32_t, (KnrtTensor tensor))                                                  \
    X(knrtTensorGetFormat, true, int32_t, (KnrtTensor tensor))                                                         \
    X(knrtTensorGetType, true, int32_t, (KnrtTensor tensor))                                                           \
    X(knrtTensorGetSizeInElements, true, int32_t, (KnrtTensor tensor))                                                 \
    X(knrtTensorGetElementBytes, true, int32_t, (KnrtTensor tensor))                                                   \
    X(knrtTensorGetSizeInBytes, true, int32_t, (KnrtTensor tensor))                                                    \
    X(knrtTensorGetBatch, true, int32_t, (KnrtTensor tensor))                                                          \
    X(knrtTensorGetChannel, true, int32_t, (KnrtTensor tensor))                                                        \
    X(knrtTensorGetHeight, true, int32_t, (KnrtTensor tensor))                                                         \
    X(knrtTensorGetWidth, true, int32_t, (KnrtTensor tensor))                                                          \
    X(knrtTensorGetBatchStride, true, int32_t, (KnrtTensor tensor))                                                    \
    X(knrtTensorGetChannelStride, true, int32_t, (KnrtTensor tensor))                                                  \
    X(knrtTensorGetHeightStride, true, int32_t, (KnrtTensor tensor))                                                   \
    X(knrtTensorGetWidthStride, true, int32_t, (KnrtTensor tensor))                                                    \
    X(knrtTensorGetScale, true, int32_t, (KnrtTensor tensor, float* scale))                                            \
    X(knrtTensorGetZeroPoint, true, int32_t, (KnrtTensor tensor, int32_t * zeroPoint))

// One function pointer per KNRT_ENTRIES row, followed by the loader state. The members and the
// lookups in loadKnrt come from the same list, so adding a row declares the pointer and binds it
// in one edit. A true loaded flag doesn't cover rows whose second column is false:
// knrtNetSetModelIndex and knrtTensorSetOffsetedHostBuffer may still be null, and a caller must
// test such a pointer first, as PowerModeImpl::knrtNetSet does. Keep the members plain pointers
// and flags with constant initialisers. The global table relies on constant initialisation and a
// trivial destructor to stay readable during process exit, and a std::string member would break
// that.
struct KnrtSymbols {
// Turns a row into a pointer member that starts as null. For example, the row for
// knrtNetSetPowerMode becomes int32_t(*knrtNetSetPowerMode)(KnrtNet net, int32_t powerMode) =
// nullptr. The parameter list carries its own parentheses in the row, which keeps its commas
// inside a single macro argument; without them the row would pass too many arguments. The required
// column is ignored here and matters only to the binding macro in the loader. That macro also
// turns the name into the string given to the symbol lookup, so a member can't be renamed without
// changing which symbol is searched for.
#define KNRT_DECLARE_ENTRY(name, required, result, params) result(*name) params = nullptr;
    // The lookup is by name alone, so nothing compares a row's result type and parameters with the
    // real function. A wrong signature still compiles and resolves, and the call through it is
    // then undefined behaviour. Binding walks the rows in this order and stops at the first
    // required one that is missing. If knrtSessionRun, row 23, can't be found, the 22 rows before
    // it have already been looked up, and closeKnrt then resets them all to null along with the
    // handle. A failed load therefore leaves no half-filled table, and loaded stays false.
    KNRT_ENTRIES(KNRT_DECLARE_ENTRY)
#undef KNRT_DECLARE_ENTRY

    // Dynamic-loader handle; null when the library is not open.
    void* handle = nullptr;
    // True only while the library is open and every required entry resolved.
    bool loaded = false;

    // The process's table, loaded by the first call. A failed load is final.
    static const KnrtSymbols& instance();
};
