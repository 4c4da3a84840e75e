// Separable bilinear resampler written once over the member (sample type,
// tap type and rounding rules) and the channel count: pixel-centre column and
// row tables with 8-bit weights, a two-row cache of horizontally resampled
// source rows, and the exact-ratio shortcuts a member may take first.
//
// A member M provides:
//   using Sample, using Tap;
//   static Tap tap(Sample left, Sample right, uint32_t wx);
//   static Sample blend(Tap upper, Tap lower, uint32_t wy);
//   template <int K> static bool tryShortcut(ExactRatio, const yenoImage& src, const yenoImage& dst,
//                                            int32_t rowStart, int32_t rowEnd);  // true: rows finished
// and may specialise ResizePasses for vector passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pxkBase/pxk_mem_static.h"
#include "soravel.h"

// Working state of one resize call, taken from the pixel-kernel allocator and
// released before the call returns.
struct ResizeContext {
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t srcStride;  // elements
    int32_t dstWidth;
    int32_t dstHeight;
    int32_t dstStride;  // elements
    int32_t format;
    int32_t channels;
    float scaleY;
    uint16_t* x0;  // per destination column: left source column (start of the table block)
    uint16_t* x1;  // right source column
    uint16_t* wx;  // weight of the right column, 0 ... 255
    void* row0;    // the current pair of horizontally resampled source rows
    void* row1;
    uint16_t cachedY0;  // source rows held in row0 and row1; 0xFFFF when none
    uint16_t cachedY1;
    PxkMemPool* pool;
};

namespace pxk {

inline constexpr const char* kResizeTemplateModule = "././../../src/pxkBase/pxk_resizeTemplate";
inline constexpr uint16_t kNoCachedRow = 0xFFFF;

enum class ExactRatio { kNone, kReduce2x, kReduce4x, kEnlarge2x, kEnlarge4x };

// The exact ratio of both directions at once that a shortcut may take.
ExactRatio exactRatioOf(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);

// Source rows and weight of destination row y.
struct RowMap {
    int32_t y0;
    int32_t y1;
    uint32_t wy;
};
RowMap mapRow(int32_t y, float scaleY, int32_t srcHeight);

// Fills ctx.x0, ctx.x1 and ctx.wx (dstWidth entries each) for ctx's sizes.
void buildColumnTables(ResizeContext& ctx);

// Allocation of the working memory. Each reports a failure ("ptr=%p" under
// "ZEL_LOG_DBG" and on standard output, with the allocation's line) and
// returns null; releaseResizeContext frees everything taken so far.
ResizeContext* allocResizeContext(PxkMemPool* pool);
void* allocResizeMemory(ResizeContext& ctx, size_t bytes, int line);
void releaseResizeContext(ResizeContext* ctx);

inline constexpr int kTablesLine = 1510;
inline constexpr int kRow0Line = 1518;
inline constexpr int kRow1Line = 1519;

template <class T>
inline T loadSample(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <class T>
inline void storeSample(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

inline const uint8_t* planeRow(const yenoImage& img, int32_t y) {
    return img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
}

inline uint8_t* planeRowMut(const yenoImage& img, int32_t y) {
    return img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
}

// Destination row y of an exact 2x reduction: rounded mean of each 2 x 2 block
// (the values of the general rule at this ratio).
template <class T, int K>
void reduce2xRow(const yenoImage& src, int32_t y, uint8_t* dstRow, int32_t dstWidth) {
    const uint8_t* r0 = planeRow(src, 2 * y);
    const uint8_t* r1 = planeRow(src, 2 * y + 1);
    for (int32_t x = 0; x < dstWidth; ++x) {
        for (int c = 0; c < K; ++c) {
            const size_t a = (static_cast<size_t>(2 * x) * K + c) * sizeof(T);
            const size_t b = a + K * sizeof(T);
            const int64_t sum = static_cast<int64_t>(loadSample<T>(r0 + a)) + loadSample<T>(r0 + b) +
                                loadSample<T>(r1 + a) + loadSample<T>(r1 + b);
            storeSample<T>(dstRow + (static_cast<size_t>(x) * K + c) * sizeof(T), static_cast<T>((sum + 2) >> 2));
        }
    }
}

// Destination row y of an exact 4x reduction: truncated mean of the centre
// 2 x 2 of each 4 x 4 block, the second row and column capped at the edges.
template <class T, int K>
void reduce4xCentreRow(const yenoImage& src, int32_t y, uint8_t* dstRow, int32_t dstWidth) {
    const int32_t yb = 4 * y + 2 < src.height ? 4 * y + 2 : src.height - 1;
    const uint8_t* r0 = planeRow(src, 4 * y + 1);
    const uint8_t* r1 = planeRow(src, yb);
    for (int32_t x = 0; x < dstWidth; ++x) {
        const int32_t xb = 4 * x + 2 < src.width ? 4 * x + 2 : src.width - 1;
        for (int c = 0; c < K; ++c) {
            const size_t a = (static_cast<size_t>(4 * x + 1) * K + c) * sizeof(T);
            const size_t b = (static_cast<size_t>(xb) * K + c) * sizeof(T);
            const int64_t sum = static_cast<int64_t>(loadSample<T>(r0 + a)) + loadSample<T>(r0 + b) +
                                loadSample<T>(r1 + a) + loadSample<T>(r1 + b);
            storeSample<T>(dstRow + (static_cast<size_t>(x) * K + c) * sizeof(T), static_cast<T>(sum >> 2));
        }
    }
}

// Horizontal and vertical passes of the general path by the member's rules;
// a member specialises this for vector passes that give the same values.
template <class M, int K>
struct ResizePasses {
    using Sample = typename M::Sample;
    using Tap = typename M::Tap;

    static size_t planBytes(int32_t /*dstWidth*/) { return 0; }
    void prepare(const ResizeContext& /*ctx*/, void* /*plan*/) {}

    void horizontal(const ResizeContext& ctx, const uint8_t* srcRow, Tap* taps) const {
        for (int32_t i = 0; i < ctx.dstWidth; ++i) {
            const uint8_t* left = srcRow + static_cast<size_t>(ctx.x0[i]) * K * sizeof(Sample);
            const uint8_t* right = srcRow + static_cast<size_t>(ctx.x1[i]) * K * sizeof(Sample);
            for (int c = 0; c < K; ++c) {
                taps[i * K + c] =
                    M::tap(loadSample<Sample>(left + c * sizeof(Sample)), loadSample<Sample>(right + c * sizeof(Sample)),
                           ctx.wx[i]);
            }
        }
    }

    void horizontalPair(const ResizeContext& ctx, const uint8_t* srcRow0, const uint8_t* srcRow1, Tap* taps0,
                        Tap* taps1) const {
        horizontal(ctx, srcRow0, taps0);
        horizontal(ctx, srcRow1, taps1);
    }

    void vertical(const ResizeContext& ctx, const Tap* upper, const Tap* lower, uint32_t wy, uint8_t* dstRow) const {
        const int32_t n = ctx.dstWidth * K;
        for (int32_t j = 0; j < n; ++j) {
            storeSample<Sample>(dstRow + static_cast<size_t>(j) * sizeof(Sample), M::blend(upper[j], lower[j], wy));
        }
    }
};

// Resizes destination rows [rowStart, rowEnd) of dst from src (plane 0 of
// both, K interleaved channels of M::Sample). Shortcuts are tried only when
// allowed. 0, or 5 when working memory is short (nothing written then).
template <class M, int K>
int32_t resizeBilinear(const yenoImage& src, const yenoImage& dst, int32_t rowStart, int32_t rowEnd,
                       PxkMemPool* pool, bool allowShortcuts) {
    using Sample = typename M::Sample;
    using Tap = typename M::Tap;

    ResizeContext* ctx = allocResizeContext(pool);
    if (ctx == nullptr) {
        return SORV_STATUS_NO_MEMORY;
    }
    ctx->srcWidth = src.width;
    ctx->srcHeight = src.height;
    ctx->srcStride = src.stride[0] / static_cast<int32_t>(sizeof(Sample));
    ctx->dstWidth = dst.width;
    ctx->dstHeight = dst.height;
    ctx->dstStride = dst.stride[0] / static_cast<int32_t>(sizeof(Sample));
    ctx->format = src.format;
    ctx->channels = K;
    ctx->scaleY = static_cast<float>(src.height) / static_cast<float>(dst.height);

    if (src.width == dst.width && src.height == dst.height) {
        const size_t rowBytes = static_cast<size_t>(src.width) * K * sizeof(Sample);
        for (int32_t y = rowStart; y < rowEnd; ++y) {
            std::memcpy(planeRowMut(dst, y), planeRow(src, y), rowBytes);
        }
        releaseResizeContext(ctx);
        return SORV_STATUS_OK;
    }

    const ExactRatio ratio =
        allowShortcuts ? exactRatioOf(src.width, src.height, dst.width, dst.height) : ExactRatio::kNone;
    if (ratio != ExactRatio::kNone && M::template tryShortcut<K>(ratio, src, dst, rowStart, rowEnd)) {
        releaseResizeContext(ctx);
        return SORV_STATUS_OK;
    }

    ResizePasses<M, K> passes;
    const size_t tableBytes = (static_cast<size_t>(dst.width) * 3 * sizeof(uint16_t) + 7) & ~static_cast<size_t>(7);
    auto* tables = static_cast<uint8_t*>(
        allocResizeMemory(*ctx, tableBytes + ResizePasses<M, K>::planBytes(dst.width), kTablesLine));
    if (tables == nullptr) {
        releaseResizeContext(ctx);
        return SORV_STATUS_NO_MEMORY;
    }
    ctx->x0 = reinterpret_cast<uint16_t*>(tables);
    ctx->x1 = ctx->x0 + dst.width;
    ctx->wx = ctx->x1 + dst.width;
    buildColumnTables(*ctx);
    passes.prepare(*ctx, tables + tableBytes);

    const size_t rowBytes = static_cast<size_t>(dst.width) * K * sizeof(Tap);
    ctx->row0 = allocResizeMemory(*ctx, rowBytes, kRow0Line);
    ctx->row1 = ctx->row0 != nullptr ? allocResizeMemory(*ctx, rowBytes, kRow1Line) : nullptr;
    if (ctx->row1 == nullptr) {
        releaseResizeContext(ctx);
        return SORV_STATUS_NO_MEMORY;
    }

    for (int32_t y = rowStart; y < rowEnd; ++y) {
        const RowMap map = mapRow(y, ctx->scaleY, src.height);
        if (map.y0 != ctx->cachedY0 || map.y1 != ctx->cachedY1) {
            if (map.y0 == ctx->cachedY1) {
                void* held = ctx->row0;
                ctx->row0 = ctx->row1;
                ctx->row1 = held;
                passes.horizontal(*ctx, planeRow(src, map.y1), static_cast<Tap*>(ctx->row1));
            } else {
                passes.horizontalPair(*ctx, planeRow(src, map.y0), planeRow(src, map.y1), static_cast<Tap*>(ctx->row0),
                                      static_cast<Tap*>(ctx->row1));
            }
            ctx->cachedY0 = static_cast<uint16_t>(map.y0);
            ctx->cachedY1 = static_cast<uint16_t>(map.y1);
        }
        passes.vertical(*ctx, static_cast<const Tap*>(ctx->row0), static_cast<const Tap*>(ctx->row1), map.wy,
                        planeRowMut(dst, y));
    }
    releaseResizeContext(ctx);
    return SORV_STATUS_OK;
}

}  // namespace pxk
