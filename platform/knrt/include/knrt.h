// CPU neural-network runtime for hosts without the device's accelerators.
// Same entry points, arguments and results as the device runtime; the codes
// below (layouts, element types, inference types, errors) are this runtime's
// own and are described in platform/knrt/README.md.
#ifndef KNRT_H
#define KNRT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque handles owned by the runtime; every entry checks the handle it gets.
typedef void* KnrtNet;
// All three handle types are void*, so the compiler accepts a session where a net or tensor is
// expected; only the run-time check can catch a mix-up.
typedef void* KnrtSession;
typedef void* KnrtTensor;

// Layouts. Session tensors may report KNRT_FORMAT_NATIVE; host tensors use
// NHWC or NCHW.
#define KNRT_FORMAT_NATIVE 0
// Channels vary fastest: in a packed 2 x 4 x 3 (height, width, channel) tensor, row 1, column 2,
// channel 1 is element (1 * 4 + 2) * 3 + 1 = 19.
#define KNRT_FORMAT_NHWC 1
// Whole channel planes follow each other: the same element is number 1 * 2 * 4 + 1 * 4 + 2 = 14
// here.
#define KNRT_FORMAT_NCHW 2

// Element types. KNRT_TYPE_INT16_NATIVE is the session-side form of
// KNRT_TYPE_INT16; host tensors use the latter.
#define KNRT_TYPE_FLOAT32 1
#define KNRT_TYPE_UINT8 2
#define KNRT_TYPE_INT8 3
#define KNRT_TYPE_UINT16 4
#define KNRT_TYPE_INT32 5
#define KNRT_TYPE_INT16_NATIVE 7
// Differs from the session-side code 7, so a plain equality test between session and host types
// fails for 16-bit data unless 7 is mapped to 8 first.
#define KNRT_TYPE_INT16 8

// Results: 0 on success, one of these otherwise.
#define KNRT_OK 0
// Errors are negative and SORV_STATUS codes are not, so a passed-through code stays recognisable.
// Combining them with bitwise OR loses the cause: -4 | 3 gives -1, which reads as an invalid
// handle.
#define KNRT_ERR_INVALID_HANDLE (-1)
#define KNRT_ERR_INVALID_ARGUMENT (-2)
#define KNRT_ERR_STATE (-3)
#define KNRT_ERR_MODEL_IO (-4)
#define KNRT_ERR_MODEL_FORMAT (-5)
#define KNRT_ERR_NOT_FOUND (-6)
#define KNRT_ERR_SIZE (-7)
#define KNRT_ERR_MISMATCH (-8)
#define KNRT_ERR_NO_MEMORY (-9)
#define KNRT_ERR_UNSUPPORTED (-10)
#define KNRT_ERR_OPERATOR (-11)
#define KNRT_ERR_DESCRIPTOR (-12)

#if defined(__GNUC__)
#define KNRT_API __attribute__((visibility("default")))
#else
#define KNRT_API
#endif

KNRT_API const char* knrtGetVersion(void);
KNRT_API int32_t knrtCheckVersion(const char* version);
KNRT_API int32_t knrtBuildOpenclKernels(const char* cacheDir);

// Returns the handle itself, so a failure here cannot carry a KNRT_ERR code as the int32_t entries
// can.
KNRT_API KnrtNet knrtNetCreate(void);
KNRT_API void knrtNetDestroy(KnrtNet net);
KNRT_API int32_t knrtNetSetAllocateOutput(KnrtNet net, int32_t enable);
KNRT_API int32_t knrtNetSetInferenceType(KnrtNet net, int32_t inferType);
KNRT_API int32_t knrtNetSetThreadsNum(KnrtNet net, int32_t threadsNum);
KNRT_API int32_t knrtNetSetGpuFloat16(KnrtNet net, int32_t enable);
KNRT_API int32_t knrtNetSetPowerMode(KnrtNet net, int32_t powerMode);
KNRT_API int32_t knrtNetSetFrequencyHint(KnrtNet net, int32_t frequencyHint);
KNRT_API int32_t knrtNetSetModelIndex(KnrtNet net, int32_t modelIndex);
KNRT_API int32_t knrtNetSetRuntimeSharedBuffer(KnrtNet net, int32_t enable);
// The int32_t size limits a model to 2147483647 bytes; check a size_t before narrowing it, since
// 3000000000 would arrive as -1294967296.
KNRT_API int32_t knrtNetLoadModelFromMemory(KnrtNet net, const void* model, int32_t size);
KNRT_API int32_t knrtNetLoadModelFromPath(KnrtNet net, const char* path);
KNRT_API int32_t knrtNetUnloadModel(KnrtNet net);
KNRT_API KnrtSession knrtNetCreateSession(KnrtNet net, const char* name);
KNRT_API KnrtSession knrtNetGetSession(KnrtNet net, const char* name);
// Needs the net as well as the session, so release sessions while the net handle is still valid,
// before knrtNetDestroy.
KNRT_API int32_t knrtNetReleaseSession(KnrtNet net, KnrtSession session);

KNRT_API KnrtSession knrtSessionClone(KnrtSession session);
KNRT_API int32_t knrtSessionWarmup(KnrtSession session);
KNRT_API int32_t knrtSessionCooldown(KnrtSession session);
KNRT_API int32_t knrtSessionRun(KnrtSession session);
KNRT_API KnrtTensor knrtSessionGetInputTensor(KnrtSession session, const char* name);
KNRT_API KnrtTensor knrtSessionGetOutputTensor(KnrtSession session, const char* name);

// Dimensions go in as batch, height, width, channel whatever the format: a 48 x 64 RGB tensor in
// NCHW is still passed as 1, 48, 64, 3. Swapped arguments compile, because all are int32_t.
KNRT_API KnrtTensor knrtTensorCreate(int32_t batch, int32_t height, int32_t width, int32_t channel, int32_t format,
                                     int32_t type, int32_t allocMem);
KNRT_API void knrtTensorDestroy(KnrtTensor tensor);
KNRT_API int32_t knrtTensorUpload(KnrtTensor sessionTensor, KnrtTensor hostTensor);
// The session tensor comes first here too, although it is now the source; reversed arguments
// compile, as both are void*.
KNRT_API int32_t knrtTensorDownload(KnrtTensor sessionTensor, KnrtTensor hostTensor);
KNRT_API int32_t knrtTensorSetFormat(KnrtTensor tensor, int32_t format);
KNRT_API int32_t knrtTensorSetType(KnrtTensor tensor, int32_t type);
KNRT_API int32_t knrtTensorSetShape(KnrtTensor tensor, int32_t batch, int32_t height, int32_t width, int32_t channel);
KNRT_API int32_t knrtTensorInferStride(KnrtTensor tensor);
KNRT_API int32_t knrtTensorSetHostBuffer(KnrtTensor tensor, void* buffer, int32_t size);
KNRT_API int32_t knrtTensorSetHostBufferIon(KnrtTensor tensor, void* buffer, int32_t size, int32_t fd);
KNRT_API int32_t knrtTensorSetOffsetedHostBuffer(KnrtTensor tensor, void* buffer, int32_t offset, int32_t size);
KNRT_API void* knrtTensorGetHostBuffer(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetIonDescriptor(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetFormat(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetType(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetSizeInElements(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetElementBytes(KnrtTensor tensor);
// An int32_t byte count cannot describe 2 GiB: 536870912 float elements of 4 bytes already exceed
// its maximum by one.
KNRT_API int32_t knrtTensorGetSizeInBytes(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetBatch(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetChannel(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetHeight(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetWidth(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetBatchStride(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetChannelStride(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetHeightStride(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetWidthStride(KnrtTensor tensor);
KNRT_API int32_t knrtTensorGetScale(KnrtTensor tensor, float* scale);
// The value comes back through the pointer because the return is a status: a zero point of -1 is
// legitimate for signed data and would otherwise look like KNRT_ERR_INVALID_HANDLE.
KNRT_API int32_t knrtTensorGetZeroPoint(KnrtTensor tensor, int32_t* zeroPoint);

#ifdef __cplusplus
}
#endif

#endif  // KNRT_H
