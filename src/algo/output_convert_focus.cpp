#include "algo/output_convert_focus.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "common/parallel_loop.h"
#include "image/image_format.h"

namespace focus {
namespace {

// The render network's side: the radius rule gives its pixels.
constexpr float kRenderSide = 256.0f;
// The image-up result's own grid has this many pixels per side (its last
// level): detail finer than two of its pixels is the frame's anyway, so a
// disparity finer than that is taken in squares of its pixels, keeping the
// grid at most about half that side.
constexpr int32_t kResultSide = 1940;
constexpr int32_t kResultPixelsPerCell = 2;
// Columns the cover's second pass takes together, gathered row by row.
constexpr int32_t kStrip = 16;
// A source stands for its whole cell: its disc reaches from anywhere in it,
// so the reach grows by the half diagonal of a cell.
constexpr float kCellHalfDiagonal = 0.70710678f;
// Marks of a cell row in rowAll_.
constexpr uint8_t kRowMixed = 0;
constexpr uint8_t kRowAllFull = 1;
constexpr uint8_t kRowAllResult = 2;

constexpr float kNoSource = std::numeric_limits<float>::infinity();

// Working arrays of one participant for the lower envelopes.
struct Envelope {
    Envelope(int32_t n, int32_t dispSide)
        : site(static_cast<size_t>(n)), bound(static_cast<size_t>(n) + 1), in(static_cast<size_t>(n)),
          out(static_cast<size_t>(n)), arg(static_cast<size_t>(n)), aux(static_cast<size_t>(n)),
          strip(static_cast<size_t>(n) * kStrip * 3), lo(static_cast<size_t>(dispSide)),
          hi(static_cast<size_t>(dispSide)) {}

    // out[i] = min over q of (i - q)^2 + in[q] for the q whose in[q] is
    // finite, arg[i] that q; kNoSource and -1 where there is none.
    void run(int32_t n) {
        int32_t top = -1;
        for (int32_t q = 0; q < n; ++q) {
            if (!(in[q] < kNoSource)) {
                continue;
            }
            const double fq = static_cast<double>(in[q]) + static_cast<double>(q) * q;
            double s = -std::numeric_limits<double>::infinity();
            while (top >= 0) {
                const int32_t p = site[top];
                const double fp = static_cast<double>(in[p]) + static_cast<double>(p) * p;
                s = (fq - fp) / (2.0 * (q - p));
                if (top > 0 && s <= bound[top]) {
                    --top;
                    continue;
                }
                break;
            }
            ++top;
            site[top] = q;
            bound[top] = top == 0 ? -std::numeric_limits<double>::infinity() : s;
        }
        if (top < 0) {
            std::fill(out.begin(), out.begin() + n, kNoSource);
            std::fill(arg.begin(), arg.begin() + n, -1);
            return;
        }
        bound[top + 1] = std::numeric_limits<double>::infinity();
        int32_t j = 0;
        for (int32_t i = 0; i < n; ++i) {
            while (bound[j + 1] < i) {
                ++j;
            }
            const int32_t q = site[j];
            const double d = static_cast<double>(i - q);
            out[i] = static_cast<float>(d * d + static_cast<double>(in[q]));
            arg[i] = q;
        }
    }

    std::vector<int32_t> site;
    std::vector<double> bound;
    std::vector<float> in, out;
    std::vector<int32_t> arg;
    std::vector<float> aux;
    std::vector<float> strip;  // a strip of columns: cover, reach, weight
    std::vector<uint8_t> lo, hi;  // smallest and largest disparity of each column of a cell row
};

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// Share of the frame's colour for a pixel's own blur radius.
float ownWeight(float radius) {
    return clamp01((kBlurredRadius - std::fabs(radius)) / (kBlurredRadius - kSharpRadius));
}

// lo and hi take the smallest and largest of themselves and src, sample by sample.
void foldRow(const uint8_t* __restrict src, uint8_t* __restrict lo, uint8_t* __restrict hi, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        lo[x] = std::min(lo[x], src[x]);
        hi[x] = std::max(hi[x], src[x]);
    }
}

// Smallest of each value and its two neighbours, the ends counting once.
void erode(const float* in, int32_t n, float* out) {
    for (int32_t i = 0; i < n; ++i) {
        const float before = in[std::max(i - 1, 0)];
        const float after = in[std::min(i + 1, n - 1)];
        out[i] = std::min(in[i], std::min(before, after));
    }
}

}  // namespace

void radiusTable(const render::DefocusInputs& lens, int32_t side, float radius[256]) {
    const float perPixel = static_cast<float>(lens.degOfBlBm) * static_cast<float>(side) / kRenderSide;
    for (int32_t d = 0; d < 256; ++d) {
        radius[d] = render::defocusValue(d, lens) * perPixel;
    }
}

}  // namespace focus

using namespace focus;

InFocusMap::Tap InFocusMap::tap(int32_t pixel) const {
    const double at = (pixel + 0.5) * scale_ - 0.5;
    const double limited = std::min(std::max(at, 0.0), static_cast<double>(grid_ - 1));
    const int32_t first = std::min(static_cast<int32_t>(limited), std::max(grid_ - 2, 0));
    return Tap{first, static_cast<float>(limited - first)};
}

int32_t InFocusMap::build(WorkerPool* pool, const InFocusDetail& detail, int32_t side) {
    const yenoImage& full = detail.full;
    const yenoImage& disp = detail.disp;
    if (side < 1 || full.data[0] == nullptr || full.format != YENO_FMT_R8G8B8 || full.width < side ||
        full.height < side || full.stride[0] < 3 * side || disp.data[0] == nullptr || disp.format != YENO_FMT_GRAY ||
        disp.width < 1 || disp.width != disp.height || disp.stride[0] < disp.width) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t d = disp.width;
    const int32_t block = std::max<int32_t>(1, (kResultPixelsPerCell * d + kResultSide - 1) / kResultSide);
    grid_ = (d + block - 1) / block;
    scale_ = static_cast<double>(d) / (static_cast<double>(block) * side);
    const size_t cells = static_cast<size_t>(grid_) * static_cast<size_t>(grid_);
    const int32_t workers = getWorkerCount(pool);
    std::vector<Envelope> envelopes;
    try {
        weight_.resize(cells);
        reach_.resize(cells);
        radius_.resize(cells);
        rowAll_.resize(static_cast<size_t>(grid_));
        columns_.resize(static_cast<size_t>(side));
        envelopes.reserve(static_cast<size_t>(workers));
        for (int32_t i = 0; i < workers; ++i) {
            envelopes.emplace_back(grid_, d);
        }
    } catch (const std::bad_alloc&) {
        release();
        return SORV_STATUS_NO_MEMORY;
    }

    for (int32_t x = 0; x < side; ++x) {
        columns_[static_cast<size_t>(x)] = tap(x);
    }
    float radius[256];
    radiusTable(detail.lens, side, radius);
    const int32_t g = grid_;
    const float perCell = static_cast<float>(scale_);
    // By disparity value: the own weight, and as a source the cover's start
    // value (-reach^2, or none at or below the sharp radius) and its reach.
    float ownByValue[256];
    float sourceByValue[256];
    float reachByValue[256];
    for (int32_t v = 0; v < 256; ++v) {
        ownByValue[v] = ownWeight(radius[v]);
        reachByValue[v] = std::max(radius[v], 0.0f) * perCell + kCellHalfDiagonal;
        sourceByValue[v] = radius[v] > kSharpRadius ? -reachByValue[v] * reachByValue[v] : kNoSource;
    }
    float* const weight = weight_.data();
    float* const reach = reach_.data();
    float* const rho = radius_.data();
    auto cell = [g](float* plane, int32_t row, int32_t col) -> float& {
        return plane[static_cast<size_t>(row) * static_cast<size_t>(g) + static_cast<size_t>(col)];
    };

    // Each cell's own weight and, where it lies in front of the focus beyond
    // the sharp radius, the source of a disc. The rule is monotone in the
    // disparity, so a cell's largest radii come from its smallest and largest
    // values.
    parallelFor(pool, g, [&](int32_t start, int32_t count, int32_t worker) {
        Envelope& e = envelopes[static_cast<size_t>(worker)];
        uint8_t* const lo = e.lo.data();
        uint8_t* const hi = e.hi.data();
        for (int32_t row = start; row < start + count; ++row) {
            const int32_t y0 = row * block;
            const int32_t y1 = std::min(y0 + block, d);
            // Down the cell row's disparity rows first (whole rows, which vectorise), then across each cell.
            std::copy_n(disp.data[0] + static_cast<ptrdiff_t>(y0) * disp.stride[0], d, lo);
            std::copy_n(lo, d, hi);
            for (int32_t y = y0 + 1; y < y1; ++y) {
                foldRow(disp.data[0] + static_cast<ptrdiff_t>(y) * disp.stride[0], lo, hi, d);
            }
            for (int32_t col = 0; col < g; ++col) {
                const int32_t x0 = col * block;
                const int32_t x1 = std::min(x0 + block, d);
                const uint8_t least = *std::min_element(lo + x0, lo + x1);
                const uint8_t most = *std::max_element(hi + x0, hi + x1);
                // The own weight falls as the radius grows; the nearer end is the source.
                cell(weight, row, col) = std::min(ownByValue[least], ownByValue[most]);
                const uint8_t front = radius[least] > radius[most] ? least : most;
                cell(reach, row, col) = sourceByValue[front];
                cell(rho, row, col) = reachByValue[front];
            }
        }
    });

    // The cover: h = min over sources q of |p - q|^2 - r_q^2 (p covered where
    // h <= 0), as lower envelopes along the rows, then along the columns,
    // each remembering the reach of the source it took.
    parallelFor(pool, g, [&](int32_t start, int32_t count, int32_t worker) {
        Envelope& e = envelopes[static_cast<size_t>(worker)];
        for (int32_t row = start; row < start + count; ++row) {
            float* h = &cell(reach, row, 0);
            float* r = &cell(rho, row, 0);
            std::copy(h, h + g, e.in.begin());
            std::copy(r, r + g, e.aux.begin());
            e.run(g);
            for (int32_t col = 0; col < g; ++col) {
                h[col] = e.out[static_cast<size_t>(col)];
                r[col] = e.arg[static_cast<size_t>(col)] >= 0 ? e.aux[static_cast<size_t>(e.arg[static_cast<size_t>(col)])] : 0.0f;
            }
        }
    });
    // A covered cell keeps the result; beyond the reach the frame's colour
    // comes in over one cell. The weights are then eroded by one cell, so the
    // interpolation between a cell that keeps the result and its neighbour
    // does not reach into the blur or the cover.
    // The columns go in strips gathered row by row, so each pass over a
    // column reads the strip and not a cache line per cell.
    const int32_t strips = (g + kStrip - 1) / kStrip;
    parallelForEach(pool, strips, [&](int32_t strip, int32_t worker) {
        Envelope& e = envelopes[static_cast<size_t>(worker)];
        const int32_t c0 = strip * kStrip;
        const int32_t n = std::min(kStrip, g - c0);
        float* const h = e.strip.data();
        float* const r = h + static_cast<size_t>(g) * kStrip;
        float* const w = r + static_cast<size_t>(g) * kStrip;
        for (int32_t row = 0; row < g; ++row) {
            const size_t at = static_cast<size_t>(row) * kStrip;
            std::copy_n(&cell(reach, row, c0), n, h + at);
            std::copy_n(&cell(rho, row, c0), n, r + at);
            std::copy_n(&cell(weight, row, c0), n, w + at);
        }
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t row = 0; row < g; ++row) {
                e.in[static_cast<size_t>(row)] = h[static_cast<size_t>(row) * kStrip + j];
            }
            e.run(g);
            for (int32_t row = 0; row < g; ++row) {
                const int32_t from = e.arg[static_cast<size_t>(row)];
                float cover = 1.0f;
                if (from >= 0) {
                    const float reachOf = r[static_cast<size_t>(from) * kStrip + j];
                    const float power = e.out[static_cast<size_t>(row)];
                    cover = clamp01(std::sqrt(std::max(power + reachOf * reachOf, 0.0f)) - reachOf);
                }
                e.aux[static_cast<size_t>(row)] = std::min(w[static_cast<size_t>(row) * kStrip + j], cover);
            }
            erode(e.aux.data(), g, e.out.data());
            for (int32_t row = 0; row < g; ++row) {
                w[static_cast<size_t>(row) * kStrip + j] = e.out[static_cast<size_t>(row)];
            }
        }
        for (int32_t row = 0; row < g; ++row) {
            std::copy_n(w + static_cast<size_t>(row) * kStrip, n, &cell(weight, row, c0));
        }
    });
    parallelFor(pool, g, [&](int32_t start, int32_t count, int32_t worker) {
        Envelope& e = envelopes[static_cast<size_t>(worker)];
        for (int32_t row = start; row < start + count; ++row) {
            float* w = &cell(weight, row, 0);
            std::copy(w, w + g, e.aux.begin());
            erode(e.aux.data(), g, w);
            const bool full1 = std::all_of(w, w + g, [](float v) { return v == 1.0f; });
            const bool none = std::all_of(w, w + g, [](float v) { return v == 0.0f; });
            rowAll_[static_cast<size_t>(row)] = full1 ? kRowAllFull : none ? kRowAllResult : kRowMixed;
        }
    });
    return SORV_STATUS_OK;
}

InFocusMap::RowKind InFocusMap::rowKind(int32_t y) const {
    const Tap t = tap(y);
    const uint8_t a = rowAll_[static_cast<size_t>(t.at)];
    const uint8_t b = t.frac > 0.0f ? rowAll_[static_cast<size_t>(std::min(t.at + 1, grid_ - 1))] : a;
    if (a == kRowAllFull && b == kRowAllFull) {
        return RowKind::kFull;
    }
    if (a == kRowAllResult && b == kRowAllResult) {
        return RowKind::kResult;
    }
    return RowKind::kMixed;
}

void InFocusMap::rowWeights(int32_t y, int32_t columns, float* scratch, uint16_t* weights) const {
    const Tap t = tap(y);
    const size_t g = static_cast<size_t>(grid_);
    const float* top = weight_.data() + static_cast<size_t>(t.at) * g;
    const float* bottom = weight_.data() + static_cast<size_t>(std::min(t.at + 1, grid_ - 1)) * g;
    for (size_t j = 0; j < g; ++j) {
        scratch[j] = top[j] * (1.0f - t.frac) + bottom[j] * t.frac;
    }
    // One cell beyond the last keeps the interpolation inside the row.
    scratch[g] = scratch[g - 1];
    const int32_t n = std::min(columns, static_cast<int32_t>(columns_.size()));
    for (int32_t x = 0; x < n; ++x) {
        const Tap s = columns_[static_cast<size_t>(x)];
        const float w = scratch[s.at] * (1.0f - s.frac) + scratch[s.at + 1] * s.frac;
        // Weights lie in [0, 1]: adding one half and truncating rounds to nearest.
        weights[x] = static_cast<uint16_t>(clamp01(w) * static_cast<float>(kWeightOne) + 0.5f);
    }
}

void InFocusMap::release() {
    std::vector<float>().swap(weight_);
    std::vector<float>().swap(reach_);
    std::vector<float>().swap(radius_);
    std::vector<uint8_t>().swap(rowAll_);
    std::vector<Tap>().swap(columns_);
    grid_ = 0;
}

void restoreRow(const uint8_t* full, uint8_t* out, const uint16_t* weights, int32_t bytes) {
    for (int32_t i = 0, pixel = 0; i < bytes; i += 3, ++pixel) {
        const int32_t w = weights[pixel];
        // The two ends of the blend are the result and the frame's colour themselves.
        if (w == 0) {
            continue;
        }
        const int32_t n = std::min(3, bytes - i);
        if (w == kWeightOne) {
            std::memcpy(out + i, full + i, static_cast<size_t>(n));
            continue;
        }
        for (int32_t c = 0; c < n; ++c) {
            out[i + c] = restoreSample(out[i + c], full[i + c], w);
        }
    }
}
