// Shared by the bokeh operators: a thin-lens depth of field by depth layers.
// Every pixel is spread over a disc of its own signed radius (positive in
// front of the focus plane). The pixels are split into layers by their
// radius (each shared linearly between the two nearest layer radii), each
// layer is blurred with a normalised disc of its radius (the lens's circle
// of confusion, outline at R itself), anti-aliased at the outline, so that it
// keeps its light, and the layers are composited with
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

#include "bokeh_rows.h"
#include "parallel.h"

namespace knrt {
namespace layered {

// Layers one pixel apart up to this radius, then about 20 % apart: the eye
// cannot tell a disc of 20 from one of 23 pixels, but can tell 1 from 2.
constexpr int kUnitStepRadius = 8;
constexpr float kLayerStep = 1.2f;
// Layer coverage below this contributes nothing visible.
constexpr float kMinCoverage = 1e-6f;
// Bands of rows per thread of the compositing: more even out uneven rows,
// fewer fill less of the layers' planes twice.
constexpr int kBandsPerThread = 2;

// Highlight strength of a pixel (bokeh_rows.h).
inline float highlight(const float* rgb, float threshold, float gain, float strength) {
    return highlightWeight(rgb, threshold, gain, strength);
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

namespace detail {

// Sub-rows over which a row's share of a true-radius disc is integrated;
// square roots only, so the disc is the same on every target.
constexpr int kRowSteps = 64;

// Area of the disc of radius R (centred on row 0) within row dy, that is
// between dy - 1/2 and dy + 1/2.
inline double rowArea(int radius, int dy) {
    const double r = radius;
    double area = 0.0;
    for (int k = 0; k < kRowSteps; ++k) {
        const double y = dy - 0.5 + (k + 0.5) / kRowSteps;
        area += 2.0 * std::sqrt(std::max(0.0, r * r - y * y));
    }
    return area / kRowSteps;
}

}  // namespace detail

// The disc of area πR², outline at R itself (the lens's true circle of
// confusion): each row takes the disc's area over the row's height. A radius
// of 0 is the pixel itself.
inline Disc discOf(int radius) {
    Disc disc;
    disc.radius = radius;
    for (int dy = -radius; dy <= radius; ++dy) {
        // Half the row's width less half a pixel: a row of extent e covers
        // 2e + 1 pixels (e = -1/2: none).
        const float extent = radius > 0 ? static_cast<float>(detail::rowArea(radius, dy) * 0.5 - 0.5) : 0.0f;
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

// How many layer radii (whole numbers, in ascending order) each whole
// number between the first and the last is at least (LayerCounts).
inline std::vector<int> radiiBelow(const std::vector<float>& radii) {
    std::vector<int> counts;
    for (float k = radii.front(); k < radii.back(); k += 1.0f) {
        counts.push_back(
            static_cast<int>(std::count_if(radii.begin(), radii.end(), [k](float radius) { return radius <= k; })));
    }
    return counts;
}

// Each pixel's pair of layers, for the rows [rowBegin, rowEnd).
inline void layerShares(const Scene& scene, const LayerCounts& counts, int rowBegin, int rowEnd, Shares& s) {
    const size_t begin = static_cast<size_t>(rowBegin) * scene.width;
    layerSharesRow(counts, scene.radius + begin, static_cast<int64_t>(rowEnd - rowBegin) * scene.width,
                   &s.lowerLayer[begin], &s.lowerShare[begin]);
}

inline float layerShare(const Shares& s, size_t pixel, int layer) {
    return shareInLayer(s.lowerLayer[pixel], s.lowerShare[pixel], layer);
}

// Columns [first, last] of a row that hold pixels of the layer; empty when
// first > last.
struct Span {
    int first, last;
    bool empty() const { return first > last; }
};

// Span of every layer in the rows [rowBegin, rowEnd): spans[layer * height + y].
inline void layerSpans(const Scene& scene, const Shares& shares, size_t layers, int rowBegin, int rowEnd,
                       std::vector<Span>& spans) {
    // Along a row, each layer's first column and its last so far (stored,
    // not read back); a pixel's layer where its share is 0 is the spare one
    // at the end, so that the loop does not branch on the share.
    std::vector<int> first(layers + 1);
    std::vector<int> last(layers + 1);
    const int spare = static_cast<int>(layers);
    const int width = scene.width;
    for (int y = rowBegin; y < rowEnd; ++y) {
        std::fill(first.begin(), first.end(), width);
        std::fill(last.begin(), last.end(), -1);
        const int* __restrict lowerLayer = &shares.lowerLayer[static_cast<size_t>(y) * width];
        const float* __restrict lowerShares = &shares.lowerShare[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            const int lower = lowerLayer[x];
            const float lowerShare = lowerShares[x];
            // The pixel's shares in its two layers (shareInLayer).
            const int own = lowerShare > 0.0f ? lower : spare;
            const int next = 1.0f - lowerShare > 0.0f ? lower + 1 : spare;
            for (const int layer : {own, next}) {
                if (x < first[static_cast<size_t>(layer)]) {
                    first[static_cast<size_t>(layer)] = x;
                }
                last[static_cast<size_t>(layer)] = x;
            }
        }
        for (size_t layer = 0; layer < layers; ++layer) {
            spans[layer * scene.height + y] = Span{first[layer], last[layer]};
        }
    }
}

// One layer's planes over the rows a disc around an output row reaches and
// their row prefix sums (in double, so that the differences of long sums of
// boosted weights keep their precision). The rows are filled as the output
// rows move down, into a ring of rows, so that they are read while they are
// in the cache. Each row of a plane is padded on both sides, so that the disc
// sums need no clamping: a plane is zero outside its span out to twice the
// disc's radius and more, and its prefix sum, prefix[x] = the sum over the
// columns [span.first, x), is zero before the span and constant after it.
struct Layer {
    const Disc* disc = nullptr;
    const Span* spans = nullptr;  // one per row of the scene
    int rowLow = 0;               // rows of the band that hold the layer
    int rowHigh = -1;
    int filled = 0;               // rows [rowLow, filled) are filled
    int ring = 1;                 // rows kept, at least 2 × radius + 1
    int pad = 0;                  // padding columns on each side of a row
    size_t stride = 0;            // width + 2 pad, per row of a plane
    std::vector<float> planes;
    std::vector<double> prefix;
    // Whether any pixel of the band's rows weighs more than its share; where
    // none does, the weight plane equals the coverage plane and is not kept.
    bool boosted = false;

    size_t at(int y, int c) const { return (static_cast<size_t>(y % ring) * kPlanes + c) * stride + pad; }
    float* planeRow(int y, int c) { return &planes[at(y, c)]; }
    const float* planeRow(int y, int c) const { return &planes[at(y, c)]; }
    double* prefixRow(int y, int c) { return &prefix[at(y, c)]; }
    const double* prefixRow(int y, int c) const { return &prefix[at(y, c)]; }
};

// Columns beyond a span that the disc sums of a layer of radius r read.
inline int spanReach(int r) { return 2 * r + 2; }

// Prefix sums over the columns [first, last] of the given planes of a row,
// sums[c][x + 1] = sums[c][x] + planes[c][x] from 0 at `first`: the planes'
// chains of additions side by side in one loop, so that each one's latency
// hides behind the others'.
template <int N>
void prefixSums(const int (&which)[N], float* const* planes, double* const* sums, int first, int last) {
    double running[N] = {};
    for (int x = first; x <= last; ++x) {
        for (int k = 0; k < N; ++k) {
            running[k] += planes[which[k]][x];
            sums[which[k]][x + 1] = running[k];
        }
    }
}

// Whether any pixel of the layer's rows weighs more than its share.
inline bool boostedLayer(const Scene& scene, const Shares& shares, int layer, const Layer& l) {
    for (int y = l.rowLow; y <= l.rowHigh; ++y) {
        const Span& span = l.spans[y];
        const size_t row = static_cast<size_t>(y) * scene.width;
        for (int x = span.first; x <= span.last; ++x) {
            if (scene.highlight[row + x] > 0.0f && layerShare(shares, row + x, layer) > 0.0f) {
                return true;
            }
        }
    }
    return false;
}

// The layer's rows up to y (within its rows) filled.
inline void fillRows(const Scene& scene, const Shares& shares, int layer, int y, Layer& l) {
    const int reach = spanReach(l.disc->radius);
    const float boost = l.disc->area - 1.0f;
    for (; l.filled <= std::min(y, l.rowHigh); ++l.filled) {
        const int row = l.filled;
        const Span& span = l.spans[row];
        if (span.empty()) {
            continue;
        }
        const int lo = span.first - reach;
        const int hi = span.last + reach;
        float* p[kPlanes];
        for (int c = 0; c < kPlanes; ++c) {
            p[c] = l.planeRow(row, c);
            std::fill(p[c] + lo, p[c] + span.first, 0.0f);
            std::fill(p[c] + span.last + 1, p[c] + hi + 1, 0.0f);
        }
        const size_t i = static_cast<size_t>(row) * scene.width + span.first;
        layerPlanes(&shares.lowerLayer[i], &shares.lowerShare[i], &scene.highlight[i], &scene.colour[i * 3], layer,
                    boost, span.last - span.first + 1,
                    {p[0] + span.first, p[1] + span.first, {p[2] + span.first, p[3] + span.first, p[4] + span.first}});
        double* sums[kPlanes];
        for (int c = 0; c < kPlanes; ++c) {
            sums[c] = l.prefixRow(row, c);
        }
        if (l.boosted) {
            prefixSums({0, 1, 2, 3, 4}, p, sums, span.first, span.last);
        } else {
            prefixSums({0, 2, 3, 4}, p, sums, span.first, span.last);
        }
        for (int c = 0; c < kPlanes; ++c) {
            if (c == 1 && !l.boosted) {
                continue;
            }
            std::fill(sums[c] + lo, sums[c] + span.first + 1, 0.0);
            std::fill(sums[c] + span.last + 2, sums[c] + hi + 2, sums[c][span.last + 1]);
        }
    }
}

// Disc sums of planes [first, last) of the layer around the pixels [xs, xe]
// of row y, into acc[c * width + x]: per row of the disc, its full columns
// from the prefix sums, then the fractional edge column on the right and on
// the left.
inline void discSums(const Layer& l, int width, int y, int xs, int xe, int first, int last, double* acc) {
    const int r = l.disc->radius;
    for (int c = first; c < last; ++c) {
        std::fill(acc + static_cast<size_t>(c) * width + xs, acc + static_cast<size_t>(c) * width + xe + 1, 0.0);
    }
    for (int yy = std::max(y - r, l.rowLow); yy <= std::min(y + r, l.rowHigh); ++yy) {
        const Span& span = l.spans[yy];
        if (span.empty()) {
            continue;
        }
        const int half = l.disc->half[static_cast<size_t>(yy - y + r)];
        const float edge = l.disc->edge[static_cast<size_t>(yy - y + r)];
        // Beyond these columns the row adds nothing.
        const int a = std::max(xs, span.first - half - 1);
        const int b = std::min(xe, span.last + half + 1);
        if (a > b) {
            continue;
        }
        for (int c = first; c < last; ++c) {
            addDiscRow(acc + static_cast<size_t>(c) * width + a, l.prefixRow(yy, c) + half + 1 + a,
                       l.prefixRow(yy, c) - half + a, l.planeRow(yy, c) + half + 1 + a, l.planeRow(yy, c) - half - 1 + a,
                       edge, b - a + 1);
        }
    }
}

// Composites the layer, blurred with its disc, under what the nearer layers
// left over the output rows [rowBegin, rowEnd): front to back, so that a
// pixel the nearer layers already cover is skipped. Per row, the coverage
// first, over the columns within the disc's reach of the layer's pixels in
// nearby rows; the colour only over the columns where the layer shows.
inline void compositeRows(const Scene& scene, const Shares& shares, int layer, Layer& l, int rowBegin, int rowEnd,
                          float* sum, float* transmit, double* acc) {
    const int width = scene.width;
    const uint8_t* wanted = scene.wanted;
    const float invArea = 1.0f / l.disc->area;
    const int r = l.disc->radius;
    const double* coverage = acc;
    const double* weight = acc + width;
    for (int y = rowBegin; y < rowEnd; ++y) {
        fillRows(scene, shares, layer, y + r, l);
        int x0 = width;
        int x1 = -1;
        for (int yy = std::max(y - r, l.rowLow); yy <= std::min(y + r, l.rowHigh); ++yy) {
            const Span& span = l.spans[yy];
            if (!span.empty()) {
                x0 = std::min(x0, span.first);
                x1 = std::max(x1, span.last);
            }
        }
        if (x1 < 0) {
            continue;  // the layer does not reach the row
        }
        x0 = std::max(0, x0 - r - 1);
        x1 = std::min(width - 1, x1 + r + 1);
        // Only pixels whose result is read and that are not yet covered.
        const size_t row = static_cast<size_t>(y) * width;
        const auto open = [&](int x) {
            const size_t i = row + x;
            return (wanted == nullptr || wanted[i] != 0) && transmit[i] >= kMinCoverage;
        };
        while (x0 <= x1 && !open(x0)) {
            ++x0;
        }
        while (x1 >= x0 && !open(x1)) {
            --x1;
        }
        if (x0 > x1) {
            continue;
        }
        discSums(l, width, y, x0, x1, 0, 1, acc);
        const auto shows = [&](int x) {
            const size_t i = row + x;
            return (wanted == nullptr || wanted[i] != 0) && transmit[i] >= kMinCoverage &&
                   static_cast<float>(coverage[x]) * invArea >= kMinCoverage;
        };
        int xa = x0;
        while (xa <= x1 && !shows(xa)) {
            ++xa;
        }
        int xb = x1;
        while (xb >= xa && !shows(xb)) {
            --xb;
        }
        if (xa > xb) {
            continue;
        }
        // Unboosted, the weight is the coverage.
        discSums(l, width, y, xa, xb, l.boosted ? 1 : 2, kPlanes, acc);
        const LayerSums sums{coverage + xa, (l.boosted ? weight : coverage) + xa,
                             {acc + 2 * width + xa, acc + 3 * width + xa, acc + 4 * width + xa}};
        compositeLayerRow(sums, wanted == nullptr ? nullptr : wanted + row + xa, invArea, kMinCoverage, xb - xa + 1,
                          transmit + row + xa, sum + (row + xa) * 3);
    }
}

// A band's layer planes and disc sums, kept by each thread from run to run,
// and the discs made so far by radius.
struct BandScratch {
    Layer layer;
    std::vector<double> acc;
    std::vector<uint8_t> rowWanted;  // per row of the band: any pixel whose result is read
    std::vector<Disc> discs;

    const Disc& disc(int radius) {
        if (static_cast<size_t>(radius) >= discs.size()) {
            discs.resize(static_cast<size_t>(radius) + 1);
        }
        Disc& d = discs[static_cast<size_t>(radius)];
        if (d.half.empty()) {
            d = discOf(radius);  // every disc has a row
        }
        return d;
    }
};

inline BandScratch& bandScratch() {
    static thread_local BandScratch scratch;
    return scratch;
}

// All layers, nearest first, over the output rows [rowBegin, rowEnd); the
// band's own layer planes cover those rows and the largest radius beyond.
inline void compositeBand(const Scene& scene, const Shares& shares, const std::vector<Span>& spans,
                          const std::vector<float>& radii, int rowBegin, int rowEnd, float* sum,
                          float* transmit) {
    const int height = scene.height;
    const int reach = static_cast<int>(std::fabs(radii.back()));
    BandScratch& scratch = bandScratch();
    Layer& l = scratch.layer;
    const int first = std::max(0, rowBegin - reach);
    const int last = std::min(height - 1, rowEnd - 1 + reach);
    // Distinct places for every row of the band where it has fewer.
    l.ring = std::min(last - first + 1, 2 * reach + 1);
    l.pad = spanReach(reach) + 1;
    l.stride = static_cast<size_t>(scene.width) + 2 * static_cast<size_t>(l.pad);
    l.planes.resize(static_cast<size_t>(l.ring) * kPlanes * l.stride);
    l.prefix.resize(static_cast<size_t>(l.ring) * kPlanes * l.stride);
    scratch.acc.resize(static_cast<size_t>(kPlanes) * scene.width);
    std::vector<uint8_t>& rowWanted = scratch.rowWanted;
    rowWanted.assign(static_cast<size_t>(rowEnd - rowBegin), 1);
    if (scene.wanted != nullptr) {
        for (int y = rowBegin; y < rowEnd; ++y) {
            const uint8_t* row = scene.wanted + static_cast<size_t>(y) * scene.width;
            rowWanted[static_cast<size_t>(y - rowBegin)] = std::find(row, row + scene.width, uint8_t{1}) != row + scene.width;
        }
    }
    // The rows of the band whose result is read.
    const auto wantedRow = [&](int y) { return rowWanted[static_cast<size_t>(y - rowBegin)] != 0; };
    int from = rowBegin;
    int to = rowEnd - 1;
    while (from <= to && !wantedRow(from)) {
        ++from;
    }
    while (to >= from && !wantedRow(to)) {
        --to;
    }
    if (from > to) {
        return;
    }
    for (size_t layer = radii.size(); layer-- > 0;) {
        l.disc = &scratch.disc(static_cast<int>(std::fabs(radii[layer])));
        l.spans = &spans[layer * height];
        const int r = l.disc->radius;
        // The layer's rows within the disc's reach of those rows.
        l.rowLow = std::max(first, from - r);
        l.rowHigh = std::min(last, to + r);
        while (l.rowLow <= l.rowHigh && l.spans[l.rowLow].empty()) {
            ++l.rowLow;
        }
        while (l.rowHigh >= l.rowLow && l.spans[l.rowHigh].empty()) {
            --l.rowHigh;
        }
        if (l.rowLow > l.rowHigh) {
            continue;  // nothing of the layer reaches the band
        }
        l.boosted = boostedLayer(scene, shares, static_cast<int>(layer), l);
        l.filled = l.rowLow;
        compositeRows(scene, shares, static_cast<int>(layer), l, std::max(from, l.rowLow - r),
                      std::min(to + 1, l.rowHigh + r + 1), sum, transmit, scratch.acc.data());
    }
}

}  // namespace detail

// Renders the scene with layers of the given radii (layerRadii) and disc
// outline on up to `threads` threads, each taking a band of rows, into `out`
// (its storage is kept from call to call).
inline void composite(const Scene& scene, const std::vector<float>& radii, int threads, Composite& out) {
    using namespace detail;
    const size_t count = static_cast<size_t>(scene.width) * scene.height;
    struct Scratch {
        Shares shares;
        std::vector<Span> spans;
    };
    // Named through a reference: the loops below run on other threads.
    static thread_local Scratch kept;
    Scratch& scratch = kept;
    Shares& shares = scratch.shares;
    shares.lowerLayer.resize(count);
    shares.lowerShare.resize(count);
    scratch.spans.resize(radii.size() * scene.height);
    const std::vector<int> below = radiiBelow(radii);
    const LayerCounts counts{radii.data(), static_cast<int>(radii.size()), below.data()};
    parallelChunks(threads, scene.height, [&](int64_t begin, int64_t end) {
        layerShares(scene, counts, static_cast<int>(begin), static_cast<int>(end), shares);
        layerSpans(scene, shares, radii.size(), static_cast<int>(begin), static_cast<int>(end), scratch.spans);
    });
    out.sum.resize(count * 3);
    out.coverage.resize(count);
    // Bands of rows, a few per thread: each band fills the planes of its
    // layers over the largest radius beyond its rows too, and writes its own
    // rows alone. What the layers leave uncovered is kept where the coverage
    // goes, which it becomes at the end.
    const int bands = std::min(scene.height, kBandsPerThread * std::max(threads, 1));
    parallelChunks(threads, bands, [&](int64_t begin, int64_t end) {
        const int rowBegin = static_cast<int>(begin * scene.height / bands);
        const int rowEnd = static_cast<int>(end * scene.height / bands);
        const size_t from = static_cast<size_t>(rowBegin) * scene.width;
        const size_t to = static_cast<size_t>(rowEnd) * scene.width;
        float* transmit = out.coverage.data();
        std::fill(&out.sum[from * 3], &out.sum[to * 3], 0.0f);
        std::fill(&transmit[from], &transmit[to], 1.0f);
        compositeBand(scene, shares, scratch.spans, radii, rowBegin, rowEnd, out.sum.data(), transmit);
        for (size_t i = from; i < to; ++i) {
            out.coverage[i] = 1.0f - transmit[i];
        }
    });
}

}  // namespace layered
}  // namespace knrt
