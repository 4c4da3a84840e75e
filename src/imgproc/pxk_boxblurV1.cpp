/*
 * Checks a box blur request and passes it by pixel format to the kernel that does the work. The
 * whole-image entry only supplies the row range; the row entry tests arguments, images and rows
 * first, then sizes, and the format last. Malformed requests and sizes the kernels do not take get
 * different statuses, so a caller can tell them apart.
 */
#include "imgproc/pxk_boxblurV1.h"

#include "pxkBase/pxk_boxblur.h"
#include "pxkBase/pxk_color_base.h"

namespace {

constexpr const char* kModule = "././../../src/imgproc/pxk_boxblurV1";
constexpr int32_t kGray = 9;
constexpr int32_t kGrayS16 = 22;
constexpr int32_t kGrayU16 = 24;
constexpr int32_t kMinWidth = 32;
constexpr int32_t kMinHeight = 24;
constexpr int64_t kSumLimit = int64_t{1} << 31;
constexpr pxk::BoxBlurSite kSite{kModule, 1334, 1356};

// The source format needs no test here, as the switch has already matched it.
bool sameShape(const yenoImage& src, const yenoImage& dst, int32_t format) {
    return dst.format == format && dst.width == src.width && dst.height == src.height;
}

}  // namespace

int32_t pxk_boxblurV1(const yenoImage* src, yenoImage* dst, int32_t radius, int32_t rowStart, int32_t rowEnd) {
    if (src == nullptr || dst == nullptr || radius < 1 || src->data[0] == dst->data[0]) {
        return SORV_STATUS_INVALID_PARAM;
    }
    int32_t status = pxkCheckImage(src);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 1728, status);
    }
    status = pxkCheckImage(dst);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 1729, status);
    }
    status = pxkCheckRowRange(dst->height, rowStart, rowEnd);
    if (status != SORV_STATUS_OK) {
        return pxkReportCheck(kModule, 1730, status);
    }
    // Widened first, so that a huge radius cannot overflow; the width test below then bounds side
    // before it is squared.
    const int64_t side = 2 * static_cast<int64_t>(radius) + 1;
    // The window may be as wide as the image but must be smaller than the row range: radius 12
    // gives side 25 and needs at least 26 rows. A caller splitting an image into bands must keep
    // each band that tall.
    if (src->width < kMinWidth || side >= rowEnd - rowStart || src->width < side || src->height < kMinHeight) {
        return SORV_STATUS_UNSUPPORTED;
    }
    // Window sums must stay below 2^31 for the 31-bit reciprocal.
    const int64_t area = side * side;
    switch (src->format) {
        case kGray:
            if (!sameShape(*src, *dst, kGray)) {
                return SORV_STATUS_INVALID_PARAM;
            }
            return pxk_boxblur(src, dst, radius, rowStart, rowEnd);
        case kGrayU16:
            if (!sameShape(*src, *dst, kGrayU16)) {
                return SORV_STATUS_INVALID_PARAM;
            }
            // Radius 90 is the largest that passes: 181 x 181 x 65535 = 2146992135, while side 183
            // exceeds the limit.
            if (area * 65535 >= kSumLimit) {
                return SORV_STATUS_UNSUPPORTED;
            }
            return pxk::boxBlurU16(*src, *dst, radius, rowStart, rowEnd, kSite);
        case kGrayS16:
            if (!sameShape(*src, *dst, kGrayS16)) {
                return SORV_STATUS_INVALID_PARAM;
            }
            // Half the sample magnitude allows radius 127, side 255; the sum still fits when every
            // sample is -32768.
            if (area * 32767 >= kSumLimit) {
                return SORV_STATUS_UNSUPPORTED;
            }
            return pxk::boxBlurS16(*src, *dst, radius, rowStart, rowEnd, kSite);
        default:
            return SORV_STATUS_INVALID_PARAM;
    }
}

int32_t yenoBoxBlurGrayV1(const yenoImage* src, yenoImage* dst, int32_t radius) {
    if (src == nullptr || dst == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    return pxk_boxblurV1(src, dst, radius, 0, src->height);
}
