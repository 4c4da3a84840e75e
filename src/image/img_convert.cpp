/*
 * Turns one image into another of the same size. Equal formats go to a plane copy; different
 * formats are looked up in a table whose entry is either a colour kernel taking whole images or a
 * row rule called once per row. The row rules share one signature and read their shift, ceiling
 * and divisor from a Depth built once per conversion, so they keep no state between rows. Shifts
 * of unsigned samples and the S16C3 scaling are delegated to the convert... row functions, while
 * the luminance and float rules loop here.
 */
#include "image/img_convert.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "common/log.h"
#include "image/image_format.h"
#include "image/img_convert_rows.h"
#include "image/sample_access.h"
#include "imgproc/pxk_color.h"

namespace {

constexpr const char* kLabel = "IMG_OPS";
constexpr const char* kFunction = "convert";

// Scales derived from the bit depth of the 16-bit and float samples.
struct Depth {
    int32_t shiftBits;  // between 8-bit and deeper samples
    float valMax;       // largest sample value: ceiling and divisor
    float valMin;       // one 8-bit step in sample units: divisor
};

// Depths below 8 fall back to a 14-bit scale, and depths up to 8 leave the shift at 0. For
// bitDepth 10 this gives shiftBits 2, valMax 1023 and valMin 4; for 0 it gives 0, 16383 and 64.
Depth depthOf(int32_t bitDepth) {
    const int32_t bits = bitDepth >= 8 ? bitDepth : 14;
    return Depth{bitDepth > 8 ? bitDepth - 8 : 0, static_cast<float>(std::ldexp(1.0, bits) - 1.0),
                 static_cast<float>(std::ldexp(1.0, bits - 8))};
}

// Truncation toward zero into T. Values beyond T's range saturate and NaN gives
// 0; every defined result of the rules lies within the range.
template <typename T>
T truncTo(float v) {
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    // The negated comparison also catches NaN, which fails every ordered comparison and so ends in
    // the zero branch of the inner test.
    if (!(v > static_cast<float>(lo))) {
        return v <= static_cast<float>(lo) ? lo : T{0};
    }
    // Casting a float outside T's range to an integer is undefined, so the ceiling is tested
    // before the cast: for uint8_t, 254.9 gives 254 and 300.0 gives 255.
    return v >= static_cast<float>(hi) ? hi : static_cast<T>(v);
}

// Values at or below 0 become 0, then values above m become m.
inline float clampTo(float v, float m) {
    // NaN fails both tests and passes through unchanged; truncTo then turns it into 0.
    if (v <= 0.0f) {
        return 0.0f;
    }
    return v > m ? m : v;
}

// Luminance of a pixel whose channels in memory order are a, b, c (read as
// B, G, R), in single precision with fused multiply-adds in this order.
inline float luminance(float a, float b, float c) { return std::fma(a, 0.114f, std::fma(c, 0.299f, b * 0.587f)); }

// A row rule converts `count` units of a row: pixels or samples, see ConvertRule.
using RowRule = void (*)(const uint8_t* src, uint8_t* dst, int32_t count, const Depth& depth);

// Swaps channels 0 and 2 of packed 8-bit pixels; src may be dst.
void swapOuter(const uint8_t* src, uint8_t* dst, int32_t pixels, const Depth&) {
    for (int32_t x = 0; x < pixels; ++x) {
        // Both outer channels are read before either is written, which is what allows the in-place
        // calls of the reversed rules.
        const uint8_t c0 = src[3 * x];
        const uint8_t c2 = src[3 * x + 2];
        dst[3 * x] = c2;
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = c0;
    }
}

// Only the upper end needs a cap, as unsigned channels with positive weights cannot give a
// negative sum. The fraction is dropped: the pixel 0, 255, 0 has luminance 149.685 and becomes
// 149.
void bgrToGray(const uint8_t* src, uint8_t* dst, int32_t pixels, const Depth&) {
    for (int32_t x = 0; x < pixels; ++x) {
        const float y = luminance(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
        dst[x] = truncTo<uint8_t>(std::min(y, 255.0f));
    }
}

// Three-channel 16-bit or float pixels to 8-bit grey scaled by valMax.
template <typename T>
void scaledGray(const uint8_t* src, uint8_t* dst, int32_t pixels, const Depth& depth) {
    for (int32_t x = 0; x < pixels; ++x) {
        const float l = luminance(static_cast<float>(loadAt<T>(src, 3 * x)), static_cast<float>(loadAt<T>(src, 3 * x + 1)),
                                  static_cast<float>(loadAt<T>(src, 3 * x + 2)));
        // Capping before the division keeps the quotient at 1 or below. At bitDepth 10, three
        // samples of 512 give about 512 / 1023 * 255 = 127.6, stored as 127; a negative float
        // luminance ends as 0 in truncTo.
        const float y = std::min(l, depth.valMax);
        dst[x] = truncTo<uint8_t>(y / depth.valMax * 255.0f);
    }
}

// Keeps the scale of the source samples: the cap is the full 16-bit range whatever the bit depth,
// so Depth is unused.
void u16C3ToU16(const uint8_t* src, uint8_t* dst, int32_t pixels, const Depth&) {
    for (int32_t x = 0; x < pixels; ++x) {
        const float l = luminance(loadAt<uint16_t>(src, 3 * x), loadAt<uint16_t>(src, 3 * x + 1),
                                  loadAt<uint16_t>(src, 3 * x + 2));
        storeAt<uint16_t>(dst, x, truncTo<uint16_t>(std::min(l, 65535.0f)));
    }
}

// Counts samples, not pixels; the table supplies the factor 3 for three-channel images. At
// bitDepth 10, 255 becomes 255 << 2 = 1020.
void shiftUp(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth& depth) {
    convertShiftUp(src, dst, samples, depth.shiftBits);
}

// Keeps the low 8 bits after the shift and does not saturate: with shiftBits 2, 1023 becomes 255
// and 1024 wraps to 0.
void shiftDown(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth& depth) {
    convertShiftDown(src, dst, samples, depth.shiftBits);
}

// Counts pixels, since the swap needs whole triples, and multiplies by 3 itself for the sample
// loop. The swap runs second, in place on the narrowed bytes, so the source row stays unmodified
// and no scratch row is needed.
void shiftDownReversed(const uint8_t* src, uint8_t* dst, int32_t pixels, const Depth& depth) {
    convertShiftDown(src, dst, 3 * pixels, depth.shiftBits);
    swapOuter(dst, dst, pixels, depth);
}

void toSigned16(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth&) {
    convertToSigned16(src, dst, samples);
}

void fromSigned16(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth&) {
    convertFromSigned16(src, dst, samples);
}

// Same order as shiftDownReversed: all samples are narrowed into dst first, then channels 0 and 2
// trade places there.
void fromSigned16Reversed(const uint8_t* src, uint8_t* dst, int32_t pixels, const Depth& depth) {
    convertFromSigned16(src, dst, 3 * pixels);
    swapOuter(dst, dst, pixels, depth);
}

void shiftedToFloat(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth& depth) {
    // The count is capped because shifting a 32-bit value by 32 or more is undefined. Widening
    // before the shift keeps the high bits: at bitDepth 10, 200 becomes 800.0.
    const int32_t s = sampleShiftCount(depth.shiftBits);
    for (int32_t i = 0; i < samples; ++i) {
        storeAt<float>(dst, i, static_cast<float>(static_cast<uint32_t>(src[i]) << s));
    }
}

// Values carry over unscaled; a float holds every 16-bit integer exactly.
void u16ToFloat(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth&) {
    for (int32_t i = 0; i < samples; ++i) {
        storeAt<float>(dst, i, static_cast<float>(loadAt<uint16_t>(src, i)));
    }
}

// Takes channel 1 of each triple alone; no luminance is formed from the other two.
void middleU16ToFloat(const uint8_t* src, uint8_t* dst, int32_t pixels, const Depth&) {
    for (int32_t x = 0; x < pixels; ++x) {
        storeAt<float>(dst, x, static_cast<float>(loadAt<uint16_t>(src, 3 * x + 1)));
    }
}

// Keeps the value modulo 256 without clamping, so 300 becomes 44 and -1 becomes 255.
void low8OfI32(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth&) {
    for (int32_t i = 0; i < samples; ++i) {
        dst[i] = static_cast<uint8_t>(loadAt<int32_t>(src, i));
    }
}

void s16ShiftDown(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth& depth) {
    const int32_t s = sampleShiftCount(depth.shiftBits);
    for (int32_t i = 0; i < samples; ++i) {
        // The sample is widened with its sign, shifted and cut to its low byte, so negatives wrap:
        // with shiftBits 2, -256 becomes -64 and is stored as 192.
        dst[i] = static_cast<uint8_t>(static_cast<int32_t>(loadAt<int16_t>(src, i)) >> s);
    }
}

void floatTo8(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth& depth) {
    for (int32_t i = 0; i < samples; ++i) {
        // Dividing by valMin counts 8-bit steps: at bitDepth 10, 1023.0 gives 255.75, which the
        // clamp lowers to 255.
        dst[i] = truncTo<uint8_t>(clampTo(loadAt<float>(src, i) / depth.valMin, 255.0f));
    }
}

void floatTo16(const uint8_t* src, uint8_t* dst, int32_t samples, const Depth& depth) {
    for (int32_t i = 0; i < samples; ++i) {
        // Samples keep their scale and are only limited: at bitDepth 10, 1500.0 is stored as 1023.
        // For depths above 16, valMax exceeds uint16_t and truncTo supplies the ceiling.
        storeAt<uint16_t>(dst, i, truncTo<uint16_t>(clampTo(loadAt<float>(src, i), depth.valMax)));
    }
}

using ColourKernel = int32_t (*)(const yenoImage* src, yenoImage* dst);

// One supported pair: a colour kernel for the YUV pairs, otherwise a row rule
// applied to unitsPerPixel x width units of every row.
struct ConvertRule {
    int32_t src;
    int32_t dst;
    // Tested first by convert; when it is set, row is not looked at.
    ColourKernel kernel;
    RowRule row;
    // 3 for rules that walk the samples of three-channel rows, 1 for one-channel rows and for
    // rules that count pixels. A rule that multiplies by 3 itself must have 1 here, or it would
    // run past the row.
    int32_t unitsPerPixel;
};

// Pairs are directional: B8G8R8 to GRAY is listed, the way back is not. Each entry sets exactly
// one of kernel and row, which convert relies on when it calls row without a null test.
constexpr ConvertRule kRules[] = {
    {YENO_FMT_NV21, YENO_FMT_R8G8B8, yenoNV21ToR8G8B8, nullptr, 0},
    {YENO_FMT_NV21, YENO_FMT_B8G8R8, yenoNV21ToB8G8R8, nullptr, 0},
    {YENO_FMT_B8G8R8, YENO_FMT_NV21, yenoB8G8R8ToNV21, nullptr, 0},
    {YENO_FMT_R8G8B8, YENO_FMT_NV21, yenoR8G8B8ToNV21, nullptr, 0},
    {YENO_FMT_NV12, YENO_FMT_R8G8B8, yenoNV12ToR8G8B8, nullptr, 0},
    {YENO_FMT_B8G8R8, YENO_FMT_GRAY, nullptr, bgrToGray, 1},
    {YENO_FMT_R8G8B8, YENO_FMT_B8G8R8, nullptr, swapOuter, 1},
    {YENO_FMT_B8G8R8, YENO_FMT_R8G8B8, nullptr, swapOuter, 1},
    {YENO_FMT_GRAY_U16, YENO_FMT_GRAY, nullptr, shiftDown, 1},
    {YENO_FMT_GRAY, YENO_FMT_GRAY_U16, nullptr, shiftUp, 1},
    {YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY, nullptr, scaledGray<uint16_t>, 1},
    {YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY_U16, nullptr, u16C3ToU16, 1},
    {YENO_FMT_GRAY_U16C3, YENO_FMT_B8G8R8, nullptr, shiftDown, 3},
    {YENO_FMT_B8G8R8, YENO_FMT_GRAY_U16C3, nullptr, shiftUp, 3},
    {YENO_FMT_R8G8B8, YENO_FMT_R16G16B16, nullptr, shiftUp, 3},
    {YENO_FMT_R16G16B16, YENO_FMT_B8G8R8, nullptr, shiftDownReversed, 1},
    {YENO_FMT_R16G16B16, YENO_FMT_R8G8B8, nullptr, shiftDown, 3},
    {YENO_FMT_R8G8B8, YENO_FMT_S16C3, nullptr, toSigned16, 3},
    {YENO_FMT_S16C3, YENO_FMT_R8G8B8, nullptr, fromSigned16, 3},
    {YENO_FMT_S16C3, YENO_FMT_B8G8R8, nullptr, fromSigned16Reversed, 1},
    {YENO_FMT_GRAY, YENO_FMT_GRAY_F32C1, nullptr, shiftedToFloat, 1},
    {YENO_FMT_GRAY_U16, YENO_FMT_GRAY_F32C1, nullptr, u16ToFloat, 1},
    {YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY_F32C1, nullptr, middleU16ToFloat, 1},
    {YENO_FMT_GRAY_I32C1, YENO_FMT_GRAY, nullptr, low8OfI32, 1},
    {YENO_FMT_GRAY_S16, YENO_FMT_GRAY, nullptr, s16ShiftDown, 1},
    {YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY, nullptr, floatTo8, 1},
    {YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY_U16, nullptr, floatTo16, 1},
    {YENO_FMT_GRAY_F32C3, YENO_FMT_GRAY, nullptr, scaledGray<float>, 1},
    {YENO_FMT_GRAY_F32C3, YENO_FMT_B8G8R8, nullptr, floatTo8, 3},
    {YENO_FMT_GRAY_F32C3, YENO_FMT_GRAY_U16C3, nullptr, floatTo16, 3},
    {YENO_FMT_B8G8R8, YENO_FMT_GRAY_F32C3, nullptr, shiftedToFloat, 3},
    {YENO_FMT_GRAY_U16C3, YENO_FMT_GRAY_F32C3, nullptr, u16ToFloat, 3},
};

// Returns the first match, so a second entry for the same pair would never be reached; null means
// the pair is unsupported.
const ConvertRule* findRule(int32_t src, int32_t dst) {
    for (const ConvertRule& rule : kRules) {
        if (rule.src == src && rule.dst == dst) {
            return &rule;
        }
    }
    return nullptr;
}

bool isSemiPlanar420(int32_t format) { return format == YENO_FMT_NV12 || format == YENO_FMT_NV21; }

// The planes a conversion reads or writes exist and hold a row of pixels each.
bool planesUsable(const yenoImage& img) {
    // Formed in 64 bits so that a large width times the pixel size cannot overflow.
    const int64_t rowBytes = static_cast<int64_t>(img.width) * getBytesPerPixel(img.format);
    if (img.data[0] == nullptr || img.stride[0] < rowBytes) {
        return false;
    }
    // An interleaved chroma row holds two bytes for every two luma columns, so it needs as many
    // bytes as width.
    return !isSemiPlanar420(img.format) || (img.data[1] != nullptr && img.stride[1] >= img.width);
}

int32_t invalidParameter(const yenoImage& src, const yenoImage& dst) {
    LOGE(kLabel, kFunction,
         "invalid parameter! src format 0x%x width %d height %d dst format 0x%x width %d height %d", src.format,
         src.width, src.height, dst.format, dst.width, dst.height);
    return SORV_STATUS_INVALID_PARAM;
}

// One plane of `rows` rows: a single block when the strides agree, else row by
// row the bytes both rows hold.
void copyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int64_t blockBytes,
               int32_t rows) {
    // With equal strides the padding travels along with the pixels in one copy, and rows is not
    // used.
    if (srcStride == dstStride) {
        std::memcpy(dst, src, static_cast<size_t>(blockBytes));
        return;
    }
    // The shorter stride bounds the copy so that neither row is overrun: strides 128 and 100 copy
    // 100 bytes per row, padding included where there is any.
    const size_t rowBytes = static_cast<size_t>(std::min(srcStride, dstStride));
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride, rowBytes);
    }
}

// The order of the checks decides the status. An unlisted format is logged and returns OK first,
// an empty image returns OK without a look at its planes, and only then can missing planes or
// short rows give SORV_STATUS_INVALID_PARAM.
int32_t copySameFormat(const yenoImage& src, const yenoImage& dst) {
    switch (src.format) {
        case YENO_FMT_B8G8R8: case YENO_FMT_R8G8B8: case YENO_FMT_GRAY: case YENO_FMT_GRAY_U16:
        case YENO_FMT_GRAY_U16C3: case YENO_FMT_NV12: case YENO_FMT_NV21:
            break;
        default:
            LOGE(kLabel, kFunction,
                 "Unsupported format! src format 0x%x width %d height %d dst format 0x%x width %d height %d",
                 src.format, src.width, src.height, dst.format, dst.width, dst.height);
            return SORV_STATUS_OK;
    }
    if (src.width < 1 || src.height < 1) {
        return SORV_STATUS_OK;
    }
    if (!planesUsable(src) || !planesUsable(dst)) {
        return invalidParameter(src, dst);
    }
    copyPlane(src.data[0], src.stride[0], dst.data[0], dst.stride[0], static_cast<int64_t>(src.stride[0]) * src.height,
              src.height);
    if (isSemiPlanar420(src.format)) {
        // Chroma rows: half the luma rows, the single block truncated likewise.
        copyPlane(src.data[1], src.stride[1], dst.data[1], dst.stride[1],
                  static_cast<int64_t>(src.stride[1]) * src.height / 2, src.height / 2);
    }
    return SORV_STATUS_OK;
}

}  // namespace

int32_t convert(const yenoImage* src, yenoImage* dst, int32_t bitDepth) {
    if (src == nullptr || dst == nullptr) {
        LOGE(kLabel, kFunction, "invalid parameter! src %p dst %p", static_cast<const void*>(src),
             static_cast<void*>(dst));
        return SORV_STATUS_INVALID_PARAM;
    }
    // The copy and row loops take their size from src alone, so equality must be settled before
    // either runs.
    if (src->width != dst->width || src->height != dst->height) {
        return invalidParameter(*src, *dst);
    }
    if (src->format == dst->format) {
        return copySameFormat(*src, *dst);
    }

    const Depth depth = depthOf(bitDepth);
    const char* srcName = formatName(src->format);
    const char* dstName = formatName(dst->format);
    LOGV(kLabel, kFunction, "convert %s to %s shiftBits:%d, valMax:%f, valMin:%f...E", srcName, dstName,
         depth.shiftBits, static_cast<double>(depth.valMax), static_cast<double>(depth.valMin));

    const ConvertRule* rule = findRule(src->format, dst->format);
    if (rule == nullptr) {
        LOGE(kLabel, kFunction,
             "Unsupported format! src format 0x%x width %d height %d this format 0x%x width %d height %d",
             src->format, src->width, src->height, dst->format, dst->width, dst->height);
    } else if (rule->kernel != nullptr) {
        // A refused frame leaves dst unwritten: report it rather than hand on
        // pixels that were never converted.
        const int32_t ret = rule->kernel(src, dst);
        if (ret != SORV_STATUS_OK) {
            LOGE(kLabel, kFunction, "convert %s to %s failed ret:%d", srcName, dstName, ret);
            return ret;
        }
    } else if (src->width >= 1 && src->height >= 1) {
        // Empty images skip this check and the loop, so they succeed even with null planes.
        // Kernels are called without it and report refusals through their own status.
        if (!planesUsable(*src) || !planesUsable(*dst)) {
            return invalidParameter(*src, *dst);
        }
        // At width 640 this is 1920 samples for a 3-unit rule and 640 pixels for a 1-unit rule.
        const int32_t units = rule->unitsPerPixel * src->width;
        for (int32_t y = 0; y < src->height; ++y) {
            // The row index is widened before the multiplication, since y * stride can pass the
            // int32_t range in a large image.
            rule->row(src->data[0] + static_cast<ptrdiff_t>(y) * src->stride[0],
                      dst->data[0] + static_cast<ptrdiff_t>(y) * dst->stride[0], units, depth);
        }
    }

    LOGV(kLabel, kFunction, "convert %s to %s ...X", srcName, dstName);
    return SORV_STATUS_OK;
}
