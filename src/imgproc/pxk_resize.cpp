/*
 * Scales an image into a destination of the same format. Control runs from pxk_resize, which asks
 * for the full height, to resizeRows, which sends exact 4x reductions of 4:2:0 images to their own
 * kernels and everything else through resizeMode to the bilinear rows. Each of the three entry
 * points checks both images before reading their fields, so each can also be called directly.
 */
#include "imgproc/pxk_resize.h"

#include "imgproc/pxk_resize_bilinear_V1.h"
#include "pxkBase/pxk_color_base.h"

namespace {

constexpr const char* kModule = "././../../src/imgproc/pxk_resize";

bool isNv420(int32_t format) { return format == 17 || format == 18; }

// Both dimensions must match exactly: 64 x 48 to 16 x 12 qualifies, while 66 x 48 to 16 x 12 or a
// destination 8 wide goes the bilinear way. Equal formats are tested here because resizeRows does
// not compare them itself.
bool isExact4xReduction420(const yenoImage& src, const yenoImage& dst) {
    return isNv420(src.format) && src.format == dst.format && dst.width >= 16 && src.width == 4 * dst.width &&
           src.height == 4 * dst.height;
}

}  // namespace

int32_t resizeMode(const yenoImage* src, yenoImage* dst, int32_t mode, int32_t rowStart, int32_t rowEnd,
                   PxkMemPool* pool) {
    int32_t status = pxkCheckImage(src);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 3384, status);
    }
    status = pxkCheckImage(dst);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 3385, status);
    }
    // Has to follow the check of dst, whose height it reads.
    status = pxkCheckRowRange(dst->height, rowStart, rowEnd);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 3387, status);
    }
    if (rowStart > dst->height || rowEnd > dst->height || src->format != dst->format) {
        return SORV_STATUS_INVALID_PARAM;
    }
    if (mode != kPxkResizeBilinear) {
        return SORV_STATUS_UNSUPPORTED;
    }
    return resizeBilinearRows(src, dst, rowStart, rowEnd, pool);
}

int32_t resizeRows(const yenoImage* src, yenoImage* dst, int32_t rowStart, int32_t rowEnd, PxkMemPool* pool) {
    int32_t status = pxkCheckImage(src);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 3421, status);
    }
    status = pxkCheckImage(dst);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 3422, status);
    }
    status = pxkCheckRowRange(dst->height, rowStart, rowEnd);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 3423, status);
    }
    if (isExact4xReduction420(*src, *dst)) {
        // Chroma goes first, and a refusal returns before any luma row is written. This path needs
        // no working memory, so pool stays untouched.
        status = reduce4xCentreChroma420(src, dst, rowStart, rowEnd);
        if (status != SORV_STATUS_OK) {
            return pxkReportCheck(kModule, 3447, status);
        }
        status = reduce4xCentreLuma420(src, dst, rowStart, rowEnd);
        if (status != SORV_STATUS_OK) {
            return pxkReportCheck(kModule, 3448, status);
        }
        return SORV_STATUS_OK;
    }
    return resizeMode(src, dst, kPxkResizeBilinear, rowStart, rowEnd, pool);
}

int32_t pxk_resize(const yenoImage* src, yenoImage* dst, PxkMemPool* pool) {
    int32_t status = pxkCheckImage(src);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 3513, status);
    }
    status = pxkCheckImage(dst);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 3514, status);
    }
    return resizeRows(src, dst, 0, dst->height, pool);
}
