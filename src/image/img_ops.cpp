/*
 * Resizes, pads, fills and copies image records whose pixel memory the caller has already
 * allocated; nothing here allocates pixels. Each of the four operations first refuses bad
 * arguments, then picks its work by the pixel format, and reports the outcome as a status. The
 * work that is not handed to the pixel kernel goes row by row: a row start comes from the plane's
 * stride, and samples or whole runs of bytes are moved from there. No state is kept between calls.
 */
#include "image/img_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "common/log.h"
#include "image/image_format.h"
#include "image/image_text.h"
#include "image/sample_access.h"
#include "imgproc/pxk_resize.h"

namespace {

constexpr const char* kImgOps = "IMG_OPS";
constexpr const char* kBgrImgOps = "BGRIMG_OPS";
// The pixel-kernel code of packed three-channel unsigned 16-bit images.
constexpr int32_t kPxkR16G16B16 = 55;

// The row number is widened before the multiplication, so the offset of a late row in a large
// plane is not computed in 32 bits. The const covers only the record: the returned pointer is
// writable, which is how the helpers write through a const destination.
uint8_t* rowOf(const yenoImage& img, int plane, int32_t y) {
    return img.data[plane] + static_cast<ptrdiff_t>(y) * img.stride[plane];
}

// Looks at plane 0 alone; an operation that needs a chroma plane has to test it itself.
bool hasPixels(const yenoImage* img) {
    return img != nullptr && img->data[0] != nullptr && img->width >= 1 && img->height >= 1;
}

// The pixels a resize into a non-empty destination needs; a refusal is logged.
bool resizeHasPixels(const yenoImage* src, const yenoImage* dst) {
    // Both records are dereferenced for the log line below, so callers rule out null pointers
    // first. The destination's size is not tested here; the callers have done that too.
    if (hasPixels(src) && dst->data[0] != nullptr) {
        return true;
    }
    LOGE(kImgOps, "resize", "invalid parameter! src %s dst %s", imageToString(*src).c_str(),
         imageToString(*dst).c_str());
    return false;
}

// Source taps and weight of one destination coordinate: t0 = trunc(v * scale),
// the weight v * scale - t0 in one fused step, t1 the next one inside the image.
struct Tap {
    int32_t i0;
    int32_t i1;
    double f;
};

// With 4 source and 8 destination columns the scale is 0.5: column 5 lands at 2.5, giving taps 2
// and 3 with weight 0.5. Column 7 lands at 3.5, where both taps are 3, so the weight no longer
// matters. Coordinate 0 maps to exactly 0, without a half-pixel shift.
Tap tapOf(int32_t v, double scale, int32_t size) {
    const double at = static_cast<double>(v);
    // The limit keeps the index inside the image should the product round up to the size itself.
    // It needs a size of at least 1, or the index would be negative.
    const int32_t i0 = std::min(static_cast<int32_t>(at * scale), size - 1);
    return Tap{i0, i0 == size - 1 ? i0 : i0 + 1, std::fma(at, scale, -static_cast<double>(i0))};
}

// (1 - f) * a + f * b as one product and one fused multiply-add.
double lerp(double a, double b, double f) { return std::fma(f, b, (1.0 - f) * a); }

// Bilinear rule of GrayF32C1 (channels 1, float samples rounded to single
// precision after each stage) and of three-channel signed 16-bit images
// (channels 3, each stage truncated to an integer). Every destination column
// is written, the last one with its right neighbour clamped to the image.
template <typename T, int K>
void resizeBilinearDouble(const yenoImage& src, const yenoImage& dst) {
    // The cast comes before the division; otherwise 4 / 8 would be 0. The destination must be at
    // least 1x1 and the source must have pixels, which resize checks before calling.
    const double scaleX = static_cast<double>(src.width) / dst.width;
    const double scaleY = static_cast<double>(src.height) / dst.height;
    for (int32_t y = 0; y < dst.height; ++y) {
        // The row taps hold for the whole output row, so they are found once here, while the
        // column taps are found again for each pixel.
        const Tap ty = tapOf(y, scaleY, src.height);
        const uint8_t* r0 = rowOf(src, 0, ty.i0);
        const uint8_t* r1 = rowOf(src, 0, ty.i1);
        uint8_t* out = rowOf(dst, 0, y);
        for (int32_t x = 0; x < dst.width; ++x) {
            const Tap tx = tapOf(x, scaleX, src.width);
            for (int c = 0; c < K; ++c) {
                // a and b are the left and right neighbours in the upper row, e and g those in the
                // lower row, all of the same channel c in the interleaved samples.
                const double a = loadAt<T>(r0, tx.i0 * K + c);
                const double b = loadAt<T>(r0, tx.i1 * K + c);
                const double e = loadAt<T>(r1, tx.i0 * K + c);
                const double g = loadAt<T>(r1, tx.i1 * K + c);
                if constexpr (std::is_same_v<T, float>) {
                    // Both horizontal results are rounded to float before the vertical blend.
                    // Keeping them in double would change some output bits.
                    const float top = static_cast<float>(lerp(a, b, tx.f));
                    const float bottom = static_cast<float>(lerp(e, g, tx.f));
                    storeAt<float>(out, x * K + c, static_cast<float>(lerp(top, bottom, ty.f)));
                } else {
                    // Truncating between the stages is visible in the result: with upper samples
                    // 10 and 11, lower samples 11 and 12 and both weights 0.5, the rows give 10
                    // and 11 and the pixel 10, where a single blend would give 11. Negative values
                    // go towards zero, so -2.5 becomes -2.
                    const double top = std::trunc(lerp(a, b, tx.f));
                    const double bottom = std::trunc(lerp(e, g, tx.f));
                    storeAt<T>(out, x * K + c, static_cast<T>(lerp(top, bottom, ty.f)));
                }
            }
        }
    }
}

// Rows of one plane: n = min of the strides copied, the rest of each
// destination row and the rows below cleared on request.
void padPlane(const yenoImage& src, const yenoImage& dst, int plane, int32_t srcRows, int32_t dstRows,
              bool zeroFill) {
    // Lengths are strides in bytes, not pixels, so one routine serves every format that padding
    // accepts. Strides of 64 and 96 give n = 64 and rest = 32.
    const int32_t n = std::min(src.stride[plane], dst.stride[plane]);
    // When the destination stride is the shorter one the difference is negative; held at 0, it
    // cannot turn into a huge size_t in the memset.
    const int32_t rest = std::max(dst.stride[plane] - src.stride[plane], 0);
    for (int32_t y = 0; y < srcRows; ++y) {
        uint8_t* out = rowOf(dst, plane, y);
        // memcpy requires that source and destination rows do not overlap, so an image cannot be
        // padded within its own block.
        std::memcpy(out, rowOf(src, plane, y), static_cast<size_t>(n));
        if (zeroFill) {
            std::memset(out + n, 0, static_cast<size_t>(rest));
        }
    }
    if (zeroFill) {
        for (int32_t y = srcRows; y < dstRows; ++y) {
            std::memset(rowOf(dst, plane, y), 0, static_cast<size_t>(dst.stride[plane]));
        }
    }
}

// K is the number of interleaved channels, and all of them get the same value. Writing stops after
// width * K samples, so bytes between the row's end and the stride keep their content.
template <typename T, int K>
void fillWith(const yenoImage& img, T value) {
    for (int32_t y = 0; y < img.height; ++y) {
        uint8_t* row = rowOf(img, 0, y);
        for (int32_t i = 0; i < img.width * K; ++i) {
            storeAt<T>(row, i, value);
        }
    }
}

// Bytes per pixel of the formats copy handles; 0 for the others.
int32_t copyPixelBytes(int32_t format) {
    switch (format) {
        case YENO_FMT_B8G8R8:
        case YENO_FMT_R8G8B8:
            return 3;
        case YENO_FMT_GRAY:
            return 1;
        case YENO_FMT_GRAY_U16:
            return 2;
        case YENO_FMT_R16G16B16:
        case YENO_FMT_GRAY_U16C3:
        case YENO_FMT_S16C3:
            return 6;
        case YENO_FMT_GRAY_F32C1:
            return 4;
        case YENO_FMT_GRAY_F32C3:
            return 12;
        default:
            return 0;
    }
}

}  // namespace

int32_t resize(const yenoImage* src, yenoImage* dst, int32_t /*mode*/) {
    if (src == nullptr || dst == nullptr) {
        LOGE(kImgOps, "resize", "invalid parameter! src %p dst %p", static_cast<const void*>(src),
             static_cast<const void*>(dst));
        return SORV_STATUS_INVALID_PARAM;
    }
    // No conversion takes place: the kernels and the bilinear rule both read and write one shared
    // format.
    if (src->format != dst->format) {
        LOGE(kImgOps, "resize", "invalid parameter! src %s dst %s", imageToString(*src).c_str(),
             imageToString(*dst).c_str());
        return SORV_STATUS_INVALID_PARAM;
    }
    switch (src->format) {
        case YENO_FMT_B8G8R8:
        case YENO_FMT_R8G8B8:
        case YENO_FMT_GRAY:
        case YENO_FMT_NV12:
        case YENO_FMT_NV21:
        case YENO_FMT_GRAY_S16:
        case YENO_FMT_GRAY_U16:
        case YENO_FMT_P010:
            // Only null records and differing formats have been ruled out by now; the kernel's own
            // status goes back to the caller unchanged.
            return pxk_resize(src, dst, nullptr);
        case YENO_FMT_R16G16B16:
        case YENO_FMT_P010_ALT: {
            // The kernel of R16G16B16 checks no image of its own.
            if (src->format == YENO_FMT_R16G16B16 && dst->width >= 1 && dst->height >= 1 &&
                !resizeHasPixels(src, dst)) {
                return SORV_STATUS_INVALID_PARAM;
            }
            // The kernels know these layouts under other codes; the caller's records stay as they are.
            const int32_t kernelFormat = src->format == YENO_FMT_R16G16B16 ? kPxkR16G16B16 : YENO_FMT_P010;
            // The copies are shallow: s and d point at the caller's pixels, so the kernel's output
            // lands in the caller's destination although only the copies carry the changed format.
            yenoImage s = *src;
            yenoImage d = *dst;
            s.format = kernelFormat;
            d.format = kernelFormat;
            return pxk_resize(&s, &d, nullptr);
        }
        case YENO_FMT_GRAY_F32C1:
        case YENO_FMT_S16C3:
            // An empty destination counts as done, whatever the source holds. Leaving here also
            // keeps a zero size out of the scale divisions.
            if (dst->width < 1 || dst->height < 1) {
                return SORV_STATUS_OK;
            }
            if (!resizeHasPixels(src, dst)) {
                return SORV_STATUS_INVALID_PARAM;
            }
            if (src->format == YENO_FMT_GRAY_F32C1) {
                resizeBilinearDouble<float, 1>(*src, *dst);
            } else {
                resizeBilinearDouble<int16_t, 3>(*src, *dst);
            }
            return SORV_STATUS_OK;
        default:
            LOGE(kImgOps, "resize", "unsupported image format! src %s dst %s", imageToString(*src).c_str(),
                 imageToString(*dst).c_str());
            return SORV_STATUS_UNSUPPORTED;
    }
}

int32_t padding(const yenoImage* src, yenoImage* dst, int32_t zeroFill) {
    // The null tests come first because the later terms read both records. Equal sizes are allowed
    // and amount to a plain copy of the rows.
    if (src == nullptr || dst == nullptr || src->data[0] == nullptr || dst->data[0] == nullptr ||
        src->format != dst->format || src->width > dst->width || src->height > dst->height) {
        // The message prints fields of both records, so it is skipped when either pointer is null.
        if (src != nullptr && dst != nullptr) {
            LOGE(kImgOps, "padding",
                 "invalid parameter! src format %d stride %d width %d height %d dst format %d stride %d width %d "
                 "height %d",
                 src->format, src->stride[0], src->width, src->height, dst->format, dst->stride[0], dst->width,
                 dst->height);
        }
        return SORV_STATUS_INVALID_PARAM;
    }
    // Only the lowest bit counts: 1 and 3 clear, 2 does not.
    const bool clear = (zeroFill & 1) != 0;
    switch (src->format) {
        case YENO_FMT_B8G8R8:
        case YENO_FMT_R8G8B8:
        case YENO_FMT_GRAY:
            padPlane(*src, *dst, 0, src->height, dst->height, clear);
            return SORV_STATUS_OK;
        case YENO_FMT_NV12:
        case YENO_FMT_NV21:
            // Tested before the first plane is copied, so a refusal leaves the destination
            // untouched.
            if (src->data[1] == nullptr || dst->data[1] == nullptr) {
                LOGE(kImgOps, "padding", "invalid parameter! src chroma %p dst chroma %p",
                     static_cast<const void*>(src->data[1]), static_cast<const void*>(dst->data[1]));
                return SORV_STATUS_INVALID_PARAM;
            }
            padPlane(*src, *dst, 0, src->height, dst->height, clear);
            // The chroma plane has half as many rows as the luma plane: 1080 luma rows go with 540
            // chroma rows.
            padPlane(*src, *dst, 1, src->height / 2, dst->height / 2, clear);
            return SORV_STATUS_OK;
        default:
            LOGE(kImgOps, "padding", "unsupport image format:%d", src->format);
            return SORV_STATUS_UNSUPPORTED;
    }
}

int32_t fill(yenoImage* img, int32_t value) {
    if (img == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    // This precedes the pixel test, so an empty image without a block succeeds instead of being
    // refused.
    if (img->width < 1 || img->height < 1) {
        return SORV_STATUS_OK;
    }
    if (img->data[0] == nullptr) {
        LOGE(kBgrImgOps, "fill", "invalid parameter! img %s", imageToString(*img).c_str());
        return SORV_STATUS_INVALID_PARAM;
    }
    switch (img->format) {
        case YENO_FMT_B8G8R8:
        case YENO_FMT_R8G8B8:
            // Only the low eight bits are used: 300 is written as 44, not limited to 255.
            fillWith<uint8_t, 3>(*img, static_cast<uint8_t>(value & 0xFF));
            return SORV_STATUS_OK;
        case YENO_FMT_GRAY:
            fillWith<uint8_t, 1>(*img, static_cast<uint8_t>(value & 0xFF));
            return SORV_STATUS_OK;
        case YENO_FMT_GRAY_S16:
        case YENO_FMT_GRAY_U16:
            // Signed images go through the unsigned type as well, since the stored bits are the
            // same: -1 is written as 0xFFFF and reads back as -1.
            fillWith<uint16_t, 1>(*img, static_cast<uint16_t>(value));
            return SORV_STATUS_OK;
        case YENO_FMT_R16G16B16:
        case YENO_FMT_GRAY_U16C3:
            fillWith<uint16_t, 3>(*img, static_cast<uint16_t>(value));
            return SORV_STATUS_OK;
        case YENO_FMT_GRAY_F32C1:
            // The integer is converted by value, so 1 becomes 1.0f rather than a bit pattern.
            fillWith<float, 1>(*img, static_cast<float>(value));
            return SORV_STATUS_OK;
        case YENO_FMT_GRAY_F32C3:
            fillWith<float, 3>(*img, static_cast<float>(value));
            return SORV_STATUS_OK;
        default:
            LOGE(kBgrImgOps, "fill", "unsupported image format! format %s", formatName(img->format));
            return SORV_STATUS_UNSUPPORTED;
    }
}

int32_t copy(const yenoImage* src, yenoImage* dst, const yenoRect* dstRoi) {
    if (src == nullptr || dst == nullptr || dstRoi == nullptr) {
        LOGE(kBgrImgOps, "copy", "invalid parameter! srcImg %p dstImg %p dstRoi %p", static_cast<const void*>(src),
             static_cast<const void*>(dst), static_cast<const void*>(dstRoi));
        return SORV_STATUS_INVALID_PARAM;
    }
    const yenoRect& roi = *dstRoi;
    // A 100x50 source placed at left 20, top 10 needs right 120 and bottom 60. The bounds are
    // tested before the differences are taken, so right - left and bottom - top are computed only
    // from ordered, non-negative numbers and cannot overflow.
    const bool valid = 0 <= roi.left && roi.left < roi.right && roi.right <= dst->width && 0 <= roi.top &&
                       roi.top < roi.bottom && roi.bottom <= dst->height && src->format == dst->format &&
                       roi.right - roi.left == src->width && roi.bottom - roi.top == src->height &&
                       src->data[0] != nullptr && dst->data[0] != nullptr;
    if (!valid) {
        LOGE(kBgrImgOps, "copy", "invalid parameter! srcImg %s dstImg %s dstRoi %s", imageToString(*src).c_str(),
             imageToString(*dst).c_str(), rectToString(roi).c_str());
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t pixelBytes = copyPixelBytes(src->format);
    if (pixelBytes == 0) {
        LOGE(kBgrImgOps, "copy", "unsupported image format! format %s", formatName(src->format));
        return SORV_STATUS_UNSUPPORTED;
    }
    // Counts pixels, not the stride, so destination pixels to the right of the rectangle survive.
    const size_t rowBytes = static_cast<size_t>(roi.right - roi.left) * pixelBytes;
    for (int32_t r = 0; r < src->height; ++r) {
        // The left edge becomes a byte offset: 20 pixels of a three-byte format start 60 bytes
        // into the row.
        std::memcpy(rowOf(*dst, 0, roi.top + r) + static_cast<ptrdiff_t>(roi.left) * pixelBytes, rowOf(*src, 0, r),
                    rowBytes);
    }
    return SORV_STATUS_OK;
}
