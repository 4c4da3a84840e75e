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
// Disparity pixels per side of a cell, for a disparity of side d.
int32_t cellBlock(int32_t d) {
    return std::max<int32_t>(1, (kResultPixelsPerCell * d + kResultSide - 1) / kResultSide);
}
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

// Share of the restored colour for a pixel's own blur radius.
float ownWeight(float radius) {
    return clamp01((kBlurredRadius - std::fabs(radius)) / (kBlurredRadius - kFormedRadius));
}

// Whether every one of n bytes lies in [least, most]: the extremes taken over
// the whole row, so that the loop vectorises.
bool withinBytes(const uint8_t* __restrict v, int32_t n, uint8_t least, uint8_t most) {
    uint8_t lo = 255;
    uint8_t hi = 0;
    for (int32_t i = 0; i < n; ++i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
    return n <= 0 || (lo >= least && hi <= most);
}

// lo and hi take the smallest and largest of a and b, sample by sample;
// with `fold`, of themselves too.
template <bool kFold>
void foldRows(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict lo,
              uint8_t* __restrict hi, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        const uint8_t least = a[x] < b[x] ? a[x] : b[x];
        const uint8_t most = a[x] < b[x] ? b[x] : a[x];
        lo[x] = kFold && lo[x] < least ? lo[x] : least;
        hi[x] = kFold && hi[x] > most ? hi[x] : most;
    }
}

// The smallest and largest of each column of rows [0, count) into lo and hi,
// two rows a pass.
void columnExtremes(const uint8_t* const* rows, int32_t count, uint8_t* lo, uint8_t* hi, int32_t n) {
    foldRows<false>(rows[0], rows[count > 1 ? 1 : 0], lo, hi, n);
    for (int32_t r = 2; r < count; r += 2) {
        foldRows<true>(rows[r], rows[r + 1 < count ? r + 1 : r], lo, hi, n);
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
// n): windows doubled by each pass while they fit, then the last pass joins
// two windows that overlap. Each pass reads a value before it is
// overwritten, so the passes run on whole rows.
void widen(uint8_t* __restrict lo, uint8_t* __restrict hi, int32_t n, int32_t width) {
    const auto pass = [&](int32_t by) {
        for (int32_t x = 0; x + by < n; ++x) {
            lo[x] = std::min(lo[x], lo[x + by]);
            hi[x] = std::max(hi[x], hi[x + by]);
        }
    };
    int32_t covered = 1;
    while (2 * covered <= width) {
        pass(covered);
        covered *= 2;
    }
    if (covered < width) {
        pass(width - covered);
    }
}

// Per disparity value: the own weight, and as a source the cover's start
// value (-reach^2, or none at or below the sharp radius) and its reach (that
// of a value behind the focus as of one at it).
struct ValueTables {
    float radius[256];
    float own[256];
    float source[256];
    float reach[256];
};

// The cells of a cell row from the extremes of each, lo[col * block] and
// hi[col * block]: the radius of its nearest value (signed), and the reach of
// its own disc in cells (its largest radius, from anywhere in the cell), or
// none for a cell within the sharp radius; with kOwn its own weight and the
// reach of its nearer end, and with kSources also that end's source. Returns
// whether any cell is a source.
template <bool kOwn, bool kSources>
bool cellRow(const uint8_t* __restrict lo, const uint8_t* __restrict hi, int32_t g, int32_t block,
             const ValueTables& t, float perCell, float* __restrict nearest, float* __restrict gather,
             float* __restrict own, float* __restrict source, float* __restrict reach) {
    bool any = false;
    for (int32_t col = 0; col < g; ++col) {
        const uint8_t least = lo[col * block];
        const uint8_t most = hi[col * block];
        const float a = t.radius[least];
        const float b = t.radius[most];
        nearest[col] = std::max(a, b);
        const float largest = std::max(std::fabs(a), std::fabs(b));
        gather[col] = largest > kSharpRadius ? largest * perCell + kCellHalfDiagonal : 0.0f;
        if constexpr (kOwn) {
            // The own weight falls as the radius grows; the nearer end is the source.
            own[col] = std::min(t.own[least], t.own[most]);
            const uint8_t front = a > b ? least : most;
            reach[col] = t.reach[front];
            if constexpr (kSources) {
                source[col] = t.source[front];
                any |= source[col] < kNoSource;
            }
        }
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

// Whether a cell of a row has a weight and gathers with its own disc: flags
// summed over the whole row, so the loop vectorises.
bool anyGathers(const float* __restrict weight, const float* __restrict gather, int32_t n) {
    int32_t any = 0;
    for (int32_t i = 0; i < n; ++i) {
        any |= (weight[i] > 0.0f ? 1 : 0) & (gather[i] > 0.0f ? 1 : 0);
    }
    return any != 0;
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

// `count` values from the first of the lent blocks that holds them (own
// then freed), else from own, grown to hold them.
template <typename T>
T* lentOrOwn(std::vector<LentBlock>& lent, std::vector<T>& own, size_t count) {
    for (LentBlock& block : lent) {
        if (uint8_t* at = block.takeBytes(count * sizeof(T))) {
            std::vector<T>().swap(own);
            return reinterpret_cast<T*>(at);
        }
    }
    own.resize(count);
    return own.data();
}

}  // namespace

namespace {

// A disc's radius is taken in steps of 1 / kDiscSteps pixel; its rows reach
// kDiscReach rows up and down (kBlurredRadius lies in the last).
constexpr int32_t kDiscSteps = 16;
constexpr int32_t kDiscReach = 6;
constexpr int32_t kDiscRows = 2 * kDiscReach + 1;

// Area of the disc of radius r between the lines through its centre and at
// height t: t sqrt(r^2 - t^2) + r^2 asin(t / r), over the disc's height.
double discArea(double t, double r) {
    const double at = std::min(std::max(t, -r), r);
    return 0.5 * (at * std::sqrt(std::max(r * r - at * at, 0.0)) + r * r * std::asin(at / r));
}

// For every step up to kBlurredRadius and every row dy: half the row's
// width, the disc's area between the row's edges (dy - 1/2 and dy + 1/2)
// over two, so that the rows hold the disc's area; and the ends of the
// row's span from a pixel x: from x + 1/2 - w to x + 1/2 + w,
// that is from pixel x + first, a share firstShare of it left out, to pixel
// x + last, a share lastShare of it taken. A pixel whose every row lies
// within the frame's row (x + first >= 0, x + last < n for every row: x in
// [-widest first, n - widest last)) takes them as they stand.
struct DiscTable {
    static constexpr int32_t kSteps = static_cast<int32_t>(kBlurredRadius) * kDiscSteps + 1;
    struct Row {
        float halfWidth;
        int32_t first, last;
        float firstShare, lastShare;
    };
    Row row[kSteps][kDiscRows];
    float area[kSteps];  // the rows' widths summed in order
    int32_t leftmost[kSteps], rightmost[kSteps];
    DiscTable() {
        for (int32_t step = 0; step < kSteps; ++step) {
            const double r = static_cast<double>(step) / kDiscSteps;
            area[step] = 0.0f;
            leftmost[step] = 0;
            rightmost[step] = 0;
            for (int32_t dy = -kDiscReach; dy <= kDiscReach; ++dy) {
                Row& e = row[step][dy + kDiscReach];
                e.halfWidth = step == 0 ? 0.0f : static_cast<float>(discArea(dy + 0.5, r) - discArea(dy - 0.5, r));
                const float a = 0.5f - e.halfWidth;
                const float b = 0.5f + e.halfWidth;
                e.first = static_cast<int32_t>(std::floor(a));
                e.last = static_cast<int32_t>(std::floor(b));
                e.firstShare = a - static_cast<float>(e.first);
                e.lastShare = b - static_cast<float>(e.last);
                if (e.halfWidth > 0.0f) {
                    area[step] += b - a;
                    leftmost[step] = std::min(leftmost[step], e.first);
                    rightmost[step] = std::max(rightmost[step], e.last);
                }
            }
        }
    }
};

const DiscTable& discTable() {
    static const DiscTable table;
    return table;
}

// Sum of the row's channel c (prefix sums p, samples v) over [a, b) of the
// row's n pixels, 0 <= a <= b <= n: whole pixels from the sums, a share of
// the pixel each end lies in.
float spanSum(const int32_t* p, const uint8_t* v, int32_t n, int32_t c, float a, float b) {
    const int32_t ia = std::min(static_cast<int32_t>(a), n - 1);
    const int32_t ib = std::min(static_cast<int32_t>(b), n - 1);
    const int32_t whole = p[3 * ib + c] - p[3 * ia + c];
    return static_cast<float>(whole) + (b - static_cast<float>(ib)) * v[3 * ib + c] -
           (a - static_cast<float>(ia)) * v[3 * ia + c];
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
    Lane(int32_t n, int32_t dispSide, int32_t frameSide)
        : site(static_cast<size_t>(n)), siteValue(static_cast<size_t>(n)), bound(static_cast<size_t>(n) + 1),
          in(static_cast<size_t>(n)), aux(static_cast<size_t>(n)),
          columnOwn(static_cast<size_t>(n)), columnLeast(static_cast<size_t>(n)), columnWidest(static_cast<size_t>(n)),
          lo(static_cast<size_t>(dispSide)), hi(static_cast<size_t>(dispSide)),
          rows(static_cast<size_t>(cellBlock(dispSide))), colour(3 * static_cast<size_t>(frameSide)),
          cells(n), disp(dispSide), side(frameSide) {
        std::fill_n(prefixOf, kDiscRows, -1);
    }

    // Sums of each channel over the pixels before each pixel of a row, and past the last.
    static size_t prefixLength(int32_t frameSide) { return 3 * (static_cast<size_t>(frameSide) + 1); }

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
    // A strip of columns: cover, reach, weight, own reach (n x kStrip x 4
    // values), lent or in ownStrip.
    float* strip = nullptr;
    std::vector<float> ownStrip;
    // Per column, over the cell rows this participant made: the largest own
    // weight, and the smallest cover value and widest reach of its sites.
    std::vector<float> columnOwn, columnLeast, columnWidest;
    std::vector<uint8_t> lo, hi;  // smallest and largest disparity of each column of a cell row
    std::vector<const uint8_t*> rows;  // the disparity rows of a cell row
    // The prefix sums of kDiscRows frame rows, row r in slot r % kDiscRows
    // (prefixOf the row each slot holds, -1 for none; lent or in
    // ownPrefix), and a row of colour.
    int32_t* prefix = nullptr;
    std::vector<int32_t> ownPrefix;
    int32_t prefixOf[kDiscRows];
    std::vector<uint8_t> colour;
    int32_t cells, disp, side;    // the sizes the rows were made for
    bool sawSource = false;       // whether a cell row it made holds a source
    bool sawGather = false;       // whether a cell it weighed gathers with a weight
};

InFocusMap::InFocusMap() = default;
InFocusMap::~InFocusMap() = default;

InFocusMap::Tap InFocusMap::tap(int32_t pixel) const {
    const double at = (pixel + 0.5) * scale_ - 0.5;
    const double limited = std::min(std::max(at, 0.0), static_cast<double>(grid_ - 1));
    const int32_t first = std::min(static_cast<int32_t>(limited), std::max(grid_ - 2, 0));
    return Tap{first, static_cast<float>(limited - first)};
}

int32_t InFocusMap::dispAt(int32_t p) const {
    const int64_t d = disp_.width;
    return static_cast<int32_t>(std::min<int64_t>(d - 1, (2 * static_cast<int64_t>(p) + 1) * d / (2 * static_cast<int64_t>(side_))));
}

const int32_t* InFocusMap::prefixRow(Lane& lane, int32_t row) {
    const int32_t slot = row % kDiscRows;
    int32_t* const p = lane.prefix + static_cast<size_t>(slot) * Lane::prefixLength(lane.side);
    if (lane.prefixOf[slot] != row) {
        const uint8_t* const v = full_.data[0] + static_cast<ptrdiff_t>(row) * full_.stride[0];
        channelSums(v, 3 * lane.side, p);
        lane.prefixOf[slot] = row;
    }
    return p;
}

const uint8_t* InFocusMap::colourRow(int32_t y, Span span, int32_t worker) {
    const uint8_t* const own = full_.data[0] + static_cast<ptrdiff_t>(y) * full_.stride[0];
    const uint8_t* const dispRow = disp_.data[0] + static_cast<ptrdiff_t>(dispAt(y)) * disp_.stride[0];
    const int32_t* const column = dispColumn_.data();
    // The disc's step of each pixel, 0 for the frame's own colour.
    const auto stepOf = [&](int32_t x) { return static_cast<int32_t>(discStep_[dispRow[column[x]]]); };
    if (sharpRun_ && withinBytes(dispRow + span.first, span.end - span.first, sharpLeast_, sharpMost_)) {
        return own;
    }
    int32_t x = span.first;
    while (x < span.end && stepOf(x) == 0) {
        ++x;
    }
    if (x == span.end) {
        return own;
    }
    Lane& lane = lanes_[static_cast<size_t>(worker)];
    const int32_t n = lane.side;
    // The rows the discs reach within the frame, [k0, k1) of the disc's.
    const int32_t k0 = std::max(kDiscReach - y, 0);
    const int32_t k1 = std::min(kDiscRows, n - y + kDiscReach);
    const int32_t* prefix[kDiscRows];
    const uint8_t* sample[kDiscRows];
    for (int32_t k = k0; k < k1; ++k) {
        const int32_t row = y + k - kDiscReach;
        prefix[k] = prefixRow(lane, row);
        sample[k] = full_.data[0] + static_cast<ptrdiff_t>(row) * full_.stride[0];
    }
    const DiscTable& table = discTable();
    uint8_t* const out = lane.colour.data();
    std::copy(own + 3 * span.first, own + 3 * x, out + 3 * span.first);
    const float edge = static_cast<float>(n);
    // A pixel whose disc reaches past the row's ends: its spans cut there.
    const auto nearEdge = [&](int32_t at, int32_t step) {
        const float centre = static_cast<float>(at) + 0.5f;
        float acc[3] = {0.0f, 0.0f, 0.0f};
        float area = 0.0f;
        for (int32_t k = k0; k < k1; ++k) {
            const float w = table.row[step][k].halfWidth;
            if (w <= 0.0f) {
                continue;
            }
            const float a = std::max(centre - w, 0.0f);
            const float b = std::min(centre + w, edge);
            area += b - a;
            for (int32_t c = 0; c < 3; ++c) {
                acc[c] += spanSum(prefix[k], sample[k], n, c, a, b);
            }
        }
        for (int32_t c = 0; c < 3; ++c) {
            out[3 * at + c] = meanByte(acc[c], area);
        }
    };
    // By runs of one step: inside the row every pixel's spans lie at the same
    // offsets, so each row adds to the run's samples in one straight pass.
    while (x < span.end) {
        const int32_t step = stepOf(x);
        int32_t runEnd = x + 1;
        while (runEnd < span.end && stepOf(runEnd) == step) {
            ++runEnd;
        }
        if (step == 0) {
            std::copy(own + 3 * x, own + 3 * runEnd, out + 3 * x);
            x = runEnd;
            continue;
        }
        const bool whole = k0 == 0 && k1 == kDiscRows;
        const int32_t inside0 = whole ? std::min(std::max(x, -table.leftmost[step]), runEnd) : runEnd;
        const int32_t inside1 = whole ? std::max(std::min(runEnd, n - 1 - table.rightmost[step]), inside0) : runEnd;
        for (; x < inside0; ++x) {
            nearEdge(x, step);
        }
        const int32_t s0 = 3 * inside0;
        DiscSpan spans[kDiscRows];
        int32_t spanCount = 0;
        for (int32_t k = 0; k < kDiscRows && inside0 < inside1; ++k) {
            const DiscTable::Row& e = table.row[step][k];
            if (e.halfWidth > 0.0f) {
                // From the run's first sample: the spans' ends lie inside the row.
                spans[spanCount++] = DiscSpan{prefix[k] + s0 + 3 * e.first, prefix[k] + s0 + 3 * e.last,
                                              sample[k] + s0 + 3 * e.first, sample[k] + s0 + 3 * e.last,
                                              e.firstShare, e.lastShare};
            }
        }
        discMeans(spans, spanCount, table.area[step], 3 * (inside1 - inside0), out + s0);
        for (x = inside1; x < runEnd; ++x) {
            nearEdge(x, step);
        }
    }
    return out;
}

int32_t InFocusMap::colourRowsRead(int32_t rows, int32_t side) {
    return std::min(std::max(rows, 0) + kDiscReach, side);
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
    const int32_t block = cellBlock(d);
    grid_ = (d + block - 1) / block;
    scale_ = static_cast<double>(d) / (static_cast<double>(block) * side);
    const size_t cells = static_cast<size_t>(grid_) * static_cast<size_t>(grid_);
    const int32_t workers = getWorkerCount(pool);
    float* planes[kPlanes];
    std::vector<LentBlock> lent = detail.lent;
    try {
        for (int32_t i = 0; i < kPlanes; ++i) {
            planes[i] = lentOrOwn(lent, own_[i], cells);
        }
        dispColumn_.resize(static_cast<size_t>(side));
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
            lanes_.front().disp != d || lanes_.front().side != side) {
            lanes_.clear();
            lanes_.reserve(static_cast<size_t>(workers));
            for (int32_t i = 0; i < workers; ++i) {
                lanes_.emplace_back(grid_, d, side);
            }
        }
        // The largest rows of a lane, where the planes left room.
        for (Lane& lane : lanes_) {
            lane.strip = lentOrOwn(lent, lane.ownStrip, static_cast<size_t>(grid_) * kStrip * 4);
            lane.prefix = lentOrOwn(lent, lane.ownPrefix, static_cast<size_t>(kDiscRows) * Lane::prefixLength(side));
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
        // Not a number (a depth focus of 0) as the widest disc.
        const float size = std::fabs(radius);
        const float disc = size <= kBlurredRadius ? size : kBlurredRadius;
        discStep_[v] = static_cast<uint8_t>(disc <= kSharpRadius ? 0 : static_cast<int32_t>(disc * kDiscSteps + 0.5f));
    }
    // A source's reach beyond which it is clearly nearer than a cell, over that cell's own.
    const float nearer = kNearer * perCell;
    full_ = full;
    disp_ = disp;
    bool ownColumns = true;
    for (int32_t x = 0; x < side; ++x) {
        dispColumn_[static_cast<size_t>(x)] = dispAt(x);
        ownColumns &= dispAt(x) == x;
    }
    // The values of the frame's own colour, where they are one run.
    const uint8_t* const steps = discStep_;
    const uint8_t* const stepsEnd = discStep_ + 256;
    const uint8_t* const firstSharp = std::find(steps, stepsEnd, 0);
    const uint8_t* const endSharp = std::find_if(firstSharp, stepsEnd, [](uint8_t v) { return v != 0; });
    sharpRun_ = ownColumns && firstSharp != stepsEnd && std::find(endSharp, stepsEnd, 0) == stepsEnd;
    sharpLeast_ = static_cast<uint8_t>(firstSharp - steps);
    sharpMost_ = static_cast<uint8_t>(endSharp - steps - 1);
    const bool monotone = monotoneRadii(values.radius);
    // The cell rows the asked frame rows blend ([0, kept]) and, for their
    // erosion, one more ([0, made]). Rows below those matter only for the
    // discs they hold.
    const int32_t kept = std::min(tap(rows > 0 && rows < side ? rows - 1 : side - 1).at + 1, g - 1);
    const int32_t made = std::min(kept + 1, g - 1);
    float* const weight = planes[kWeight];
    float* const reach = planes[kCover];
    float* const rho = planes[kReach];
    float* const front = planes[kFront];
    float* const nearestOf = planes[kNearest];
    float* const gatherOf = planes[kGather];
    auto cell = [g](float* plane, int32_t row, int32_t col) -> float& {
        return plane[static_cast<size_t>(row) * static_cast<size_t>(g) + static_cast<size_t>(col)];
    };

    for (Lane& lane : lanes_) {
        // Another frame's colour, or the same frame's changed: no row held is this frame's.
        std::fill_n(lane.prefixOf, kDiscRows, -1);
        lane.sawSource = false;
        lane.sawGather = false;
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
            for (int32_t y = y0; y < y1; ++y) {
                e.rows[static_cast<size_t>(y - y0)] = disp.data[0] + static_cast<ptrdiff_t>(y) * disp.stride[0];
            }
            columnExtremes(e.rows.data(), y1 - y0, lo, hi, d);
            widen(lo, hi, d, block);
            // With monotone radii a row whose extremes are no source holds
            // none: its own weights suffice, and below the made rows nothing.
            const bool mayHoldSource = !monotone || values.source[smallestOf(lo, d)] < kNoSource ||
                                       values.source[largestOf(hi, d)] < kNoSource;
            float* const nearestRow = &cell(nearestOf, row, 0);
            float* const gatherRow = &cell(gatherOf, row, 0);
            bool anySource = false;
            if (mayHoldSource) {
                anySource = cellRow<true, true>(lo, hi, g, block, values, perCell, nearestRow, gatherRow,
                                                &cell(weight, row, 0), source, sourceReach);
                if (row <= made) {
                    std::copy_n(sourceReach, g, &cell(front, row, 0));
                }
            } else if (row <= made) {
                cellRow<true, false>(lo, hi, g, block, values, perCell, nearestRow, gatherRow, &cell(weight, row, 0),
                                     nullptr, &cell(front, row, 0));
            } else {
                cellRow<false, false>(lo, hi, g, block, values, perCell, nearestRow, gatherRow, nullptr, nullptr,
                                      nullptr);
            }
            e.sawSource |= anySource;
            float* const h = &cell(reach, row, 0);
            float* const r = &cell(rho, row, 0);
            // A row without a source leaves its cover values unwritten: the columns take none from it.
            rowSource_[static_cast<size_t>(row)] = anySource;
            if (row <= made) {
                largerOf(&cell(weight, row, 0), g, e.columnOwn.data());
                e.sawGather |= anyGathers(&cell(weight, row, 0), &cell(gatherOf, row, 0), g);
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
        float* const h = e.strip;
        float* const r = h + static_cast<size_t>(g) * kStrip;
        float* const w = r + static_cast<size_t>(g) * kStrip;
        float* const f = w + static_cast<size_t>(g) * kStrip;
        for (int32_t row = 0; row < g; ++row) {
            const size_t at = static_cast<size_t>(row) * kStrip;
            if (row <= made) {
                std::copy_n(&cell(weight, row, c0), n, w + at);
                std::copy_n(&cell(front, row, c0), n, f + at);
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
            // A cell covered by a clearly nearer source keeps the result
            // (cover 0), one beyond that source's reach takes the own weight
            // (cover 1). A source about as near as the cell itself (the cell
            // in its own disc, say) spreads no farther than the cell's own
            // disc gathers: the cell keeps its own weight.
            e.run(g, made + 1, [&](int32_t row, int32_t q) {
                const size_t at = static_cast<size_t>(row) * kStrip + j;
                float& own = w[at];
                const float reachOf = r[static_cast<size_t>(q) * kStrip + j];
                if (own > 0.0f && reachOf > f[at] + nearer) {
                    own = std::min(own, clamp01(std::sqrt(std::max(e.at(row, q) + reachOf * reachOf, 0.0f)) - reachOf));
                }
            });
        }
        for (int32_t row = 0; row <= made; ++row) {
            std::copy_n(w + static_cast<size_t>(row) * kStrip, n, &cell(weight, row, c0));
        }
    });
    // A cell whose own disc gathers the frame's colour keeps the result
    // where that disc reaches a cell clearly nearer than itself (nearer by
    // more than kNearer): the disc would take in a colour that lies in front
    // of it. One cell beyond that reach its weight is back. No reach goes
    // beyond `widest` cells: a cell whose square of that half side holds no
    // value nearer than its limit (the largest along each row of it, from
    // the row maxima, whose plane the cover's reaches leave free) is left.
    const int32_t widest = static_cast<int32_t>(kBlurredRadius * perCell + kCellHalfDiagonal) + 1;
    float* const rowMax = rho;
    const bool gathers = std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.sawGather; });
    parallelFor(pool, gathers ? std::min(made + widest, g - 1) + 1 : 0, [&](int32_t start, int32_t count, int32_t) {
        for (int32_t row = start; row < start + count; ++row) {
            const float* const line = &cell(nearestOf, row, 0);
            float* const out = &cell(rowMax, row, 0);
            for (int32_t col = 0; col < g; ++col) {
                float most = line[col];
                for (int32_t j = std::max(col - widest, 0); j <= std::min(col + widest, g - 1); ++j) {
                    most = std::max(most, line[j]);
                }
                out[col] = most;
            }
        }
    });
    parallelFor(pool, gathers ? made + 1 : 0, [&](int32_t start, int32_t count, int32_t) {
        for (int32_t row = start; row < start + count; ++row) {
            for (int32_t col = 0; col < g; ++col) {
                float& w = cell(weight, row, col);
                const float own = cell(gatherOf, row, col);
                if (!(w > 0.0f) || !(own > 0.0f)) {
                    continue;
                }
                const float limit = cell(nearestOf, row, col) + kNearer;
                bool nearerAround = false;
                for (int32_t i = std::max(row - widest, 0); i <= std::min(row + widest, g - 1); ++i) {
                    nearerAround |= cell(rowMax, i, col) > limit;
                }
                if (!nearerAround) {
                    continue;
                }
                const int32_t span = static_cast<int32_t>(own) + 1;
                float closest = kNoSource;
                for (int32_t i = std::max(row - span, 0); i <= std::min(row + span, g - 1); ++i) {
                    const float* const line = &cell(nearestOf, i, 0);
                    for (int32_t j = std::max(col - span, 0); j <= std::min(col + span, g - 1); ++j) {
                        if (line[j] > limit) {
                            const float di = static_cast<float>(i - row);
                            const float dj = static_cast<float>(j - col);
                            closest = std::min(closest, std::sqrt(di * di + dj * dj));
                        }
                    }
                }
                w = std::min(w, clamp01(closest - own));
            }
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
    weights_ = eroded;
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
    blendRows(weights_ + a * g + j0, weights_ + b * g + j0, 1.0f - t.frac, t.frac, j1 - j0,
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
    for (std::vector<float>& own : own_) {
        std::vector<float>().swap(own);
    }
    weights_ = nullptr;
    std::vector<int32_t>().swap(dispColumn_);
    sharpRun_ = false;
    full_ = yenoImage{};
    disp_ = yenoImage{};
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
