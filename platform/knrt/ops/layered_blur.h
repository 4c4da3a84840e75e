// Shared by the bokeh operators: a thin-lens depth of field by depth layers.
// Every pixel is spread over a disc of its own signed radius (positive in
// front of the focus plane). The pixels are split into layers by their
// radius (each shared linearly between the two nearest layer radii), each
// layer is blurred with a normalised disc of its radius, anti-aliased at the
// outline, so that it keeps its light, and the layers are composited with
// their blurred coverage, nearest first (the picture of back to front, but a
// pixel already covered skips the farther layers). An in-focus layer so keeps its edges and
// covers whatever farther layers spread towards it, while a blurred nearer
// layer spreads its soft edge over what lies behind.
//
// Bright pixels weigh more within their layer: 1 + highlight × (disc area −
// 1), so that a small highlight keeps a share of its light over its whole
// disc (a bokeh ball) while a uniformly bright area stays as it is.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "parallel.h"

namespace knrt {
namespace layered {

// Layers one pixel apart up to this radius, then about 20 % apart: the eye
// cannot tell a disc of 20 from one of 23 pixels, but can tell 1 from 2.
constexpr int kUnitStepRadius = 8;
constexpr float kLayerStep = 1.2f;
// Layer coverage below this contributes nothing visible.
constexpr float kMinCoverage = 1e-6f;

// Highlight strength of a pixel (colour in [0, 1]): only light at the top of
// every channel, that is clipped or nearly so, stands for a source brighter
// than the picture can show; a bright but coloured area (cream, sky) is no
// highlight. h is the smallest channel above the threshold as a share of the
// rest of the range.
inline float highlight(const float* rgb, float threshold, float gain, float strength) {
    const float lowest = std::min({rgb[0], rgb[1], rgb[2]});
    const float h = std::clamp((lowest - threshold) / (1.0f - threshold), 0.0f, 1.0f);
    return gain * strength * h * h;
}

// Signed layer radii in ascending order (farthest first), covering
// [-maxRadius, maxRadius]; all whole numbers.
inline std::vector<float> layerRadii(float maxRadius) {
    std::vector<float> magnitudes{0.0f};
    float next = 1.0f;
    for (;;) {
        magnitudes.push_back(next);
        if (next >= maxRadius) {
            break;
        }
        next = next < kUnitStepRadius ? next + 1.0f : std::ceil(next * kLayerStep);
    }
    std::vector<float> radii;
    for (size_t i = magnitudes.size(); i-- > 1;) {
        radii.push_back(-magnitudes[i]);
    }
    radii.insert(radii.end(), magnitudes.begin(), magnitudes.end());
    return radii;
}

// A disc of whole radius R as horizontal runs: row dy covers the columns
// |dx| <= half[dy] fully and the next column on each side by edge[dy], so
// that the disc's outline is smooth across rows.
struct Disc {
    int radius = 0;
    std::vector<int> half;
    std::vector<float> edge;
    float area = 0.0f;
};

inline Disc discOf(int radius) {
    Disc disc;
    disc.radius = radius;
    const float outer = static_cast<float>(radius) + 0.5f;
    for (int dy = -radius; dy <= radius; ++dy) {
        const float extent = std::sqrt(std::max(0.0f, outer * outer - static_cast<float>(dy * dy))) - 0.5f;
        const int full = static_cast<int>(std::floor(extent));
        const float edge = extent - static_cast<float>(full);
        disc.half.push_back(full);
        disc.edge.push_back(edge);
        disc.area += static_cast<float>(2 * full + 1) + 2.0f * edge;
    }
    return disc;
}

// What is rendered: colour in [0, 1] (three per pixel), signed radius
// (within the layer radii) and highlight weight per pixel; `wanted`, when
// not null, marks the pixels whose result is read (the others are skipped).
struct Scene {
    int width = 0;
    int height = 0;
    const float* colour = nullptr;
    const float* radius = nullptr;
    const float* highlight = nullptr;
    const uint8_t* wanted = nullptr;
};

// The composite: colour summed over the layers (three per pixel) and the
// coverage it adds up to; colour / coverage is the picture, where coverage > 0.
struct Composite {
    std::vector<float> sum;
    std::vector<float> coverage;
};

namespace detail {

// Per-layer planes: coverage, weight and weighted R, G, B.
constexpr int kPlanes = 5;

struct Shares {
    std::vector<int> lowerLayer;    // index of the nearer-below layer radius
    std::vector<float> lowerShare;  // share of the pixel in that layer; the rest goes to the next
};

inline Shares layerShares(const Scene& scene, const std::vector<float>& radii) {
    const size_t count = static_cast<size_t>(scene.width) * scene.height;
    Shares s;
    s.lowerLayer.resize(count);
    s.lowerShare.resize(count);
    const int last = static_cast<int>(radii.size()) - 1;
    for (size_t i = 0; i < count; ++i) {
        const float rho = scene.radius[i];
        const int upper = static_cast<int>(std::upper_bound(radii.begin(), radii.end(), rho) - radii.begin());
        const int lower = std::clamp(upper - 1, 0, last - 1);
        const float span = radii[static_cast<size_t>(lower) + 1] - radii[static_cast<size_t>(lower)];
        s.lowerLayer[i] = lower;
        s.lowerShare[i] = std::clamp((radii[static_cast<size_t>(lower) + 1] - rho) / span, 0.0f, 1.0f);
    }
    return s;
}

inline float layerShare(const Shares& s, size_t pixel, int layer) {
    const int lower = s.lowerLayer[pixel];
    if (layer == lower) {
        return s.lowerShare[pixel];
    }
    return layer == lower + 1 ? 1.0f - s.lowerShare[pixel] : 0.0f;
}

// Columns [first, last] of a row that hold pixels of the layer; empty when
// first > last.
struct Span {
    int first, last;
    bool empty() const { return first > last; }
};

// Span of every layer in every row: spans[layer * height + y].
inline std::vector<Span> layerSpans(const Scene& scene, const Shares& shares, size_t layers) {
    std::vector<Span> spans(layers * scene.height, Span{scene.width, -1});
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            const size_t i = static_cast<size_t>(y) * scene.width + x;
            const int lower = shares.lowerLayer[i];
            for (int layer = lower; layer <= lower + 1; ++layer) {
                if (layerShare(shares, i, layer) > 0.0f) {
                    Span& s = spans[static_cast<size_t>(layer) * scene.height + y];
                    s.first = std::min(s.first, x);
                    s.last = std::max(s.last, x);
                }
            }
        }
    }
    return spans;
}

// One layer's planes over a band of rows, written within its spans only
// (what lies outside a span is zero and never read), and their row prefix
// sums, in double so that the differences of long sums of boosted weights
// keep their precision: prefix[((y - first) * kPlanes + c) * (W + 1) + x] is
// the sum of plane c over the columns [span.first, x) of row y, for x in
// [span.first, span.last + 1].
struct Layer {
    Disc disc;
    const Span* spans = nullptr;  // one per row of the scene
    int first = 0;                // first row of the band
    int rowLow = 0;               // rows of the band that hold the layer
    int rowHigh = -1;
    std::vector<float> planes;
    std::vector<double> prefix;

    const float* planeRow(int y, int width) const {
        return &planes[static_cast<size_t>(y - first) * width * kPlanes];
    }
    const double* prefixRow(int y, int c, int width) const {
        return &prefix[(static_cast<size_t>(y - first) * kPlanes + c) * (static_cast<size_t>(width) + 1)];
    }
};

inline void fillRows(const Scene& scene, const Shares& shares, int layer, Layer& l) {
    const int width = scene.width;
    const size_t stride = static_cast<size_t>(width) + 1;
    for (int y = l.rowLow; y <= l.rowHigh; ++y) {
        const Span& span = l.spans[y];
        if (span.empty()) {
            continue;
        }
        float* planes = &l.planes[static_cast<size_t>(y - l.first) * width * kPlanes];
        for (int x = span.first; x <= span.last; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            float* p = &planes[static_cast<size_t>(x) * kPlanes];
            const float share = layerShare(shares, i, layer);
            const float weight = share * (1.0f + scene.highlight[i] * (l.disc.area - 1.0f));
            p[0] = share;
            p[1] = weight;
            p[2] = weight * scene.colour[i * 3];
            p[3] = weight * scene.colour[i * 3 + 1];
            p[4] = weight * scene.colour[i * 3 + 2];
        }
        for (int c = 0; c < kPlanes; ++c) {
            double* row = &l.prefix[(static_cast<size_t>(y - l.first) * kPlanes + c) * stride];
            row[span.first] = 0.0;
            for (int x = span.first; x <= span.last; ++x) {
                row[x + 1] = row[x] + planes[static_cast<size_t>(x) * kPlanes + c];
            }
        }
    }
}

// Disc sums of planes [first, last) around (x, y), from the row prefix sums
// and the fractional edge columns.
inline void discSums(const Layer& l, int width, int x, int y, int first, int last, double sum[kPlanes]) {
    const int r = l.disc.radius;
    std::fill(sum + first, sum + last, 0.0);
    for (int yy = std::max(y - r, l.rowLow); yy <= std::min(y + r, l.rowHigh); ++yy) {
        const Span& span = l.spans[yy];
        if (span.empty()) {
            continue;
        }
        const int half = l.disc.half[static_cast<size_t>(yy - y + r)];
        const float edge = l.disc.edge[static_cast<size_t>(yy - y + r)];
        const int left = std::clamp(x - half, span.first, span.last + 1);
        const int right = std::clamp(x + half + 1, span.first, span.last + 1);
        for (int c = first; c < last; ++c) {
            const double* row = l.prefixRow(yy, c, width);
            sum[c] += row[right] - row[left];
        }
        if (edge > 0.0f) {
            const float* planes = l.planeRow(yy, width);
            for (const int at : {x + half + 1, x - half - 1}) {
                if (at >= span.first && at <= span.last) {
                    const float* p = &planes[static_cast<size_t>(at) * kPlanes];
                    for (int c = first; c < last; ++c) {
                        sum[c] += edge * p[c];
                    }
                }
            }
        }
    }
}

// Composites the layer, blurred with its disc, under what the nearer layers
// left over the output rows [rowBegin, rowEnd): front to back, so that a
// pixel the nearer layers already cover is skipped. Only the columns within
// the disc's reach of the layer's pixels in nearby rows are visited.
inline void compositeRows(const Layer& l, int width, const uint8_t* wanted, int rowBegin, int rowEnd,
                          std::vector<float>& sum, std::vector<float>& transmit) {
    const float invArea = 1.0f / l.disc.area;
    const int r = l.disc.radius;
    double s[kPlanes];
    for (int y = rowBegin; y < rowEnd; ++y) {
        int x0 = width;
        int x1 = -1;
        for (int yy = std::max(y - r, l.rowLow); yy <= std::min(y + r, l.rowHigh); ++yy) {
            const Span& span = l.spans[yy];
            if (!span.empty()) {
                x0 = std::min(x0, span.first);
                x1 = std::max(x1, span.last);
            }
        }
        x0 = std::max(0, x0 - r - 1);
        x1 = std::min(width - 1, x1 + r + 1);
        for (int x = x0; x <= x1; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if ((wanted != nullptr && wanted[i] == 0) || transmit[i] < kMinCoverage) {
                continue;
            }
            // The coverage first: where the layer does not reach, the rest
            // is skipped.
            discSums(l, width, x, y, 0, 1, s);
            const float alpha = static_cast<float>(s[0]) * invArea;
            if (alpha < kMinCoverage) {
                continue;
            }
            discSums(l, width, x, y, 1, kPlanes, s);
            if (s[1] <= 0.0) {
                continue;
            }
            const float seen = transmit[i] * std::min(alpha, 1.0f);
            for (int c = 0; c < 3; ++c) {
                sum[i * 3 + c] += seen * static_cast<float>(s[2 + c] / s[1]);
            }
            transmit[i] -= seen;
        }
    }
}

// All layers, nearest first, over the output rows [rowBegin, rowEnd); the
// band's own layer planes cover those rows and the largest radius beyond.
inline void compositeBand(const Scene& scene, const Shares& shares, const std::vector<Span>& spans,
                          const std::vector<float>& radii, int rowBegin, int rowEnd, std::vector<float>& sum,
                          std::vector<float>& transmit) {
    const int height = scene.height;
    const int reach = static_cast<int>(std::fabs(radii.back()));
    Layer l;
    l.first = std::max(0, rowBegin - reach);
    const int last = std::min(height - 1, rowEnd - 1 + reach);
    const size_t rows = static_cast<size_t>(last - l.first + 1);
    l.planes.resize(rows * scene.width * kPlanes);
    l.prefix.resize(rows * kPlanes * (static_cast<size_t>(scene.width) + 1));
    for (size_t layer = radii.size(); layer-- > 0;) {
        l.disc = discOf(static_cast<int>(std::fabs(radii[layer])));
        l.spans = &spans[layer * height];
        const int r = l.disc.radius;
        l.rowLow = std::max(l.first, rowBegin - r);
        l.rowHigh = std::min(last, rowEnd - 1 + r);
        while (l.rowLow <= l.rowHigh && l.spans[l.rowLow].empty()) {
            ++l.rowLow;
        }
        while (l.rowHigh >= l.rowLow && l.spans[l.rowHigh].empty()) {
            --l.rowHigh;
        }
        if (l.rowLow > l.rowHigh) {
            continue;  // nothing of the layer reaches the band
        }
        fillRows(scene, shares, static_cast<int>(layer), l);
        compositeRows(l, scene.width, scene.wanted, std::max(rowBegin, l.rowLow - r),
                      std::min(rowEnd, l.rowHigh + r + 1), sum, transmit);
    }
}

}  // namespace detail

// Renders the scene with layers of the given radii (layerRadii) on up to
// `threads` threads, each taking a band of rows.
inline Composite composite(const Scene& scene, const std::vector<float>& radii, int threads) {
    using namespace detail;
    const size_t count = static_cast<size_t>(scene.width) * scene.height;
    const Shares shares = layerShares(scene, radii);
    const std::vector<Span> spans = layerSpans(scene, shares, radii.size());
    Composite out;
    out.sum.assign(count * 3, 0.0f);
    std::vector<float> transmit(count, 1.0f);
    parallelChunks(threads, scene.height, [&](int64_t begin, int64_t end) {
        compositeBand(scene, shares, spans, radii, static_cast<int>(begin), static_cast<int>(end), out.sum, transmit);
    });
    out.coverage.resize(count);
    for (size_t i = 0; i < count; ++i) {
        out.coverage[i] = 1.0f - transmit[i];
    }
    return out;
}

}  // namespace layered
}  // namespace knrt
