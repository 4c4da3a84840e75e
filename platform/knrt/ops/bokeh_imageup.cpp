// "bokehImageUp": the image-up network's job by classical means, once per
// tile. Inputs: the tile's colour at the level's resolution (three channels,
// real values in [-1, 1]), its signed defocus plane (one channel; |v| ×
// radiusPerUnit is the blur radius in the tile's pixels, positive in front of
// the focus plane; the plane saturates at ±1), the lower level's result for
// the tile at half the size in each direction (three channels) and the
// spot-strength plane (one channel, (v + 1) / 2 in [0, 1]). Output: the
// restored tile (three channels, the colour input's size).
//
// Small blur is formed here, at the level's own resolution: the tile is
// rendered by depth layers (layered_blur.h) with discs of the pixels' own
// radii up to formRadius, so that a small disc is neither over-blurred by
// the up-sampling of a coarser level nor stepped. Pixels of a larger radius
// take the lower level, which already holds their blur (formed at the level
// where it was small, or by the render network), with a smooth step over the
// last quarter of formRadius. In the layers, such a pixel behind the focus
// stands in with the lower level's colour at the largest layer radius, so
// that a small disc in front of it shows it behind its soft edge; one in
// front stands in unblurred, since its own spread comes with the cover below.
//
// Occlusion: wherever a nearer disc whose radius is beyond formRadius covers
// a pixel, the pixel takes the lower level too, since only there is that
// disc's soft edge over what lies behind. The cover is found from the
// distances at the tile's resolution to the pixels of each radius beyond
// formRadius, out to that radius, and for a saturated defocus, whose true
// radius the plane cannot hold, surely out to radiusPerUnit and fading out to
// saturatedRadius; beyond that the stage's own fusion with the up-sampled
// lower level takes over. The outline of the cover is anti-aliased, so a
// blurred foreground keeps spreading over a sharp background, to its full
// radius and round, and a blurred background never reaches over a nearer
// sharp edge. Under the cover the lower level's colour, evened out, is set
// against the tile's own picture (its discs where it forms them) taken to the
// lower level's resolution and evened out alike: set against the tile's sharp
// colour, a background blurred by the tile's own discs would come back
// sharper than it is. Both are evened out over the pixels behind the nearer
// sources only, since a source's own colour, sharp in the tile and blurred in
// the lower level, is not what its soft edge lies over.
//
// The lower level is up-sampled bilinearly (pixel centres aligned, edges
// repeated), with each of the four taps held back by 1 / (1 + (Δ /
// depthSigma)²), Δ the difference between the tap's mean radius and the
// pixel's own signed radius, so that a sharp subject's colour does not smear
// into the blurred background beside it, nor the background into it.
//
// Highlights formed here weigh as in the render operator: a pixel whose
// every channel lies above spotThreshold gets 1 + spotGain × spot × h² ×
// (disc area − 1).
#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "bokeh_rows.h"
#include "image_tensor.h"
#include "layered_blur.h"

namespace knrt {
namespace {

using image_tensor::ImageSize;

constexpr double kMaxRadiusPerUnit = 64.0;
// A defocus this close to ±1 is taken as saturated.
constexpr float kSaturated = 1.0f - 1e-3f;
// The lower level takes over from the tile's own discs over this last share
// of formRadius.
constexpr float kHandOver = 0.25f;
// Squared colour distance below which a nearer disc's colour cannot be told
// from what lies behind it.
constexpr double kMinSpan = 1e-4;
// The near colour is taken this many pixels inside a nearer disc's source,
// and the colours that tell its coverage are evened out over this radius.
constexpr float kInward = 4.0f;
constexpr int kEvenOut = 2;
// Where less than this share of the evened-out window lies behind the
// nearer sources, its mean there is too unsure and hands over to the whole
// window's.
constexpr float kBehindShare = 0.25f;
// Radii this far apart within a pixel's 3 × 3 neighbourhood (in the tile's
// pixels) stand on the two sides of a depth step.
constexpr float kDepthStep = 2.0f;

struct ImageUpParams : OperatorParams {
    float radiusPerUnit = 0.0f;
    float formRadius = 0.0f;
    float saturatedRadius = 0.0f;
    float depthSigma = 0.0f;
    float spotThreshold = 0.0f;
    float spotGain = 0.0f;
    int threads = 1;
};

bool parse(const cJSON* params, const ModelIo& io, ParsedParams* parsed, std::string* error) {
    using namespace image_tensor;
    double radius = 0.0;
    double form = 0.0;
    double saturated = 0.0;
    double sigma = 0.0;
    double threshold = 0.0;
    double gain = 0.0;
    int threads = 1;
    if (!onlyMembers(params,
                     {"radiusPerUnit", "formRadius", "saturatedRadius", "depthSigma", "spotThreshold", "spotGain",
                      "threads"},
                     error) ||
        !numberIn(params, "radiusPerUnit", 1.0, kMaxRadiusPerUnit, &radius, error) ||
        !numberIn(params, "formRadius", 1.0, 32.0, &form, error) ||
        !numberIn(params, "saturatedRadius", 0.0, 256.0, &saturated, error) ||
        !numberIn(params, "depthSigma", 0.01, 64.0, &sigma, error) ||
        !numberIn(params, "spotThreshold", 0.0, 0.99, &threshold, error) ||
        !numberIn(params, "spotGain", 0.0, 100.0, &gain, error) || !threadCountIn(params, &threads, error)) {
        return false;
    }
    if (io.inputs.size() != 4 || io.outputs.size() != 1) {
        *error = "needs four inputs (colour, defocus, lower level, spot strength) and one output";
        return false;
    }
    const ImageSize colour = imageSize(io.inputs[0]);
    const ImageSize plane{colour.width, colour.height, 1};
    const ImageSize lower{colour.width / 2, colour.height / 2, 3};
    if (colour.channels != 3 || colour.width % 2 != 0 || colour.height % 2 != 0 ||
        !sameSize(imageSize(io.inputs[1]), plane) || !sameSize(imageSize(io.inputs[2]), lower) ||
        !sameSize(imageSize(io.inputs[3]), plane) || !sameSize(imageSize(io.outputs[0]), colour)) {
        *error = "needs a three-channel colour input of even size, a one-channel defocus plane of its size, a "
                 "three-channel lower level of half its size, a one-channel spot plane of its size and an output "
                 "like the colour input (" +
                 sizeText(colour) + ", " + sizeText(imageSize(io.inputs[1])) + ", " +
                 sizeText(imageSize(io.inputs[2])) + ", " + sizeText(imageSize(io.inputs[3])) + " -> " +
                 sizeText(imageSize(io.outputs[0])) + ")";
        return false;
    }
    auto p = std::make_shared<ImageUpParams>();
    p->radiusPerUnit = static_cast<float>(radius);
    p->formRadius = static_cast<float>(form);
    p->saturatedRadius = static_cast<float>(saturated);
    p->depthSigma = static_cast<float>(sigma);
    p->spotThreshold = static_cast<float>(threshold);
    p->spotGain = static_cast<float>(gain);
    p->threads = threads;
    *parsed = p;
    return true;
}

// std::min and std::max by value, which the compiler turns into vector
// lanes (selecting between references it does not).
float lesser(float a, float b) { return b < a ? b : a; }
float greater(float a, float b) { return a < b ? b : a; }
// Of three values the least and the greatest, the first of equal ones (as
// std::min_element and std::max_element have it).
float least(float a, float b, float c) { return lesser(lesser(a, b), c); }
float greatest(float a, float b, float c) { return greater(greater(a, b), c); }

float smoothStep(float edge0, float edge1, float x) {
    // std::clamp's result.
    const float t = lesser(greater((x - edge0) / (edge1 - edge0), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

struct Tile {
    int width = 0;
    int height = 0;
    std::vector<float> colour;  // [0, 1]
    std::vector<float> radius;  // signed, in the tile's pixels
    std::vector<uint8_t> saturated;
    std::vector<float> lower;   // [0, 1], half size
    std::vector<float> spot;    // strength in [0, 1]
};

// Rows [0, rows) of work spread over the threads.
template <typename Fn>
void forRows(int threads, int rows, const Fn& fn) {
    parallelChunks(threads, rows, [&](int64_t begin, int64_t end) {
        for (int y = static_cast<int>(begin); y < static_cast<int>(end); ++y) {
            fn(y);
        }
    });
}

// A doubling up-sample's horizontal taps, pixel centres aligned and edges
// repeated, take for column x the half-size columns (x - 1) / 2 and (x + 1) /
// 2 (rounded down, within the row). A half-size row written with every pixel
// twice, shifted by one and with the edge pixels repeated (width + 2
// values), holds them at x and at x + 2: a run of columns reads both taps
// from two plain runs.
void widenRow(const float* half, int stride, int width, float* wide) {
    const int hw = width / 2;
    wide[0] = half[0];
    for (int j = 0; j < hw; ++j) {
        wide[2 * j + 1] = half[static_cast<size_t>(j) * stride];
        wide[2 * j + 2] = half[static_cast<size_t>(j) * stride];
    }
    wide[width + 1] = half[static_cast<size_t>(hw - 1) * stride];
}

// Mean signed radius of each 2 × 2 block of rows 2 y and 2 y + 1, which
// guides the up-sampling, into row y of `half` and as a widened row
// (widenRow) into `wide`.
void halveRadius(const Tile& t, int y, std::vector<float>& half, std::vector<float>& wide) {
    const int hw = t.width / 2;
    float* mean = &half[static_cast<size_t>(y) * hw];
    for (int x = 0; x < hw; ++x) {
        const size_t top = static_cast<size_t>(2 * y) * t.width + 2 * x;
        mean[x] = 0.25f * (t.radius[top] + t.radius[top + 1] + t.radius[top + t.width] + t.radius[top + t.width + 1]);
    }
    widenRow(mean, 1, t.width, &wide[static_cast<size_t>(y) * (t.width + 2)]);
}

// Bilinear taps of a doubling up-sample, pixel centres aligned.
struct Taps {
    std::vector<int> first;
    std::vector<float> secondWeight;
};

void doublingTaps(int outSize, int inSize, Taps& taps) {
    taps.first.resize(static_cast<size_t>(outSize));
    taps.secondWeight.resize(static_cast<size_t>(outSize));
    for (int i = 0; i < outSize; ++i) {
        const float at = (static_cast<float>(i) + 0.5f) * 0.5f - 0.5f;
        const float base = std::floor(at);
        const int i0 = static_cast<int>(base);
        const float w = at - base;
        // Before the first centre both taps are the edge pixel.
        taps.first[static_cast<size_t>(i)] = std::clamp(i0, 0, inSize - 1);
        taps.secondWeight[static_cast<size_t>(i)] = i0 < 0 ? 0.0f : (i0 + 1 >= inSize ? 0.0f : w);
    }
}

// Of each column of a row, the least and the greatest value of it and its
// two neighbours (the edges repeat the edge column; the columns between run
// in vector lanes).
void threeColumnExtremes(const float* __restrict d, int width, float* __restrict low, float* __restrict high) {
    const auto extremes = [&](int x, int left, int right) {
        low[x] = least(d[left], d[x], d[right]);
        high[x] = greatest(d[left], d[x], d[right]);
    };
    extremes(0, 0, std::min(width - 1, 1));
    for (int x = 1; x < width - 1; ++x) {
        extremes(x, x - 1, x + 1);
    }
    extremes(width - 1, std::max(0, width - 2), width - 1);
}

// A pair of rows' defocus with the rows next to it, and the extremes of each
// row's three columns, kept by each thread.
struct PairRows {
    static constexpr int kRows = 4;  // above, the pair, below
    std::vector<float> raw;
    std::vector<float> defocus[kRows];
    std::vector<float> low[kRows];
    std::vector<float> high[kRows];
};

// Row j of `rows` (1 or 2, the pair's own): each pixel's radius, of the side
// of a depth step its defocus is nearer to where its 3 × 3 neighbourhood
// holds defocus more than `apart` apart, and whether it is saturated. A
// function of its own, over rows that alias nothing, so that the loop runs in
// vector lanes.
void depthStepRow(const PairRows& rows, int j, int width, float apart, float radiusPerUnit,
                  uint8_t* __restrict saturated, float* __restrict radius) {
    const float* __restrict lowAbove = rows.low[j - 1].data();
    const float* __restrict lowOwn = rows.low[j].data();
    const float* __restrict lowBelow = rows.low[j + 1].data();
    const float* __restrict highAbove = rows.high[j - 1].data();
    const float* __restrict highOwn = rows.high[j].data();
    const float* __restrict highBelow = rows.high[j + 1].data();
    const float* __restrict d = rows.defocus[j].data();
    for (int x = 0; x < width; ++x) {
        const float lo = least(lowAbove[x], lowOwn[x], lowBelow[x]);
        const float hi = greatest(highAbove[x], highOwn[x], highBelow[x]);
        const float own = d[x];
        const float nearer = own - lo <= hi - own ? lo : hi;
        const float v = hi - lo > apart ? nearer : own;
        saturated[x] = std::fabs(v) >= kSaturated;
        radius[x] = v * radiusPerUnit;
    }
}

// Of each pixel of a row: whether the tile forms it itself (not saturated
// and within formRadius), the share of the lower level it takes for its own
// radius, whether its own result is wanted and its radius in the layers;
// returns whether any pixel's is wanted. Each quantity over the row without
// branches, over rows that alias nothing, so that the loop runs in vector
// lanes.
uint8_t formRow(const float* __restrict r, const uint8_t* __restrict saturated, int width, float form, float from,
                uint8_t* __restrict formed, float* __restrict share, uint8_t* __restrict wanted,
                float* __restrict layerRadius) {
    uint8_t any = 0;
    for (int x = 0; x < width; ++x) {
        // Bitwise, not short-circuit: no branch.
        const bool own = (saturated[x] == 0) & (std::fabs(r[x]) <= form);
        const float ramp = smoothStep(from, form, std::fabs(r[x]));
        const float lowerShare = own ? ramp : 1.0f;
        formed[x] = own;
        share[x] = lowerShare;
        wanted[x] = lowerShare < 1.0f;
        any |= wanted[x];
        // A nearer stand-in spreads by the cover instead (its soft edge is in
        // the lower level); a farther one shows behind the discs formed here.
        layerRadius[x] = own ? r[x] : (r[x] > 0.0f ? 0.0f : -form);
    }
    return any;
}

// Everything a run works in, kept by the calling thread from run to run so
// that a tile maps no fresh memory.
struct Workspace {
    Tile tile;
    image_tensor::RowReader readers[4];  // colour, defocus, lower level, spot strength
    std::vector<float> halfRadius;
    // The lower level's mean radius and colour channels as widened rows.
    std::vector<float> wideRadius;
    std::vector<float> wideLower[3];
    Taps rows;
    Taps columns;
    std::vector<float> leftWeight;  // of each column's two horizontal taps
    std::vector<float> rightWeight;
    std::vector<float> up;
    // The widened rows (coarseColourRow) of the tile's picture, of the lower
    // level behind the nearer sources with which pixels lie there (1, a
    // fourth channel) and of the tile's picture there (0 at a source).
    std::vector<float> coarseWide[3];
    std::vector<float> take;
    std::vector<uint8_t> wanted;
    std::vector<float> colour;
    std::vector<float> radius;
    std::vector<float> highlight;
    std::vector<uint8_t> marked;       // the sources of one kind (nearerCover)
    std::vector<uint8_t> markedSaturated;
    // Of each kind of source (nearerCover): own, saturated.
    struct Distances {
        std::vector<float> squared;
        std::vector<int> nearest;
    } distances[2];
    layered::Composite formed;
};

// The taps of the depth-guided up-sampling of the lower level.
void prepareUpSampling(const Tile& t, Workspace& w) {
    doublingTaps(t.height, t.height / 2, w.rows);
    doublingTaps(t.width, t.width / 2, w.columns);
    w.leftWeight.resize(static_cast<size_t>(t.width));
    w.rightWeight.resize(static_cast<size_t>(t.width));
    for (size_t x = 0; x < static_cast<size_t>(t.width); ++x) {
        w.leftWeight[x] = 1.0f - w.columns.secondWeight[x];
        w.rightWeight[x] = w.columns.secondWeight[x];
    }
    w.up.resize(t.colour.size());
}

// Row y of the lower level at the tile's resolution, depth-guided. Each of
// the four taps of every pixel is a plain run of a widened row, so that the
// weights (a division each) are worked out over the row in vector lanes.
void upSampleRow(const Tile& t, const ImageUpParams& p, Workspace& w, int y) {
    const int width = t.width;
    const int ty0 = w.rows.first[static_cast<size_t>(y)];
    const float wy1 = w.rows.secondWeight[static_cast<size_t>(y)];
    const int ys[2] = {ty0, wy1 > 0.0f ? ty0 + 1 : ty0};
    const float wys[2] = {1.0f - wy1, wy1};
    const size_t stride = static_cast<size_t>(width) + 2;
    // (upper, lower row) x (left, right column), added in this order.
    GuidedTap taps[kGuidedTaps];
    for (int tap = 0; tap < kGuidedTaps; ++tap) {
        // The right tap two values on in the widened row.
        const size_t at = static_cast<size_t>(ys[tap / 2]) * stride + (tap % 2 == 0 ? 0 : 2);
        taps[tap].rowWeight = wys[tap / 2];
        taps[tap].columnWeight = tap % 2 == 0 ? w.leftWeight.data() : w.rightWeight.data();
        taps[tap].radius = &w.wideRadius[at];
        for (int k = 0; k < 3; ++k) {
            taps[tap].colour[k] = &w.wideLower[k][at];
        }
    }
    guidedRow(taps, &t.radius[static_cast<size_t>(y) * width], 1.0f / p.depthSigma, width,
              &w.up[static_cast<size_t>(y) * width * 3]);
}

// Squared distance of every pixel to the nearest marked one (infinite when
// none is marked) and that pixel's index, by the lower envelope of
// parabolas, column and row passes.
void envelope(const float* f, int n, float* d, int* nearest, std::vector<int>& v, std::vector<float>& z) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    int k = -1;
    for (int q = 0; q < n; ++q) {
        if (f[q] == kInf) {
            continue;
        }
        float s = -kInf;
        while (k >= 0) {
            const int p = v[static_cast<size_t>(k)];
            s = ((f[q] + static_cast<float>(q) * q) - (f[p] + static_cast<float>(p) * p)) / (2.0f * (q - p));
            if (s > z[static_cast<size_t>(k)]) {
                break;
            }
            --k;
        }
        ++k;
        v[static_cast<size_t>(k)] = q;
        z[static_cast<size_t>(k)] = k == 0 ? -kInf : s;
    }
    int j = 0;
    for (int q = 0; q < n; ++q) {
        if (k < 0) {
            d[q] = kInf;
            nearest[q] = -1;
            continue;
        }
        while (j < k && z[static_cast<size_t>(j) + 1] < static_cast<float>(q)) {
            ++j;
        }
        const int p = v[static_cast<size_t>(j)];
        d[q] = static_cast<float>(q - p) * (q - p) + f[p];
        nearest[q] = p;
    }
}

// The column pass of distancesTo over a run of n columns of row y, down:
// each column's last marked row so far (-1 for none) into `last` and
// `nearestRow`. Over rows that alias nothing, so that the loop runs in
// vector lanes.
void markedAbove(const uint8_t* __restrict marked, int y, int n, int* __restrict last, int* __restrict nearestRow) {
    for (int x = 0; x < n; ++x) {
        last[x] = marked[x] != 0 ? y : last[x];
        nearestRow[x] = last[x];
    }
}

// And up: of the marked row above (in `nearestRow`) and the one below so far
// (`last`), the nearer, the upper one on a tie, and its squared distance
// (infinite for none).
void nearerMarked(const uint8_t* __restrict marked, int y, int n, int* __restrict last, int* __restrict nearestRow,
                  float* __restrict columnPass) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (int x = 0; x < n; ++x) {
        const int below = marked[x] != 0 ? y : last[x];
        last[x] = below;
        const int above = nearestRow[x];
        const int p = above < 0 ? below : (((below < 0) | (y - above <= below - y)) ? above : below);
        nearestRow[x] = p;
        columnPass[x] = p < 0 ? kInf : static_cast<float>(y - p) * static_cast<float>(y - p);
    }
}

// Into w.distances[kind] for each kind there is any of (`any`): the squared
// distances to the pixels marked[kind] marks and the nearest of those
// (pixel index, -1 when none is marked); both kinds in each pass.
void distancesTo(const std::vector<uint8_t>* const (&marked)[2], const bool (&any)[2], int width, int height,
                 int threads, Workspace& w) {
    const size_t count = static_cast<size_t>(width) * height;
    for (int kind = 0; kind < 2; ++kind) {
        if (any[kind]) {
            w.distances[kind].squared.resize(count);
            w.distances[kind].nearest.resize(count);
        }
    }
    // Along a column every pixel is marked or not, so the nearest marked
    // pixel is the nearer of the last one above and the next one below (the
    // upper one where both are as near, as the lower envelope has it): found
    // by a pass down and a pass up over whole rows of a band of columns, its
    // row into `nearest` and its squared distance into `squared`.
    parallelChunks(threads, width, [&](int64_t begin, int64_t end) {
        const int x0 = static_cast<int>(begin);
        const int x1 = static_cast<int>(end);
        std::vector<int> last(static_cast<size_t>(x1 - x0));
        for (int kind = 0; kind < 2; ++kind) {
            if (!any[kind]) {
                continue;
            }
            const std::vector<uint8_t>& m = *marked[kind];
            Workspace::Distances& out = w.distances[kind];
            std::fill(last.begin(), last.end(), -1);
            for (int y = 0; y < height; ++y) {
                const size_t at = static_cast<size_t>(y) * width + x0;
                markedAbove(&m[at], y, x1 - x0, last.data(), &out.nearest[at]);
            }
            std::fill(last.begin(), last.end(), -1);
            for (int y = height - 1; y >= 0; --y) {
                const size_t at = static_cast<size_t>(y) * width + x0;
                nearerMarked(&m[at], y, x1 - x0, last.data(), &out.nearest[at], &out.squared[at]);
            }
        }
    });
    // Then along each row, from a copy of the column pass's row.
    parallelChunks(threads, height, [&](int64_t begin, int64_t end) {
        std::vector<int> v(static_cast<size_t>(width));
        std::vector<float> z(static_cast<size_t>(width));
        std::vector<int> column(static_cast<size_t>(width));
        std::vector<float> columnPass(static_cast<size_t>(width));
        std::vector<int> nearestRow(static_cast<size_t>(width));
        for (int y = static_cast<int>(begin); y < static_cast<int>(end); ++y) {
            const size_t row = static_cast<size_t>(y) * width;
            for (int kind = 0; kind < 2; ++kind) {
                if (!any[kind]) {
                    continue;
                }
                Workspace::Distances& out = w.distances[kind];
                std::copy_n(&out.squared[row], width, columnPass.begin());
                std::copy_n(&out.nearest[row], width, nearestRow.begin());
                envelope(columnPass.data(), width, &out.squared[row], column.data(), v, z);
                for (int x = 0; x < width; ++x) {
                    const int c = column[static_cast<size_t>(x)];
                    out.nearest[row + x] = c < 0 ? -1 : nearestRow[static_cast<size_t>(c)] * width + c;
                }
            }
        }
    });
}

// Bands of output rows that walk the summed-area tables (AreaMeans) down
// on their own.
constexpr int kCoverBands = 16;
// Rows of a table a walk keeps: the window's rows around an output row and
// the rows made together beyond them.
constexpr int kRingRows = 2 * kEvenOut + kSummedRowsTogether + 1;

// Row y of a summed-area table kept in a ring of rows.
struct RingRows {
    double* base;
    size_t stride;
    double* operator()(int y) const { return base + static_cast<size_t>(y % kRingRows) * stride; }
};

int coverBandBegin(int height, int band) { return static_cast<int>(static_cast<int64_t>(height) * band / kCoverBands); }

// Means of a three- or four-channel image over the (2 r + 1)² window around
// a pixel (clipped to the image), from its summed-area table (summedArea).
// None of the table is kept whole: it is made once down the image keeping
// only the row where each band of output rows starts to read it, then again
// by each band from that row on, into a ring of rows (TableWalk).
class AreaMeans {
public:
    // rowOf(y) gives row y of the image (`channels` values a pixel; see
    // summedArea); `ring` holds the rows being made.
    template <typename Rows>
    void build(Rows& rowOf, int channels, int width, int height, int r, std::vector<double>& ring) {
        width_ = width;
        height_ = height;
        r_ = r;
        channels_ = channels;
        stride_ = (static_cast<size_t>(width) + 1) * channels;
        kept_.resize(stride_ * kCoverBands);
        ring.resize(stride_ * kRingRows);
        const auto tableRow = ringRows(ring);
        std::fill_n(tableRow(0), stride_, 0.0);
        int band = 0;
        const auto keep = [&](int y) {
            for (; band < kCoverBands && firstRow(band) == y; ++band) {
                std::copy_n(tableRow(y), stride_, &kept_[stride_ * band]);
            }
        };
        keep(0);
        for (int made = 0; made < height;) {
            const int to = std::min(height, made + kSummedRowsTogether);
            makeRows(rowOf, tableRow, made, to);
            for (int y = made + 1; y <= to; ++y) {
                keep(y);
            }
            made = to;
        }
    }

    // The table's rows above and below the windows of an output row.
    struct Rows {
        const double* top;
        const double* bottom;
        int rows;
        int width;
        int channels;
        int r;
        float mean(int x, int k) const {
            const int x0 = std::max(0, x - r);
            const int x1 = std::min(width, x + r + 1);
            const size_t c = static_cast<size_t>(channels);
            const double sum = bottom[x1 * c + k] - bottom[x0 * c + k] - top[x1 * c + k] + top[x0 * c + k];
            return static_cast<float>(sum / ((x1 - x0) * rows));
        }
    };

    // A band's walk down the table from its kept row: the rows of the table
    // made into `ring` as the band's output rows, in order, want them.
    template <typename Image>
    class Walk {
    public:
        Walk(const AreaMeans& table, Image& rowOf, std::vector<double>& ring, int band)
            : table_(table), rowOf_(rowOf), ring_(ring), made_(table.firstRow(band)) {
            ring_.resize(table.stride_ * kRingRows);
            std::copy_n(&table.kept_[table.stride_ * band], table.stride_, table.ringRows(ring_)(made_));
        }
        Rows around(int y) {
            const int y0 = std::max(0, y - table_.r_);
            const int y1 = std::min(table_.height_, y + table_.r_ + 1);
            const auto tableRow = table_.ringRows(ring_);
            while (made_ < y1) {
                const int to = std::min(table_.height_, made_ + kSummedRowsTogether);
                table_.makeRows(rowOf_, tableRow, made_, to);
                made_ = to;
            }
            return {tableRow(y0), tableRow(y1), y1 - y0, table_.width_, table_.channels_, table_.r_};
        }

    private:
        const AreaMeans& table_;
        Image& rowOf_;
        std::vector<double>& ring_;
        int made_;
    };

private:
    // The first row of the table the windows of a band's output rows read.
    int firstRow(int band) const { return std::max(0, coverBandBegin(height_, band) - r_); }
    RingRows ringRows(std::vector<double>& ring) const { return {ring.data(), stride_}; }
    template <typename Image, typename TableRows>
    void makeRows(Image& rowOf, const TableRows& tableRow, int from, int to) const {
        if (channels_ == 4) {
            summedArea<4>(rowOf, tableRow, width_, from, to);
        } else {
            summedArea<3>(rowOf, tableRow, width_, from, to);
        }
    }
    int width_ = 0;
    int height_ = 0;
    int r_ = 0;
    int channels_ = 3;
    size_t stride_ = 0;
    std::vector<double> kept_;  // row firstRow(band) of each band
};

// The two kinds of source (nearerCover) of a row's pixels, and whether the
// row holds any of each; over rows that alias nothing, so that the loop runs
// in vector lanes.
void markSources(const float* __restrict radius, const uint8_t* __restrict saturated, int width, float start,
                 uint8_t* __restrict own, uint8_t* __restrict saturatedSource, uint8_t* anyOwn,
                 uint8_t* anySaturated) {
    uint8_t ownSeen = 0;
    uint8_t saturatedSeen = 0;
    for (int x = 0; x < width; ++x) {
        // Bitwise, not short-circuit: no branch.
        own[x] = (saturated[x] == 0) & (radius[x] > start);
        saturatedSource[x] = (saturated[x] != 0) & (radius[x] > 0.0f);
        ownSeen |= own[x];
        saturatedSeen |= saturatedSource[x];
    }
    *anyOwn = ownSeen;
    *anySaturated = saturatedSeen;
}

// The nearer discs beyond formRadius: the tables of the lower level and
// the tile's own picture, coarse, both evened out over a few pixels, over
// the whole window and over the pixels behind the nearer sources only (with
// how many of those there are, a fourth channel of the lower level's).
struct Cover {
    AreaMeans lower;
    AreaMeans own;
    AreaMeans lowerBehind;
    AreaMeans ownBehind;
    static constexpr int kCounted = 3;
};

// The means of the four tables around the pixels of an output row.
struct CoverMeans {
    AreaMeans::Rows lower;
    AreaMeans::Rows own;
    AreaMeans::Rows lowerBehind;
    AreaMeans::Rows ownBehind;
    // The window around a pixel: the share of it behind the nearer sources
    // (the same in every channel) and how sure a mean over those is.
    struct Window {
        int x;
        float counted;
        float sure;
    };
    Window window(int x) const {
        const float counted = lowerBehind.mean(x, Cover::kCounted);
        return {x, counted, std::clamp(counted / kBehindShare, 0.0f, 1.0f)};
    }
    // The mean of `whole` over the pixels of the window behind the nearer
    // sources (`behind` holds it times their share), the whole window's
    // where few lie behind: a source's own colour in either level is not
    // what its soft edge covers.
    static float meanBehind(const AreaMeans::Rows& behind, const AreaMeans::Rows& whole, const Window& at, int k) {
        const float mean = at.sure > 0.0f ? behind.mean(at.x, k) / at.counted : 0.0f;
        return at.sure * mean + (1.0f - at.sure) * whole.mean(at.x, k);
    }
    float lowerMean(const Window& at, int k) const { return meanBehind(lowerBehind, lower, at, k); }
    float ownMean(const Window& at, int k) const { return meanBehind(ownBehind, own, at, k); }
};

// Share of a disc of radius 1 beyond a straight edge at distance u from its
// centre, (2 / π) ∫ from u to 1 of √(1 − t²) dt: the coverage a large nearer
// disc gives at that distance out of its source's outline (an upper bound at
// the source's corners). Integrated with square roots only (Simpson's rule),
// so that every host computes the same value.
float segmentShare(float u) {
    constexpr int kSteps = 16;
    constexpr float kTwoOverPi = 0.63661977f;
    const float from = std::clamp(u, 0.0f, 1.0f);
    const float h = (1.0f - from) / kSteps;
    float sum = 0.0f;
    for (int k = 0; k <= kSteps; ++k) {
        const float t = from + h * static_cast<float>(k);
        const float f = std::sqrt(std::max(0.0f, 1.0f - t * t));
        sum += (k == 0 || k == kSteps ? 1.0f : (k % 2 == 1 ? 4.0f : 2.0f)) * f;
    }
    return kTwoOverPi * sum * h / 3.0f;
}

// How far a saturated source covers a pixel at that distance from it. The
// plane says only that its radius is at least radiusPerUnit: out to there the
// cover is certain; beyond, its radius may be any up to saturatedRadius
// (larger ones are the stage's fusion's), so the cover fades out linearly to
// there. A full cover out to saturatedRadius would put the lower level's
// coarser colour over a sharp background well beyond most such discs.
float saturatedShare(const ImageUpParams& p, float distance) {
    const float span = p.saturatedRadius - p.radiusPerUnit;
    return span > 0.0f ? std::clamp((p.saturatedRadius + 0.5f - distance) / span, 0.0f, 1.0f) : 1.0f;
}

// A picture of the tile (its own, or one masked from it) as the lower level shows it: 2 × 2 means, doubled again like the
// lower level. What the tile has beyond it is the detail a nearer soft edge
// leaves visible behind it; made only for a tile where such an edge covers
// anything. value(pixel, channel) gives the picture, `channels` a pixel.
// Row y of the half-size means (into `half`, kept by the caller), widened
// (widenRow), goes to row y of `wide`; CoarseRows blends pairs of those into
// the tile's rows.
template <typename Value>
void coarseColourRow(const Tile& t, const Taps& columns, int channels, const Value& value, int y,
                     std::vector<float>& half, std::vector<float>& wide) {
    const int hw = t.width / 2;
    const size_t n = static_cast<size_t>(channels);
    half.resize(static_cast<size_t>(hw) * n);
    for (int x = 0; x < hw; ++x) {
        const size_t top = static_cast<size_t>(2 * y) * t.width + 2 * x;
        for (int k = 0; k < channels; ++k) {
            half[static_cast<size_t>(x) * n + k] =
                0.25f * (value(top, k) + value(top + 1, k) + value(top + t.width, k) + value(top + t.width + 1, k));
        }
    }
    // The tile's taps are those of the lower level's up-sampling: each half
    // row is widened once, then pairs of widened rows are blended.
    const float* in = half.data();
    float* row = &wide[static_cast<size_t>(y) * t.width * n];
    for (int x = 0; x < t.width; ++x) {
            const int x0 = columns.first[static_cast<size_t>(x)];
            const float wx = columns.secondWeight[static_cast<size_t>(x)];
            const int x1 = wx > 0.0f ? x0 + 1 : x0;
        for (size_t k = 0; k < n; ++k) {
            row[x * n + k] = (1.0f - wx) * in[x0 * n + k] + wx * in[x1 * n + k];
        }
    }
}

// The rows of a coarse picture (coarseColourRow) at the tile's resolution,
// each blended from two widened rows when it is wanted, into one of a few
// rows of its own (kSummedRowsTogether are read at once).
class CoarseRows {
public:
    CoarseRows(const std::vector<float>& wide, const Taps& rows, int width, int channels)
        : wide_(wide), rows_(rows), length_(static_cast<size_t>(width) * channels), row_(length_ * kSummedRowsTogether) {}
    const float* operator()(int y) {
        const int y0 = rows_.first[static_cast<size_t>(y)];
        const float wy = rows_.secondWeight[static_cast<size_t>(y)];
        const int y1 = wy > 0.0f ? y0 + 1 : y0;
        const float* __restrict a = &wide_[static_cast<size_t>(y0) * length_];
        const float* __restrict b = &wide_[static_cast<size_t>(y1) * length_];
        float* __restrict out = &row_[static_cast<size_t>(y % kSummedRowsTogether) * length_];
        for (size_t s = 0; s < length_; ++s) {
            out[s] = (1.0f - wy) * a[s] + wy * b[s];
        }
        return out;
    }

private:
    const std::vector<float>& wide_;
    const Taps& rows_;
    size_t length_;
    std::vector<float> row_;
};

// Two kinds of source: the pixels of a radius between the start of the
// hand-over and what the plane holds, which reach their own radius (that of
// the nearest such pixel) and bring the lower level by how much it takes over
// at that radius; and the saturated ones, which reach saturatedRadius by
// saturatedShare. Each covers the formed pixels around it, with an outline
// anti-aliased by half a pixel, and its soft edge's coverage there is the
// share of its disc beyond the source's outline, never more than the lower
// level shows: how far it has moved, evened out, from the tile's own coarse
// picture towards the near colour, the lower level's a few pixels inside the
// nearest source pixel.
// The sources (markSources) are in w.marked and w.markedSaturated, and
// `any` says whether there is any of each kind (own, saturated). Row by row,
// each as the tables' walks reach it: how far each pixel is covered (0 to 1)
// and the coverage alpha of the soft edge there, handed with the tables'
// means around the row to finish(y, cover, alpha, means). pictureOf(y, row)
// gives row y of the tile's own picture (its discs where it forms them, its
// colour elsewhere).
template <typename Picture, typename Finish>
void nearerCover(const Tile& t, const ImageUpParams& p, const std::vector<uint8_t>& formed, const bool (&any)[2],
                 int threads, Workspace& w, Cover& out, const Picture& pictureOf, const Finish& finish) {
    const std::vector<float>& up = w.up;
    const int width = t.width;
    const int height = t.height;
    const float start = (1.0f - kHandOver) * p.formRadius;
    // The masked planes are read straight from their sources.
    const auto behind = [&](size_t i) { return (w.marked[i] | w.markedSaturated[i]) == 0; };
    const int coarseChannels[] = {3, 4, 3};
    for (int k = 0; k < 3; ++k) {
        w.coarseWide[k].resize(static_cast<size_t>(height / 2) * width * coarseChannels[k]);
    }
    // The three coarse pictures row by row in one pass, each pair of the
    // picture's rows made for it.
    forRows(threads, height / 2, [&](int y) {
        static thread_local std::vector<float> half;
        static thread_local std::vector<float> pair;
        const Taps& columns = w.columns;
        const size_t rowLength = static_cast<size_t>(width) * 3;
        pair.resize(2 * rowLength);
        pictureOf(2 * y, pair.data());
        pictureOf(2 * y + 1, pair.data() + rowLength);
        const size_t first = static_cast<size_t>(2 * y) * width;
        const auto picture = [&](size_t i, int k) { return pair[(i - first) * 3 + static_cast<size_t>(k)]; };
        coarseColourRow(t, columns, 3, picture, y, half, w.coarseWide[0]);
        coarseColourRow(
            t, columns, 4,
            [&](size_t i, int k) { return behind(i) ? (k == Cover::kCounted ? 1.0f : up[i * 3 + k]) : 0.0f; }, y,
            half, w.coarseWide[1]);
        coarseColourRow(t, columns, 3, [&](size_t i, int k) { return behind(i) ? picture(i, k) : 0.0f; }, y, half,
                        w.coarseWide[2]);
    });
    // The four tables side by side, the four-channel one first: the lower
    // level's from its rows, the others from their coarse rows, each blended
    // as its table wants it. A thread's rings of table rows, one a table.
    AreaMeans* const tables[] = {&out.lowerBehind, &out.lower, &out.own, &out.ownBehind};
    const std::vector<float>* const wide[] = {&w.coarseWide[1], nullptr, &w.coarseWide[0], &w.coarseWide[2]};
    const int channels[] = {4, 3, 3, 3};
    const auto rings = [] {
        static thread_local std::vector<double> kept[4];
        return kept;
    };
    const auto lowerRow = [&](int y) { return &up[static_cast<size_t>(y) * width * 3]; };
    parallelChunks(threads, 4, [&](int64_t begin, int64_t end) {
        for (int64_t table = begin; table < end; ++table) {
            std::vector<double>& ring = rings()[table];
            if (wide[table] == nullptr) {
                tables[table]->build(lowerRow, 3, width, height, kEvenOut, ring);
            } else {
                CoarseRows coarseRow(*wide[table], w.rows, width, channels[table]);
                tables[table]->build(coarseRow, channels[table], width, height, kEvenOut, ring);
            }
        }
    });
    const std::vector<uint8_t>* const marks[2] = {&w.marked, &w.markedSaturated};
    distancesTo(marks, any, width, height, threads, w);
    // Of one kind of source, the cover of row y.
    const auto coverRow = [&](int kind, int y, const CoverMeans& means, float* cover, float* alpha) {
        const bool saturated = kind == 1;
        const std::vector<uint8_t>& marked = saturated ? w.markedSaturated : w.marked;
        const Workspace::Distances& to = w.distances[kind];
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            // A source covers only what lies behind it.
            const int q = to.nearest[i];
            if (!formed[i] || marked[i] || q < 0 || t.radius[static_cast<size_t>(q)] <= t.radius[i]) {
                continue;
            }
            const float reach = saturated ? p.saturatedRadius : t.radius[static_cast<size_t>(q)];
            const float distance = std::sqrt(to.squared[i]);
            const float inside = std::clamp(reach + 0.5f - distance, 0.0f, 1.0f);
            if (inside <= 0.0f) {
                continue;
            }
            const float share = saturated ? saturatedShare(p, distance) : smoothStep(start, p.formRadius, reach);
            cover[x] = std::max(cover[x], share * inside);
            // The near colour, a few pixels inside the source.
            const int qx = q % width;
            const int qy = q / width;
            const float length = std::max(1.0f, distance);
            const auto inward = [&](int from, int towards, int size) {
                const float step = kInward * static_cast<float>(from - towards) / length;
                return std::clamp(from + static_cast<int>(roundHalfAwayFromZero(step)), 0, size - 1);
            };
            const size_t deeper = static_cast<size_t>(inward(qy, y, height)) * width + inward(qx, x, width);
            const size_t n = marked[deeper] ? deeper : static_cast<size_t>(q);
            double moved = 0.0;
            double span = 0.0;
            const CoverMeans::Window at = means.window(x);
            for (int k = 0; k < 3; ++k) {
                const double own = means.ownMean(at, k);
                const double toNear = up[n * 3 + k] - own;
                moved += (means.lowerMean(at, k) - own) * toNear;
                span += toNear * toNear;
            }
            const float seen = span > kMinSpan ? static_cast<float>(std::clamp(moved / span, 0.0, 1.0)) : 0.0f;
            // The outline lies half a pixel beyond the source pixel's centre.
            const float geometric = segmentShare((distance - 0.5f) / reach);
            alpha[x] = std::max(alpha[x], std::min(seen, geometric));
        }
    };
    // Bands of rows, each walking the tables down from its first row.
    parallelChunks(threads, kCoverBands, [&](int64_t firstBand, int64_t endBand) {
        static thread_local std::vector<float> keptCover;
        static thread_local std::vector<float> keptAlpha;
        std::vector<float>& cover = keptCover;
        std::vector<float>& alpha = keptAlpha;
        cover.resize(static_cast<size_t>(width));
        alpha.resize(static_cast<size_t>(width));
        const int band = static_cast<int>(firstBand);
        std::vector<double>* ring = rings();
        AreaMeans::Walk<decltype(lowerRow)> lower(out.lower, lowerRow, ring[0], band);
        CoarseRows ownRow(w.coarseWide[0], w.rows, width, 3);
        AreaMeans::Walk<CoarseRows> own(out.own, ownRow, ring[1], band);
        CoarseRows lowerBehindRow(w.coarseWide[1], w.rows, width, 4);
        AreaMeans::Walk<CoarseRows> lowerBehind(out.lowerBehind, lowerBehindRow, ring[2], band);
        CoarseRows ownBehindRow(w.coarseWide[2], w.rows, width, 3);
        AreaMeans::Walk<CoarseRows> ownBehind(out.ownBehind, ownBehindRow, ring[3], band);
        for (int y = coverBandBegin(height, band); y < coverBandBegin(height, static_cast<int>(endBand)); ++y) {
            const CoverMeans means{lower.around(y), own.around(y), lowerBehind.around(y), ownBehind.around(y)};
            std::fill(cover.begin(), cover.end(), 0.0f);
            std::fill(alpha.begin(), alpha.end(), 0.0f);
            for (int kind = 0; kind < 2; ++kind) {
                if (any[kind]) {
                    coverRow(kind, y, means, cover.data(), alpha.data());
                }
            }
            finish(y, cover.data(), alpha.data(), means);
        }
    });
}

int run(const OperatorParams* params, const OperatorIo& io, const RunContext& context) {
    const auto& p = static_cast<const ImageUpParams&>(*params);
    const int threads = image_tensor::threadsFor(p.threads, context);
    const ImageSize size = image_tensor::imageSize(*io.inputs[0].desc);
    // Named through references: the loops below run on other threads.
    static thread_local Workspace keptWorkspace;
    static thread_local Cover keptCover;
    Workspace& w = keptWorkspace;
    Cover& cover = keptCover;
    Tile& t = w.tile;
    t.width = size.width;
    t.height = size.height;
    const size_t count = static_cast<size_t>(t.width) * t.height;
    for (int k = 0; k < 4; ++k) {
        w.readers[k].bind(io.inputs[static_cast<size_t>(k)]);
    }
    t.colour.resize(count * 3);
    t.radius.resize(count);
    t.lower.resize(count / 4 * 3);
    for (std::vector<float>& plane : w.wideLower) {
        plane.resize(static_cast<size_t>(t.width + 2) * (t.height / 2));
    }
    t.spot.resize(count);
    t.saturated.resize(count);
    // A depth step resized to the level's grid leaves pixels of a depth
    // between its two sides, which the scene has nowhere: formed as discs of
    // that depth they would soften a sharp edge against a blurred background.
    // Such a pixel takes the depth of the side it is nearer to.
    // By pairs of rows, each pair read, brought to the working values, given
    // its radii and halved for the up-sampling in one go, while its rows are
    // in the cache; the rows next to the pair are read again for their
    // defocus (another pair may already have turned them into radii).
    const float step = kDepthStep / p.radiusPerUnit;
    w.halfRadius.resize(count / 4);
    w.wideRadius.resize(static_cast<size_t>(t.width + 2) * (t.height / 2));
    const auto unit = [](float& c) { c = std::clamp((c + 1.0f) * 0.5f, 0.0f, 1.0f); };
    parallelChunks(threads, t.height / 2, [&](int64_t firstPair, int64_t endPair) {
        for (int pair = static_cast<int>(firstPair); pair < static_cast<int>(endPair); ++pair) {
            static thread_local PairRows keptRows;
            PairRows& rows = keptRows;
            const int width = t.width;
            const int y0 = 2 * pair;
            for (int y = y0; y < y0 + 2; ++y) {
                const size_t begin = static_cast<size_t>(y) * width;
                w.readers[0].read(y, y + 1, &t.colour[begin * 3]);
                w.readers[1].read(y, y + 1, &t.radius[begin]);
                w.readers[3].read(y, y + 1, &t.spot[begin]);
                std::for_each(&t.colour[begin * 3], &t.colour[(begin + width) * 3], unit);
            }
            const size_t lower = static_cast<size_t>(pair) * (width / 2) * 3;
            w.readers[2].read(pair, pair + 1, &t.lower[lower]);
            std::for_each(&t.lower[lower], &t.lower[lower + static_cast<size_t>(width / 2) * 3], unit);
            for (int k = 0; k < 3; ++k) {
                widenRow(&t.lower[lower + static_cast<size_t>(k)], 3, width,
                         &w.wideLower[k][static_cast<size_t>(pair) * (width + 2)]);
            }
            // The defocus of the row above the pair, its own two and the row
            // below (the edge rows repeated), and the extremes of each row's
            // three columns; the pair after another takes that one's last two
            // as its first two.
            rows.raw.resize(static_cast<size_t>(width));
            const bool follows = pair > firstPair;
            if (follows) {
                for (int j = 0; j < 2; ++j) {
                    std::swap(rows.defocus[j], rows.defocus[j + 2]);
                    std::swap(rows.low[j], rows.low[j + 2]);
                    std::swap(rows.high[j], rows.high[j + 2]);
                }
            }
            for (int j = follows ? 2 : 0; j < PairRows::kRows; ++j) {
                const int y = std::clamp(y0 - 1 + j, 0, t.height - 1);
                const float* raw = &t.radius[static_cast<size_t>(y) * width];
                if (y != y0 && y != y0 + 1) {
                    w.readers[1].read(y, y + 1, rows.raw.data());
                    raw = rows.raw.data();
                }
                rows.defocus[j].resize(static_cast<size_t>(width));
                rows.low[j].resize(static_cast<size_t>(width));
                rows.high[j].resize(static_cast<size_t>(width));
                for (int x = 0; x < width; ++x) {
                    // NaN defocus counts as in focus.
                    rows.defocus[j][static_cast<size_t>(x)] =
                        std::isnan(raw[x]) ? 0.0f : std::clamp(raw[x], -1.0f, 1.0f);
                }
                threeColumnExtremes(rows.defocus[j].data(), width, rows.low[j].data(), rows.high[j].data());
            }
            // Then the extremes of three rows of those.
            for (int j = 1; j < 3; ++j) {
                const size_t row = static_cast<size_t>(y0 + j - 1) * width;
                depthStepRow(rows, j, width, step, p.radiusPerUnit, &t.saturated[row], &t.radius[row]);
            }
            halveRadius(t, pair, w.halfRadius, w.wideRadius);
        }
    });
    prepareUpSampling(t, w);
    const std::vector<float>& up = w.up;

    // The share of the lower level each pixel takes for its own radius, and
    // the layered scene of the tile: the pixels it forms with their own
    // colour, the others standing in with the lower level's.
    const float start = (1.0f - kHandOver) * p.formRadius;
    w.take.resize(count);
    w.wanted.resize(count);
    w.colour.resize(count * 3);
    w.radius.resize(count);
    w.highlight.resize(count);
    std::vector<float>& take = w.take;
    std::vector<uint8_t>& wanted = w.wanted;
    // Each output row is worked out in a row of its own and goes to the
    // output while it is in the cache.
    const auto outputRow = [] {
        static thread_local std::vector<float> kept;
        return &kept;
    };
    const float formRadius = p.formRadius;
    std::atomic<bool> anyWanted{false};
    // Both kinds of source of a nearer cover (nearerCover), and whether there
    // is any of each.
    w.marked.resize(count);
    w.markedSaturated.resize(count);
    std::atomic<bool> anyOwn{false};
    std::atomic<bool> anySaturated{false};
    forRows(threads, t.height, [&](int y) {
        upSampleRow(t, p, w, y);
        static thread_local std::vector<uint8_t> keptFormed;
        std::vector<uint8_t>& formed = keptFormed;
        const int width = t.width;
        formed.resize(static_cast<size_t>(width));
        const size_t row = static_cast<size_t>(y) * width;
        const uint8_t any = formRow(&t.radius[row], &t.saturated[row], width, formRadius, start, formed.data(),
                                    &take[row], &wanted[row], &w.radius[row]);
        sceneRow(&t.colour[row * 3], &up[row * 3], &t.spot[row], formed.data(), p.spotThreshold, p.spotGain, width,
                 &w.colour[row * 3], &w.highlight[row]);
        if (any != 0) {
            anyWanted.store(true, std::memory_order_relaxed);
        }
        uint8_t ownSource = 0;
        uint8_t saturatedSource = 0;
        markSources(&t.radius[row], &t.saturated[row], width, start, &w.marked[row], &w.markedSaturated[row],
                    &ownSource, &saturatedSource);
        if (ownSource != 0) {
            anyOwn.store(true, std::memory_order_relaxed);
        }
        if (saturatedSource != 0) {
            anySaturated.store(true, std::memory_order_relaxed);
        }
    });
    if (!anyWanted.load(std::memory_order_relaxed)) {
        // Nothing is formed here: the lower level throughout.
        forRows(threads, t.height, [&](int y) {
            std::vector<float>& out = *outputRow();
            const size_t rowLength = static_cast<size_t>(t.width) * 3;
            out.resize(rowLength);
            const float* lower = &up[static_cast<size_t>(y) * rowLength];
            for (size_t s = 0; s < rowLength; ++s) {
                out[s] = lower[s] * 2.0f - 1.0f;
            }
            image_tensor::writeRows(io.outputs[0], y, y + 1, out.data());
        });
        return KNRT_OK;
    }
    layered::Composite& formed = w.formed;
    layered::composite({t.width, t.height, w.colour.data(), w.radius.data(), w.highlight.data(), wanted.data()},
                       layered::layerRadii(p.formRadius), threads, formed);
    // The tile's own picture, row by row: its discs where it forms them, its
    // colour elsewhere (the quotient is taken where it is not wanted too, and
    // left).
    const auto ownRow = [&](int y) {
        const size_t row = static_cast<size_t>(y) * t.width;
        return OwnRow{&wanted[row], &formed.coverage[row], &take[row], &formed.sum[row * 3], &t.colour[row * 3]};
    };
    const bool anySource[2] = {anyOwn.load(std::memory_order_relaxed), anySaturated.load(std::memory_order_relaxed)};
    // Row y of the output, with the cover of the row and the tables' means
    // around it where anything covers.
    const auto finishRow = [&](int y, const float* __restrict covered, const float* __restrict alpha,
                               const CoverMeans* means) {
        const int width = t.width;
        const size_t row = static_cast<size_t>(y) * width;
        const uint8_t* __restrict wantedRow = &wanted[row];
        const float* __restrict coverage = &formed.coverage[row];
        const float* __restrict share = &take[row];
        // The picture made again for its output row (the cover's coarse
        // pictures made theirs), while the row is in the cache.
        static thread_local std::vector<float> keptPicture;
        keptPicture.resize(static_cast<size_t>(width) * 3);
        pictureRow(ownRow(y), width, keptPicture.data());
        const float* __restrict picture = keptPicture.data();
        const float* __restrict lower = &up[row * 3];
        std::vector<float>& out = *outputRow();
        out.resize(static_cast<size_t>(width) * 3);
        float* __restrict value = out.data();
        // The tile's own discs and the lower level by their shares.
        blendRow(ownRow(y), picture, lower, width, value);
        // Under a nearer soft edge: the lower level, evened out, holds that
        // edge over the coarse background; the tile's own detail comes back
        // by the share the edge leaves uncovered.
        for (int x = 0; means != nullptr && x < width; ++x) {
            const float c = ownShare(wantedRow[x], coverage[x], share[x]) > 0.0f ? covered[x] : 0.0f;
            if (c > 0.0f) {
                const CoverMeans::Window at = means->window(x);
                for (int k = 0; k < 3; ++k) {
                    float& v = value[x * 3 + k];
                    const float behind = means->lowerMean(at, k) + (1.0f - alpha[x]) * (v - means->ownMean(at, k));
                    v = (1.0f - c) * v + c * behind;
                }
            }
        }
        for (int s = 0; s < width * 3; ++s) {
            value[s] = lesser(greater(value[s], 0.0f), 1.0f) * 2.0f - 1.0f;  // std::clamp's result
        }
        image_tensor::writeRows(io.outputs[0], y, y + 1, value);
    };
    if (anySource[0] || anySource[1]) {
        nearerCover(t, p, wanted, anySource, threads, w, cover,
                    [&](int y, float* picture) { pictureRow(ownRow(y), t.width, picture); },
                    [&](int y, const float* covered, const float* alpha, const CoverMeans& means) {
                        finishRow(y, covered, alpha, &means);
                    });
    } else {
        forRows(threads, t.height, [&](int y) { finishRow(y, nullptr, nullptr, nullptr); });
    }
    return KNRT_OK;
}

[[maybe_unused]] const bool kRegistered = registerOperator({"bokehImageUp", parse, run});

}  // namespace
}  // namespace knrt
