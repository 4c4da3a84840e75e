/*
 * Turns 16-bit quantised samples into 8-bit pixels and has the result written to a file. The
 * format, the sign of the scale and the caller's colour choice select one rule; that rule decides
 * whether the image is passed on as it is or first converted into a temporary B8G8R8 or Gray image
 * of the same size.
 */
#include "image/tensor_dump.h"

#include <cmath>
#include <cstdlib>

#include "common/log.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "image/img_dump.h"
#include "image/sample_access.h"

namespace {

constexpr const char* kLabel = "TENSOR_DUMP";

enum class DumpRule { kAsIs, kColour, kGrayScaled, kGrayLowByte };

DumpRule ruleOf(int32_t format, double scale, TensorDumpColours colours) {
    // A scale that is not a number fails this comparison and is treated like an unscaled image.
    if (scale > 0.0) {
        if (format == YENO_FMT_S16C3 ||
            (format == YENO_FMT_R16G16B16 && colours == TensorDumpColours::kSignedAndUnsigned)) {
            return DumpRule::kColour;
        }
        if (format == YENO_FMT_GRAY_S16 || format == YENO_FMT_GRAY_U16) {
            return DumpRule::kGrayScaled;
        }
        return DumpRule::kAsIs;
    }
    return format == YENO_FMT_GRAY_S16 ? DumpRule::kGrayLowByte : DumpRule::kAsIs;
}

// Sample c of pixel x in a row, read with the format's signedness.
int32_t sampleAt(const uint8_t* row, int32_t index, bool isSigned) {
    return isSigned ? loadAt<int16_t>(row, index) : loadAt<uint16_t>(row, index);
}

// Each side advances by its own stride, as the 16-bit source and the 8-bit destination have
// different row lengths. The destination must already have the source's size.
void convertRows(const yenoImage& src, DumpRule rule, int32_t zeroPt, double scale, yenoImage* dst) {
    const bool isSigned = src.format == YENO_FMT_S16C3 || src.format == YENO_FMT_GRAY_S16;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = src.data[0] + static_cast<int64_t>(y) * src.stride[0];
        uint8_t* out = dst->data[0] + static_cast<int64_t>(y) * dst->stride[0];
        for (int32_t x = 0; x < src.width; ++x) {
            switch (rule) {
                case DumpRule::kColour:
                    // The third 16-bit channel becomes the first byte.
                    for (int32_t c = 0; c < 3; ++c) {
                        // For pixel 0, channels 0, 1 and 2 go to bytes 2, 1 and 0.
                        out[x * 3 + 2 - c] = dequantColourByte(sampleAt(in, x * 3 + c, isSigned), zeroPt, scale);
                    }
                    break;
                case DumpRule::kGrayScaled:
                    out[x] = dequantGrayByte(sampleAt(in, x, isSigned), zeroPt, scale);
                    break;
                case DumpRule::kGrayLowByte:
                    out[x] = magnitudeLowByte(static_cast<int16_t>(sampleAt(in, x, true)));
                    break;
                case DumpRule::kAsIs:
                    return;
            }
        }
    }
}

}  // namespace

double dequantClamped(int32_t q, int32_t zeroPt, double scale) {
    // The subtraction is done in double, so extreme zero points cannot overflow an integer.
    const double v = (static_cast<double>(q) - zeroPt) * scale;
    // fmax/fmin return the bound for a non-number: maxNum gives -1, minNum keeps it.
    return std::fmin(std::fmax(v, -1.0), 1.0);
}

uint8_t dequantColourByte(int32_t q, int32_t zeroPt, double scale) {
    // Maps -1 to 0, 0 to 127 and 1 to 255. With q = 100, zero point 0 and scale 0.005, v is 0.5
    // and 1.5 * 127.5 = 191.25 gives 191. The clamp keeps the result within a byte.
    return static_cast<uint8_t>(static_cast<int32_t>((dequantClamped(q, zeroPt, scale) + 1.0) * 127.5));
}

uint8_t dequantGrayByte(int32_t q, int32_t zeroPt, double scale) {
    // The sign is lost: 0.5 and -0.5 both give 127. A product that is not a number was clamped to
    // -1 and so shows as 255.
    return static_cast<uint8_t>(static_cast<int32_t>(std::fabs(dequantClamped(q, zeroPt, scale)) * 255.0));
}

uint8_t magnitudeLowByte(int16_t q) {
    // Widening first lets -32768 have a magnitude; its low byte is 0. Larger values wrap rather
    // than saturate: -300 gives 300 & 0xFF = 44.
    return static_cast<uint8_t>(std::abs(static_cast<int32_t>(q)) & 0xFF);
}

int32_t dumpTensorImage(const char* path, const yenoImage& img, int32_t zeroPt, double scale,
                        TensorDumpColours colours) {
    if (path == nullptr || img.data[0] == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const DumpRule rule = ruleOf(img.format, scale, colours);
    // No copy is made on this path, and convertRows never has to produce pixels for this rule.
    if (rule == DumpRule::kAsIs) {
        return dumpToFile(path, &img);
    }
    const int32_t format = rule == DumpRule::kColour ? YENO_FMT_B8G8R8 : YENO_FMT_GRAY;
    ImageBuffer converted(nullptr, img.width, img.height, format);
    if (converted.data[0] == nullptr) {
        LOGE(kLabel, "dumpTensorImage", "createImage %dx%d failed for %s", img.width, img.height, path);
        return SORV_STATUS_NO_MEMORY;
    }
    yenoImage out = converted.getImage();
    convertRows(img, rule, zeroPt, scale, &out);
    return dumpToFile(path, &out);
}
