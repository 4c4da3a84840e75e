// Max-scatter of the blur-radius map. A disc is walked row by row: its
// half-width at row offset dy is the largest dx with sqrtf(dy² + dx²) <= r,
// which only shrinks as |dy| grows, so each disc row is one span of columns,
// raised with a vector max; a run of equal samples on a row is scattered as
// one widened disc. Offsets beyond an edge land on the edge row or
// column; those rows and columns are inside the disc's own edge span already,
// and max is idempotent, so clipping the disc to the image gives the same map.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/dilation_scatter.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "render/dilation_scatter.h"

#ifndef SORAVEL_RENDER_DILATION_SCATTER_RULES
#define SORAVEL_RENDER_DILATION_SCATTER_RULES

#include <algorithm>
#include <cmath>

#include "common/parallel_loop.h"

namespace render {
namespace scatterrule {

inline const int16_t* rowOf(const yenoImage& img, int32_t y) {
    return reinterpret_cast<const int16_t*>(img.data[0] + static_cast<int64_t>(y) * img.stride[0]);
}
inline int16_t* rowOf(yenoImage* img, int32_t y) {
    return reinterpret_cast<int16_t*>(img->data[0] + static_cast<int64_t>(y) * img->stride[0]);
}

// The disc test in single precision.
inline bool insideDisc(int32_t dy, int32_t dx, int32_t r) {
    return std::sqrt(static_cast<float>(dy * dy + dx * dx)) <= static_cast<float>(r);
}

inline void raiseSpanFrom(int16_t* row, int32_t count, int16_t v, int32_t from) {
    for (int32_t i = from; i < count; ++i) {
        row[i] = std::max(row[i], v);
    }
}

}  // namespace scatterrule
}  // namespace render

#endif  // SORAVEL_RENDER_DILATION_SCATTER_RULES

HWY_BEFORE_NAMESPACE();
namespace render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Raises count >= Lanes(d) samples; the last vector overlaps the one before,
// which max leaves unchanged.
template <class D>
HWY_INLINE void RaiseVectors(D d, int16_t* row, int32_t count, int16_t v) {
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    const auto vv = hn::Set(d, v);
    int32_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        hn::StoreU(hn::Max(hn::LoadU(d, row + i), vv), d, row + i);
    }
    if (i < count) {
        int16_t* last = row + count - lanes;
        hn::StoreU(hn::Max(hn::LoadU(d, last), vv), d, last);
    }
}

// Disc rows are mostly short: spans below a full vector take half and
// quarter vectors, the few shortest the scalar rule.
HWY_INLINE void RaiseSpan(int16_t* row, int32_t count, int16_t v) {
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<int16_t> d;
    const hn::CappedTag<int16_t, 8> d8;
    const hn::CappedTag<int16_t, 4> d4;
    if (count >= static_cast<int32_t>(hn::Lanes(d))) {
        RaiseVectors(d, row, count, v);
        return;
    }
    if (count >= static_cast<int32_t>(hn::Lanes(d8))) {
        RaiseVectors(d8, row, count, v);
        return;
    }
    if (count >= static_cast<int32_t>(hn::Lanes(d4))) {
        RaiseVectors(d4, row, count, v);
        return;
    }
#endif
    scatterrule::raiseSpanFrom(row, count, v, 0);
}

// The discs of a run of equal samples [x0, x1] on row y: their union is, for
// each row offset, one span from x0 - halfWidth to x1 + halfWidth.
void ScatterRun(yenoImage* dil, int32_t width, int32_t height, int32_t y, int32_t x0, int32_t x1, int16_t v,
                int32_t r) {
    int32_t halfWidth = r;
    const int32_t lastDy = std::min(r, std::max(y, height - 1 - y));
    for (int32_t dy = 0; dy <= lastDy; ++dy) {
        while (!scatterrule::insideDisc(dy, halfWidth, r)) {
            --halfWidth;  // (dy, 0) is always inside: dy <= r and dy² is exact in float
        }
        const int32_t left = std::max(x0 - halfWidth, 0);
        const int32_t count = std::min(x1 + halfWidth, width - 1) - left + 1;
        if (y - dy >= 0) {
            RaiseSpan(scatterrule::rowOf(dil, y - dy) + left, count, v);
        }
        if (dy > 0 && y + dy < height) {
            RaiseSpan(scatterrule::rowOf(dil, y + dy) + left, count, v);
        }
    }
}

void ScatterRows(const yenoImage& radius, yenoImage* dil, int32_t y0, int32_t y1) {
    const int32_t width = radius.width;
    for (int32_t y = y0; y < y1; ++y) {
        const int16_t* src = scatterrule::rowOf(radius, y);
        for (int32_t x = 0; x < width;) {
            const int16_t v = src[x];
            if (v > -kSmallScatterSample && v < kSmallScatterSample) {
                int16_t& own = scatterrule::rowOf(dil, y)[x];
                own = std::max(own, v);
                ++x;
                continue;
            }
            int32_t end = x + 1;
            while (end < width && src[end] == v) {
                ++end;
            }
            ScatterRun(dil, width, radius.height, y, x, end - 1, v, scatterRadius(v));
            x = end;
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace render {
HWY_EXPORT(ScatterRows);

int32_t largestRadius(const yenoImage& radius) {
    int32_t largest = 0;
    for (int32_t y = 0; y < radius.height; ++y) {
        const int16_t* row = scatterrule::rowOf(radius, y);
        for (int32_t x = 0; x < radius.width; ++x) {
            largest = std::max(largest, scatterRadius(row[x]));
        }
    }
    return largest;
}

ScatterBands planScatterBands(int32_t radiusMax, int32_t height) {
    ScatterBands bands;
    if (radiusMax <= 0 || height <= 0) {
        return bands;
    }
    bands.bandHeight = (2 * radiusMax + 15) / 16 * 16;
    bands.bandCount = (height + bands.bandHeight - 1) / bands.bandHeight;
    bands.firstPassItems = (bands.bandCount + 1) / 2;
    bands.secondPassItems = bands.bandCount / 2;
    return bands;
}

void scatterRows(const yenoImage& radius, yenoImage* dil, int32_t y0, int32_t y1) {
    HWY_DYNAMIC_DISPATCH(ScatterRows)(radius, dil, y0, y1);
}

void scatterDilation(WorkerPool* pool, const yenoImage& radius, yenoImage* dil, const ScatterBands& bands) {
    const int32_t e = bands.bandHeight;
    auto scatterBandAt = [&](int32_t band) {
        const int32_t y0 = band * e;
        scatterRows(radius, dil, y0, std::min(y0 + e, radius.height));
    };
    parallelForEach(pool, bands.firstPassItems, [&](int32_t k, int32_t) { scatterBandAt(2 * k); });
    parallelForEach(pool, bands.secondPassItems, [&](int32_t k, int32_t) { scatterBandAt(2 * k + 1); });
}

}  // namespace render

#endif  // HWY_ONCE
