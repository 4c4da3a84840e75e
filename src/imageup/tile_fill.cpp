// The four network inputs of one tile, written in tensor memory: colour and
// defocus quantised row by row on the pool, the background copied, the spot
// strength filled.
#include <cmath>
#include <cstring>

#include "common/clock.h"
#include "common/log.h"
#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "image/img_ops.h"
#include "imageup/fused_rows.h"
#include "imageup/image_access.h"
#include "imageup/img_up_algo.h"
#include "runtime/tensor_image.h"

namespace {

constexpr const char* kLabel = "ImgUpAlgo";
constexpr int32_t kColourPixelBytes = 6;  // three 16-bit samples

using imgup::rowOf;

// Rows [0, rows) of `tensor` from the bytes of `src` rows rowStart... at byte
// column `offset`: samples x a + b by the fused rule, limited to [lo, hi].
void quantiseRows(WorkerPool* pool, const yenoImage& src, int32_t rowStart, int32_t offset, const yenoImage& tensor,
                  int32_t rows, int32_t samples, bool isSigned, float a, float b, float lo, float hi) {
    parallelFor(pool, rows, [&](int32_t start, int32_t count, int32_t) {
        for (int32_t i = start; i < start + count; ++i) {
            const uint8_t* in = rowOf<const uint8_t>(src, rowStart + i) + offset;
            if (isSigned) {
                imgup::quantiseRowU8ToS16(in, rowOf<int16_t>(tensor, i), samples, a, b, lo, hi);
            } else {
                imgup::quantiseRowU8ToU16(in, rowOf<uint16_t>(tensor, i), samples, a, b, lo, hi);
            }
        }
    });
}

}  // namespace

bool ImgUpAlgo::fillFits(const yenoImage& rgb, const yenoImage& disp, const yenoImage& inBk, int32_t rowStart,
                         int32_t colStart) const {
    return tensorsFit() && rgb.format == YENO_FMT_R8G8B8 && disp.format == YENO_FMT_GRAY &&
           getBytesPerPixel(inBk.format) == kColourPixelBytes &&
           imgup::holdsBlock(rgb, rowStart, colStart, blockW, blockH) &&
           imgup::holdsBlock(disp, rowStart, colStart, blockW, blockH) &&
           imgup::holdsBlock(inBk, rowStart / 2, colStart / 2, blockW / 2, blockH / 2);
}

int32_t ImgUpAlgo::fillInBuffer(const yenoImage& rgb, const yenoImage& disp, const yenoImage& inBk,
                                int32_t rowStart, int32_t colStart, int32_t multiple, const ImgUpProcParams& params,
                                int32_t platFlag) {
    const int64_t start = nowMicros();
    if (platFlag != kPlatformUnsigned && platFlag != kPlatformSigned) {
        LOGE(kLabel, "fillInBuffer", "platFlag is invalid, platFlag:%d", platFlag);
        return SORV_STATUS_INVALID_PARAM;
    }
    if (!fillFits(rgb, disp, inBk, rowStart, colStart)) {
        LOGE(kLabel, "fillInBuffer", "tile rowStart:%d, colStart:%d outside the level images or tensors", rowStart,
             colStart);
        return SORV_STATUS_INVALID_PARAM;
    }
    const bool isSigned = platFlag == kPlatformSigned;
    const float s = static_cast<float>(iuInputScale);
    // The zero point only applies to unsigned samples.
    const float z = isSigned ? 0.0f : static_cast<float>(iuInputZeroPt);
    const float lo = isSigned ? -32768.0f : 0.0f;
    const float hi = isSigned ? 32767.0f : 65535.0f;

    // Colour from [0, 255] to [-1, 1], quantised: (q / 127.5 - 1) / s (+ z).
    const float colourA = 1.0f / (s * 127.5f);
    const float colourB = z - 1.0f / s;
    quantiseRows(pool, rgb, rowStart, colStart * 3, mIBuffImg[0], blockH, 3 * blockW, isSigned, colourA, colourB, lo,
                 hi);

    // Defocus: the disparity's distance from the focus, scaled by the degree
    // of blur and the level's multiple.
    const float focus = static_cast<float>(params.focDisp);
    const float gain = static_cast<float>(params.degOfBl) / static_cast<float>(params.degOfBlBm) *
                       static_cast<float>(multiple) * 0.125f;
    float defocusA = 0.0f;
    float defocusB = 0.0f;
    if (params.isDepth) {
        defocusA = gain / focus / s;
        defocusB = z - gain / s;
    } else {
        defocusA = gain / 255.0f / s;
        defocusB = z - gain * focus / 255.0f / s;
    }
    quantiseRows(pool, disp, rowStart, colStart, mIBuffImg[1], blockH, blockW, isSigned, defocusA, defocusB, lo, hi);

    // Background: the lower level at half the tile's origin, unchanged.
    const yenoImage& background = mIBuffImg[2];
    parallelFor(pool, blockH / 2, [&](int32_t first, int32_t count, int32_t) {
        for (int32_t i = first; i < first + count; ++i) {
            std::memcpy(rowOf<uint8_t>(background, i),
                        rowOf<const uint8_t>(inBk, rowStart / 2 + i) + (colStart / 2) * kColourPixelBytes,
                        background.stride[0]);
        }
    });

    // Spot strength, one value in every sample: the plane keeps it from the
    // first tile of a frame on, as nothing else writes it.
    const double spotLo = isSigned ? -32767.0 : 0.0;
    const double spotHi = isSigned ? 32767.0 : 65535.0;
    double spot = (params.degOfSpot / 127.5 - 1.0) / iuInputScale + (isSigned ? 0 : iuInputZeroPt);
    spot = std::fmin(std::fmax(spot, spotLo), spotHi);
    const int32_t spotValue = static_cast<int32_t>(spot);
    if (!mSpotFilled || *mSpotFilled != spotValue) {
        yenoImage spotTensor = mIBuffImg[3];
        const int32_t ret = fill(&spotTensor, spotValue);
        if (ret != SORV_STATUS_OK) {
            mSpotFilled.reset();
            LOGE(kLabel, "fillInBuffer", "fill spot tensor failed! ret %d", ret);
            return ret;
        }
        mSpotFilled = spotValue;
    }
    LOGV(kLabel, "fillInBuffer", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}
