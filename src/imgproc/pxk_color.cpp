/*
 * Converts between semi-planar YUV and packed 8-bit colour by checking the images and row range,
 * then handing the sample work to the shared pxkBase routines. The whole-image entries go through
 * one helper that pairs each with its row worker. The workers defined here round both row bounds
 * down to even, because two luma rows share one chroma row.
 */
#include "imgproc/pxk_color.h"

#include "image/image_format.h"
#include "pxkBase/pxk_color_base.h"

namespace {

constexpr const char* kModule = "pxk_color.cpp";

using RowWorker = int32_t (*)(const yenoImage*, const yenoImage*, int32_t, int32_t);

// The null test has to come first, as the source height is read here to form the row range.
int32_t wholeImage(RowWorker worker, const yenoImage* src, const yenoImage* dst) {
    if (src == nullptr || dst == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    return worker(src, dst, 0, src->height);
}

}  // namespace

int32_t pxkNV21ToB8G8R8Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd) {
    int32_t ret = pxkCheckImage(dst);
    if (ret != 0) {
        return pxkReportCheck(kModule, __LINE__, ret);
    }
    ret = pxkCheckImage(src);
    if (ret != 0) {
        return pxkReportCheck(kModule, __LINE__, ret);
    }
    ret = pxkCheckRowRange(dst->height, rowStart, rowEnd);
    if (ret != 0) {
        return pxkReportCheck(kModule, __LINE__, ret);
    }
    if (!pxkColourPairValid(src, YENO_FMT_NV21, dst, YENO_FMT_B8G8R8, true)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    // The earlier range check used the destination height, so the range is tested again against
    // the source, still with the bounds as given.
    if (rowStart < 0 || rowStart >= rowEnd || rowEnd > src->height) {
        return SORV_STATUS_INVALID_PARAM;
    }
    // Rounding both ends down lets neighbouring ranges meet without a gap: [0, 5) converts rows 0
    // to 3 and [5, 10) converts rows 4 to 9.
    pxkYuvToColourRows(src, dst, rowStart & ~1, rowEnd & ~1, PxkChromaOrder::kVU, PxkColourOrder::kBGR);
    return SORV_STATUS_OK;
}

int32_t pxkNV12ToR8G8B8Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd) {
    // Planes and strides are checked like every other kernel's, only silently,
    // so that a frame without its chroma plane is refused rather than read.
    if (!pxkYuvToColourValid(src, YENO_FMT_NV12, dst, YENO_FMT_R8G8B8)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    // Here rounding precedes the range test, so a lone even row such as [4, 5) becomes empty and
    // is refused, while [5, 6) converts rows 4 and 5.
    const int32_t y0 = rowStart & ~1;
    const int32_t y1 = rowEnd & ~1;
    if (y0 < 0 || y0 >= y1 || y1 > src->height) {
        return SORV_STATUS_INVALID_PARAM;
    }
    pxkYuvToColourRows(src, dst, y0, y1, PxkChromaOrder::kUV, PxkColourOrder::kRGB);
    return SORV_STATUS_OK;
}

int32_t yenoNV21ToR8G8B8(const yenoImage* src, yenoImage* dst) { return wholeImage(pxkNV21ToR8G8B8Rows, src, dst); }
int32_t yenoNV21ToB8G8R8(const yenoImage* src, yenoImage* dst) { return wholeImage(pxkNV21ToB8G8R8Rows, src, dst); }
int32_t yenoNV12ToR8G8B8(const yenoImage* src, yenoImage* dst) { return wholeImage(pxkNV12ToR8G8B8Rows, src, dst); }
int32_t yenoR8G8B8ToNV21(const yenoImage* src, yenoImage* dst) { return wholeImage(pxkR8G8B8ToNV21Rows, src, dst); }
int32_t yenoB8G8R8ToNV21(const yenoImage* src, yenoImage* dst) { return wholeImage(pxkB8G8R8ToNV21Rows, src, dst); }
