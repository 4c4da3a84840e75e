// Dilation of the blur-radius map by max-scatter: every sample v with
// |v| >= 10 raises, to v, each position within the disc of radius |v / 10|
// around it (offsets beyond the image edge land on the edge row or column);
// smaller samples only keep themselves. The result at a position is the
// largest value whose disc covers it.
//
// The rows are cut into bands of at least twice the largest radius and
// scattered in two passes (even bands, then odd bands) on the worker pool: a
// band writes at most one radius above and below itself, so two bands of the
// same pass never write the same row and no lock is needed.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "common/worker_pool.h"
#include "soravel.h"

namespace render {

// Samples below this magnitude keep only their own position.
constexpr int32_t kSmallScatterSample = 10;

// Disc radius in pixels of a blur-radius sample: |v / 10|, truncated.
inline int32_t scatterRadius(int16_t v) { return std::abs(v / kSmallScatterSample); }

struct ScatterBands {
    int32_t bandHeight = 0;  // 2 x the largest radius rounded up to a multiple of 16; 0 for radius 0
    int32_t bandCount = 0;
    int32_t firstPassItems = 0;   // bands 0, 2, 4, ...
    int32_t secondPassItems = 0;  // bands 1, 3, 5, ...
};

// Largest |v / 10| (truncated) over the GrayS16 samples of the map.
int32_t largestRadius(const yenoImage& radius);

ScatterBands planScatterBands(int32_t radiusMax, int32_t height);

// Scatters the samples of rows [y0, y1) of the map (read only) into dil (same
// size, GrayS16), which must already hold the map itself.
void scatterRows(const yenoImage& radius, yenoImage* dil, int32_t y0, int32_t y1);

// Both passes of the plan, each waiting for its bands.
void scatterDilation(WorkerPool* pool, const yenoImage& radius, yenoImage* dil, const ScatterBands& bands);

}  // namespace render
