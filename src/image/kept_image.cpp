/*
 * Keeps one heap block across requests and lays one-plane images out in it. KeptImage::get
 * computes the layout, makes the block large enough through hold and returns a record pointing
 * into it, so a later get hands out the same memory again. lend and lendAtLeast pass the block to
 * a LentBlock, which carves aligned pieces from both ends without owning them.
 */
#include "image/kept_image.h"

#include <climits>
#include <cstdlib>

#include "common/log.h"
#include "image/image_format.h"

namespace {
constexpr const char* kLabel = "IMG_OPS";
constexpr size_t kLentAlignment = 64;

// The stride and total bytes of an image laid out as createImage lays it
// out; false for a format without a one-plane layout.
bool onePlaneLayout(int32_t width, int32_t height, int32_t format, int32_t& stride, int64_t& total) {
    const FormatLayout layout = calculateStrideAndScanlineOnFormat(format, width, height);
    if (layout.planeNum != 1 || layout.stride[0] <= 0 || layout.scanline[0] <= 0) {
        return false;
    }
    stride = layout.stride[0];
    // Multiplied in 64 bits, so callers can compare an oversized total with INT32_MAX before it is
    // narrowed.
    total = static_cast<int64_t>(layout.stride[0]) * layout.scanline[0];
    return true;
}

yenoImage noPixels(int32_t width, int32_t height, int32_t format) { return yenoImage{format, width, height, {}, {}}; }
}  // namespace

KeptImage::~KeptImage() { release(); }

// Records and lent blocks handed out earlier dangle after this; repeated calls do no harm, since
// free accepts null.
void KeptImage::release() {
    std::free(block_);
    block_ = nullptr;
    capacity_ = 0;
}

yenoImage KeptImage::get(int32_t width, int32_t height, int32_t format) {
    yenoImage img = noPixels(width, height, format);
    int32_t stride = 0;
    int64_t total = 0;
    if (!onePlaneLayout(width, height, format, stride, total)) {
        LOGE(kLabel, "keptImage", "no one-plane layout: format 0x%x width %d height %d", format, width, height);
        release();
        return img;
    }
    if (total > INT32_MAX) {
        LOGE(kLabel, "keptImage", "image too large! format 0x%x width %d height %d dataSize %lld", format, width,
             height, static_cast<long long>(total));
        release();
        return img;
    }
    if (!hold(static_cast<size_t>(total))) {
        LOGE(kLabel, "keptImage", "malloc memory failed! format 0x%x width %d height %d dataSize %lld", format, width,
             height, static_cast<long long>(total));
        return img;
    }
    img.data[0] = block_;
    img.stride[0] = stride;
    return img;
}

bool KeptImage::hold(size_t bytes) {
    // Capacity only grows here: a smaller request keeps the larger block, while growth discards
    // the old pixels.
    if (bytes > capacity_) {
        // Released first: the old and the new block are never held together.
        release();
        block_ = static_cast<uint8_t*>(std::malloc(bytes));
        if (block_ == nullptr) {
            return false;
        }
        capacity_ = bytes;
    }
    return true;
}

LentBlock KeptImage::lendAtLeast(size_t bytes) {
    if (!hold(bytes)) {
        LOGE(kLabel, "keptImage", "malloc memory failed! dataSize %zu", bytes);
        return LentBlock();
    }
    return lend();
}

LentBlock KeptImage::lend() const { return LentBlock(block_, capacity_); }

uint8_t* LentBlock::takeBytes(size_t bytes, End end) {
    if (end == End::kBack) {
        if (bytes > left_) {
            return nullptr;
        }
        // The last boundary that leaves room for the bytes.
        const size_t room = left_ - bytes;
        // With next_ on a boundary, 200 bytes left and 100 wanted, room is 100 and skip 36: the
        // piece starts at offset 64, left_ becomes 64, and the 36 bytes behind the piece are given
        // up.
        const size_t skip = reinterpret_cast<uintptr_t>(next_ + room) % kLentAlignment;
        if (skip > room) {
            return nullptr;
        }
        left_ = room - skip;
        return next_ + left_;
    }
    // The outer remainder turns a skip of 64 into 0 when next_ is already aligned; an address 16
    // past a boundary skips 48.
    const size_t skip = (kLentAlignment - reinterpret_cast<uintptr_t>(next_) % kLentAlignment) % kLentAlignment;
    // Testing skip first keeps the unsigned subtraction from wrapping.
    if (skip > left_ || bytes > left_ - skip) {
        return nullptr;
    }
    uint8_t* const at = next_ + skip;
    next_ += skip + bytes;
    left_ -= skip + bytes;
    return at;
}

yenoImage LentBlock::take(int32_t width, int32_t height, int32_t format, End end) {
    yenoImage img = noPixels(width, height, format);
    int32_t stride = 0;
    int64_t total = 0;
    if (!onePlaneLayout(width, height, format, stride, total) || total > INT32_MAX) {
        return img;
    }
    img.data[0] = takeBytes(static_cast<size_t>(total), end);
    if (img.data[0] != nullptr) {
        img.stride[0] = stride;
    }
    return img;
}
