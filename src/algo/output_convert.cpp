#include "algo/output_convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "algo/output_convert_rows.h"
#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "imageup/tensor_resize.h"

// Returns no status: after a refused pair of images dst8 simply keeps its old content.
void convertOutput(WorkerPool* pool, const yenoImage& src16, yenoImage& dst8, double scale, int32_t zeroPoint) {
    const bool isSigned = src16.format == YENO_FMT_S16C3;
    if (dst8.format != YENO_FMT_R8G8B8 || (!isSigned && src16.format != YENO_FMT_R16G16B16)) {
        return;
    }
    if (src16.data[0] == nullptr || dst8.data[0] == nullptr || dst8.width < src16.width ||
        dst8.height < src16.height) {
        return;
    }
    // The signed format ignores zeroPoint; coefficients and row routine must be chosen by the same
    // flag.
    const OutputCoeffs k = isSigned ? signedOutputCoeffs(scale) : unsignedOutputCoeffs(scale, zeroPoint);
    const auto row = isSigned ? outputRowS16 : outputRowU16;
    const int32_t samples = 3 * src16.width;
    const yenoImage src = src16;
    const yenoImage dst = dst8;
    // Each band reads and writes only its own rows.
    parallelFor(pool, src.height, [&](int32_t start, int32_t count, int32_t) {
        for (int32_t y = start; y < start + count; ++y) {
            // The row index is widened before the multiplication, so the offset of a far row is
            // not computed in 32 bits.
            row(src.data[0] + static_cast<ptrdiff_t>(y) * src.stride[0],
                dst.data[0] + static_cast<ptrdiff_t>(y) * dst.stride[0], samples, k);
        }
    });
}

namespace {

// Rows of a band of the tail: about kBandsPerWorker bands per participant,
// within [kParallelForChunk, kLongestBand] rows.
constexpr int32_t kBandsPerWorker = 8;
constexpr int32_t kLongestBand = 64;

int32_t tailBandRows(int32_t rows, int32_t workers) {
    const int32_t even = (rows + kBandsPerWorker * workers - 1) / (kBandsPerWorker * workers);
    return std::clamp(even, kParallelForChunk, kLongestBand);
}

}  // namespace

int32_t writeOutputTail(WorkerPool* pool, const yenoImage& result, int32_t side, yenoImage& host, double scale,
                        int32_t zeroPoint, const InFocusDetail* detail, InFocusMap* map, TensorRowResize* kept) {
    const bool isSigned = result.format == YENO_FMT_S16C3;
    if ((!isSigned && result.format != YENO_FMT_R16G16B16) || host.data[0] == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t rows = std::min(host.height, side);
    const int32_t bytes = std::min(host.stride[0], 3 * side);
    if (rows < 1 || bytes < 1) {
        return SORV_STATUS_OK;
    }
    const int32_t workers = getWorkerCount(pool);
    const int32_t columns = (bytes + 2) / 3;
    TensorRowResize local;
    TensorRowResize& resize = kept != nullptr ? *kept : local;
    int32_t ret = resize.plan(result, side, side, columns, workers);
    if (ret != SORV_STATUS_OK) {
        return ret;
    }
    const bool restore = detail != nullptr && map != nullptr;
    if (restore) {
        ret = map->build(pool, *detail, side, rows);
        if (ret != SORV_STATUS_OK) {
            return ret;
        }
    }
    const OutputCoeffs k = isSigned ? signedOutputCoeffs(scale) : unsignedOutputCoeffs(scale, zeroPoint);
    const imgup::LaneBytes& rule = resize.bytesRule(k.a, k.b);
    const yenoImage out = host;
    // Each row is resized and converted in one pass into the host's row (the
    // detail's rows of weights and cells are the map's), in bands of rows: a
    // band's first row makes the lanes of both its source rows afresh, the
    // rows before it having run elsewhere, so bands are long, yet there are
    // enough of them for every participant to finish at about the same time.
    const int32_t band = tailBandRows(rows, workers);
    parallelForEach(pool, (rows + band - 1) / band, [&](int32_t index, int32_t worker) {
        const int32_t start = index * band;
        const int32_t count = std::min(band, rows - start);
        for (int32_t y = start; y < start + count; ++y) {
            uint8_t* dst = out.data[0] + static_cast<ptrdiff_t>(y) * out.stride[0];
            const InFocusMap::RowKind kind = restore ? map->rowKind(y) : InFocusMap::RowKind::kResult;
            if (kind == InFocusMap::RowKind::kFull) {
                std::memcpy(dst, map->colourRow(y, InFocusMap::Span{0, columns}, worker), static_cast<size_t>(bytes));
                continue;
            }
            resize.rowBytes(y, worker, dst, bytes, rule);
            if (kind == InFocusMap::RowKind::kMixed) {
                uint16_t* weights = map->weightScratch(worker);
                const InFocusMap::Span span = map->rowWeights(y, columns, map->cellScratch(worker), weights);
                const uint8_t* colour = map->colourRow(y, span, worker);
                const int32_t first = 3 * span.first;
                restoreRow(colour + first, dst + first, weights + span.first, std::min(bytes, 3 * span.end) - first);
            }
        }
    });
    return ret;
}
