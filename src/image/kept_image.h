// A working image kept from frame to frame: its block stays allocated and
// later frames take their image from it while it is large enough, so a frame
// of an unchanged size maps no new pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "soravel.h"

class LentBlock;

class KeptImage {
public:
    KeptImage() = default;
    ~KeptImage();
    KeptImage(const KeptImage&) = delete;
    KeptImage& operator=(const KeptImage&) = delete;

    // An image of the size and one-plane format laid out as createImage lays
    // it out, in the kept block when that holds it, else in a new block (the
    // old one released first). data[0] is null when the format has no
    // one-plane layout, the block would exceed 32 bits (as createImage) or
    // cannot be allocated; nothing is kept then.
    // The pixels hold whatever the block held.
    yenoImage get(int32_t width, int32_t height, int32_t format);
    // Frees the block.
    void release();
    size_t capacity() const { return capacity_; }
    // The whole block, for a while its owner holds nothing in it.
    LentBlock lend() const;
    // The block, grown first (as get grows it) when it holds fewer than
    // `bytes`, to lay images out in; none when it cannot be allocated.
    LentBlock lendAtLeast(size_t bytes);
    // Whether p points into the block.
    bool contains(const uint8_t* p) const { return p != nullptr && p >= block_ && p < block_ + capacity_; }

private:
    // The block holds at least `bytes`; false (nothing kept) when it cannot be allocated.
    bool hold(size_t bytes);

    uint8_t* block_ = nullptr;
    size_t capacity_ = 0;
};

// A block its owner lends for a while: images are laid out in it one after
// another from its front or from its back, as KeptImage::get lays them out,
// each at a 64-byte boundary.
class LentBlock {
public:
    enum class End { kFront, kBack };
    LentBlock() = default;
    LentBlock(uint8_t* block, size_t bytes) : next_(block), left_(block != nullptr ? bytes : 0) {}
    // The image at that end of the rest of the block, or one without pixels
    // (and nothing taken) when it does not fit or has no one-plane layout.
    yenoImage take(int32_t width, int32_t height, int32_t format, End end = End::kFront);
    // `bytes` at that end of the rest of the block, at a 64-byte boundary, or
    // null (and nothing taken) when they do not fit.
    uint8_t* takeBytes(size_t bytes, End end = End::kFront);
    size_t left() const { return left_; }

private:
    uint8_t* next_ = nullptr;
    size_t left_ = 0;
};
