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
// A band blurred as rows of its own: with the window's rows on one side at
// least, they make an image of the lowest height the blur takes (24).
constexpr int32_t kMinOwnBandRows = 24 - kMaskBlurRadius;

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

// Rows [first, end) of the image, as an image of their own.
yenoImage rowsOf(const yenoImage& img, int32_t first, int32_t end) {
    yenoImage rows = img;
    rows.data[0] = img.data[0] + static_cast<ptrdiff_t>(first) * img.stride[0];
    rows.height = end - first;
    return rows;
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
    const int64_t threshold = 3 * static_cast<int64_t>(degOfBlBm);
    // Rows [first, end) of the hard marks into `hard`, whose row 0 is row `origin`.
    const auto markRows = [&](const yenoImage& hard, int32_t origin, int32_t first, int32_t end, int32_t worker) {
        for (int32_t y = first; y < end; ++y) {
            imgup::hardMaskRow(dilRow(y, worker), imgup::rowOf<uint8_t>(hard, y - origin), width, multiple, threshold);
        }
    };
    const bool blurAccepts = fusMask.data[0] != nullptr && fusMask.format == YENO_FMT_GRAY &&
                             fusMask.width == width && fusMask.height == height && width >= kMinBlurWidth;
    const int32_t bands =
        blurAccepts ? std::min(kBandsPerWorker * getWorkerCount(pool), height / kMinOwnBandRows) : 1;
    // With bands, each band marks its rows and the blur window's rows around
    // them in a block of its own and blurs them at once, while they are in
    // the cache: one pass on the pool. Rows next to a band's edge are marked
    // by both neighbours alike.
    const int32_t bandRows = bands > 1 ? (height + bands - 1) / bands + 2 * kMaskBlurRadius : height;
    const size_t hardBytes = static_cast<size_t>(width) * static_cast<size_t>(bandRows) * static_cast<size_t>(bands);
    const int32_t hardRows = bandRows * bands;
    yenoImage hardImg = scratch != nullptr && scratchBytes >= hardBytes
                            ? yenoImage{YENO_FMT_GRAY, width, hardRows, {scratch}, {width}}
                            : mLevels.hardMask.get(width, hardRows, YENO_FMT_GRAY);
    int32_t ret = SORV_STATUS_OK;
    if (bands <= 1 || hardImg.data[0] == nullptr) {
        // A failed allocation leaves the temporary without pixels, which the blur refuses.
        hardImg.height = height;
        if (hardImg.data[0] != nullptr) {
            parallelFor(pool, height, [&](int32_t start, int32_t count, int32_t worker) {
                markRows(hardImg, 0, start, start + count, worker);
            });
        }
        yenoImage mask = fusMask;
        ret = blurInBands(pool, hardImg, mask);
    } else {
        std::vector<int32_t> status(static_cast<size_t>(bands), SORV_STATUS_OK);
        parallelForEach(pool, bands, [&](int32_t band, int32_t worker) {
            const int32_t rowStart = static_cast<int32_t>(static_cast<int64_t>(height) * band / bands);
            const int32_t rowEnd = static_cast<int32_t>(static_cast<int64_t>(height) * (band + 1) / bands);
            // The rows the blur reads for the band; the image's own edges are replicated as before.
            const int32_t first = std::max(rowStart - kMaskBlurRadius, 0);
            const int32_t end = std::min(rowEnd + kMaskBlurRadius, height);
            yenoImage hard = rowsOf(hardImg, bandRows * band, bandRows * band + end - first);
            markRows(hard, first, first, end, worker);
            yenoImage dst = rowsOf(fusMask, first, end);
            status[static_cast<size_t>(band)] =
                pxk_boxblurV1(&hard, &dst, kMaskBlurRadius, rowStart - first, rowEnd - first);
        });
        for (const int32_t s : status) {
            if (s != SORV_STATUS_OK) {
                ret = s;
                break;
            }
        }
    }
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "getFusionMaskImage", "yenoBoxBlurGrayV1 fail ret:%d", ret);
    }
    return ret;
}
