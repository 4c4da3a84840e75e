#include "imageup/tensor_resize.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "imageup/image_access.h"
#include "imageup/tensor_resize_rows.h"
#include "pxkBase/pxk_resize_bilinear.h"

namespace {

using imgup::rowOf;

constexpr int32_t kGroup = 8;
constexpr int32_t kMaxSourceWidth = 65537;  // column index Ws - 2 in 16 bits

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

// Kernels of one sample type.
template <class T>
struct Kernels;

template <>
struct Kernels<uint8_t> {
    static constexpr auto groupCol = imgup::resizeGroupColU8;
    static constexpr auto formula = imgup::resizeFormulaU8;
};
template <>
struct Kernels<uint16_t> {
    static constexpr auto groupRow = imgup::resizeGroupRowU16;
    static constexpr auto groupCol = imgup::resizeGroupColU16;
    static constexpr auto formula = imgup::resizeFormulaU16;
};
template <>
struct Kernels<int16_t> {
    static constexpr auto groupRow = imgup::resizeGroupRowS16;
    static constexpr auto groupCol = imgup::resizeGroupColS16;
    static constexpr auto formula = imgup::resizeFormulaS16;
};

// Column tables of one resize: per destination column the source column and
// its weight; per output sample of the grouped columns the same, expanded
// over the channels, with the left weight beside the right one.
struct ColumnTables {
    std::unique_ptr<uint16_t[]> colIdx;
    std::unique_ptr<int16_t[]> colW;
    std::unique_ptr<int32_t[]> sampleIdx;
    std::unique_ptr<int16_t[]> sampleWx;
    std::unique_ptr<int16_t[]> sampleVx;
};

bool buildTables(int32_t srcWidth, int32_t dstWidth, int32_t channels, int32_t groupSamples, ColumnTables& tables) {
    tables.colIdx.reset(new (std::nothrow) uint16_t[dstWidth]);
    tables.colW.reset(new (std::nothrow) int16_t[dstWidth]);
    tables.sampleIdx.reset(new (std::nothrow) int32_t[groupSamples]);
    tables.sampleWx.reset(new (std::nothrow) int16_t[groupSamples]);
    tables.sampleVx.reset(new (std::nothrow) int16_t[groupSamples]);
    if (!tables.colIdx || !tables.colW || !tables.sampleIdx || !tables.sampleWx || !tables.sampleVx) {
        return false;
    }
    const float ratio = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    for (int32_t j = 0; j < dstWidth; ++j) {
        const Tap tap = tapOf(j, ratio, srcWidth);
        tables.colIdx[j] = static_cast<uint16_t>(tap.index);
        tables.colW[j] = static_cast<int16_t>(tap.weight);
    }
    for (int32_t k = 0; k < groupSamples; ++k) {
        const int32_t j = k / channels;
        tables.sampleIdx[k] = tables.colIdx[j] * channels + k % channels;
        tables.sampleWx[k] = tables.colW[j];
        tables.sampleVx[k] = static_cast<int16_t>(imgup::complementWeight(tables.colW[j]));
    }
    return true;
}

// Horizontal group pass of one resize over the grouped columns: one source
// row, or both rows of a destination row together with its grouped output
// samples. 16-bit samples by their sample indices.
template <class T>
struct GroupRows {
    bool prepare(const ColumnTables& t, int32_t /*srcWidth*/, int32_t c, int32_t samples) {
        tables = &t;
        channels = c;
        groupSamples = samples;
        return true;
    }
    void row(const T* src, int16_t* h) const {
        Kernels<T>::groupRow(src, tables->sampleIdx.get(), tables->sampleWx.get(), tables->sampleVx.get(), channels,
                             h, groupSamples);
    }
    void pair(const T* const* src, int16_t* const* h, bool /*keep*/, int32_t vy, int32_t wy, T* out) const {
        row(src[0], h[0]);
        row(src[1], h[1]);
        Kernels<T>::groupCol(h[0], h[1], static_cast<int16_t>(vy), static_cast<int16_t>(wy), out, groupSamples);
    }

    const ColumnTables* tables = nullptr;
    int32_t channels = 0;
    int32_t groupSamples = 0;
};

// 8-bit samples through the pixel kernels' resampling plan of the grouped
// columns (right column = left + 1).
template <>
struct GroupRows<uint8_t> {
    bool prepare(const ColumnTables& t, int32_t srcWidth, int32_t c, int32_t samples) {
        tables = &t;
        channels = c;
        const int32_t cols = samples / c;
        std::unique_ptr<uint16_t[]> right(new (std::nothrow) uint16_t[cols]);
        memory.reset(new (std::nothrow) uint8_t[pxk::horizontalPlan8Bytes(cols, c)]);
        if (!right || !memory) {
            return false;
        }
        for (int32_t j = 0; j < cols; ++j) {
            right[j] = static_cast<uint16_t>(t.colIdx[j] + 1);
        }
        plan = pxk::buildHorizontalPlan8(t.colIdx.get(), right.get(), reinterpret_cast<const uint16_t*>(t.colW.get()),
                                         cols, c, srcWidth, memory.get());
        return true;
    }
    void row(const uint8_t* src, int16_t* h) const {
        imgup::resizeGroupRowU8(plan, tables->sampleWx.get(), tables->sampleVx.get(), channels, src, h);
    }
    void pair(const uint8_t* const* src, int16_t* const* h, bool keep, int32_t vy, int32_t wy, uint8_t* out) const {
        imgup::resizeGroupRowPairU8(plan, tables->sampleWx.get(), tables->sampleVx.get(), channels, src, h, keep,
                                    static_cast<int16_t>(vy), static_cast<int16_t>(wy), out);
    }

    const ColumnTables* tables = nullptr;
    int32_t channels = 0;
    std::unique_ptr<uint8_t[]> memory;
    pxk::HorizontalPlan8 plan;
};

template <class T>
int32_t resizeAs(WorkerPool* pool, const yenoImage& src, const yenoImage& dst, int32_t channels) {
    const int32_t groupCols = dst.width / kGroup * kGroup;
    const int32_t groupSamples = groupCols * channels;
    ColumnTables tables;
    GroupRows<T> groupRows;
    if (!buildTables(src.width, dst.width, channels, groupSamples, tables) ||
        (groupSamples > 0 && !groupRows.prepare(tables, src.width, channels, groupSamples))) {
        return SORV_STATUS_NO_MEMORY;
    }
    // Two rows of horizontal lanes per participant, reused across the
    // destination rows that share source rows.
    const int32_t workers = getWorkerCount(pool);
    std::unique_ptr<int16_t[]> lanes(new (std::nothrow) int16_t[static_cast<size_t>(workers) * 2 * groupSamples]);
    if (!lanes) {
        return SORV_STATUS_NO_MEMORY;
    }
    const float ratio = static_cast<float>(src.height) / static_cast<float>(dst.height);
    const ColumnTables& t = tables;

    parallelFor(pool, dst.height, [&](int32_t start, int32_t count, int32_t worker) {
        int16_t* rows[2] = {lanes.get() + static_cast<size_t>(worker) * 2 * groupSamples,
                            lanes.get() + (static_cast<size_t>(worker) * 2 + 1) * groupSamples};
        int32_t held[2] = {-1, -1};  // source row of each lane row
        auto slotOf = [&](int32_t y) { return held[0] == y ? 0 : (held[1] == y ? 1 : -1); };
        // Computes the lanes of source row y into the slot other than `avoid`.
        auto fill = [&](int32_t y, int32_t avoid) {
            const int32_t s = avoid == 0 ? 1 : 0;
            groupRows.row(rowOf<const T>(src, y), rows[s]);
            held[s] = y;
            return s;
        };
        for (int32_t i = start; i < start + count; ++i) {
            const Tap tap = tapOf(i, ratio, src.height);
            const int32_t wy = tap.weight;
            const int32_t vy = imgup::complementWeight(wy);
            T* out = rowOf<T>(dst, i);
            if (groupSamples > 0) {
                int32_t upper = slotOf(tap.index);
                int32_t lower = slotOf(tap.index + 1);
                if (upper < 0 && lower < 0) {
                    // Neither row held (every row of a reduction by 2 or more).
                    // The lanes are kept when the next row of the chunk uses either source row.
                    const bool keep = i + 1 < start + count && tapOf(i + 1, ratio, src.height).index <= tap.index + 1;
                    const T* pair[2] = {rowOf<const T>(src, tap.index), rowOf<const T>(src, tap.index + 1)};
                    groupRows.pair(pair, rows, keep, vy, wy, out);
                    held[0] = keep ? tap.index : -1;
                    held[1] = keep ? tap.index + 1 : -1;
                } else {
                    if (upper < 0) {
                        upper = fill(tap.index, lower);
                    }
                    if (lower < 0) {
                        lower = fill(tap.index + 1, upper);
                    }
                    Kernels<T>::groupCol(rows[upper], rows[lower], static_cast<int16_t>(vy),
                                         static_cast<int16_t>(wy), out, groupSamples);
                }
            }
            const T* top = rowOf<const T>(src, tap.index);
            const T* bottom = rowOf<const T>(src, tap.index + 1);
            for (int32_t j = groupCols; j < dst.width; ++j) {
                const int32_t x0 = t.colIdx[j] * channels;
                const int32_t x1 = x0 + channels;
                for (int32_t c = 0; c < channels; ++c) {
                    out[j * channels + c] = Kernels<T>::formula(top[x0 + c], top[x1 + c], bottom[x0 + c],
                                                                bottom[x1 + c], t.colW[j], wy);
                }
            }
        }
    });
    return SORV_STATUS_OK;
}

}  // namespace

int32_t resizeTensor(WorkerPool* pool, const yenoImage& src, const yenoImage& dst) {
    if (src.format != dst.format) {
        return SORV_STATUS_INVALID_PARAM;
    }
    int32_t channels = 0;
    switch (src.format) {
        case YENO_FMT_R8G8B8:
        case YENO_FMT_R16G16B16:
        case YENO_FMT_S16C3:
            channels = 3;
            break;
        case YENO_FMT_GRAY:
        case YENO_FMT_GRAY_S16:
            channels = 1;
            break;
        default:
            return SORV_STATUS_UNSUPPORTED;
    }
    if (!imgup::hasRows(src) || !imgup::hasRows(dst) || src.width < 2 || src.height < 2 ||
        src.width > kMaxSourceWidth) {
        return SORV_STATUS_INVALID_PARAM;
    }
    switch (src.format) {
        case YENO_FMT_R8G8B8:
        case YENO_FMT_GRAY:
            return resizeAs<uint8_t>(pool, src, dst, channels);
        case YENO_FMT_R16G16B16:
            return resizeAs<uint16_t>(pool, src, dst, channels);
        default:
            return resizeAs<int16_t>(pool, src, dst, channels);
    }
}
