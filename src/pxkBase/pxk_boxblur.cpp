/*
 * Blurs single-channel images with a square window whose cost per pixel is independent of the
 * radius. One scratch row holds running sums across the columns of the rows now in the window;
 * moving down a line adds the entering row and subtracts the leaving one, and each window total is
 * the difference of two entries. pxk_boxblur checks its arguments and serves gray images, while
 * the boxBlur functions for three sample types share one template and expect checked input.
 */
#include "pxkBase/pxk_boxblur.h"

#include <algorithm>
#include <cstring>

#include "pxkBase/pxk_boxblur_rows.h"
#include "pxkBase/pxk_color_base.h"
#include "pxkBase/pxk_log.h"
#include "pxkBase/pxk_mem_static.h"

namespace pxk {

namespace {

constexpr const char* kModule = "././../../src/pxkBase/pxk_boxblur";
constexpr int32_t kGray = 9;
constexpr int32_t kMinWidth = 32;
constexpr int32_t kMinHeight = 24;
// Short scratch rows of "Gray" blurs are reported like those of the 16-bit ones.
constexpr BoxBlurSite kGraySite{kModule, 1334, 1356};

// These overloads let the boxBlur template reach the row kernel of its sample type by argument
// type alone.
void accumulate(uint32_t* acc, const uint8_t* in, const uint8_t* out, int32_t w, int32_t r) {
    boxAccumulateRowU8(acc, in, out, w, r);
}
void accumulate(uint32_t* acc, const uint16_t* in, const uint16_t* out, int32_t w, int32_t r) {
    boxAccumulateRowU16(acc, in, out, w, r);
}
void accumulate(uint32_t* acc, const int16_t* in, const int16_t* out, int32_t w, int32_t r) {
    boxAccumulateRowS16(acc, in, out, w, r);
}
void mean(const uint32_t* acc, uint8_t* dst, int32_t w, int32_t n, uint32_t inv) { boxMeanRowU8(acc, dst, w, n, inv); }
void mean(const uint32_t* acc, uint16_t* dst, int32_t w, int32_t n, uint32_t inv) {
    boxMeanRowU16(acc, dst, w, n, inv);
}
void mean(const uint32_t* acc, int16_t* dst, int32_t w, int32_t n, uint32_t inv) {
    boxMeanRowS16(acc, dst, w, n, inv);
}

// The stride counts bytes, so the offset is added before the cast to T. The multiplication is done
// in ptrdiff_t to keep large images from overflowing 32 bits.
template <class T>
T* rowOf(const yenoImage& img, int32_t y) {
    return reinterpret_cast<T*>(img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0]);
}

template <class T>
int32_t boxBlur(const yenoImage& src, const yenoImage& dst, int32_t radius, int32_t rowStart, int32_t rowEnd,
                const BoxBlurSite& site) {
    const int32_t width = src.width;
    const int32_t height = src.height;
    const int32_t side = 2 * radius + 1;
    // The window area becomes a reciprocal once per call, so each mean needs no division.
    const uint32_t inv = boxBlurReciprocal(static_cast<uint32_t>(side * side));
    // The row kernels write entries 1 to width + 2 * radius: one per column, plus radius
    // replicated columns on either side.
    const int32_t entries = width + 2 * radius + kBoxBlurSpare;
    auto* acc = static_cast<uint32_t*>(pxkTagMalloc(entries * static_cast<int32_t>(sizeof(uint32_t))));
    if (acc == nullptr) {
        zelLog(LOG_PRIO_ERROR, "LOG_DBG", "%s %d ptr=%p\n", site.module, site.ptrLine, static_cast<void*>(acc));
        zelLog(LOG_PRIO_ERROR, "LOG_DBG", "%s %d ret=%d\n", site.module, site.retLine, SORV_STATUS_NO_MEMORY);
        return SORV_STATUS_NO_MEMORY;
    }
    // The row kernels add to what is there, so the sums must start at zero. Entry 0 is never
    // written and serves as the zero before the first column.
    std::memset(acc, 0, static_cast<size_t>(entries) * sizeof(uint32_t));

    // Fills the window of the first row, with row 0 standing in for rows above the image: radius 2
    // at row 0 adds rows 0, 0, 0, 1, 2. There is no clamp at the bottom, so rowStart + radius must
    // lie inside the image. The null pointer means that no row leaves.
    for (int32_t k = rowStart - radius; k <= rowStart + radius; ++k) {
        accumulate(acc, rowOf<T>(src, std::max(k, 0)), static_cast<const T*>(nullptr), width, radius);
    }
    for (int32_t y = rowStart; y < rowEnd; ++y) {
        if (y > rowStart) {
            // With radius 2, moving to y = 5 adds row 7 and removes row 2, leaving rows 3 to 7.
            // The clamps repeat the edge rows, matching what was added earlier.
            const int32_t entering = std::min(y + radius, height - 1);
            const int32_t leaving = std::max(y - radius - 1, 0);
            accumulate(acc, rowOf<T>(src, entering), rowOf<T>(src, leaving), width, radius);
        }
        mean(acc, rowOf<T>(dst, y), width, side, inv);
    }
    pxkTagFree(acc);
    return SORV_STATUS_OK;
}

}  // namespace

int32_t boxBlurU8(const yenoImage& src, const yenoImage& dst, int32_t radius, int32_t rowStart, int32_t rowEnd,
                  const BoxBlurSite& site) {
    return boxBlur<uint8_t>(src, dst, radius, rowStart, rowEnd, site);
}
int32_t boxBlurU16(const yenoImage& src, const yenoImage& dst, int32_t radius, int32_t rowStart, int32_t rowEnd,
                   const BoxBlurSite& site) {
    return boxBlur<uint16_t>(src, dst, radius, rowStart, rowEnd, site);
}
int32_t boxBlurS16(const yenoImage& src, const yenoImage& dst, int32_t radius, int32_t rowStart, int32_t rowEnd,
                   const BoxBlurSite& site) {
    return boxBlur<int16_t>(src, dst, radius, rowStart, rowEnd, site);
}

}  // namespace pxk

using namespace pxk;

int32_t pxk_boxblur(const yenoImage* src, yenoImage* dst, int32_t radius, int32_t rowStart, int32_t rowEnd) {
    int32_t status = pxkCheckImage(src);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 224, status);
    }
    status = pxkCheckImage(dst);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 225, status);
    }
    status = pxkCheckRowRange(dst->height, rowStart, rowEnd);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 226, status);
    }
    // Blurring in place is refused because source rows are read again when they leave the window,
    // after the destination rows at their position have been written.
    if (radius <= 0 || src->data[0] == dst->data[0]) {
        return SORV_STATUS_INVALID_PARAM;
    }
    // Computed in 64 bits so that a huge radius cannot overflow before it is compared with the
    // image size.
    const int64_t side = 2 * static_cast<int64_t>(radius) + 1;
    // The range must have more rows than the window: radius 5 gives side 11 and needs at least 12.
    // This test precedes the format test, so a small image of another format is reported as
    // unsupported rather than invalid.
    if (src->width < kMinWidth || side >= rowEnd - rowStart || src->width < side || src->height < kMinHeight) {
        return SORV_STATUS_UNSUPPORTED;
    }
    if (src->format != kGray || dst->format != kGray || src->width != dst->width || src->height != dst->height) {
        return SORV_STATUS_INVALID_PARAM;
    }
    return boxBlurU8(*src, *dst, radius, rowStart, rowEnd, kGraySite);
}
