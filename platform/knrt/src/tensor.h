// Tensor objects: host tensors that callers create and own, and the tensors a
// session holds for each input and output of its model.
#pragma once

#include <cstdint>
#include <string>

#include "tensor_desc.h"
#include "tensor_storage.h"

namespace knrt {

class Session;

enum class TensorRole { Host, SessionInput, SessionOutput };

class Tensor {
public:
    Tensor(TensorRole role, const TensorDesc& desc, Session* session);
    ~Tensor();
    Tensor(const Tensor&) = delete;
    Tensor& operator=(const Tensor&) = delete;

    TensorRole role() const { return role_; }
    bool isSessionTensor() const { return role_ != TensorRole::Host; }
    Session* session() const { return session_; }
    uint64_t serial() const { return serial_; }
    const TensorDesc& desc() const { return desc_; }
    const TensorStrides& strides() const { return strides_; }
    int64_t sizeInBytes() const { return elementCount(desc_.shape) * elementBytes(desc_.type); }
    TensorStorage& storage() { return storage_; }
    const TensorStorage& storage() const { return storage_; }

    // Host tensors only: change what the tensor describes. Runtime memory
    // follows a new byte size (zeroed); a caller's buffer must still hold it.
    int setShape(const TensorShape& shape, std::string* why);
    int setFormat(int format, std::string* why);
    int setType(int type, std::string* why);
    // Recomputes the strides from the shape and layout.
    void inferStrides() { strides_ = stridesFor(desc_.shape, desc_.format); }

    // Host tensors only: use a caller's buffer (or none, when null and 0).
    int setHostBuffer(void* buffer, int64_t size, std::string* why);
    int setOffsetedHostBuffer(void* buffer, int64_t offset, int64_t size, std::string* why);
    int setIonBuffer(void* buffer, int64_t size, int fd, std::string* why);

    // Session tensors used in place: the host tensor uploaded for an output
    // that the next run writes into, or for an input that runs read from.
    void bindTarget(const Tensor* host) {
        target_ = host;
        targetSerial_ = host->serial();
    }
    const Tensor* target() const { return target_; }
    uint64_t targetSerial() const { return targetSerial_; }
    void clearTarget() {
        target_ = nullptr;
        targetSerial_ = 0;
    }

private:
    int resize(const TensorDesc& next, std::string* why);

    TensorRole role_;
    TensorDesc desc_;
    TensorStrides strides_;
    TensorStorage storage_;
    Session* session_;
    uint64_t serial_;
    const Tensor* target_ = nullptr;
    uint64_t targetSerial_ = 0;
};

// Whether `host` can stand in for `sessionTensor` in an upload or download:
// same shape and storage type, and memory to hold the data. KNRT_OK or a code,
// with the reason in *why.
int checkPair(const Tensor& sessionTensor, const Tensor& host, std::string* why);

}  // namespace knrt
