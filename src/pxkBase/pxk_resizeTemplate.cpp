/*
 * Supplies the parts of the bilinear resizer that depend on neither sample type nor channel count.
 * The template resizeBilinear takes a context first, asks for an exact ratio, and otherwise fills
 * the column tables once and maps each destination row as it goes. Both directions place pixel
 * centres at (i + 0.5) * scale - 0.5. The context owns the working blocks, and every exit after
 * its allocation ends in releaseResizeContext.
 */
#include "pxkBase/pxk_resizeTemplate.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "pxkBase/pxk_log.h"

namespace pxk {

namespace {

// Single-precision product, immune to contraction into a fused multiply-add:
// the double product of two floats is exact, so converting it rounds once,
// as a float multiplication does.
float productF32(float a, float b) { return static_cast<float>(static_cast<double>(a) * static_cast<double>(b)); }

void reportShortMemory(int line, const void* ptr) {
    zelLog(LOG_PRIO_ERROR, "LOG_DBG", "%s %d ptr=%p\n", kResizeTemplateModule, line, ptr);
}

}  // namespace

// Multiplying the smaller size back rejects remainders: 17 to 8 columns is no 2x reduction, as 16
// differs from 17.
ExactRatio exactRatioOf(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
    if (srcWidth >= 16) {
        if (dstWidth * 2 == srcWidth && dstHeight * 2 == srcHeight) {
            return ExactRatio::kReduce2x;
        }
        if (dstWidth * 4 == srcWidth && dstHeight * 4 == srcHeight) {
            return ExactRatio::kReduce4x;
        }
    }
    if (srcWidth >= 8) {
        if (dstWidth == 2 * srcWidth && dstHeight == 2 * srcHeight) {
            return ExactRatio::kEnlarge2x;
        }
        if (dstWidth == 4 * srcWidth && dstHeight == 4 * srcHeight) {
            return ExactRatio::kEnlarge4x;
        }
    }
    return ExactRatio::kNone;
}

RowMap mapRow(int32_t y, float scaleY, int32_t srcHeight) {
    const float last = static_cast<float>(srcHeight - 1);
    const float fy = productF32(static_cast<float>(y) + 0.5f, scaleY) - 0.5f;
    RowMap map;
    map.y0 = static_cast<int32_t>(std::min(std::max(fy, 0.0f), last));
    map.y1 = static_cast<int32_t>(std::min(std::max(fy + 1.0f, 0.0f), last));
    // Enlarging 4 rows to 8, y = 1 gives fy = 0.25, rows 0 and 1, weight 64. For y = 0, fy is
    // -0.25; fabs keeps the weight unsigned, and both taps are row 0.
    map.wy = static_cast<uint32_t>(std::fabs(fy - static_cast<float>(map.y0)) * 256.0f);
    return map;
}

void buildColumnTables(ResizeContext& ctx) {
    const float scaleX = static_cast<float>(ctx.srcWidth) / static_cast<float>(ctx.dstWidth);
    const float last = static_cast<float>(ctx.srcWidth - 1);
    for (int32_t i = 0; i < ctx.dstWidth; ++i) {
        const float fx = productF32(scaleX, static_cast<float>(i) + 0.5f) - 0.5f;
        // fx stays below srcWidth - 0.5 for every mapping, so x0 is a source column.
        const int32_t x0 = std::min(static_cast<int32_t>(std::max(fx, 0.0f)), ctx.srcWidth - 1);
        ctx.x0[i] = static_cast<uint16_t>(x0);
        // fx is above -0.5, so fx + 1 needs no lower clamp.
        ctx.x1[i] = static_cast<uint16_t>(std::min(fx + 1.0f, last));
        ctx.wx[i] = static_cast<uint16_t>(std::fabs(fx - static_cast<float>(x0)) * 256.0f);
    }
}

ResizeContext* allocResizeContext(PxkMemPool* pool) {
    void* block = pxkMemAlloc(pool, static_cast<int32_t>(sizeof(ResizeContext)));
    if (block == nullptr) {
        reportShortMemory(kTablesLine, block);
        return nullptr;
    }
    auto* ctx = new (block) ResizeContext{};
    // Zero would claim that source row 0 is already held, and a first row mapping to 0 and 0 would
    // then blend unfilled buffers.
    ctx->cachedY0 = kNoCachedRow;
    ctx->cachedY1 = kNoCachedRow;
    ctx->pool = pool;
    return ctx;
}

// On failure ctx stays allocated; the caller releases it.
void* allocResizeMemory(ResizeContext& ctx, size_t bytes, int line) {
    void* block = pxkMemAlloc(ctx.pool, static_cast<int32_t>(bytes));
    if (block == nullptr) {
        reportShortMemory(line, block);
    }
    return block;
}

void releaseResizeContext(ResizeContext* ctx) {
    // Read before the frees, since ctx itself lies in the last block released.
    PxkMemPool* pool = ctx->pool;
    pxkMemFree(pool, ctx->row1);
    pxkMemFree(pool, ctx->row0);
    // x1, wx and the pass plan share this block.
    pxkMemFree(pool, ctx->x0);
    pxkMemFree(pool, ctx);
}

}  // namespace pxk
