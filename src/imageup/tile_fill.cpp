// The four network inputs of one tile, written in tensor memory: colour,
// defocus and background row by row in one pass on the pool, the spot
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
#include "imageup/tile_rows.h"
#include "runtime/tensor_image.h"

namespace {

constexpr const char* kLabel = "ImgUpAlgo";
constexpr int32_t kColourPixelBytes = 6;  // three 16-bit samples

using imgup::rowOf;

}  // namespace

// The two row numbers differ because the source is a whole level image while the tensor holds one
// tile. The offset counts bytes, which for 8-bit samples is also the sample column. The tensor row
// is viewed as signed or unsigned to match the limits and zero point that the rule was planned
// with.
void imgup::RowQuantiser::row(int32_t srcRow, int32_t i) const {
    const uint8_t* in = rowOf<const uint8_t>(*src, srcRow) + offset;
    if (isSigned) {
        quantiseRowU8ToS16(in, rowOf<int16_t>(*tensor, i), samples, rule);
    } else {
        quantiseRowU8ToU16(in, rowOf<uint16_t>(*tensor, i), samples, rule);
    }
}

void imgup::TileInputRows::load(int32_t first, int32_t count) const {
    for (int32_t i = first; i < first + count; ++i) {
        loadRowLines(rowOf<const uint8_t>(*colour.src, rowStart + i) + colour.offset, colour.samples);
        loadRowLines(rowOf<const uint8_t>(*defocus.src, rowStart + i) + defocus.offset, defocus.samples);
        // Background rows exist for even i, one per two tile rows: row 4 loads background row 2
        // and row 5 loads nothing. The test must stay the same as the one in row(), or lines would
        // be loaded that are not copied.
        if (i % 2 == 0 && i / 2 < backgroundRows) {
            loadRowLines(rowOf<const uint8_t>(*inBk, rowStart / 2 + i / 2) + (colStart / 2) * kColourPixelBytes,
                        background->stride[0]);
        }
    }
}

void imgup::TileInputRows::rows(int32_t first, int32_t count) const {
    load(first, count);
    for (int32_t i = first; i < first + count; ++i) {
        row(i);
    }
}

void imgup::TileInputRows::row(int32_t i) const {
    colour.row(rowStart + i, i);
    defocus.row(rowStart + i, i);
    // Each background row belongs to a single i, so participants with separate row ranges never
    // write the same one. With an odd block height of 5 there are two background rows, and i = 4
    // is turned away by the second test.
    if (i % 2 == 0 && i / 2 < backgroundRows) {
        // The samples are copied bit for bit with no scale or zero point. The origin is halved in
        // whole pixels before it becomes bytes: colStart 10 gives pixel 5, which is byte 30.
        std::memcpy(rowOf<uint8_t>(*background, i / 2),
                    rowOf<const uint8_t>(*inBk, rowStart / 2 + i / 2) + (colStart / 2) * kColourPixelBytes,
                    background->stride[0]);
    }
}

// The row methods do no bounds checks of their own and rely on this test. The colour offset of
// three bytes per pixel and the defocus offset of one also rest on the two formats required here.
// The background is held to its pixel size alone, at half the origin and half the block.
bool ImgUpAlgo::fillFits(const yenoImage& rgb, const yenoImage& disp, const yenoImage& inBk, int32_t rowStart,
                         int32_t colStart) const {
    return tensorsFit() && rgb.format == YENO_FMT_R8G8B8 && disp.format == YENO_FMT_GRAY &&
           getBytesPerPixel(inBk.format) == kColourPixelBytes &&
           imgup::holdsBlock(rgb, rowStart, colStart, blockW, blockH) &&
           imgup::holdsBlock(disp, rowStart, colStart, blockW, blockH) &&
           imgup::holdsBlock(inBk, rowStart / 2, colStart / 2, blockW / 2, blockH / 2);
}

// Nothing is written to rows until both checks have passed. The plan then keeps pointers to the
// three images and to the input tensors, so they must outlive the passes that use it.
int32_t ImgUpAlgo::planFill(const yenoImage& rgb, const yenoImage& disp, const yenoImage& inBk, int32_t rowStart,
                            int32_t colStart, int32_t multiple, const ImgUpProcParams& params, int32_t platFlag,
                            imgup::TileInputRows& rows) {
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
    // These limits span a 16-bit sample. They matter at the ends: colour 255 maps to 1 / s, so a
    // signed plane with s = 1 / 32768 would get 32768 and is held at 32767.
    const float lo = isSigned ? -32768.0f : 0.0f;
    const float hi = isSigned ? 32767.0f : 65535.0f;

    // Colour from [0, 255] to [-1, 1], quantised: (q / 127.5 - 1) / s (+ z).
    rows.colour = {&rgb, colStart * 3, &mIBuffImg[0], 3 * blockW, isSigned,
                   mColourPlan.get(1.0f / (s * 127.5f), z - 1.0f / s, lo, hi, isSigned)};

    // Defocus: the disparity's distance from the focus, scaled by the degree
    // of blur and the level's multiple.
    const float focus = static_cast<float>(params.focDisp);
    // At multiple 8 the gain is just the ratio of the two degrees, and it shrinks with the
    // multiple: a ratio of 0.5 at multiple 4 gives 0.25.
    const float gain = static_cast<float>(params.degOfBl) / static_cast<float>(params.degOfBlBm) *
                       static_cast<float>(multiple) * 0.125f;
    float defocusA = 0.0f;
    float defocusB = 0.0f;
    // Both branches are zero at the focus. Depth gives gain * (d / focus - 1), the other gain * (d
    // - focus) / 255. With gain 0.5, focus 100 and d = 200 that is 0.5 against about 0.196, before
    // the division by s.
    if (params.isDepth) {
        defocusA = gain / focus / s;
        defocusB = z - gain / s;
    } else {
        defocusA = gain / 255.0f / s;
        defocusB = z - gain * focus / 255.0f / s;
    }
    rows.defocus = {&disp, colStart, &mIBuffImg[1], blockW, isSigned,
                    mDefocusPlan.get(defocusA, defocusB, lo, hi, isSigned)};
    rows.inBk = &inBk;
    rows.background = &mIBuffImg[2];
    rows.backgroundRows = blockH / 2;
    rows.rowStart = rowStart;
    rows.colStart = colStart;
    return SORV_STATUS_OK;
}

int32_t ImgUpAlgo::fillSpot(const ImgUpProcParams& params, int32_t platFlag) {
    // Spot strength, one value in every sample: the plane keeps it from the
    // first tile of a frame on, as nothing else writes it.
    const bool isSigned = platFlag == kPlatformSigned;
    const double spotLo = isSigned ? -32767.0 : 0.0;
    const double spotHi = isSigned ? 32767.0 : 65535.0;
    double spot = (params.degOfSpot / 127.5 - 1.0) / iuInputScale + (isSigned ? 0 : iuInputZeroPt);
    // Limiting comes before the cast, since converting a double outside the int32_t range is
    // undefined. The cast then drops the fraction toward zero.
    spot = std::fmin(std::fmax(spot, spotLo), spotHi);
    const int32_t spotValue = static_cast<int32_t>(spot);
    if (!mSpotFilled || *mSpotFilled != spotValue) {
        yenoImage spotTensor = mIBuffImg[3];
        const int32_t ret = fill(&spotTensor, spotValue);
        if (ret != SORV_STATUS_OK) {
            // A failed fill leaves the plane's content unknown, so the remembered value is dropped
            // and the next call fills again even for the same strength.
            mSpotFilled.reset();
            LOGE(kLabel, "fillInBuffer", "fill spot tensor failed! ret %d", ret);
            return ret;
        }
        mSpotFilled = spotValue;
    }
    return SORV_STATUS_OK;
}

int32_t ImgUpAlgo::fillInBuffer(const yenoImage& rgb, const yenoImage& disp, const yenoImage& inBk,
                                int32_t rowStart, int32_t colStart, int32_t multiple, const ImgUpProcParams& params,
                                int32_t platFlag) {
    const int64_t start = nowMicros();
    imgup::TileInputRows rows;
    int32_t ret = planFill(rgb, disp, inBk, rowStart, colStart, multiple, params, platFlag, rows);
    if (ret != SORV_STATUS_OK) {
        return ret;
    }
    // The third argument, the worker number, goes unused because the rows need no scratch per
    // worker. fuseAndFillNext can run the same kind of plan inside its own pass.
    parallelFor(pool, blockH, [&](int32_t first, int32_t count, int32_t) { rows.rows(first, count); });
    ret = fillSpot(params, platFlag);
    if (ret != SORV_STATUS_OK) {
        return ret;
    }
    LOGV(kLabel, "fillInBuffer", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}
