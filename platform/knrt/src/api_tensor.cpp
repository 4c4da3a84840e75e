// Tensor entries.
#include <new>
#include <string>

#include "entry.h"
#include "knrt.h"
#include "report.h"
#include "session.h"
#include "tensor.h"

using knrt::Tensor;

namespace {

// The shared shape of the entries that read one value of a tensor.
template <typename Read>
int32_t readTensor(const char* entry, KnrtTensor handle, Read read) {
    // The value read and the error codes share one return value, so what `read` returns goes to
    // the caller unchanged and finish is not involved. A reader that can fail has to log its own
    // failure, as the scale and zero point getters do.
    int code = 0;
    if (knrt::injectedFailure(entry, &code)) {
        return code;
    }
    const Tensor* tensor = knrt::tensorOf(handle, entry);
    // The reader runs only on a live tensor, so the lambdas passed in need no null check of their
    // own.
    return tensor != nullptr ? read(*tensor) : KNRT_ERR_INVALID_HANDLE;
}

// The same for entries that change a host tensor and report a status.
template <typename Change>
int32_t changeTensor(const char* entry, KnrtTensor handle, Change change) {
    // Same order as in readTensor: the armed failure first, then the handle, then the change, so
    // an injected failure leaves the tensor as it was.
    int code = 0;
    if (knrt::injectedFailure(entry, &code)) {
        return code;
    }
    Tensor* tensor = knrt::tensorOf(handle, entry);
    if (tensor == nullptr) {
        return KNRT_ERR_INVALID_HANDLE;
    }
    std::string why;
    // `change` fills `why` through its pointer; finish reads it by reference afterwards and logs
    // it only if the status is not KNRT_OK.
    return knrt::finish(entry, change(*tensor, &why), why);
}

// Upload and download: a session tensor and a host tensor.
template <typename Move>
int32_t moveData(const char* entry, KnrtTensor sessionHandle, KnrtTensor hostHandle, Move move) {
    int code = 0;
    if (knrt::injectedFailure(entry, &code)) {
        return code;
    }
    Tensor* sessionTensor = knrt::tensorOf(sessionHandle, entry);
    // The host handle is looked up only when the first one is good, so a call with two bad handles
    // logs one failure. A null `host` then stands for either handle being bad.
    Tensor* host = sessionTensor != nullptr ? knrt::tensorOf(hostHandle, entry) : nullptr;
    if (host == nullptr) {
        return KNRT_ERR_INVALID_HANDLE;
    }
    std::string why;
    // Has to come before session() is dereferenced below: knrtTensorCreate builds host tensors
    // with a null session. The check also catches a caller who swapped the two arguments.
    if (!sessionTensor->isSessionTensor()) {
        return knrt::fail(entry, KNRT_ERR_INVALID_ARGUMENT, "the first tensor is not a session tensor");
    }
    return knrt::finish(entry, move(*sessionTensor->session(), *sessionTensor, *host, &why), why);
}

}  // namespace

extern "C" {

// Checks every argument before anything is allocated, then builds the tensor, then gives it heap
// memory if asked. The caller owns the result and releases it with knrtTensorDestroy.
KnrtTensor knrtTensorCreate(int32_t batch, int32_t height, int32_t width, int32_t channel, int32_t format,
                            int32_t type, int32_t allocMem) {
    int code = 0;
    // Uses the overload that passes allocMem to the fault table, so the argument of the call is
    // recorded along with it.
    if (knrt::injectedFailure(__func__, allocMem, &code)) {
        return nullptr;
    }
    const knrt::TensorShape shape{batch, height, width, channel};
    // The native layout and KNRT_TYPE_INT16_NATIVE are refused here, since host tensors cannot
    // have them. isValidShape also bounds the byte size: 1x1024x1024x512 of float32 is 536870912
    // elements, one more than the 536870911 that fit, so it is refused. allocMem must be exactly 0
    // or 1; other nonzero values do not count as true.
    if (!knrt::isHostFormat(format) || !knrt::isHostType(type) || !knrt::isValidShape(shape, type) ||
        (allocMem != 0 && allocMem != 1)) {
        knrt::fail(__func__, KNRT_ERR_INVALID_ARGUMENT,
                   "no host tensor %dx%dx%dx%d format %d type %d allocate %d", batch, height, width, channel, format,
                   type, allocMem);
        return nullptr;
    }
    knrt::TensorDesc desc;
    desc.shape = shape;
    desc.format = format;
    desc.type = type;
    // The nothrow form gives null when memory runs out, which becomes a logged failure and a null
    // handle instead of an exception leaving a C entry point.
    auto* tensor = new (std::nothrow) Tensor(knrt::TensorRole::Host, desc, nullptr);
    if (tensor == nullptr) {
        knrt::fail(__func__, KNRT_ERR_NO_MEMORY, "out of memory");
        return nullptr;
    }
    // The size comes from the finished tensor, so the storage can only be made after construction.
    // With allocMem 0 this step is skipped, and a buffer can be attached later through the
    // set-buffer entries.
    if (allocMem == 1 &&
        knrt::TensorStorage::heap(static_cast<size_t>(tensor->sizeInBytes()), &tensor->storage()) != KNRT_OK) {
        // The handle has not been given out yet, so the half-built tensor must be deleted here or
        // it would leak.
        delete tensor;
        knrt::fail(__func__, KNRT_ERR_NO_MEMORY, "out of memory");
        return nullptr;
    }
    return tensor;
}

void knrtTensorDestroy(KnrtTensor handle) {
    // This entry returns nothing and so has no way to report an injected failure; the call is only
    // counted.
    knrt::countCall(__func__);
    Tensor* tensor = knrt::tensorOf(handle, __func__);
    // Deleting a session's tensor here would leave the session with a dangling pointer, so the
    // call is refused and the tensor stays alive.
    if (tensor != nullptr && tensor->isSessionTensor()) {
        knrt::fail(__func__, KNRT_ERR_INVALID_ARGUMENT, "tensor \"%s\" belongs to its session",
                   tensor->desc().name.c_str());
        return;
    }
    // For a null or dead handle `tensor` is null and the delete does nothing; tensorOf has already
    // logged the failure.
    delete tensor;
}

// The session tensor comes first in upload and download alike, although the data flows in opposite
// directions.
int32_t knrtTensorUpload(KnrtTensor sessionTensor, KnrtTensor hostTensor) {
    return moveData(__func__, sessionTensor, hostTensor,
                    [](knrt::Session& s, Tensor& st, Tensor& host, std::string* why) { return s.upload(st, host, why); });
}

int32_t knrtTensorDownload(KnrtTensor sessionTensor, KnrtTensor hostTensor) {
    return moveData(__func__, sessionTensor, hostTensor, [](knrt::Session& s, Tensor& st, Tensor& host,
                                                           std::string* why) { return s.download(st, host, why); });
}

int32_t knrtTensorSetFormat(KnrtTensor tensor, int32_t format) {
    // Capturing by reference is fine in these lambdas because changeTensor calls them before it
    // returns, while the parameters are still alive.
    return changeTensor(__func__, tensor, [&](Tensor& t, std::string* why) { return t.setFormat(format, why); });
}

int32_t knrtTensorSetType(KnrtTensor tensor, int32_t type) {
    return changeTensor(__func__, tensor, [&](Tensor& t, std::string* why) { return t.setType(type, why); });
}

int32_t knrtTensorSetShape(KnrtTensor tensor, int32_t batch, int32_t height, int32_t width, int32_t channel) {
    // The four sizes are passed on unchecked; accepting or refusing them is left to setShape,
    // whose reason comes back in `why`.
    return changeTensor(__func__, tensor, [&](Tensor& t, std::string* why) {
        return t.setShape(knrt::TensorShape{batch, height, width, channel}, why);
    });
}

int32_t knrtTensorInferStride(KnrtTensor tensor) {
    // inferStrides reports no status, so the lambda supplies KNRT_OK to fit the shape changeTensor
    // expects.
    return changeTensor(__func__, tensor, [](Tensor& t, std::string*) {
        t.inferStrides();
        return KNRT_OK;
    });
}

int32_t knrtTensorSetHostBuffer(KnrtTensor tensor, void* buffer, int32_t size) {
    return changeTensor(__func__, tensor,
                        [&](Tensor& t, std::string* why) { return t.setHostBuffer(buffer, size, why); });
}

int32_t knrtTensorSetHostBufferIon(KnrtTensor tensor, void* buffer, int32_t size, int32_t fd) {
    return changeTensor(__func__, tensor,
                        [&](Tensor& t, std::string* why) { return t.setIonBuffer(buffer, size, fd, why); });
}

#ifndef KNRT_STANDIN_WITHOUT_OFFSETED_HOST_BUFFER
int32_t knrtTensorSetOffsetedHostBuffer(KnrtTensor tensor, void* buffer, int32_t offset, int32_t size) {
    // The offset and size go to the tensor as they are, and a refusal returns through the same
    // status and `why` path as in the other setters.
    return changeTensor(__func__, tensor, [&](Tensor& t, std::string* why) {
        return t.setOffsetedHostBuffer(buffer, offset, size, why);
    });
}
#endif

// Repeats the steps of readTensor by hand because that template returns int32_t, which cannot
// carry a pointer. Null is returned for an injected failure and for a bad handle.
void* knrtTensorGetHostBuffer(KnrtTensor handle) {
    int code = 0;
    if (knrt::injectedFailure(__func__, &code)) {
        return nullptr;
    }
    const Tensor* tensor = knrt::tensorOf(handle, __func__);
    return tensor != nullptr ? tensor->storage().hostView() : nullptr;
}

int32_t knrtTensorGetIonDescriptor(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return t.storage().descriptor(); });
}

int32_t knrtTensorGetFormat(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return t.desc().format; });
}

int32_t knrtTensorGetType(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return t.desc().type; });
}

int32_t knrtTensorGetSizeInElements(KnrtTensor tensor) {
    // The narrowing loses nothing for a shape that passed isValidShape: even with one-byte
    // elements the count is at most 2^31 - 1.
    return readTensor(__func__, tensor,
                      [](const Tensor& t) { return static_cast<int32_t>(knrt::elementCount(t.desc().shape)); });
}

int32_t knrtTensorGetElementBytes(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return knrt::elementBytes(t.desc().type); });
}

int32_t knrtTensorGetSizeInBytes(KnrtTensor tensor) {
    // isValidShape limits the byte size to the int32 range for this reason; a shape let in without
    // it could be cut short by the cast.
    return readTensor(__func__, tensor, [](const Tensor& t) { return static_cast<int32_t>(t.sizeInBytes()); });
}

int32_t knrtTensorGetBatch(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return t.desc().shape.batch; });
}

int32_t knrtTensorGetChannel(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return t.desc().shape.channel; });
}

int32_t knrtTensorGetHeight(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return t.desc().shape.height; });
}

int32_t knrtTensorGetWidth(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return t.desc().shape.width; });
}

int32_t knrtTensorGetBatchStride(KnrtTensor tensor) {
    // Strides count elements, not bytes. A dense NHWC tensor of 1x4x5x3 has a height stride of 15
    // whatever its type, so callers multiply by knrtTensorGetElementBytes to get a byte offset.
    return readTensor(__func__, tensor, [](const Tensor& t) { return static_cast<int32_t>(t.strides().batch); });
}

int32_t knrtTensorGetChannelStride(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return static_cast<int32_t>(t.strides().channel); });
}

int32_t knrtTensorGetHeightStride(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return static_cast<int32_t>(t.strides().height); });
}

int32_t knrtTensorGetWidthStride(KnrtTensor tensor) {
    return readTensor(__func__, tensor, [](const Tensor& t) { return static_cast<int32_t>(t.strides().width); });
}

int32_t knrtTensorGetScale(KnrtTensor tensor, float* scale) {
    return readTensor(__func__, tensor, [&](const Tensor& t) {
        // Tested after the handle, so a call with both a dead tensor and a null slot reports the
        // handle.
        if (scale == nullptr) {
            // The entry name is written out because __func__ inside a lambda names the lambda's
            // call operator. It has to follow if the function is renamed.
            return knrt::fail("knrtTensorGetScale", KNRT_ERR_INVALID_ARGUMENT, "null result slot");
        }
        *scale = t.desc().scale;
        return KNRT_OK;
    });
}

int32_t knrtTensorGetZeroPoint(KnrtTensor tensor, int32_t* zeroPoint) {
    return readTensor(__func__, tensor, [&](const Tensor& t) {
        // On this path nothing is written; the caller's variable changes only when KNRT_OK is
        // returned.
        if (zeroPoint == nullptr) {
            return knrt::fail("knrtTensorGetZeroPoint", KNRT_ERR_INVALID_ARGUMENT, "null result slot");
        }
        *zeroPoint = t.desc().zeroPoint;
        return KNRT_OK;
    });
}

}  // extern "C"
