#include "render/pool_resize.h"

#include <atomic>

#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "image/img_ops.h"
#include "image/row_band.h"
#include "imgproc/pxk_resize.h"
#include "pxkBase/pxk_color_base.h"
#include "render/rgb_quantise.h"

namespace render {
namespace {

// Images whose resize goes straight to the kernel's row ranges.
bool bandsFit(const yenoImage& src, const yenoImage& dst) {
    return src.format == dst.format && (src.format == YENO_FMT_GRAY || src.format == YENO_FMT_R8G8B8) &&
           pxkCheckImage(&src) == SORV_STATUS_OK && pxkCheckImage(&dst) == SORV_STATUS_OK;
}

}  // namespace

int32_t resizeOnPool(WorkerPool* pool, const yenoImage& src, yenoImage* dst, const ResizedRows& rowsDone) {
    if (dst == nullptr || !bandsFit(src, *dst)) {
        const int32_t status = resize(&src, dst, 0);
        if (status == SORV_STATUS_OK && rowsDone) {
            rowsDone(0, dst->height);
        }
        return status;
    }
    std::atomic<int32_t> status{SORV_STATUS_OK};
    parallelFor(pool, dst->height, [&](int32_t start, int32_t count, int32_t) {
        const int32_t bandStatus = resizeRows(&src, dst, start, start + count, nullptr);
        status.fetch_or(bandStatus, std::memory_order_relaxed);
        if (bandStatus == SORV_STATUS_OK && rowsDone) {
            rowsDone(start, count);
        }
    });
    return status.load(std::memory_order_relaxed);
}

int32_t resizeQuantisedFrame(WorkerPool* pool, const yenoImage& frame, yenoImage* rgb, yenoImage* tensor,
                             double scale, int32_t zeroPt) {
    return resizeOnPool(pool, frame, rgb, [&](int32_t first, int32_t count) {
        yenoImage tensorRows = rowBand(*tensor, first, count);
        quantiseRgbImage(rowBand(*rgb, first, count), &tensorRows, scale, zeroPt);
    });
}

}  // namespace render
