// Row kernels of the 8-bit bilinear resampler: the fixed-point rules written
// once, the horizontal and vertical passes (scalar rule and vector twin, the
// same bytes), and the exact enlargements of single-channel images.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxk {

// Horizontal tap of an 8-bit sample pair: 8 fractional bits, at most 65280.
inline uint16_t horizontalTap8(uint32_t left, uint32_t right, uint32_t wx) {
    return static_cast<uint16_t>((256 - wx) * left + wx * right);
}

// Vertical blend of two horizontal taps: rounded half up from 16 fractional
// bits, saturated to 8 bits.
inline uint8_t verticalBlend8(uint32_t upper, uint32_t lower, uint32_t wy) {
    const uint32_t v = ((256 - wy) * upper + wy * lower + 32768) >> 16;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Horizontal resampling plan of one call for the vector pass. Per output
// sample (column i, channel c, sample index i * channels + c) the byte offsets
// of its two source samples and the weight of the right one; per block of
// kBlock samples how the vector pass reads them.
struct HorizontalPlan8 {
    static constexpr int32_t kBlock = 8;
    static constexpr int32_t kWindow = 16;  // bytes one table lookup reads
    static constexpr int32_t kMaxLookups = 4;

    enum Kind : int32_t {
        kOneWindow,    // both taps of every sample in the 16 bytes from window[b]
        kTwoWindows,   // ... in the 32 bytes from window[b], read as two lookups
        kFourWindows,  // ... in the 64 bytes from window[b], read as four lookups
        kPairs,       // one 4-byte load per sample holding both of its taps
        kScalar,      // sample by sample
        // Three-channel blocks 3g ... 3g + 2 (eight whole pixels) whose pixels
        // each hold both taps of all channels in the 8 bytes from off0 of
        // channel 0.
        kPixelPairs,
        // The left taps of every sample in the 16 bytes from window[b], each
        // right tap rightStep bytes after its left one: both read with the
        // same byte lookups, the right ones from the window rightStep bytes
        // later (plans of 16-bit samples whose right tap is the next pixel's).
        kShiftedWindow,
    };

    int32_t samples = 0;               // dstWidth * channels
    int32_t blocks = 0;                // whole blocks
    const int32_t* off0 = nullptr;     // [samples]
    const int32_t* off1 = nullptr;     // [samples]
    const uint16_t* weight = nullptr;  // [samples]
    const int32_t* kind = nullptr;     // [blocks]
    const int32_t* runEnd = nullptr;   // [blocks]: the first block after b of another kind (or blocks)
    const int32_t* window = nullptr;   // [blocks]: start of the window kinds' bytes
    // [blocks * 4 * kWindow]: per window kind block the byte of each tap in
    // the first and in the second 16 bytes of its window (left taps of both,
    // then right taps of both), 0x80 for the high bytes and taps elsewhere;
    // shuffleWide likewise for the third and fourth 16 bytes of the
    // kFourWindows blocks (kept apart, so that the narrower windows' tables
    // stay as small).
    const uint8_t* shuffle = nullptr;
    const uint8_t* shuffleWide = nullptr;
    // Plans of 8-bit samples: [kMaxLookups * blocks * kWindow], the same
    // lookups joined, both taps of a sample in one 16-bit lane (the left in
    // its low byte, the right in its high byte), so that one lookup per window
    // serves both taps; lookup l of block b at (l * blocks + b) * kWindow,
    // consecutive blocks of one lookup side by side. Null for 16-bit samples.
    const uint8_t* joined = nullptr;
    // kPairs blocks: both taps of a sample lie in the 4 bytes from off0, the
    // right one pairShift bits up; pairWeight is the weight, or 0 where both
    // taps are the same sample (the rule's value is then 256 * left either way).
    const uint16_t* pairWeight = nullptr;  // [samples]
    int32_t pairShift = 0;
    // Plans of 16-bit samples: [blocks * kWindow], per kShiftedWindow block
    // the bytes of each left tap in its window, placed in its lane; one table
    // line per four blocks. Null for 8-bit samples.
    const uint8_t* shifted = nullptr;
    int32_t rightStep = 0;
};

// Bytes of plan memory for dstWidth columns of `channels` samples.
size_t horizontalPlan8Bytes(int32_t dstWidth, int32_t channels);

// Lays out and fills the plan in `memory` (horizontalPlan8Bytes bytes, 4-byte
// aligned) from the column tables x0, x1, wx of dstWidth entries; source rows
// hold srcWidth * channels bytes. Windows of four lookups only for one
// channel: three-channel blocks whose taps no 32-byte window holds read
// faster as pixel pairs.
HorizontalPlan8 buildHorizontalPlan8(const uint16_t* x0, const uint16_t* x1, const uint16_t* wx, int32_t dstWidth,
                                     int32_t channels, int32_t srcWidth, void* memory);
// The same plan over rows of 16-bit samples (srcWidth * channels of them):
// offsets count samples, windows bytes, and a window block's lookups place
// both bytes of each tap in its lane, so that the gathered lanes are the taps
// themselves. Blocks whose left taps one 16-byte window holds, each right
// tap one pixel after its left one, are kShiftedWindow; the others whose taps
// no 32-byte window holds are kScalar (there are no single-load pairs).
HorizontalPlan8 buildHorizontalPlan16(const uint16_t* x0, const uint16_t* x1, const uint16_t* wx, int32_t dstWidth,
                                      int32_t channels, int32_t srcWidth, void* memory);

// Samples [from, to) of one source row by the rule, straight from the plan's offsets.
inline void resampleSamples8(const HorizontalPlan8& plan, const uint8_t* srcRow, uint16_t* taps, int32_t from,
                             int32_t to) {
    for (int32_t j = from; j < to; ++j) {
        taps[j] = horizontalTap8(srcRow[plan.off0[j]], srcRow[plan.off1[j]], plan.weight[j]);
    }
}

// One source row into plan.samples horizontal taps.
void resampleRow8(const HorizontalPlan8& plan, const uint8_t* srcRow, uint16_t* taps);
void resampleRow8C(const HorizontalPlan8& plan, const uint8_t* srcRow, uint16_t* taps);
// Two source rows at once (the rows a destination row needs when neither is held).
void resampleRowPair8(const HorizontalPlan8& plan, const uint8_t* srcRow0, const uint8_t* srcRow1, uint16_t* taps0,
                      uint16_t* taps1);

// n destination samples from two rows of taps.
void blendRows8(const uint16_t* upper, const uint16_t* lower, uint32_t wy, uint8_t* dst, int32_t n);
void blendRows8C(const uint16_t* upper, const uint16_t* lower, uint32_t wy, uint8_t* dst, int32_t n);

// Exact enlargements of single-channel 8-bit images by cascaded rounded
// means, from a source plane of srcWidth x srcHeight samples addressed by src
// and srcStride (srcWidth at least 8). The 2x enlargement writes destination
// rows [rowStart, rowEnd) (2 * srcWidth samples each) at dst, dstStride; the
// vector rows give the scalar rule's bytes. The 4x enlargement writes
// destination row y (4 * srcWidth samples).
void enlarge2xRows8(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                    int32_t dstStride, int32_t rowStart, int32_t rowEnd);
void enlarge2xRows8C(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                     int32_t dstStride, int32_t rowStart, int32_t rowEnd);
void enlarge4xRow8(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, int32_t y,
                   uint8_t* dst);

}  // namespace pxk
