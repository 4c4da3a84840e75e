/*
 * Resizes one or more images in a single pool pass, cut into bands of destination rows. Jobs the
 * row kernel cannot take are resized whole on the calling thread before the pass starts; the rest
 * are numbered as one continuous sequence of bands. A job's callback follows each successful
 * piece, which is how colour frames are quantised right after resizing. Statuses from both routes
 * are ORed into one result.
 */
#include "render/pool_resize.h"

#include <algorithm>
#include <atomic>
#include <vector>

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

int32_t resizeAllOnPool(WorkerPool* pool, const PoolResize* jobs, int32_t count,
                        const std::function<void()>& alongside) {
    int32_t status = SORV_STATUS_OK;
    // Bands of job k are the items [firstItem[k], firstItem[k + 1]).
    std::vector<int32_t> firstItem(static_cast<size_t>(count) + 1, 0);
    for (int32_t k = 0; k < count; ++k) {
        const PoolResize& job = jobs[k];
        int32_t bands = 0;
        // The null test must come first, since bandsFit takes a reference to the destination.
        if (job.dst == nullptr || !bandsFit(job.src, *job.dst)) {
            const int32_t whole = resize(&job.src, job.dst, 0);
            if (whole == SORV_STATUS_OK && job.rowsDone) {
                job.rowsDone(0, job.dst->height);
            }
            status |= whole;
        } else {
            // Rounds up, so a shorter last band covers the remaining rows.
            bands = (job.dst->height + kParallelForChunk - 1) / kParallelForChunk;
        }
        // A job resized whole adds no bands, so its two bounds are equal and no item maps to it.
        firstItem[static_cast<size_t>(k) + 1] = firstItem[static_cast<size_t>(k)] + bands;
    }
    std::atomic<int32_t> bandStatus{SORV_STATUS_OK};
    const int32_t first = alongside ? 1 : 0;
    parallelForEach(pool, first + firstItem.back(), [&](int32_t passItem, int32_t) {
        if (passItem < first) {
            alongside();
            return;
        }
        const int32_t item = passItem - first;
        int32_t k = 0;
        // Finds the job that owns the item, stepping over jobs without bands. With band counts 3,
        // 0, 2 the bounds are 0, 3, 3, 5, so item 3 passes jobs 0 and 1 and becomes the first band
        // of job 2.
        while (item >= firstItem[static_cast<size_t>(k) + 1]) {
            ++k;
        }
        const PoolResize& job = jobs[k];
        const int32_t start = (item - firstItem[static_cast<size_t>(k)]) * kParallelForChunk;
        const int32_t rows = std::min(kParallelForChunk, job.dst->height - start);
        const int32_t band = resizeRows(&job.src, job.dst, start, start + rows, nullptr);
        // A failing band does not stop the others; it only skips its own callback, so the
        // remaining rows may still be written and handed on.
        bandStatus.fetch_or(band, std::memory_order_relaxed);
        if (band == SORV_STATUS_OK && job.rowsDone) {
            job.rowsDone(start, rows);
        }
    });
    return status | bandStatus.load(std::memory_order_relaxed);
}

int32_t resizeOnPool(WorkerPool* pool, const yenoImage& src, yenoImage* dst, const ResizedRows& rowsDone) {
    const PoolResize job{src, dst, rowsDone};
    return resizeAllOnPool(pool, &job, 1);
}

PoolResize quantisedFrameJob(const yenoImage& frame, yenoImage* rgb, yenoImage* tensor, double scale,
                             int32_t zeroPt) {
    // The pointers are captured, not the images, so rgb must outlive the pass as well. Both row
    // views cover the same rows, which keeps concurrent bands on separate parts of the tensor.
    return {frame, rgb, [rgb, tensor, scale, zeroPt](int32_t first, int32_t count) {
                yenoImage tensorRows = rowBand(*tensor, first, count);
                quantiseRgbImage(rowBand(*rgb, first, count), &tensorRows, scale, zeroPt);
            }};
}

int32_t resizeQuantisedFrame(WorkerPool* pool, const yenoImage& frame, yenoImage* rgb, yenoImage* tensor,
                             double scale, int32_t zeroPt) {
    const PoolResize job = quantisedFrameJob(frame, rgb, tensor, scale, zeroPt);
    return resizeAllOnPool(pool, &job, 1);
}

}  // namespace render
