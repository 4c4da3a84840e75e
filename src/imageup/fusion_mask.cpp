// The fusion mask of a level: where the blur radius at the level's resolution
// is large against the degree-of-blur benchmark the merge keeps the
// up-sampled lower level; the hard mask is softened by an 11 x 11 box blur,
// in row bands on the pool.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "imageup/fusion_mask_rows.h"
#include "imageup/image_access.h"
#include "imageup/img_up_algo.h"
#include "imageup/tensor_resize.h"
#include "imgproc/pxk_boxblurV1.h"

namespace {
constexpr const char* kLabel = "ImgUpAlgo";
constexpr int32_t kMaskBlurRadius = 5;
// The blur refuses a band of no more rows than its window is high.
constexpr int32_t kMinBandRows = 2 * kMaskBlurRadius + 2;
// Bands per participant: a late participant leaves fewer rows to the others.
constexpr int32_t kBandsPerWorker = 2;
// Narrower images are refused by the blur, which reports that once for the whole image.
constexpr int32_t kMinBlurWidth = 32;

// Each band of destination rows primes its window from the source rows
// around it (edges replicated), so the bands give the bytes of one
// whole-image blur.
int32_t blurInBands(WorkerPool* pool, const yenoImage& hard, yenoImage& mask) {
    const bool accepted = hard.data[0] != nullptr && mask.data[0] != nullptr && hard.format == YENO_FMT_GRAY &&
                          mask.format == YENO_FMT_GRAY && hard.width == mask.width &&
                          hard.height == mask.height && hard.width >= kMinBlurWidth;
    const int32_t bands =
        accepted ? std::min(kBandsPerWorker * getWorkerCount(pool), hard.height / kMinBandRows) : 1;
    if (bands <= 1) {
        return yenoBoxBlurGrayV1(&hard, &mask, kMaskBlurRadius);
    }
    std::vector<int32_t> status(static_cast<size_t>(bands), SORV_STATUS_OK);
    parallelForEach(pool, bands, [&](int32_t band, int32_t) {
        const int32_t rowStart = static_cast<int32_t>(static_cast<int64_t>(hard.height) * band / bands);
        const int32_t rowEnd = static_cast<int32_t>(static_cast<int64_t>(hard.height) * (band + 1) / bands);
        yenoImage dst = mask;
        status[static_cast<size_t>(band)] = pxk_boxblurV1(&hard, &dst, kMaskBlurRadius, rowStart, rowEnd);
    });
    for (const int32_t s : status) {
        if (s != SORV_STATUS_OK) {
            return s;
        }
    }
    return SORV_STATUS_OK;
}

}  // namespace

int32_t ImgUpAlgo::getFusionMaskImage(const yenoImage& dilRz, const yenoImage& fusMask, int32_t multiple,
                                      int32_t degOfBlBm, uint8_t* scratch, size_t scratchBytes) {
    if (dilRz.format != YENO_FMT_GRAY_S16 || !imgup::hasRows(dilRz)) {
        LOGE(kLabel, "getFusionMaskImage", "dilRz is not a GrayS16 image: format %d, %dx%d", dilRz.format,
             dilRz.width, dilRz.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    return fusionMaskFrom(
        dilRz.width, dilRz.height, [&](int32_t y, int32_t) { return imgup::rowOf<const int16_t>(dilRz, y); }, fusMask,
        multiple, degOfBlBm, scratch, scratchBytes);
}

int32_t ImgUpAlgo::getFusionMaskRows(TensorRowResize& dilRows, int32_t width, int32_t height,
                                     const yenoImage& fusMask, int32_t multiple, int32_t degOfBlBm, uint8_t* scratch,
                                     size_t scratchBytes) {
    const size_t rowSamples = static_cast<size_t>(dilRows.rowSamples());
    std::unique_ptr<int16_t[]> rows(new (std::nothrow) int16_t[rowSamples * getWorkerCount(pool)]);
    if (!rows || rowSamples < static_cast<size_t>(width)) {
        LOGE(kLabel, "getFusionMaskImage", "dilRz rows of %d samples not available", width);
        return SORV_STATUS_NO_MEMORY;
    }
    return fusionMaskFrom(
        width, height,
        [&](int32_t y, int32_t worker) {
            int16_t* row = rows.get() + rowSamples * worker;
            dilRows.row(y, worker, row);
            return static_cast<const int16_t*>(row);
        },
        fusMask, multiple, degOfBlBm, scratch, scratchBytes);
}

int32_t ImgUpAlgo::fusionMaskFrom(int32_t width, int32_t height, const DilatedRow& dilRow, const yenoImage& fusMask,
                                  int32_t multiple, int32_t degOfBlBm, uint8_t* scratch, size_t scratchBytes) {
    const size_t hardBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    yenoImage hardImg = scratch != nullptr && scratchBytes >= hardBytes
                            ? yenoImage{YENO_FMT_GRAY, width, height, {scratch}, {width}}
                            : mLevels.hardMask.get(width, height, YENO_FMT_GRAY);
    // A failed allocation leaves the temporary without pixels, which the blur refuses.
    if (hardImg.data[0] != nullptr) {
        const int64_t threshold = 3 * static_cast<int64_t>(degOfBlBm);
        parallelFor(pool, height, [&](int32_t start, int32_t count, int32_t worker) {
            for (int32_t y = start; y < start + count; ++y) {
                imgup::hardMaskRow(dilRow(y, worker), imgup::rowOf<uint8_t>(hardImg, y), width, multiple, threshold);
            }
        });
    }
    yenoImage mask = fusMask;
    const int32_t ret = blurInBands(pool, hardImg, mask);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "getFusionMaskImage", "yenoBoxBlurGrayV1 fail ret:%d", ret);
    }
    return ret;
}
