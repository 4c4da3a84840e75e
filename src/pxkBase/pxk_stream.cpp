// Non-temporal row copies: the vector steps between the first aligned
// destination byte and the last whole vector, the rest by memcpy.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pxkBase/pxk_stream.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "pxkBase/pxk_stream.h"

#ifndef SORAVEL_PXK_STREAM_SPAN
#define SORAVEL_PXK_STREAM_SPAN
namespace pxkstream {
// Bytes [begin, end) of a row stored by the vector steps.
struct ByteSpan {
    size_t begin, end;
};
}  // namespace pxkstream
#endif

HWY_BEFORE_NAMESPACE();
namespace pxkstream {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

ByteSpan StreamRowSteps(const uint8_t* src, uint8_t* dst, uint8_t* copy, size_t n) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<uint8_t> d8;
    const size_t step = hn::Lanes(d8);
    const auto misalignment = [step](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) % step; };
    const size_t begin = (step - misalignment(dst)) % step;
    if (begin > n || (copy != nullptr && misalignment(copy) != misalignment(dst))) {
        return ByteSpan{0, 0};
    }
    size_t x = begin;
    for (; x + step <= n; x += step) {
        const auto v = hn::LoadU(d8, src + x);
        hn::Stream(v, d8, dst + x);
        if (copy != nullptr) {
            hn::Stream(v, d8, copy + x);
        }
    }
    return ByteSpan{begin, x};
#else
    // Non-temporal stores are x86 only: plain copies everywhere else.
    (void)src;
    (void)dst;
    (void)copy;
    (void)n;
    return ByteSpan{0, 0};
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace pxkstream
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <hwy/cache_control.h>

#include <cstring>
#include <initializer_list>

namespace pxkstream {
HWY_EXPORT(StreamRowSteps);
}  // namespace pxkstream

using namespace pxkstream;

void pxkStreamRow(const uint8_t* src, uint8_t* dst, uint8_t* copy, size_t n) {
    const ByteSpan span = HWY_DYNAMIC_DISPATCH(StreamRowSteps)(src, dst, copy, n);
    for (uint8_t* out : {dst, copy}) {
        if (out != nullptr) {
            std::memcpy(out, src, span.begin);
            std::memcpy(out + span.end, src + span.end, n - span.end);
        }
    }
}

void pxkStreamFence() { hwy::FlushStream(); }

#endif  // HWY_ONCE
