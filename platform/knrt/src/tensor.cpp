/*
 * Keeps a tensor's description, strides and memory consistent while host callers change them. The
 * three description setters validate a changed copy and hand it to resize, which settles the
 * memory first and only then adopts the description. The buffer setters replace the storage and
 * leave the description alone. Both kinds of change are refused on session tensors, whose views
 * rely on them staying fixed. A refused call leaves the tensor as it was.
 */
#include "tensor.h"

#include "handles.h"
#include "knrt.h"

namespace knrt {

// A new tensor has a description but no memory: the creator assigns storage or a buffer
// afterwards. The serial tells this tensor from a later one at the same address.
Tensor::Tensor(TensorRole role, const TensorDesc& desc, Session* session)
    : role_(role), desc_(desc), strides_(stridesFor(desc.shape, desc.format)), session_(session),
      serial_(handles::nextSerial()) {
    handles::add(this);
}

Tensor::~Tensor() { handles::remove(this); }

int Tensor::resize(const TensorDesc& next, std::string* why) {
    if (isSessionTensor()) {
        *why = "a session tensor keeps the model's description";
        return KNRT_ERR_STATE;
    }
    const auto bytes = static_cast<size_t>(elementCount(next.shape) * elementBytes(next.type));
    if (storage_.ownedByRuntime()) {
        // An unchanged byte size keeps the block and its contents. Going from 1x2x2x3 to 1x2x3x2
        // in float32 needs 48 bytes both times, so the same bytes are simply read under the new
        // shape. A format change likewise doesn't rearrange elements.
        if (bytes != storage_.capacity()) {
            // The new block is obtained before the old one is released, so running out of memory
            // leaves the tensor usable.
            TensorStorage memory;
            if (TensorStorage::heap(bytes, &memory) != KNRT_OK) {
                *why = "out of memory";
                return KNRT_ERR_NO_MEMORY;
            }
            storage_ = std::move(memory);
        }
    } else if (!storage_.empty() && bytes > storage_.capacity()) {
        *why = "the bound buffer holds " + std::to_string(storage_.capacity()) + " bytes, " + std::to_string(bytes) +
               " needed";
        // A caller's buffer is never replaced or grown here; it may be larger than needed, but not
        // smaller.
        return KNRT_ERR_SIZE;
    }
    // Strides depend on shape and format, so they have to be recomputed whenever the description
    // changes.
    desc_ = next;
    inferStrides();
    return KNRT_OK;
}

// The shape is checked against the current element type before resize multiplies it into a byte
// size.
int Tensor::setShape(const TensorShape& shape, std::string* why) {
    if (!isValidShape(shape, desc_.type)) {
        *why = "invalid shape";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    TensorDesc next = desc_;
    next.shape = shape;
    return resize(next, why);
}

int Tensor::setFormat(int format, std::string* why) {
    if (!isHostFormat(format)) {
        *why = "format " + std::to_string(format) + " is not a host layout";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    TensorDesc next = desc_;
    next.format = format;
    return resize(next, why);
}

int Tensor::setType(int type, std::string* why) {
    // Validity of a shape depends on the element type, so the present shape is checked again with
    // the new one.
    if (!isHostType(type) || !isValidShape(desc_.shape, type)) {
        *why = "type " + std::to_string(type) + " is not a host element type for this shape";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    TensorDesc next = desc_;
    next.type = type;
    return resize(next, why);
}

int Tensor::setHostBuffer(void* buffer, int64_t size, std::string* why) {
    if (isSessionTensor()) {
        *why = "a session tensor uses runtime memory";
        return KNRT_ERR_STATE;
    }
    if (buffer == nullptr) {
        if (size != 0) {
            *why = "null buffer with a non-zero size";
            return KNRT_ERR_INVALID_ARGUMENT;
        }
        // Null with size 0 detaches the tensor from its memory; checkPair then refuses it until a
        // buffer is set again.
        storage_ = TensorStorage();
        return KNRT_OK;
    }
    // The size must match exactly here, while the offset variant accepts spare room.
    if (size != sizeInBytes()) {
        *why = "buffer of " + std::to_string(size) + " bytes for a tensor of " + std::to_string(sizeInBytes());
        return KNRT_ERR_SIZE;
    }
    storage_ = TensorStorage::external(buffer, static_cast<size_t>(size));
    return KNRT_OK;
}

int Tensor::setOffsetedHostBuffer(void* buffer, int64_t offset, int64_t size, std::string* why) {
    if (isSessionTensor()) {
        *why = "a session tensor uses runtime memory";
        return KNRT_ERR_STATE;
    }
    if (buffer == nullptr || offset < 0 || size < 0) {
        *why = "null buffer or negative offset or size";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    // What counts is the room after the offset. For a 48-byte tensor in a 100-byte buffer, offset
    // 52 just fits, and offset 60 leaves 40 bytes and is refused.
    if (offset > size || size - offset < sizeInBytes()) {
        *why = "buffer of " + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
               " for a tensor of " + std::to_string(sizeInBytes());
        return KNRT_ERR_SIZE;
    }
    // The capacity runs to the end of the buffer, not just over the tensor, so a later setShape
    // may grow into it: 100 bytes at offset 20 allow up to 80.
    storage_ = TensorStorage::external(static_cast<unsigned char*>(buffer) + offset, static_cast<size_t>(size - offset));
    return KNRT_OK;
}

int Tensor::setIonBuffer(void* buffer, int64_t size, int fd, std::string* why) {
    if (isSessionTensor()) {
        *why = "a session tensor uses runtime memory";
        return KNRT_ERR_STATE;
    }
    if (buffer == nullptr) {
        *why = "null buffer";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    if (size != sizeInBytes()) {
        *why = "buffer of " + std::to_string(size) + " bytes for a tensor of " + std::to_string(sizeInBytes());
        return KNRT_ERR_SIZE;
    }
    // Mapping goes into a local first, so a failure leaves the current storage in place.
    TensorStorage mapped;
    const int status = TensorStorage::ion(buffer, static_cast<size_t>(size), fd, &mapped, why);
    if (status == KNRT_OK) {
        storage_ = std::move(mapped);
    }
    return status;
}

// The roles are checked first, then shape and type, then the host's memory. Layouts aren't
// compared, and an empty session tensor passes, because upload, download and run each treat those
// cases differently. Run repeats the check since the host tensor may have been changed after its
// upload.
int checkPair(const Tensor& sessionTensor, const Tensor& host, std::string* why) {
    if (!sessionTensor.isSessionTensor()) {
        *why = "the first tensor is not a session tensor";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    if (host.isSessionTensor()) {
        *why = "the second tensor is not a host tensor";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    const TensorDesc& s = sessionTensor.desc();
    const TensorDesc& h = host.desc();
    // Types are compared by storage, so two type codes that share a sample representation are
    // accepted as a pair.
    if (!(s.shape == h.shape) || !sameStorage(s.type, h.type)) {
        *why = "tensor '" + s.name + "' is " + std::to_string(s.shape.batch) + "x" + std::to_string(s.shape.height) +
               "x" + std::to_string(s.shape.width) + "x" + std::to_string(s.shape.channel) + " type " +
               std::to_string(s.type) + ", host tensor " + std::to_string(h.shape.batch) + "x" +
               std::to_string(h.shape.height) + "x" + std::to_string(h.shape.width) + "x" +
               std::to_string(h.shape.channel) + " type " + std::to_string(h.type);
        return KNRT_ERR_MISMATCH;
    }
    if (host.storage().empty()) {
        *why = "the host tensor has no memory";
        return KNRT_ERR_STATE;
    }
    return KNRT_OK;
}

}  // namespace knrt
