// Resize of a frame image to a network input's size in bands of destination
// rows on the worker pool.
#pragma once

#include <cstdint>
#include <functional>

#include "common/worker_pool.h"
#include "soravel.h"

namespace render {

// The rows of dst just resized, handed over by the participant that wrote them.
using ResizedRows = std::function<void(int32_t first, int32_t count)>;

// The pixels and status of resize(src, dst). 8-bit Gray and R8G8B8 images the
// kernel accepts are resized in row bands on the pool, and rowsDone (when
// set) runs on each band as soon as it is written; anything else goes to
// resize whole, so that a refusal is logged once, and rowsDone then runs on
// all rows after a success.
int32_t resizeOnPool(WorkerPool* pool, const yenoImage& src, yenoImage* dst, const ResizedRows& rowsDone = {});

// One resize of a pass of several.
struct PoolResize {
    yenoImage src;
    yenoImage* dst;
    ResizedRows rowsDone;
};

// The resizes of resizeOnPool for count jobs in one pass on the pool (the
// bands of all jobs, in the jobs' order); the jobs' statuses ORed together.
// `alongside` (when set) runs once, as the pass's first item, beside the
// bands: work of the caller's that needs none of their rows.
int32_t resizeAllOnPool(WorkerPool* pool, const PoolResize* jobs, int32_t count,
                        const std::function<void()>& alongside = {});

// The frame resized into rgb ("R8G8B8", the colour tensor's size) on the
// pool, each band quantised into tensor (quantiseRgbImage) by the participant
// that resized it, while it is still in that core's cache. The status of the
// resize; another pair of formats leaves the tensor as it is.
int32_t resizeQuantisedFrame(WorkerPool* pool, const yenoImage& frame, yenoImage* rgb, yenoImage* tensor,
                             double scale, int32_t zeroPt);
// That resize as a job of a pass; tensor must outlive the pass.
PoolResize quantisedFrameJob(const yenoImage& frame, yenoImage* rgb, yenoImage* tensor, double scale,
                             int32_t zeroPt);

}  // namespace render
