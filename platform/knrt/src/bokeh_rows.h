// Rows of the bokeh operators' work, each by its plain rule and in vector
// lanes: every lane performs the plain rule's IEEE operations in the same
// order, and the plain rule does the pixels left over.
//
// addDiscRow: one row of a disc's sum over a layer's plane, added for a run
// of pixels: the row's full columns from the plane's row prefix sums
// (right − left), then the fractional edge column on the right and on the
// left.
//
// layerSharesRow: each pixel's pair of layers, the one its radius is at
// least (within the radii but the last) and the next, and its share in the
// first by where it lies between their radii.
//
// sceneRow: a row of the layered scene the image-up operator renders: each
// pixel's own colour where the tile forms it, with its highlight weight, the
// lower level's elsewhere, with none.
//
// pictureRow, blendRow: the image-up operator's own picture of a row (its
// discs where it forms them, its colour elsewhere) and the row's result, the
// picture and the lower level by the share the picture gives.
//
// summedArea: the rows of a summed-area table, several made together (a
// three- or four-channel pixel's sums in the lanes of one vector).
//
// layerPlanes: a layer's planes over a run of pixels: each pixel's share in
// the layer, its weight and its weighted colour.
//
// compositeLayerRow: a run of pixels of a layer composited under what the
// nearer layers left: each open pixel the layer shows in takes the layer's
// colour by the layer's coverage times what is still uncovered.
//
// guidedRow: a row of a depth-guided doubling up-sample: each pixel the sum
// of four taps of a lower level's colour (upper and lower row, left and
// right column), each weighted by its bilinear weight held back by
// 1 / (1 + (Δ / σ)²), Δ the difference between the tap's radius and the
// pixel's own, and divided by the weights' sum.
#pragma once

#include <cmath>
#include <cstdint>

namespace knrt {

// For x in [begin, count): sum[x] += right[x] − left[x], then, where edge > 0,
// sum[x] += edge × outRight[x] and sum[x] += edge × outLeft[x] (the products
// in float).
inline void addDiscRowPlain(double* __restrict sum, const double* __restrict right, const double* __restrict left,
                            const float* __restrict outRight, const float* __restrict outLeft, float edge,
                            int64_t begin, int64_t count) {
    if (edge > 0.0f) {
        for (int64_t x = begin; x < count; ++x) {
            double v = sum[x] + (right[x] - left[x]);
            v += static_cast<double>(edge * outRight[x]);
            v += static_cast<double>(edge * outLeft[x]);
            sum[x] = v;
        }
    } else {
        for (int64_t x = begin; x < count; ++x) {
            sum[x] += right[x] - left[x];
        }
    }
}

void addDiscRow(double* sum, const double* right, const double* left, const float* outRight, const float* outLeft,
                float edge, int64_t count);

// The layer radii (whole numbers, in ascending order, at least two) and how
// many of them each whole number k in [front, back) is at least:
// below[k - front].
struct LayerCounts {
    const float* radii = nullptr;
    int layers = 0;
    const int* below = nullptr;
};

// How many layer radii rho is at least: as many as its whole part is (the
// radii are whole numbers); none for NaN.
inline int radiiAtMost(const LayerCounts& c, float rho) {
    const float front = c.radii[0];
    const float back = c.radii[c.layers - 1];
    if (!(rho >= front)) {
        return 0;
    }
    if (rho >= back) {
        return c.layers;
    }
    return c.below[static_cast<int64_t>(std::floor(rho) - front)];
}

// Pixels [begin, count) of a run: the lower of each pixel's two layers and
// its share in it (the rest goes to the next), std::clamp's result.
inline void layerSharesPlain(const LayerCounts& c, const float* radius, int64_t begin, int64_t count,
                             int* lowerLayer, float* lowerShare) {
    for (int64_t x = begin; x < count; ++x) {
        const float rho = radius[x];
        const int upper = radiiAtMost(c, rho);
        const int lower = upper - 1 < 0 ? 0 : (c.layers - 2 < upper - 1 ? c.layers - 2 : upper - 1);
        const float span = c.radii[lower + 1] - c.radii[lower];
        const float share = (c.radii[lower + 1] - rho) / span;
        lowerLayer[x] = lower;
        lowerShare[x] = share < 0.0f ? 0.0f : (1.0f < share ? 1.0f : share);
    }
}

void layerSharesRow(const LayerCounts& c, const float* radius, int64_t count, int* lowerLayer, float* lowerShare);

// Highlight strength of a pixel (colour in [0, 1]): only light at the top of
// every channel, that is clipped or nearly so, stands for a source brighter
// than the picture can show; a bright but coloured area (cream, sky) is no
// highlight. h is the smallest channel above the threshold as a share of the
// rest of the range.
// The least channel and the clamp are std::min's and std::clamp's results,
// selected between values so that a loop over pixels runs in vector lanes.
inline float highlightWeight(const float* rgb, float threshold, float gain, float strength) {
    float lowest = rgb[1] < rgb[0] ? rgb[1] : rgb[0];
    lowest = rgb[2] < lowest ? rgb[2] : lowest;
    float h = (lowest - threshold) / (1.0f - threshold);
    h = h < 0.0f ? 0.0f : (1.0f < h ? 1.0f : h);
    return gain * strength * h * h;
}

// Pixels [begin, count) of a row: where `formed`, the highlight weight of
// the pixel's own colour (three a pixel) by its spot strength ((spot + 1) /
// 2, std::clamp's result); elsewhere none.
inline void highlightRowPlain(const float* own, const float* spot, const uint8_t* formed, float threshold, float gain,
                              int64_t begin, int64_t count, float* highlight) {
    for (int64_t x = begin; x < count; ++x) {
        float strength = (spot[x] + 1.0f) * 0.5f;
        strength = strength < 0.0f ? 0.0f : (1.0f < strength ? 1.0f : strength);
        highlight[x] = formed[x] != 0 ? highlightWeight(&own[x * 3], threshold, gain, strength) : 0.0f;
    }
}

// Pixels [begin, count) of a row: where `formed`, the pixel's own colour
// (three a pixel) and its highlight weight; elsewhere the lower level's
// colour and no weight.
inline void sceneRowPlain(const float* own, const float* lower, const float* spot, const uint8_t* formed,
                          float threshold, float gain, int64_t begin, int64_t count, float* colour,
                          float* highlight) {
    for (int64_t x = begin; x < count; ++x) {
        for (int k = 0; k < 3; ++k) {
            colour[x * 3 + k] = formed[x] != 0 ? own[x * 3 + k] : lower[x * 3 + k];
        }
    }
    highlightRowPlain(own, spot, formed, threshold, gain, begin, count, highlight);
}

void sceneRow(const float* own, const float* lower, const float* spot, const uint8_t* formed, float threshold,
              float gain, int64_t count, float* colour, float* highlight);

// The share of a pixel's result its own discs give: the rest of what the
// lower level takes for its radius, where it is formed here (a pixel formed
// here lies in its own layer's disc, so its coverage is positive).
inline float ownShare(uint8_t wanted, float coverage, float take) {
    const float rest = 1.0f - take;
    return ((wanted != 0) & (coverage > 0.0f)) ? rest : 0.0f;
}

// A row of the operator's own work: which pixels' results are wanted, the
// discs' coverage and colour sums (three a pixel), the lower level's share
// and the tile's colour (three a pixel).
struct OwnRow {
    const uint8_t* wanted = nullptr;
    const float* coverage = nullptr;
    const float* take = nullptr;
    const float* sum = nullptr;
    const float* colour = nullptr;
};

// Pixels [begin, count): the discs' colour (sum / coverage) where the pixel
// has an own share, its colour elsewhere (the quotient taken and left).
inline void pictureRowPlain(const OwnRow& r, int64_t begin, int64_t count, float* picture) {
    for (int64_t x = begin; x < count; ++x) {
        const float own = ownShare(r.wanted[x], r.coverage[x], r.take[x]);
        for (int k = 0; k < 3; ++k) {
            const float quotient = r.sum[x * 3 + k] / r.coverage[x];
            picture[x * 3 + k] = own > 0.0f ? quotient : r.colour[x * 3 + k];
        }
    }
}

void pictureRow(const OwnRow& r, int64_t count, float* picture);

// Pixels [begin, count): own × picture + (1 − own) × lower, own the pixel's
// own share.
inline void blendRowPlain(const OwnRow& r, const float* picture, const float* lower, int64_t begin, int64_t count,
                          float* value) {
    for (int64_t x = begin; x < count; ++x) {
        const float own = ownShare(r.wanted[x], r.coverage[x], r.take[x]);
        for (int k = 0; k < 3; ++k) {
            value[x * 3 + k] = own * picture[x * 3 + k] + (1.0f - own) * lower[x * 3 + k];
        }
    }
}

void blendRow(const OwnRow& r, const float* picture, const float* lower, int64_t count, float* value);

// Rows of a summed-area table made together (summedArea), and so the rows of
// its image a source gives at once.
constexpr int kSummedRowsTogether = 8;

// Of kSummedRowsTogether rows of a table of 3 or 4 channels (row[0] the one
// above them, column 0 of the others zero), the sums of the pixels [0, done)
// for the columns [1, done], each pixel's channels in the lanes of one
// vector, as summedArea makes them; returns done (0 where a vector holds
// fewer than four doubles): width with four channels, width - 1 with three.
int64_t summedAreaColumns(const float* const* v, double* const* row, int channels, int64_t width);

// A row of a summed-area table of an image of C values a pixel (sums at
// x × C + k of a row of (width + 1) × C, the table's row 0 zero) from the
// row above it and the image's row `v` between the two: column 0 zero, then
// each sum v + left + above − above-left, in that order.
template <int C>
inline void summedAreaRowPlain(const float* v, int width, const double* above, double* row) {
    for (int k = 0; k < C; ++k) {
        row[k] = 0.0;
    }
    for (size_t s = 0; s < static_cast<size_t>(width) * C; ++s) {
        row[s + C] = v[s] + row[s] + above[s + C] - above[s];
    }
}

// Rows from + 1 .. to of the table from its row `from` (tableRow(y) gives
// row y, distinct for kSummedRowsTogether + 1 rows in a row),
// kSummedRowsTogether at a time column by column (a row's sum at a column
// needs the row above at that column, just made), so that the chains of
// additions along the rows hide each other's latency; a table's columns in
// vector lanes (summedAreaColumns) where it can, the rows left over by the
// plain rule. rowOf(y) gives the image's row y (between the table's rows y
// and y + 1), kept until kSummedRowsTogether more are asked for.
template <int C, typename Rows, typename TableRows>
inline void summedArea(Rows& rowOf, const TableRows& tableRow, int width, int from, int to) {
    int y = from;
    for (; y + kSummedRowsTogether <= to; y += kSummedRowsTogether) {
        const float* v[kSummedRowsTogether];
        double* row[kSummedRowsTogether + 1];
        row[0] = tableRow(y);
        for (int j = 0; j < kSummedRowsTogether; ++j) {
            v[j] = rowOf(y + j);
            row[j + 1] = tableRow(y + j + 1);
            for (int k = 0; k < C; ++k) {
                row[j + 1][k] = 0.0;
            }
        }
        const size_t done = C == 3 || C == 4 ? static_cast<size_t>(summedAreaColumns(v, row, C, width)) : 0;
        for (size_t s = done * C; s < static_cast<size_t>(width) * C; s += C) {
            for (int j = 0; j < kSummedRowsTogether; ++j) {
                for (int k = 0; k < C; ++k) {
                    row[j + 1][s + C + k] = v[j][s + k] + row[j + 1][s + k] + row[j][s + C + k] - row[j][s + k];
                }
            }
        }
    }
    for (; y < to; ++y) {
        summedAreaRowPlain<C>(rowOf(y), width, tableRow(y), tableRow(y + 1));
    }
}

// The planes layerPlanes writes, one value a pixel each.
struct LayerPlanes {
    float* coverage = nullptr;
    float* weight = nullptr;
    float* colour[3] = {nullptr, nullptr, nullptr};
};

// A pixel's share in a layer: it lies in its lower layer by its lower share
// and in the next by the rest, in no other.
inline float shareInLayer(int lower, float lowerShare, int layer) {
    return lower == layer ? lowerShare : (lower + 1 == layer ? 1.0f - lowerShare : 0.0f);
}

// Pixels [begin, count) of a run: each pixel's share in the layer, its
// weight, share × (1 + highlight × boost), and its colour (three a pixel)
// weighted by it.
inline void layerPlanesPlain(const int* lowerLayer, const float* lowerShare, const float* highlight,
                             const float* colour, int layer, float boost, int64_t begin, int64_t count,
                             const LayerPlanes& out) {
    for (int64_t x = begin; x < count; ++x) {
        const float share = shareInLayer(lowerLayer[x], lowerShare[x], layer);
        const float weight = share * (1.0f + highlight[x] * boost);
        out.coverage[x] = share;
        out.weight[x] = weight;
        for (int k = 0; k < 3; ++k) {
            out.colour[k][x] = weight * colour[x * 3 + k];
        }
    }
}

void layerPlanes(const int* lowerLayer, const float* lowerShare, const float* highlight, const float* colour,
                 int layer, float boost, int64_t count, const LayerPlanes& out);

// A run of a layer's disc sums: coverage, weight and weighted R, G, B.
struct LayerSums {
    const double* coverage = nullptr;
    const double* weight = nullptr;
    const double* colour[3] = {nullptr, nullptr, nullptr};
};

// Pixels [begin, count) of a run: where the pixel is wanted (all when
// `wanted` is null), still uncovered by at least minCoverage, the layer's
// coverage (its disc sum × invArea) is at least minCoverage and its weight
// positive, the pixel takes the layer's colour (colour ÷ weight) by its
// transmitted coverage, which it no longer transmits. `transmit` holds one
// value a pixel, `sum` three.
inline void compositeLayerRowPlain(const LayerSums& sums, const uint8_t* wanted, float invArea, float minCoverage,
                                   int64_t begin, int64_t count, float* transmit, float* sum) {
    for (int64_t x = begin; x < count; ++x) {
        const float alpha = static_cast<float>(sums.coverage[x]) * invArea;
        const bool shows = (wanted == nullptr || wanted[x] != 0) && transmit[x] >= minCoverage && alpha >= minCoverage;
        if (!shows || sums.weight[x] <= 0.0) {
            continue;
        }
        const float seen = transmit[x] * (1.0f < alpha ? 1.0f : alpha);  // std::min's result
        for (int c = 0; c < 3; ++c) {
            sum[x * 3 + c] += seen * static_cast<float>(sums.colour[c][x] / sums.weight[x]);
        }
        transmit[x] -= seen;
    }
}

void compositeLayerRow(const LayerSums& sums, const uint8_t* wanted, float invArea, float minCoverage, int64_t count,
                       float* transmit, float* sum);

constexpr int kGuidedTaps = 4;

// One tap: its row's weight, its column weights (one per pixel), and its
// radius and three colour planes at the pixels' places.
struct GuidedTap {
    float rowWeight = 0.0f;
    const float* columnWeight = nullptr;
    const float* radius = nullptr;
    const float* colour[3] = {nullptr, nullptr, nullptr};
};

// Pixels [begin, count) of the row into `out` (three channels a pixel); `own`
// holds the pixels' own radii, invSigma is 1 / σ. The weights sum to more
// than 0 where the bilinear weights sum to 1.
inline void guidedRowPlain(const GuidedTap (&taps)[kGuidedTaps], const float* own, float invSigma, int64_t begin,
                           int64_t count, float* out) {
    for (int64_t x = begin; x < count; ++x) {
        float sum[3] = {0.0f, 0.0f, 0.0f};
        float total = 0.0f;
        for (const GuidedTap& tap : taps) {
            const float d = (tap.radius[x] - own[x]) * invSigma;
            const float weight = tap.rowWeight * tap.columnWeight[x] / (1.0f + d * d);
            for (int k = 0; k < 3; ++k) {
                sum[k] += weight * tap.colour[k][x];
            }
            total += weight;
        }
        const float inv = 1.0f / total;
        for (int k = 0; k < 3; ++k) {
            out[x * 3 + k] = sum[k] * inv;
        }
    }
}

void guidedRow(const GuidedTap (&taps)[kGuidedTaps], const float* own, float invSigma, int64_t count, float* out);

}  // namespace knrt
