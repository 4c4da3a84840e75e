// Reversal of 16 pixels of one or three bytes at a time by byte lookups
// within 16-byte blocks; the remaining pixels by memcpy.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pxkBase/pxk_mirror.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "pxkBase/pxk_mirror.h"

HWY_BEFORE_NAMESPACE();
namespace pxkmirror {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
int32_t ReverseSteps(const uint8_t*, int32_t, int32_t, uint8_t*) { return 0; }
#else
// Byte k of output block b of 16 reversed pixels of `bytes` bytes is byte
// q = bytes * (15 - p) + c of the input (p, c: its pixel and channel), which
// lies in input block q / 16: m[b][q / 16][k] = q % 16, 0x80 in the others.
struct ReverseLookups {
    uint8_t one[16];
    uint8_t three[3][3][16];
    ReverseLookups() {
        for (int k = 0; k < 16; ++k) {
            one[k] = static_cast<uint8_t>(15 - k);
        }
        for (int b = 0; b < 3; ++b) {
            for (int k = 0; k < 16; ++k) {
                const int j = 16 * b + k;
                const int q = 3 * (15 - j / 3) + j % 3;
                for (int from = 0; from < 3; ++from) {
                    three[b][from][k] = q / 16 == from ? static_cast<uint8_t>(q % 16) : 0x80;
                }
            }
        }
    }
};
const ReverseLookups kLookups;

// Whole steps of 16 pixels, taken from the end of src; returns the pixels done.
int32_t ReverseSteps(const uint8_t* src, int32_t count, int32_t bytes, uint8_t* dst) {
    const hn::FixedTag<uint8_t, 16> d;
    int32_t i = 0;
    if (bytes == 1) {
        const auto reverse = hn::LoadU(d, kLookups.one);
        for (; i + 16 <= count; i += 16) {
            hn::StoreU(hn::TableLookupBytes(hn::LoadU(d, src + count - i - 16), reverse), d, dst + i);
        }
        return i;
    }
    for (; i + 16 <= count; i += 16) {
        const uint8_t* in = src + 3 * static_cast<ptrdiff_t>(count - i - 16);
        const hn::Vec<decltype(d)> blocks[3] = {hn::LoadU(d, in), hn::LoadU(d, in + 16), hn::LoadU(d, in + 32)};
        for (int b = 0; b < 3; ++b) {
            const auto& m = kLookups.three[b];
            const auto out = hn::Or(hn::Or(hn::TableLookupBytesOr0(blocks[0], hn::LoadU(d, m[0])),
                                           hn::TableLookupBytesOr0(blocks[1], hn::LoadU(d, m[1]))),
                                    hn::TableLookupBytesOr0(blocks[2], hn::LoadU(d, m[2])));
            hn::StoreU(out, d, dst + 3 * static_cast<ptrdiff_t>(i) + 16 * b);
        }
    }
    return i;
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace pxkmirror
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cstddef>
#include <cstring>

namespace pxkmirror {
HWY_EXPORT(ReverseSteps);
}  // namespace pxkmirror

using namespace pxkmirror;

void pxkReversePixels(const uint8_t* src, int32_t count, int32_t pixelBytes, uint8_t* dst) {
    const bool vector = pixelBytes == 1 || pixelBytes == 3;
    const int32_t done = vector ? HWY_DYNAMIC_DISPATCH(ReverseSteps)(src, count, pixelBytes, dst) : 0;
    const size_t bytes = static_cast<size_t>(pixelBytes);
    for (int32_t i = done; i < count; ++i) {
        std::memcpy(dst + bytes * static_cast<size_t>(i), src + bytes * static_cast<size_t>(count - 1 - i), bytes);
    }
}

#endif  // HWY_ONCE
