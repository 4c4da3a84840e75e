/*
 * Resizes rows by bilinear interpolation, with one member type per kind of sample supplying the
 * arithmetic. resizeBilinearRows picks member and channel count from the source format and hands
 * them to resizeBilinear; 4:2:0 images are first split into a luma and a chroma view, resized one
 * after the other. In the 16-bit and 32-bit members weights are out of 256 in each direction, so a
 * tap carries 8 fractional bits and a blend 16, which rounding removes. The centre reductions by 4
 * bypass the members and write the plane rows directly.
 */
#include "imgproc/pxk_resize_bilinear_V1.h"

#include <algorithm>
#include <limits>

#include "pxkBase/pxk_color_base.h"
#include "pxkBase/pxk_resizeTemplate.h"
#include "pxkBase/pxk_resize_bilinear.h"

namespace pxk {

namespace {

// Pixel-kernel format codes of the members (they agree with the image record's
// codes where both have one).
enum : int32_t {
    kB8G8R8 = 1,
    kR8G8B8 = 2,
    kC4U8a = 4,
    kC4U8b = 6,
    kC4U8c = 7,
    kGray = 9,
    kNV12 = 17,
    kNV21 = 18,
    kGrayS32 = 21,
    kGrayS16 = 22,
    kGray32 = 23,
    kGrayU16 = 24,
    kC3S32 = 38,
    kC4S32 = 39,
    kC4U16a = 52,
    kC4U16b = 53,
    kC3U16a = 54,
    kC3U16b = 55,
    kP010 = 0x2001,
    kP016 = 0x2002,
    kC4U16c = 0x4003,
};

// Rounds v (16 fractional bits) to the nearest integer, halves away from zero.
int64_t roundHalfAway16(int64_t v) { return v > 0 ? (v + 32768) >> 16 : -((32768 - v) >> 16); }

// Clamps while the value is still 64 bits wide; casting first would wrap an out-of-range value
// instead of pinning it to the nearest limit.
template <class T>
T saturateTo(int64_t v) {
    return static_cast<T>(std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<T>::min()),
                                            std::numeric_limits<T>::max()));
}

// A member supplies the sample type, the type of a horizontal intermediate (Tap), the two
// interpolation steps and tryShortcut, which returns true only when it has written all the
// requested rows itself.
struct Member8 {
    using Sample = uint8_t;
    using Tap = uint16_t;
    static Tap tap(Sample left, Sample right, uint32_t wx) { return horizontalTap8(left, right, wx); }
    static Sample blend(Tap upper, Tap lower, uint32_t wy) { return verticalBlend8(upper, lower, wy); }

    // Single-channel images finish every exact ratio; the others decline.
    template <int K>
    static bool tryShortcut(ExactRatio ratio, const yenoImage& src, const yenoImage& dst, int32_t rowStart,
                            int32_t rowEnd) {
        if (K != 1) {
            return false;
        }
        // Runs a one-row kernel over the range and returns true, so that a case can finish in a
        // single return statement.
        const auto eachRow = [&](auto&& row) {
            for (int32_t y = rowStart; y < rowEnd; ++y) {
                row(y, planeRowMut(dst, y));
            }
            return true;
        };
        switch (ratio) {
            case ExactRatio::kReduce2x:
                return eachRow([&](int32_t y, uint8_t* row) { reduce2xRow<uint8_t, 1>(src, y, row, dst.width); });
            case ExactRatio::kReduce4x:
                return eachRow(
                    [&](int32_t y, uint8_t* row) { reduce4xCentreRow<uint8_t, 1>(src, y, row, dst.width); });
            case ExactRatio::kEnlarge2x:
                // This kernel takes the row range as a whole, unlike the other ratios, which are
                // driven row by row.
                enlarge2xRows8(src.data[0], src.stride[0], src.width, src.height, dst.data[0], dst.stride[0],
                               rowStart, rowEnd);
                return true;
            case ExactRatio::kEnlarge4x:
                return eachRow([&](int32_t y, uint8_t* row) {
                    enlarge4xRow8(src.data[0], src.stride[0], src.width, src.height, y, row);
                });
            case ExactRatio::kNone:
                break;
        }
        return false;
    }
};

// Unsigned 16-bit samples: the blend is computed modulo 2^32 and kept to 16
// bits, which is exact since its true value stays below 2^32.
struct Member16Unsigned {
    using Sample = uint16_t;
    using Tap = uint32_t;
    // The largest tap is 256 * 65535 = 16776960, well inside 32 bits.
    static Tap tap(Sample left, Sample right, uint32_t wx) { return (256 - wx) * left + wx * right; }
    static Sample blend(Tap upper, Tap lower, uint32_t wy) {
        // The extreme case is 256 * 16776960 + 32768 = 4294934528, still below 2^32 = 4294967296,
        // so adding the rounding half cannot wrap.
        return static_cast<Sample>(((256 - wy) * upper + wy * lower + 32768u) >> 16);
    }
};

// 16-bit A: the exact 2x reduction of one- and four-channel images is the
// rounded block mean, the general rule's value at that ratio.
struct Member16A : Member16Unsigned {
    template <int K>
    static bool tryShortcut(ExactRatio ratio, const yenoImage& src, const yenoImage& dst, int32_t rowStart,
                            int32_t rowEnd) {
        // With the formats dispatched below, this admits the luma plane of the 16-bit 4:2:0
        // images; their chroma (K = 2) and the three-channel images decline.
        if (ratio != ExactRatio::kReduce2x || (K != 1 && K != 4)) {
            return false;
        }
        for (int32_t y = rowStart; y < rowEnd; ++y) {
            reduce2xRow<uint16_t, K>(src, y, planeRowMut(dst, y), dst.width);
        }
        return true;
    }
};

// 16-bit B and the signed and 32-bit members resize every ratio by the general rule.
struct NoShortcut {
    template <int K>
    static bool tryShortcut(ExactRatio, const yenoImage&, const yenoImage&, int32_t, int32_t) {
        return false;
    }
};

struct Member16B : Member16Unsigned, NoShortcut {
    using NoShortcut::tryShortcut;
};

struct Member16Signed : NoShortcut {
    using Sample = int16_t;
    using Tap = int32_t;
    // The weights are cast to signed first: multiplied as uint32_t, a negative sample would be
    // converted to a huge unsigned value. The magnitude peaks at 256 * 32768 = 8388608, which fits
    // the 32-bit Tap.
    static Tap tap(Sample left, Sample right, uint32_t wx) {
        return static_cast<int32_t>(256 - wx) * left + static_cast<int32_t>(wx) * right;
    }
    static Sample blend(Tap upper, Tap lower, uint32_t wy) {
        // 64 bits are needed because a blend of -32768 samples reaches -2^31, and the rounding
        // then subtracts it from 32768. As an example of the rounding, v = -98304 stands for -1.5
        // and gives -((32768 + 98304) >> 16) = -2.
        const int64_t v = static_cast<int64_t>(256 - wy) * upper + static_cast<int64_t>(wy) * lower;
        return saturateTo<int16_t>(roundHalfAway16(v));
    }
};

// 32-bit samples are taken as signed; taps and blends carry 64 bits and round
// like the signed 16-bit member.
struct Member32 : NoShortcut {
    using Sample = int32_t;
    using Tap = int64_t;
    // A 32-bit sample times 256 needs up to 40 bits and the blend up to 48, so both steps stay
    // exact in int64_t.
    static Tap tap(Sample left, Sample right, uint32_t wx) {
        return static_cast<int64_t>(256 - wx) * left + static_cast<int64_t>(wx) * right;
    }
    static Sample blend(Tap upper, Tap lower, uint32_t wy) {
        return saturateTo<int32_t>(roundHalfAway16(static_cast<int64_t>(256 - wy) * upper +
                                                   static_cast<int64_t>(wy) * lower));
    }
};

}  // namespace

// The 8-bit member's passes run on the vector rows of the resize kernels.
template <int K>
struct ResizePasses<Member8, K> {
    // Filled by prepare and read by both horizontal passes, so prepare has to run before them; the
    // vertical pass does not use it.
    HorizontalPlan8 plan;

    // Size of the memory that prepare is to be given for the same destination width. It is static,
    // so it can be asked before a passes object exists.
    static size_t planBytes(int32_t dstWidth) { return horizontalPlan8Bytes(dstWidth, K); }
    void prepare(const ResizeContext& ctx, void* memory) {
        plan = buildHorizontalPlan8(ctx.x0, ctx.x1, ctx.wx, ctx.dstWidth, K, ctx.srcWidth, memory);
    }
    void horizontal(const ResizeContext&, const uint8_t* srcRow, uint16_t* taps) const {
        resampleRow8(plan, srcRow, taps);
    }
    void horizontalPair(const ResizeContext&, const uint8_t* srcRow0, const uint8_t* srcRow1, uint16_t* taps0,
                        uint16_t* taps1) const {
        resampleRowPair8(plan, srcRow0, srcRow1, taps0, taps1);
    }
    void vertical(const ResizeContext& ctx, const uint16_t* upper, const uint16_t* lower, uint32_t wy,
                  uint8_t* dstRow) const {
        // Blending treats every channel sample alike, so the row is passed as dstWidth * K
        // independent samples.
        blendRows8(upper, lower, wy, dstRow, ctx.dstWidth * K);
    }
};

namespace {

// A one-channel view of the first plane: the record is new but points at the same pixels, so
// writing through the view of dst writes dst.
yenoImage lumaPlane(const yenoImage& img) {
    yenoImage plane{};
    plane.format = kGray;
    plane.width = img.width;
    plane.height = img.height;
    plane.data[0] = img.data[0];
    plane.stride[0] = img.stride[0];
    return plane;
}

// Interleaved chroma pairs at half size; `width` counts pairs.
yenoImage chromaPlane(const yenoImage& img) {
    yenoImage plane{};
    // The 4:2:0 code is kept although the view holds one plane; the channel count comes from the
    // template argument 2, not from this field.
    plane.format = img.format;
    plane.width = img.width / 2;
    plane.height = img.height / 2;
    plane.data[0] = img.data[1];
    plane.stride[0] = img.stride[1];
    return plane;
}

// Even sizes matter because chromaPlane halves both dimensions, and an odd one would lose its last
// column or row.
bool planesUsable420(const yenoImage& img) {
    return img.data[0] != nullptr && img.data[1] != nullptr && img.width % 2 == 0 && img.height % 2 == 0;
}

// Plane by plane: luma rows rounded down to even, half of them for chroma.
template <class M, bool kShortcuts>
int32_t resize420(const yenoImage& src, const yenoImage& dst, int32_t rowStart, int32_t rowEnd, PxkMemPool* pool) {
    if (!planesUsable420(src) || !planesUsable420(dst)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    // Rounding both ends down keeps luma and chroma in step: rows 5 to 11 become luma 4 to 10 and
    // chroma 2 to 5. Adjoining ranges still meet without gap or overlap, as [0, 5) and [5, 12)
    // turn into [0, 4) and [4, 12).
    const int32_t y0 = rowStart & ~1;
    const int32_t y1 = rowEnd & ~1;
    // A range such as [4, 5) holds no whole pair and succeeds without writing anything.
    if (y0 >= y1) {
        return SORV_STATUS_OK;
    }
    const int32_t luma = resizeBilinear<M, 1>(lumaPlane(src), lumaPlane(dst), y0, y1, pool, kShortcuts);
    const int32_t chroma = resizeBilinear<M, 2>(chromaPlane(src), chromaPlane(dst), y0 / 2, y1 / 2, pool, kShortcuts);
    // Chroma is attempted even when luma failed, and the combined status is zero only if both are.
    return luma | chroma;
}

template <int K>
int32_t reduce4xCentrePlane(const yenoImage& src, const yenoImage& dst, int32_t y0, int32_t y1) {
    // The plane as the byte image it is, for the kernel's image check.
    yenoImage bytes = dst;
    bytes.format = kGray;
    // Width in bytes rather than samples: a chroma plane of 8 pairs is checked as 16 gray pixels.
    // Only the destination view is checked here.
    bytes.width = dst.width * K;
    const int32_t status = pxkCheckImage(&bytes);
    if (status != SORV_STATUS_OK) {
        return status;
    }
    for (int32_t y = y0; y < y1; ++y) {
        reduce4xCentreRow<uint8_t, K>(src, y, planeRowMut(dst, y), dst.width);
    }
    return SORV_STATUS_OK;
}

}  // namespace

}  // namespace pxk

using namespace pxk;

// Dereferences both images without checking them and switches on the source format alone, so the
// caller must already have checked the images and matched their formats, as resizeMode does.
int32_t resizeBilinearRows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd,
                           PxkMemPool* pool) {
    const yenoImage& s = *src;
    const yenoImage& d = *dst;
    switch (src->format) {
        case kB8G8R8:
        case kR8G8B8:
            // Channels are interpolated independently of each other, so their order is irrelevant
            // and both layouts share one instance.
            return resizeBilinear<Member8, 3>(s, d, rowStart, rowEnd, pool, true);
        case kC4U8a:
        case kC4U8b:
        case kC4U8c:
            return resizeBilinear<Member8, 4>(s, d, rowStart, rowEnd, pool, true);
        case kGray:
            return resizeBilinear<Member8, 1>(s, d, rowStart, rowEnd, pool, true);
        case kNV12:
        case kNV21:
            // Shortcuts are off here, so the luma plane does not take the exact-ratio kernels that
            // plain gray images use.
            return resize420<Member8, false>(s, d, rowStart, rowEnd, pool);
        case kC3U16a:
        case kC3U16b:
            return resizeBilinear<Member16A, 3>(s, d, rowStart, rowEnd, pool, true);
        case kP010:
        case kP016:
            return resize420<Member16A, true>(s, d, rowStart, rowEnd, pool);
        case kGrayU16:
            return resizeBilinear<Member16B, 1>(s, d, rowStart, rowEnd, pool, true);
        case kC4U16a:
        case kC4U16b:
        case kC4U16c:
            return resizeBilinear<Member16B, 4>(s, d, rowStart, rowEnd, pool, true);
        case kGrayS16:
            return resizeBilinear<Member16Signed, 1>(s, d, rowStart, rowEnd, pool, true);
        case kGrayS32:
        case kGray32:
            // Both single-channel 32-bit codes use the signed arithmetic.
            return resizeBilinear<Member32, 1>(s, d, rowStart, rowEnd, pool, true);
        case kC3S32:
            return resizeBilinear<Member32, 3>(s, d, rowStart, rowEnd, pool, true);
        case kC4S32:
            return resizeBilinear<Member32, 4>(s, d, rowStart, rowEnd, pool, true);
        default:
            return SORV_STATUS_UNSUPPORTED;
    }
}

int32_t reduce4xCentreLuma420(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd) {
    // Rows are rounded to even although luma alone would not need it, so that this covers the same
    // image rows as the chroma call for the same range.
    return reduce4xCentrePlane<1>(lumaPlane(*src), lumaPlane(*dst), rowStart & ~1, rowEnd & ~1);
}

int32_t reduce4xCentreChroma420(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd) {
    // The rounding comes before the halving: rows 2 to 7 become 2 to 6 and then chroma rows 1 to
    // 3.
    return reduce4xCentrePlane<2>(chromaPlane(*src), chromaPlane(*dst), (rowStart & ~1) / 2, (rowEnd & ~1) / 2);
}
