// The fusion mask of a level: where the blur radius at the level's resolution
// is large against the degree-of-blur benchmark the merge keeps the
// up-sampled lower level; the hard mask is softened by an 11 x 11 box blur.
#include <cstddef>

#include "common/log.h"
#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "imageup/fusion_mask_rows.h"
#include "imageup/image_access.h"
#include "imageup/img_up_algo.h"
#include "imgproc/pxk_boxblurV1.h"

namespace {
constexpr const char* kLabel = "ImgUpAlgo";
constexpr int32_t kMaskBlurRadius = 5;
}  // namespace

int32_t ImgUpAlgo::getFusionMaskImage(const yenoImage& dilRz, const yenoImage& fusMask, int32_t multiple,
                                      int32_t degOfBlBm, uint8_t* scratch, size_t scratchBytes) {
    if (dilRz.format != YENO_FMT_GRAY_S16 || !imgup::hasRows(dilRz)) {
        LOGE(kLabel, "getFusionMaskImage", "dilRz is not a GrayS16 image: format %d, %dx%d", dilRz.format,
             dilRz.width, dilRz.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    const size_t hardBytes = static_cast<size_t>(dilRz.width) * static_cast<size_t>(dilRz.height);
    yenoImage hardImg = scratch != nullptr && scratchBytes >= hardBytes
                            ? yenoImage{YENO_FMT_GRAY, dilRz.width, dilRz.height, {scratch}, {dilRz.width}}
                            : mLevels.hardMask.get(dilRz.width, dilRz.height, YENO_FMT_GRAY);
    // A failed allocation leaves the temporary without pixels, which the blur refuses.
    if (hardImg.data[0] != nullptr) {
        const int64_t threshold = 3 * static_cast<int64_t>(degOfBlBm);
        parallelFor(pool, dilRz.height, [&](int32_t start, int32_t count, int32_t) {
            for (int32_t y = start; y < start + count; ++y) {
                imgup::hardMaskRow(imgup::rowOf<const int16_t>(dilRz, y), imgup::rowOf<uint8_t>(hardImg, y),
                                   dilRz.width, multiple, threshold);
            }
        });
    }
    yenoImage mask = fusMask;
    const int32_t ret = yenoBoxBlurGrayV1(&hardImg, &mask, kMaskBlurRadius);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "getFusionMaskImage", "yenoBoxBlurGrayV1 fail ret:%d", ret);
    }
    return ret;
}
