#include "imageup/tensor_resize.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "imageup/fused_rows.h"
#include "imageup/image_access.h"
#include "imageup/tensor_resize_rows.h"
#include "pxkBase/pxk_resize_bilinear.h"

namespace {

using imgup::rowOf;

constexpr int32_t kGroup = 8;
constexpr int32_t kMaxSourceWidth = 65537;  // column index Ws - 2 in 16 bits
// Entries of held_ per participant: its source rows, 128 bytes apart from
// the next participant's, so that one participant moving on to new source
// rows does not take the cache line from the others, who read theirs on
// every row.
constexpr size_t kHeldStride = 32;

// Position of destination index i in a source of n samples for the ratio r:
// (i + 0.5) r - 0.5 fused, limited to [0, n - 1]; the lower index (at most
// n - 2) and the negative Q15 weight of the next one.
struct Tap {
    int32_t index;
    int32_t weight;
};

Tap tapOf(int32_t i, float ratio, int32_t n) {
    float x = std::fma(static_cast<float>(i) + 0.5f, ratio, -0.5f);
    x = std::max(x, 0.0f);
    if (x > static_cast<float>(n - 1)) {
        x = static_cast<float>(n - 1);
    }
    const int32_t index = std::min(static_cast<int32_t>(x), n - 2);
    return {index, static_cast<int32_t>((x - static_cast<float>(index)) * -32768.0f)};
}

// Column tables of one resize: per destination column the source column and
// its weight; per output sample of the grouped columns the right weight,
// expanded over the channels (the passes form the left one). The rows read the
// grouped columns through the pixel kernels' resampling plan.
struct ColumnTables {
    std::unique_ptr<uint16_t[]> colIdx;
    std::unique_ptr<int16_t[]> colW;
    std::unique_ptr<int16_t[]> sampleWx;
    imgup::WeightRun plainWx{0, 0};  // of sampleWx
    std::unique_ptr<uint8_t[]> planMemory;
    pxk::HorizontalPlan8 plan;
};

// The resampling plan of the grouped columns (right tap = left + 1) for
// samples of sampleBytes bytes; the plan's own weights go unused, the passes
// take theirs from the tables.
bool buildPlan(int32_t srcWidth, int32_t channels, int32_t groupSamples, int32_t sampleBytes,
               ColumnTables& tables) {
    const int32_t cols = groupSamples / channels;
    std::unique_ptr<uint16_t[]> right(new (std::nothrow) uint16_t[cols]);
    tables.planMemory.reset(new (std::nothrow) uint8_t[pxk::horizontalPlan8Bytes(cols, channels)]);
    if (!right || !tables.planMemory) {
        return false;
    }
    for (int32_t j = 0; j < cols; ++j) {
        right[j] = static_cast<uint16_t>(tables.colIdx[j] + 1);
    }
    const auto build = sampleBytes == 1 ? pxk::buildHorizontalPlan8 : pxk::buildHorizontalPlan16;
    tables.plan = build(tables.colIdx.get(), right.get(), reinterpret_cast<const uint16_t*>(tables.colW.get()), cols,
                        channels, srcWidth, tables.planMemory.get());
    return true;
}

bool buildTables(int32_t srcWidth, int32_t dstWidth, int32_t channels, int32_t groupSamples, ColumnTables& tables) {
    tables.colIdx.reset(new (std::nothrow) uint16_t[dstWidth]);
    tables.colW.reset(new (std::nothrow) int16_t[dstWidth]);
    tables.sampleWx.reset(new (std::nothrow) int16_t[groupSamples]);
    if (!tables.colIdx || !tables.colW || !tables.sampleWx) {
        return false;
    }
    const float ratio = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    for (int32_t j = 0; j < dstWidth; ++j) {
        const Tap tap = tapOf(j, ratio, srcWidth);
        tables.colIdx[j] = static_cast<uint16_t>(tap.index);
        tables.colW[j] = static_cast<int16_t>(tap.weight);
    }
    // groupSamples holds whole columns.
    for (int32_t j = 0, k = 0; k < groupSamples; ++j) {
        for (int32_t c = 0; c < channels; ++c, ++k) {
            tables.sampleWx[k] = tables.colW[j];
        }
    }
    tables.plainWx = imgup::plainWeights(tables.sampleWx.get(), groupSamples);
    return true;
}

// Kernels of one sample type. The horizontal pass reads one source row
// through the plan (groupRow); 8-bit rows also have a pass over both source
// rows of a destination row that forms its output as well (kPair), 16-bit
// rows a pass over two source rows into their lanes (kRowPairs).
template <auto kGroupCol, auto kFormula>
struct SampleKernels {
    static constexpr bool kPair = false;
    static constexpr bool kRowPairs = false;
    static constexpr auto groupCol = kGroupCol;
    static constexpr auto formula = kFormula;
};
template <class T>
struct Kernels;
template <>
struct Kernels<uint8_t> : SampleKernels<imgup::resizeGroupColU8, imgup::resizeFormulaU8> {
    static constexpr bool kPair = true;
    static void groupRow(const ColumnTables& t, int32_t channels, const uint8_t* src, int16_t* h) {
        imgup::resizeGroupRowU8(t.plan, t.sampleWx.get(), channels, src, h);
    }
    static void groupPair(const ColumnTables& t, int32_t channels, const uint8_t* const* src, int16_t* const* h,
                          bool keep, int32_t vy, int32_t wy, uint8_t* out) {
        imgup::resizeGroupRowPairU8(t.plan, t.sampleWx.get(), channels, src, h, keep, static_cast<int16_t>(vy),
                                    static_cast<int16_t>(wy), out);
    }
};
template <>
struct Kernels<uint16_t> : SampleKernels<imgup::resizeGroupColU16, imgup::resizeFormulaU16> {
    static constexpr bool kRowPairs = true;
    static void groupRow(const ColumnTables& t, int32_t channels, const uint16_t* src, int16_t* h) {
        imgup::resizeGroupRowU16(t.plan, t.sampleWx.get(), channels, src, h);
    }
    static void groupRowPair(const ColumnTables& t, int32_t channels, const uint16_t* const* src, int16_t* const* h) {
        imgup::resizeGroupRowPairU16(t.plan, t.sampleWx.get(), channels, src, h);
    }
    static constexpr auto groupColBytes = imgup::resizeGroupColBytesU16;
};
template <>
struct Kernels<int16_t> : SampleKernels<imgup::resizeGroupColS16, imgup::resizeFormulaS16> {
    static constexpr bool kRowPairs = true;
    static void groupRow(const ColumnTables& t, int32_t channels, const int16_t* src, int16_t* h) {
        imgup::resizeGroupRowS16(t.plan, t.sampleWx.get(), channels, src, h, t.plainWx);
    }
    static void groupRowPair(const ColumnTables& t, int32_t channels, const int16_t* const* src, int16_t* const* h) {
        imgup::resizeGroupRowPairS16(t.plan, t.sampleWx.get(), channels, src, h, t.plainWx);
    }
    static constexpr auto groupColBytes = imgup::resizeGroupColBytesS16;
};

// Where a row's samples go: into a row of the source's sample type...
template <class T>
struct SampleRow {
    T* out;
    int32_t wanted;  // samples of the row to make; the group rule may make more
    void group(const int16_t* top, const int16_t* bottom, int32_t vy, int32_t wy, int32_t count) const {
        Kernels<T>::groupCol(top, bottom, static_cast<int16_t>(vy), static_cast<int16_t>(wy), out, count);
    }
    void sample(int32_t k, T v) const { out[k] = v; }
};

// ... or, for 16-bit samples, straight into bytes by the output rule.
template <class T>
struct ByteRow {
    uint8_t* out;
    int32_t wanted;  // exactly these are written
    const imgup::LaneBytes& rule;
    void group(const int16_t* top, const int16_t* bottom, int32_t vy, int32_t wy, int32_t count) const {
        Kernels<T>::groupColBytes(top, bottom, static_cast<int16_t>(vy), static_cast<int16_t>(wy), rule, out,
                                  std::min(count, wanted));
    }
    void sample(int32_t k, T v) const {
        out[k] = static_cast<uint8_t>(imgup::fusedQuantise(static_cast<float>(v), rule.a, rule.b, 0.0f, 255.0f));
    }
};

// Channels of the formats the resize takes; 0 for the others.
int32_t channelsOf(int32_t format) {
    switch (format) {
        case YENO_FMT_R8G8B8:
        case YENO_FMT_R16G16B16:
        case YENO_FMT_S16C3:
            return 3;
        case YENO_FMT_GRAY:
        case YENO_FMT_GRAY_S16:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

// The column tables and, per destination row, its source row and weight.
struct TensorRowResize::Tables : ColumnTables {
    std::unique_ptr<Tap[]> rows;
};

TensorRowResize::TensorRowResize() = default;
TensorRowResize::~TensorRowResize() = default;

int32_t TensorRowResize::plan(const yenoImage& src, int32_t dstWidth, int32_t dstHeight, int32_t columns,
                              int32_t workers, TensorSourceRow source) {
    channels_ = channelsOf(src.format);
    if (channels_ == 0) {
        return SORV_STATUS_UNSUPPORTED;
    }
    if (!imgup::hasRows(src) || src.width < 2 || src.height < 2 || src.width > kMaxSourceWidth || dstWidth < 1 ||
        dstHeight < 1 || columns < 1 || columns > dstWidth || workers < 1) {
        return SORV_STATUS_INVALID_PARAM;
    }
    src_ = src;
    source_ = nullptr;
    const Geometry geometry{src.width, src.height, src.format, dstWidth, dstHeight, columns, workers};
    if (!planned_ || !(*planned_ == geometry)) {
        planned_.reset();
        const int32_t ret = build(dstWidth, dstHeight, columns, workers);
        if (ret != SORV_STATUS_OK) {
            return ret;
        }
        planned_ = geometry;
    }
    const size_t slots = static_cast<size_t>(workers) * static_cast<size_t>(slots_);
    if (source) {
        const size_t bytes = slots * src.width * getBytesPerPixel(src.format);
        if (madeBytes_ != bytes) {
            made_.reset(new (std::nothrow) uint8_t[bytes]);
            madeBytes_ = made_ ? bytes : 0;
            if (!made_) {
                return SORV_STATUS_NO_MEMORY;
            }
        }
        source_ = std::move(source);
    }
    std::fill(held_.get(), held_.get() + static_cast<size_t>(workers) * kHeldStride, -1);
    return SORV_STATUS_OK;
}

int32_t TensorRowResize::build(int32_t dstWidth, int32_t dstHeight, int32_t columns, int32_t workers) {
    dstHeight_ = dstHeight;
    columns_ = columns;
    // The group rule covers the whole groups of 8 of the full destination
    // row; of those only the groups the wanted columns reach are made.
    groupStart_ = dstWidth / kGroup * kGroup;
    const int32_t groupCols = std::min(groupStart_, (columns + kGroup - 1) / kGroup * kGroup);
    groupSamples_ = groupCols * channels_;
    tables_ = std::make_unique<Tables>();
    const int32_t sampleBytes = imgup::sampleBytesOf(src_.format);
    if (!buildTables(src_.width, dstWidth, channels_, groupSamples_, *tables_) ||
        (groupSamples_ > 0 && !buildPlan(src_.width, channels_, groupSamples_, sampleBytes, *tables_))) {
        return SORV_STATUS_NO_MEMORY;
    }
    tables_->rows.reset(new (std::nothrow) Tap[dstHeight]);
    if (!tables_->rows) {
        return SORV_STATUS_NO_MEMORY;
    }
    const float ratio = static_cast<float>(src_.height) / static_cast<float>(dstHeight);
    for (int32_t i = 0; i < dstHeight; ++i) {
        tables_->rows[i] = tapOf(i, ratio, src_.height);
    }
    // Rows of horizontal lanes per participant, reused across the
    // destination rows that share source rows: the two a row reads, and for
    // 16-bit samples a third, so that a new source row is made together with
    // the one after it.
    slots_ = sampleBytes == 1 ? 2 : 3;
    lanes_.reset(new (std::nothrow)
                     int16_t[static_cast<size_t>(workers) * static_cast<size_t>(slots_) * groupSamples_]);
    held_.reset(new (std::nothrow) int32_t[static_cast<size_t>(workers) * kHeldStride]);
    return lanes_ && held_ ? SORV_STATUS_OK : SORV_STATUS_NO_MEMORY;
}

bool TensorRowResize::Geometry::operator==(const Geometry& o) const {
    return srcWidth == o.srcWidth && srcHeight == o.srcHeight && format == o.format && dstWidth == o.dstWidth &&
           dstHeight == o.dstHeight && columns == o.columns && workers == o.workers;
}

void TensorRowResize::release() {
    ruleSigned_.reset();
    planned_.reset();
    tables_.reset();
    lanes_.reset();
    held_.reset();
    source_ = nullptr;
    made_.reset();
    madeBytes_ = 0;
}

int32_t TensorRowResize::rowSamples() const {
    return std::max(columns_, groupSamples_ / std::max(channels_, 1)) * channels_;
}

void TensorRowResize::row(int32_t i, int32_t worker, void* out) { rowFrom(i, worker, out, nullptr, nullptr); }

int32_t TensorRowResize::upperRowOf(int32_t i) const { return tables_->rows[i].index; }

void TensorRowResize::rowFrom(int32_t i, int32_t worker, void* out, const void* top, const void* bottom) {
    const int32_t wanted = columns_ * channels_;
    switch (src_.format) {
        case YENO_FMT_R8G8B8:
        case YENO_FMT_GRAY:
            rowAs<uint8_t>(i, worker, SampleRow<uint8_t>{static_cast<uint8_t*>(out), wanted}, top, bottom);
            break;
        case YENO_FMT_R16G16B16:
            rowAs<uint16_t>(i, worker, SampleRow<uint16_t>{static_cast<uint16_t*>(out), wanted}, top, bottom);
            break;
        default:
            rowAs<int16_t>(i, worker, SampleRow<int16_t>{static_cast<int16_t*>(out), wanted}, top, bottom);
            break;
    }
}

const imgup::LaneBytes& TensorRowResize::bytesRule(float a, float b) {
    const bool isSigned = src_.format != YENO_FMT_R16G16B16;
    if (!ruleSigned_ || *ruleSigned_ != isSigned || !(rule_.a == a) || !(rule_.b == b)) {
        rule_ = imgup::planLaneBytes(a, b, isSigned);
        ruleSigned_ = isSigned;
    }
    return rule_;
}

int32_t TensorRowResize::rowBytes(int32_t i, int32_t worker, uint8_t* out, int32_t count,
                                  const imgup::LaneBytes& rule) {
    const int32_t wanted = std::min(count, columns_ * channels_);
    switch (src_.format) {
        case YENO_FMT_R16G16B16:
            rowAs<uint16_t>(i, worker, ByteRow<uint16_t>{out, wanted, rule});
            return SORV_STATUS_OK;
        case YENO_FMT_S16C3:
        case YENO_FMT_GRAY_S16:
            rowAs<int16_t>(i, worker, ByteRow<int16_t>{out, wanted, rule});
            return SORV_STATUS_OK;
        default:
            return SORV_STATUS_UNSUPPORTED;
    }
}

template <class T, class Out>
void TensorRowResize::rowAs(int32_t i, int32_t worker, const Out& out, const void* top, const void* bottom) {
    const ColumnTables& t = *tables_;
    const int32_t channels = channels_;
    const int32_t groupSamples = groupSamples_;
    int16_t* rows[3];
    for (int32_t s = 0; s < slots_; ++s) {
        rows[s] = lanes_.get() + (static_cast<size_t>(worker) * slots_ + s) * groupSamples;
    }
    int32_t* held = held_.get() + static_cast<size_t>(worker) * kHeldStride;  // source row of each lane row
    auto slotOf = [&](int32_t y) {
        for (int32_t s = 0; s < slots_; ++s) {
            if (held[s] == y) {
                return s;
            }
        }
        return -1;
    };
    // A slot other than `avoid` and `also`.
    auto freeSlot = [&](int32_t avoid, int32_t also) {
        int32_t s = 0;
        while (s == avoid || s == also) {
            ++s;
        }
        return s;
    };
    // With source_, the source row of each lane row as it made it.
    const size_t rowSamples = static_cast<size_t>(src_.width) * channels;
    auto madeRow = [&](int32_t s) {
        return reinterpret_cast<T*>(made_.get()) + (static_cast<size_t>(worker) * slots_ + s) * rowSamples;
    };
    const Tap tap = tables_->rows[i];
    // The source's row y, or the given copy of it (one of the row's two).
    const bool given = top != nullptr;
    auto sourceAt = [&](int32_t y) {
        return given ? static_cast<const T*>(y == tap.index ? top : bottom) : rowOf<const T>(src_, y);
    };
    // Source row y as the lanes read it, made into slot s's row with source_.
    auto sourceRow = [&](int32_t y, int32_t s) {
        if (!source_) {
            return sourceAt(y);
        }
        source_(y, madeRow(s));
        return static_cast<const T*>(madeRow(s));
    };
    // Computes the lanes of source row y into a slot other than `avoid`.
    auto fill = [&](int32_t y, int32_t avoid) {
        const int32_t s = freeSlot(avoid, -1);
        const T* row = sourceRow(y, s);
        if (groupSamples > 0) {
            Kernels<T>::groupRow(t, channels, row, rows[s]);
        }
        held[s] = y;
        return s;
    };
    const int32_t wy = tap.weight;
    const int32_t vy = imgup::complementWeight(wy);
    // The next row's new source rows are requested now, so that their reads
    // overlap this row's work instead of waiting for the hardware to notice
    // each new row.
    const int32_t next = i + 1 < dstHeight_ ? tables_->rows[i + 1].index : -1;
    if (next >= 0 && !given) {
        for (int32_t y = std::max(next, tap.index + 2); y <= next + 1; ++y) {
            imgup::prefetchRow(rowOf<const T>(src_, y), static_cast<size_t>(src_.width) * channels * sizeof(T));
        }
    }
    // Slots of the upper and lower source rows, where the rows go through them.
    int32_t upper = -1;
    int32_t lower = -1;
    if (groupSamples > 0 || source_) {
        upper = slotOf(tap.index);
        lower = slotOf(tap.index + 1);
        bool made = false;
        if constexpr (Kernels<T>::kPair) {
            if (upper < 0 && lower < 0 && !source_) {
                // Neither source row held (every row of a reduction by 2 or
                // more): the lanes are kept only when the next destination row
                // shares a source row.
                const bool keep = next >= 0 && next <= tap.index + 1;
                const T* pair[2] = {sourceAt(tap.index), sourceAt(tap.index + 1)};
                Kernels<T>::groupPair(t, channels, pair, rows, keep, vy, wy, out.out);
                held[0] = keep ? tap.index : -1;
                held[1] = keep ? tap.index + 1 : -1;
                made = true;
            }
        }
        if constexpr (Kernels<T>::kRowPairs) {
            // A missing row is made together with the next one where one of
            // the two destination rows after this one reads that: both
            // missing rows, or the lower one and the row below it.
            const int32_t y = upper < 0 ? tap.index : tap.index + 1;
            const auto reads = [&](int32_t j) {
                return j < dstHeight_ && (tables_->rows[j].index == y + 1 || tables_->rows[j].index + 1 == y + 1);
            };
            // Given rows hold no row below the two.
            const bool below = !given || y == tap.index;
            if (groupSamples > 0 && lower < 0 && below && y + 1 < src_.height &&
                (upper < 0 || reads(i + 1) || reads(i + 2))) {
                const int32_t first = freeSlot(upper, -1);
                const int32_t second = freeSlot(upper, first);
                const T* pair[2] = {sourceRow(y, first), sourceRow(y + 1, second)};
                int16_t* lanes[2] = {rows[first], rows[second]};
                Kernels<T>::groupRowPair(t, channels, pair, lanes);
                held[first] = y;
                held[second] = y + 1;
                if (upper < 0) {
                    upper = first;
                    lower = second;
                } else {
                    lower = first;
                }
            }
        }
        if (!made) {
            if (upper < 0) {
                upper = fill(tap.index, lower);
            }
            if (lower < 0) {
                lower = fill(tap.index + 1, upper);
            }
            if (groupSamples > 0) {
                out.group(rows[upper], rows[lower], vy, wy, groupSamples);
            }
        }
    }
    const T* upperRow = source_ ? madeRow(upper) : sourceAt(tap.index);
    const T* lowerRow = source_ ? madeRow(lower) : sourceAt(tap.index + 1);
    for (int32_t k = groupStart_ * channels; k < out.wanted; ++k) {
        const int32_t j = k / channels;
        const int32_t x0 = t.colIdx[j] * channels + k % channels;
        const int32_t x1 = x0 + channels;
        out.sample(k, Kernels<T>::formula(upperRow[x0], upperRow[x1], lowerRow[x0], lowerRow[x1], t.colW[j], wy));
    }
}

namespace {

// Whether the jobs from `first` on that share its source read about all of
// that source's rows (at most two per destination row each), so that
// requesting a band's whole part of it is worth it; a steeper shrink reads
// only some rows, which each row requests for the next itself.
bool readsMostRows(const TensorResizeJob* jobs, int32_t count, int32_t first) {
    const yenoImage& src = jobs[first].src;
    int64_t touched = 0;
    for (int32_t j = first; j < count && jobs[j].src.data[0] == src.data[0]; ++j) {
        touched += std::min<int64_t>(2 * static_cast<int64_t>(jobs[j].dst.height), src.height);
    }
    return 4 * touched >= 3 * static_cast<int64_t>(src.height);
}

}  // namespace

int32_t resizeTensor(WorkerPool* pool, const yenoImage& src, const yenoImage& dst) {
    const TensorResizeJob job{src, dst};
    return resizeTensors(pool, &job, 1);
}

int32_t resizeTensors(WorkerPool* pool, const TensorResizeJob* jobs, int32_t count) {
    std::unique_ptr<TensorRowResize[]> resizes(new (std::nothrow) TensorRowResize[std::max(count, 0)]);
    return resizes ? resizeTensors(pool, jobs, count, resizes.get()) : SORV_STATUS_NO_MEMORY;
}

namespace {

// Plans every job in resizes for `workers`: 0, or the refusal of the first
// job that has one.
int32_t planJobs(const TensorResizeJob* jobs, int32_t count, TensorRowResize* resizes, int32_t workers) {
    for (int32_t j = 0; j < count; ++j) {
        const yenoImage& src = jobs[j].src;
        const yenoImage& dst = jobs[j].dst;
        if (src.format != dst.format) {
            return SORV_STATUS_INVALID_PARAM;
        }
        if (channelsOf(src.format) == 0) {
            return SORV_STATUS_UNSUPPORTED;
        }
        if (!imgup::hasRows(dst)) {
            return SORV_STATUS_INVALID_PARAM;
        }
        const int32_t ret = resizes[j].plan(src, dst.width, dst.height, dst.width, workers, jobs[j].source);
        if (ret != SORV_STATUS_OK) {
            return ret;
        }
    }
    return SORV_STATUS_OK;
}

}  // namespace

int32_t resizeTensors(WorkerPool* pool, const TensorResizeJob* jobs, int32_t count, TensorRowResize* resizes) {
    const int32_t planned = planJobs(jobs, count, resizes, getWorkerCount(pool));
    if (planned != SORV_STATUS_OK) {
        return planned;
    }
    int32_t tallest = 0;
    for (int32_t j = 0; j < count; ++j) {
        tallest = std::max(tallest, jobs[j].dst.height);
    }
    // About kParallelForChunk rows of the tallest destination per band, as a
    // job alone takes them per chunk.
    const int32_t bands = (tallest + kParallelForChunk - 1) / kParallelForChunk;
    parallelForEach(pool, bands, [&](int32_t band, int32_t worker) {
        // The band's part of every source that the jobs read about whole
        // (once for jobs in a row that share one) is requested first, so that
        // the reads of all of it overlap the work on its first rows instead of
        // each row waiting for its own.
        for (int32_t j = 0; j < count; ++j) {
            const yenoImage& src = jobs[j].src;
            if ((j == 0 || src.data[0] != jobs[j - 1].src.data[0]) && readsMostRows(jobs, count, j)) {
                const int64_t h = src.height;
                const int32_t last = std::min(static_cast<int32_t>(((band + 1) * h + bands - 1) / bands) + 1,
                                              src.height - 1);
                for (int32_t y = static_cast<int32_t>(band * h / bands); y <= last; ++y) {
                    imgup::prefetchRow(src.data[0] + static_cast<int64_t>(y) * src.stride[0],
                                       static_cast<size_t>(src.width) * getBytesPerPixel(src.format));
                }
            }
        }
        for (int32_t j = 0; j < count; ++j) {
            const yenoImage& dst = jobs[j].dst;
            // Rows [ceil(band h / bands), ceil((band + 1) h / bands)).
            const auto firstOf = [&](int64_t b) { return static_cast<int32_t>((b * dst.height + bands - 1) / bands); };
            for (int32_t i = firstOf(band); i < firstOf(band + 1); ++i) {
                resizes[j].row(i, worker, dst.data[0] + static_cast<int64_t>(i) * dst.stride[0]);
            }
        }
    });
    return SORV_STATUS_OK;
}

int32_t RealRowResizes::plan(const TensorResizeJob* jobs, int32_t count, TensorRowResize* resizes,
                             int32_t realHeight, int32_t workers) {
    count_ = 0;
    if (count < 1 || count > kMaxJobs || realHeight < 2) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const yenoImage& src = jobs[0].src;
    for (int32_t j = 0; j < count; ++j) {
        const yenoImage& other = jobs[j].src;
        if (other.data[0] != src.data[0] || other.width != src.width || other.height != src.height ||
            other.stride[0] != src.stride[0] || other.format != src.format || jobs[j].source) {
            return SORV_STATUS_INVALID_PARAM;
        }
    }
    if (src.height > 2 * realHeight - 1) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t planned = planJobs(jobs, count, resizes, workers);
    if (planned != SORV_STATUS_OK) {
        return planned;
    }
    size_t entries = 0;
    for (int32_t j = 0; j < count; ++j) {
        entries += static_cast<size_t>(jobs[j].dst.height);
    }
    if (entries > entryCapacity_) {
        entries_.reset(new (std::nothrow) Entry[entries]);
        entryCapacity_ = entries_ ? entries : 0;
    }
    if (realHeight + 1 > firstCapacity_) {
        first_.reset(new (std::nothrow) int32_t[static_cast<size_t>(realHeight) + 1]);
        firstCapacity_ = first_ ? realHeight + 1 : 0;
    }
    if (!entries_ || !first_) {
        return SORV_STATUS_NO_MEMORY;
    }
    // The real row a source row holds.
    const auto realOf = [realHeight](int32_t p) { return p < realHeight ? p : 2 * realHeight - 2 - p; };
    // The later real row of each destination row, counted per real row, then
    // the rows placed at their real row's entries, in job and row order.
    const auto laterOf = [&](int32_t j, int32_t i) {
        const int32_t upper = resizes[j].upperRowOf(i);
        return std::max(realOf(upper), realOf(upper + 1));
    };
    int32_t* first = first_.get();
    std::fill(first, first + realHeight + 1, 0);
    for (int32_t j = 0; j < count; ++j) {
        for (int32_t i = 0; i < jobs[j].dst.height; ++i) {
            ++first[laterOf(j, i) + 1];
        }
    }
    for (int32_t r = 0; r < realHeight; ++r) {
        first[r + 1] += first[r];
    }
    for (int32_t j = 0; j < count; ++j) {
        for (int32_t i = 0; i < jobs[j].dst.height; ++i) {
            const int32_t upper = resizes[j].upperRowOf(i);
            // Past the last real row the upper source row mirrors the lower real one.
            entries_[first[laterOf(j, i)]++] = Entry{j, i, upper + 1 >= realHeight};
        }
    }
    // Each count moved on to the next row's start: back by one row.
    for (int32_t r = realHeight; r > 0; --r) {
        first[r] = first[r - 1];
    }
    first[0] = 0;
    resizes_ = resizes;
    src_ = src;
    for (int32_t j = 0; j < count; ++j) {
        dst_[j] = jobs[j].dst;
    }
    realHeight_ = realHeight;
    count_ = count;
    return SORV_STATUS_OK;
}

bool RealRowResizes::isFor(const yenoImage& src, int32_t realHeight) const {
    return count_ > 0 && realHeight == realHeight_ && src.data[0] == src_.data[0] && src.width == src_.width &&
           src.height == src_.height && src.stride[0] == src_.stride[0] && src.format == src_.format;
}

void RealRowResizes::rowsAt(int32_t r, int32_t worker, const void* above, const void* row) {
    for (int32_t e = first_[r]; e < first_[r + 1]; ++e) {
        const Entry& entry = entries_[e];
        const yenoImage& dst = dst_[entry.job];
        uint8_t* out = dst.data[0] + static_cast<int64_t>(entry.row) * dst.stride[0];
        if (entry.mirrored) {
            resizes_[entry.job].rowFrom(entry.row, worker, out, row, above);
        } else {
            resizes_[entry.job].rowFrom(entry.row, worker, out, above, row);
        }
    }
}

void RealRowResizes::release() {
    count_ = 0;
    resizes_ = nullptr;
    first_.reset();
    entries_.reset();
    entryCapacity_ = 0;
    firstCapacity_ = 0;
}
