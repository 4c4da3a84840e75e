#include "algo/output_convert_focus.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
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

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// Whether a line whose every site has a value of at least `least` and a
// reach of at most `widest` leaves every cell's cover at 1: a cell's cover,
// sqrt(v + reach^2) - reach, is 1 or more wherever v >= 1 + 2 reach; the
// bound asks for 4 + 4 reach, so that the single-precision sums cannot fall
// below it.
bool beyondCover(float least, float widest) { return least >= 4.0f + 4.0f * widest; }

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
void erode(const float* __restrict in, int32_t n, float* __restrict out) {
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    out[0] = std::min(in[0], in[1]);
    for (int32_t i = 1; i + 1 < n; ++i) {
        // std::min's own comparisons on values, not on the references it
        // passes on, so the loop vectorises.
        const float here = in[i];
        const float side = in[i + 1] < in[i - 1] ? in[i + 1] : in[i - 1];
        out[i] = side < here ? side : here;
    }
    out[n - 1] = std::min(in[n - 1], in[n - 2]);
}

// out[i] = the smallest of a[i], b[i] and c[i].
void smallestOfThree(const float* __restrict a, const float* __restrict b, const float* __restrict c, int32_t n,
                     float* __restrict out) {
    for (int32_t i = 0; i < n; ++i) {
        out[i] = std::min(a[i], std::min(b[i], c[i]));
    }
}

// Whether every value of a row is 1, and whether any is not 0: flags summed
// over the whole row rather than searched for, so the loop vectorises.
struct RowMarks {
    bool allOne;
    bool anyNonZero;
};
RowMarks marksOf(const float* __restrict w, int32_t n) {
    int32_t ones = 0;
    int32_t nonZero = 0;
    for (int32_t i = 0; i < n; ++i) {
        ones += w[i] == 1.0f ? 1 : 0;
        nonZero |= w[i] != 0.0f ? 1 : 0;
    }
    return RowMarks{ones == n, nonZero != 0};
}

// acc[i] takes the smaller (larger) of itself and v[i].
void smallerOf(const float* __restrict v, int32_t n, float* __restrict acc) {
    for (int32_t i = 0; i < n; ++i) {
        acc[i] = std::min(acc[i], v[i]);
    }
}
void largerOf(const float* __restrict v, int32_t n, float* __restrict acc) {
    for (int32_t i = 0; i < n; ++i) {
        acc[i] = std::max(acc[i], v[i]);
    }
}

// lo[x] and hi[x] take the smallest and largest of [x, x + width) (as far as
// n), one neighbour further per pass: each pass reads a value before it is
// overwritten, so the passes run on whole rows.
void widen(uint8_t* __restrict lo, uint8_t* __restrict hi, int32_t n, int32_t width) {
    for (int32_t pass = 1; pass < width; ++pass) {
        for (int32_t x = 0; x + 1 < n; ++x) {
            lo[x] = std::min(lo[x], lo[x + 1]);
            hi[x] = std::max(hi[x], hi[x + 1]);
        }
    }
}

// Per disparity value: the own weight, and as a source the cover's start
// value (-reach^2, or none at or below the sharp radius) and its reach.
struct ValueTables {
    float radius[256];
    float own[256];
    float source[256];
    float reach[256];
};

// The cells of a cell row from the extremes of each, lo[col * block] and
// hi[col * block]: own weights, and the source and reach of the nearer end.
// Returns whether any cell is a source.
bool cellRow(const uint8_t* __restrict lo, const uint8_t* __restrict hi, int32_t g, int32_t block,
             const ValueTables& t, float* __restrict own, float* __restrict source, float* __restrict reach) {
    bool any = false;
    for (int32_t col = 0; col < g; ++col) {
        const uint8_t least = lo[col * block];
        const uint8_t most = hi[col * block];
        // The own weight falls as the radius grows; the nearer end is the source.
        own[col] = std::min(t.own[least], t.own[most]);
        const uint8_t front = t.radius[least] > t.radius[most] ? least : most;
        source[col] = t.source[front];
        reach[col] = t.reach[front];
        any |= source[col] < kNoSource;
    }
    return any;
}

// The smallest and largest of n values.
uint8_t smallestOf(const uint8_t* __restrict v, int32_t n) {
    uint8_t least = 255;
    for (int32_t i = 0; i < n; ++i) {
        least = std::min(least, v[i]);
    }
    return least;
}
uint8_t largestOf(const uint8_t* __restrict v, int32_t n) {
    uint8_t most = 0;
    for (int32_t i = 0; i < n; ++i) {
        most = std::max(most, v[i]);
    }
    return most;
}

// The own weights of a cell row that holds no source, as cellRow makes them.
void ownRow(const uint8_t* __restrict lo, const uint8_t* __restrict hi, int32_t g, int32_t block,
            const ValueTables& t, float* __restrict own) {
    for (int32_t col = 0; col < g; ++col) {
        own[col] = std::min(t.own[lo[col * block]], t.own[hi[col * block]]);
    }
}

// Whether the radius is a finite, monotone function of the value: then the
// cells of a cell row reach their largest radius at the row's smallest or
// largest value. (The integer rule wraps round for huge degrees of blur, and
// a depth focus of 0 gives no number.)
bool monotoneRadii(const float* radius) {
    if (!std::all_of(radius, radius + 256, [](float r) { return std::isfinite(r); })) {
        return false;
    }
    return std::is_sorted(radius, radius + 256) || std::is_sorted(radius, radius + 256, std::greater<float>());
}

// out = top * rest + bottom * frac, value by value.
void blendRows(const float* __restrict top, const float* __restrict bottom, float rest, float frac, int32_t n,
               float* __restrict out) {
    for (int32_t j = 0; j < n; ++j) {
        out[j] = top[j] * rest + bottom[j] * frac;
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

// Working rows of one participant for the lower envelopes.
struct InFocusMap::Lane {
    Lane(int32_t n, int32_t dispSide)
        : site(static_cast<size_t>(n)), siteValue(static_cast<size_t>(n)), bound(static_cast<size_t>(n) + 1),
          in(static_cast<size_t>(n)), aux(static_cast<size_t>(n)), strip(static_cast<size_t>(n) * kStrip * 3),
          columnOwn(static_cast<size_t>(n)), columnLeast(static_cast<size_t>(n)), columnWidest(static_cast<size_t>(n)),
          lo(static_cast<size_t>(dispSide)), hi(static_cast<size_t>(dispSide)), cells(n), disp(dispSide) {}

    // visit(i, q) for every i in [0, visits) in order, q the site of the
    // lower envelope of (i - q)^2 + in[q] over the q in [0, n) whose in[q] is
    // finite, of value at(i, q). Returns false, visiting none, where there is
    // no site.
    template <typename Visit>
    bool run(int32_t n, int32_t visits, Visit visit) {
        int32_t top = -1;
        for (int32_t q = 0; q < n; ++q) {
            if (!(in[q] < kNoSource)) {
                continue;
            }
            const double fq = static_cast<double>(in[q]) + static_cast<double>(q) * q;
            double s = -std::numeric_limits<double>::infinity();
            while (top >= 0) {
                s = (fq - siteValue[top]) / (2.0 * (q - site[top]));
                if (top > 0 && s <= bound[top]) {
                    --top;
                    continue;
                }
                break;
            }
            ++top;
            site[top] = q;
            siteValue[top] = fq;
            bound[top] = top == 0 ? -std::numeric_limits<double>::infinity() : s;
        }
        if (top < 0) {
            return false;
        }
        bound[top + 1] = std::numeric_limits<double>::infinity();
        int32_t j = 0;
        for (int32_t i = 0; i < visits; ++i) {
            while (bound[j + 1] < i) {
                ++j;
            }
            visit(i, site[j]);
        }
        return true;
    }

    float at(int32_t i, int32_t q) const {
        const double d = static_cast<double>(i - q);
        return static_cast<float>(d * d + static_cast<double>(in[q]));
    }

    std::vector<int32_t> site;
    std::vector<double> siteValue;  // in[q] + q^2 of each site
    std::vector<double> bound;
    std::vector<float> in;
    std::vector<float> aux;
    std::vector<float> strip;  // a strip of columns: cover, reach, weight
    // Per column, over the cell rows this participant made: the largest own
    // weight, and the smallest cover value and widest reach of its sites.
    std::vector<float> columnOwn, columnLeast, columnWidest;
    std::vector<uint8_t> lo, hi;  // smallest and largest disparity of each column of a cell row
    int32_t cells, disp;          // the sizes the rows were made for
    bool sawSource = false;       // whether a cell row it made holds a source
};

InFocusMap::InFocusMap() = default;
InFocusMap::~InFocusMap() = default;

InFocusMap::Tap InFocusMap::tap(int32_t pixel) const {
    const double at = (pixel + 0.5) * scale_ - 0.5;
    const double limited = std::min(std::max(at, 0.0), static_cast<double>(grid_ - 1));
    const int32_t first = std::min(static_cast<int32_t>(limited), std::max(grid_ - 2, 0));
    return Tap{first, static_cast<float>(limited - first)};
}

int32_t InFocusMap::build(WorkerPool* pool, const InFocusDetail& detail, int32_t side, int32_t rows) {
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
    try {
        weight_.resize(cells);
        reach_.resize(cells);
        radius_.resize(cells);
        rowAll_.resize(static_cast<size_t>(grid_));
        rowSource_.resize(static_cast<size_t>(grid_));
        rowFirst_.resize(static_cast<size_t>(grid_));
        rowEnd_.resize(static_cast<size_t>(grid_));
        columnAt_.resize(static_cast<size_t>(side));
        columnRest_.resize(static_cast<size_t>(side));
        columnFrac_.resize(static_cast<size_t>(side));
        side_ = static_cast<size_t>(side);
        cellScratch_.resize(static_cast<size_t>(workers) * (static_cast<size_t>(grid_) + 1));
        weightScratch_.resize(static_cast<size_t>(workers) * side_);
        if (lanes_.size() != static_cast<size_t>(workers) || lanes_.front().cells != grid_ ||
            lanes_.front().disp != d) {
            lanes_.clear();
            lanes_.reserve(static_cast<size_t>(workers));
            for (int32_t i = 0; i < workers; ++i) {
                lanes_.emplace_back(grid_, d);
            }
        }
    } catch (const std::bad_alloc&) {
        release();
        return SORV_STATUS_NO_MEMORY;
    }

    // Whether some pixel's interpolation takes a share of two cells (rows
    // tap as columns do): where none does, every pixel reads one cell only.
    bool blendsCells = false;
    for (int32_t x = 0; x < side; ++x) {
        const Tap t = tap(x);
        columnAt_[static_cast<size_t>(x)] = t.at;
        columnRest_[static_cast<size_t>(x)] = 1.0f - t.frac;
        columnFrac_[static_cast<size_t>(x)] = t.frac;
        blendsCells |= t.frac > 0.0f && t.frac < 1.0f;
    }
    ValueTables values;
    radiusTable(detail.lens, side, values.radius);
    const int32_t g = grid_;
    const float perCell = static_cast<float>(scale_);
    for (int32_t v = 0; v < 256; ++v) {
        const float radius = values.radius[v];
        values.own[v] = ownWeight(radius);
        values.reach[v] = std::max(radius, 0.0f) * perCell + kCellHalfDiagonal;
        values.source[v] = radius > kSharpRadius ? -values.reach[v] * values.reach[v] : kNoSource;
    }
    const bool monotone = monotoneRadii(values.radius);
    // The cell rows the asked frame rows blend ([0, kept]) and, for their
    // erosion, one more ([0, made]). Rows below those matter only for the
    // discs they hold.
    const int32_t kept = std::min(tap(rows > 0 && rows < side ? rows - 1 : side - 1).at + 1, g - 1);
    const int32_t made = std::min(kept + 1, g - 1);
    float* const weight = weight_.data();
    float* const reach = reach_.data();
    float* const rho = radius_.data();
    auto cell = [g](float* plane, int32_t row, int32_t col) -> float& {
        return plane[static_cast<size_t>(row) * static_cast<size_t>(g) + static_cast<size_t>(col)];
    };

    for (Lane& lane : lanes_) {
        lane.sawSource = false;
        std::fill(lane.columnOwn.begin(), lane.columnOwn.end(), 0.0f);
        std::fill(lane.columnLeast.begin(), lane.columnLeast.end(), kNoSource);
        std::fill(lane.columnWidest.begin(), lane.columnWidest.end(), 0.0f);
    }
    // Each cell's own weight and, where it lies in front of the focus beyond
    // the sharp radius, the source of a disc. The rule is monotone in the
    // disparity, so a cell's largest radii come from its smallest and largest
    // values. Then the cover: h = min over sources q of |p - q|^2 - r_q^2 (p
    // covered where h <= 0), as lower envelopes along the rows here, then
    // along the columns, each remembering the reach of the source it took.
    parallelFor(pool, g, [&](int32_t start, int32_t count, int32_t worker) {
        Lane& e = lanes_[static_cast<size_t>(worker)];
        uint8_t* const lo = e.lo.data();
        uint8_t* const hi = e.hi.data();
        float* const source = e.in.data();
        float* const sourceReach = e.aux.data();
        for (int32_t row = start; row < start + count; ++row) {
            const int32_t y0 = row * block;
            const int32_t y1 = std::min(y0 + block, d);
            // Down the cell row's disparity rows first (whole rows, which vectorise), then across each cell.
            std::copy_n(disp.data[0] + static_cast<ptrdiff_t>(y0) * disp.stride[0], d, lo);
            std::copy_n(lo, d, hi);
            for (int32_t y = y0 + 1; y < y1; ++y) {
                foldRow(disp.data[0] + static_cast<ptrdiff_t>(y) * disp.stride[0], lo, hi, d);
            }
            widen(lo, hi, d, block);
            // With monotone radii a row whose extremes are no source holds
            // none: its own weights suffice, and below the made rows nothing.
            const bool mayHoldSource = !monotone || values.source[smallestOf(lo, d)] < kNoSource ||
                                       values.source[largestOf(hi, d)] < kNoSource;
            bool anySource = false;
            if (mayHoldSource) {
                anySource = cellRow(lo, hi, g, block, values, &cell(weight, row, 0), source, sourceReach);
            } else if (row <= made) {
                ownRow(lo, hi, g, block, values, &cell(weight, row, 0));
            }
            e.sawSource |= anySource;
            float* const h = &cell(reach, row, 0);
            float* const r = &cell(rho, row, 0);
            // A row without a source leaves its cover values unwritten: the columns take none from it.
            rowSource_[static_cast<size_t>(row)] = anySource;
            if (row <= made) {
                largerOf(&cell(weight, row, 0), g, e.columnOwn.data());
            }
            if (!anySource) {
                continue;
            }
            e.run(g, g, [&](int32_t col, int32_t q) {
                h[col] = e.at(col, q);
                r[col] = sourceReach[q];
            });
            smallerOf(h, g, e.columnLeast.data());
            largerOf(r, g, e.columnWidest.data());
        }
    });
    // A covered cell keeps the result; beyond the reach the frame's colour
    // comes in over one cell. Only the columns that hold an own weight and
    // come near enough to a source need the second envelope; the others keep
    // their own weights. The columns go in strips gathered row by row, so
    // each pass over a column reads the strip and not a cache line per cell.
    // Without any source nothing is covered: only the erosion is left.
    const bool sources = std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.sawSource; });
    const int32_t strips = sources ? (g + kStrip - 1) / kStrip : 0;
    parallelForEach(pool, strips, [&](int32_t strip, int32_t worker) {
        Lane& e = lanes_[static_cast<size_t>(worker)];
        const int32_t c0 = strip * kStrip;
        const int32_t n = std::min(kStrip, g - c0);
        bool needs[kStrip];
        bool anyNeeds = false;
        for (int32_t j = 0; j < n; ++j) {
            const size_t col = static_cast<size_t>(c0 + j);
            float own = 0.0f;
            float least = kNoSource;
            float widest = 0.0f;
            for (const Lane& l : lanes_) {
                own = std::max(own, l.columnOwn[col]);
                least = std::min(least, l.columnLeast[col]);
                widest = std::max(widest, l.columnWidest[col]);
            }
            // Where the own weight is 0 the weight stays 0 whatever covers it.
            needs[j] = own > 0.0f && !beyondCover(least, widest);
            anyNeeds |= needs[j];
        }
        if (!anyNeeds) {
            return;
        }
        float* const h = e.strip.data();
        float* const r = h + static_cast<size_t>(g) * kStrip;
        float* const w = r + static_cast<size_t>(g) * kStrip;
        for (int32_t row = 0; row < g; ++row) {
            const size_t at = static_cast<size_t>(row) * kStrip;
            if (row <= made) {
                std::copy_n(&cell(weight, row, c0), n, w + at);
            }
            if (rowSource_[static_cast<size_t>(row)]) {
                std::copy_n(&cell(reach, row, c0), n, h + at);
                std::copy_n(&cell(rho, row, c0), n, r + at);
            } else {
                std::fill_n(h + at, n, kNoSource);
            }
        }
        for (int32_t j = 0; j < n; ++j) {
            if (!needs[j]) {
                continue;
            }
            for (int32_t row = 0; row < g; ++row) {
                e.in[static_cast<size_t>(row)] = h[static_cast<size_t>(row) * kStrip + j];
            }
            // A covered cell keeps the result (cover 0), one beyond the
            // source's reach takes the own weight (cover 1).
            e.run(g, made + 1, [&](int32_t row, int32_t q) {
                float& own = w[static_cast<size_t>(row) * kStrip + j];
                if (own > 0.0f) {
                    const float reachOf = r[static_cast<size_t>(q) * kStrip + j];
                    own = std::min(own, clamp01(std::sqrt(std::max(e.at(row, q) + reachOf * reachOf, 0.0f)) - reachOf));
                }
            });
        }
        for (int32_t row = 0; row <= made; ++row) {
            std::copy_n(w + static_cast<size_t>(row) * kStrip, n, &cell(weight, row, c0));
        }
    });
    // Where the interpolation blends two cells, the weights are then eroded
    // by one cell (the smallest of each 3 x 3 square, down the columns and
    // then along the row), so the interpolation between a cell that keeps the
    // result and its neighbour does not reach into the blur or the cover.
    // Where every pixel reads its own cell only (one cell per frame pixel),
    // the weights are taken as they are: an erosion would only take the
    // frame's colour from the outline of a sharp subject. The cover values
    // are spent: their plane takes the weights.
    float* const eroded = reach;
    parallelFor(pool, kept + 1, [&](int32_t start, int32_t count, int32_t worker) {
        Lane& e = lanes_[static_cast<size_t>(worker)];
        for (int32_t row = start; row < start + count; ++row) {
            float* w = &cell(eroded, row, 0);
            if (blendsCells) {
                smallestOfThree(&cell(weight, std::max(row - 1, 0), 0), &cell(weight, row, 0),
                                &cell(weight, std::min(row + 1, g - 1), 0), g, e.aux.data());
                erode(e.aux.data(), g, w);
            } else {
                std::copy_n(&cell(weight, row, 0), g, w);
            }
            const RowMarks marks = marksOf(w, g);
            const bool full1 = marks.allOne;
            const float* const first = std::find_if(w, w + (marks.anyNonZero ? g : 0), [](float v) { return v != 0.0f; });
            const float* end = marks.anyNonZero ? w + g : first;
            while (end > first && end[-1] == 0.0f) {
                --end;
            }
            rowAll_[static_cast<size_t>(row)] = full1 ? kRowAllFull : first == end ? kRowAllResult : kRowMixed;
            rowFirst_[static_cast<size_t>(row)] = first == end ? 0 : static_cast<int32_t>(first - w);
            rowEnd_[static_cast<size_t>(row)] = first == end ? 0 : static_cast<int32_t>(end - w);
        }
    });
    weight_.swap(reach_);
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

InFocusMap::Span InFocusMap::rowWeights(int32_t y, int32_t columns, float* scratch, uint16_t* weights) const {
    const Tap t = tap(y);
    const int32_t below = std::min(t.at + 1, grid_ - 1);
    const int32_t n = std::min(columns, static_cast<int32_t>(columnAt_.size()));
    // Cells [c0, c1) hold the two rows' non-zero weights; a pixel whose two
    // cells both lie outside takes 0 from them exactly.
    const size_t a = static_cast<size_t>(t.at);
    const size_t b = static_cast<size_t>(below);
    int32_t c0 = std::min(rowEnd_[a] > 0 ? rowFirst_[a] : grid_, rowEnd_[b] > 0 ? rowFirst_[b] : grid_);
    int32_t c1 = std::max(rowEnd_[a], rowEnd_[b]);
    if (c0 >= c1) {
        std::fill_n(weights, n, 0);
        return Span{0, 0};
    }
    // The pixels whose first cell lies in [c0 - 1, c1): the first cells grow with the pixel.
    const int32_t* at = columnAt_.data();
    const int32_t x0 = std::min(static_cast<int32_t>(std::lower_bound(at, at + n, c0 - 1) - at), n);
    const int32_t x1 = std::min(static_cast<int32_t>(std::lower_bound(at, at + n, c1) - at), n);
    // Their two cells lie in [c0 - 1, c1].
    const size_t g = static_cast<size_t>(grid_);
    const int32_t j0 = std::max(c0 - 1, 0);
    const int32_t j1 = std::min(c1, grid_ - 1) + 1;
    blendRows(weight_.data() + a * g + j0, weight_.data() + b * g + j0, 1.0f - t.frac, t.frac, j1 - j0,
              scratch + j0);
    // One cell beyond the last keeps the interpolation inside the row.
    if (j1 == grid_) {
        scratch[g] = scratch[g - 1];
    }
    std::fill_n(weights, x0, 0);
    weightRow(scratch, grid_ + 1, at + x0, columnRest_.data() + x0, columnFrac_.data() + x0, x1 - x0, weights + x0);
    std::fill(weights + x1, weights + n, 0);
    return Span{x0, x1};
}

void InFocusMap::release() {
    std::vector<float>().swap(weight_);
    std::vector<float>().swap(reach_);
    std::vector<float>().swap(radius_);
    std::vector<uint8_t>().swap(rowAll_);
    std::vector<uint8_t>().swap(rowSource_);
    std::vector<int32_t>().swap(rowFirst_);
    std::vector<int32_t>().swap(rowEnd_);
    std::vector<int32_t>().swap(columnAt_);
    std::vector<float>().swap(columnRest_);
    std::vector<float>().swap(columnFrac_);
    std::vector<Lane>().swap(lanes_);
    std::vector<float>().swap(cellScratch_);
    std::vector<uint16_t>().swap(weightScratch_);
    side_ = 0;
    grid_ = 0;
}
