// Laying one tile's network output into the level result. A later tile
// overlaps the earlier ones by `overlap` pixels; in the band [fuseStart,
// fuseEnd) of its rows or columns it fades in linearly over what is there,
// beyond the band it overwrites.
#include <algorithm>
#include <cstring>

#include "common/clock.h"
#include "common/log.h"
#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "imageup/fused_rows.h"
#include "imageup/image_access.h"
#include "imageup/img_up_algo.h"
#include "imageup/tile_rows.h"
#include "runtime/tensor_image.h"

namespace {

constexpr const char* kLabel = "ImgUpAlgo";
constexpr int32_t kChannels = 3;

using imgup::rowOf;

// Tile columns [from, width) of tile row j into A's row at column col.
template <class T>
void copyColumns(const yenoImage& out, int32_t j, const yenoImage& acc, int32_t row, int32_t col, int32_t from) {
    std::memcpy(rowOf<T>(acc, row) + (col + from) * kChannels, rowOf<const T>(out, j) + from * kChannels,
                static_cast<size_t>(out.width - from) * kChannels * sizeof(T));
}

void blendRow(uint16_t* a, const uint16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
              int32_t count, const imgup::TileOutputRows& t) {
    imgup::blendRowU16(a, o, wa, wo, weightStep, count, t.b1 - t.b0, t.lo, t.hi);
}
void blendRow(int16_t* a, const int16_t* o, const int32_t* wa, const int32_t* wo, int32_t weightStep,
              int32_t count, const imgup::TileOutputRows& t) {
    imgup::blendRowS16(a, o, wa, wo, weightStep, count, t.b1 - t.b0, t.lo, t.hi);
}

// Tile row j laid into its own row of A.
template <class T>
void fuseRow(const imgup::TileOutputRows& t, int32_t j) {
    const yenoImage& out = *t.out;
    T* a = rowOf<T>(*t.acc, t.rowStart + j) + t.colStart * kChannels;
    const T* o = rowOf<const T>(out, j);
    if (t.rowStart > 0 && j < t.b1) {
        // Band rows: the tile fades in below the tile above it, one weight pair for the row.
        if (j >= t.b0) {
            const int32_t wa = t.b1 - j;
            const int32_t wo = j - t.b0;
            blendRow(a, o, &wa, &wo, 0, out.width * kChannels, t);
        }
        return;
    }
    // Rows below the band (all rows for the first tile row): the band
    // columns fade in beside the tile to the left, the rest is copied.
    int32_t from = 0;
    if (t.colStart > 0) {
        const int32_t b0 = t.b0 * kChannels;
        blendRow(a + b0, o + b0, t.columnWeights.data(), t.columnWeights.data() + t.columnSamples(), 1,
                 t.columnSamples(), t);
        from = t.b1;
    }
    copyColumns<T>(out, j, *t.acc, t.rowStart + j, t.colStart, from);
}

}  // namespace

void imgup::TileOutputRows::row(int32_t j) const {
    if (isSigned) {
        fuseRow<int16_t>(*this, j);
    } else {
        fuseRow<uint16_t>(*this, j);
    }
}

bool ImgUpAlgo::fusionFits(const yenoImage& outAcc, int32_t rowStart, int32_t colStart) const {
    return tensorsFit() && outAcc.format == mOBuffImg.format && 0 <= fuseStart && fuseStart <= fuseEnd &&
           fuseEnd <= std::min(blockW, blockH) && imgup::holdsBlock(outAcc, rowStart, colStart, blockW, blockH);
}

int32_t ImgUpAlgo::planFusion(const yenoImage& outAcc, int32_t rowStart, int32_t colStart, int32_t lower,
                              int32_t upper, imgup::TileOutputRows& rows) const {
    if (rowStart < 0 || colStart < 0) {
        LOGE(kLabel, "fusionOBuffer", "input params errror, rowStart:%d, colStart:%d", rowStart, colStart);
        return SORV_STATUS_INVALID_PARAM;
    }
    if (!fusionFits(outAcc, rowStart, colStart)) {
        LOGE(kLabel, "fusionOBuffer", "tile rowStart:%d, colStart:%d outside outAcc %dx%d", rowStart, colStart,
             outAcc.width, outAcc.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    rows = {&mOBuffImg, &outAcc, rowStart, colStart, fuseStart, fuseEnd, lower, upper, platmFlag != kPlatformUnsigned,
            {}};
    // Band column k of every channel weighs the earlier result b1 - k and the tile k - b0.
    const int32_t samples = rows.columnSamples();
    rows.columnWeights.resize(static_cast<size_t>(2 * samples));
    for (int32_t s = 0; s < samples; ++s) {
        const int32_t k = fuseStart + s / kChannels;
        rows.columnWeights[static_cast<size_t>(s)] = fuseEnd - k;
        rows.columnWeights[static_cast<size_t>(samples + s)] = k - fuseStart;
    }
    return SORV_STATUS_OK;
}

int32_t ImgUpAlgo::fusionOBuffer(const yenoImage& outAcc, int32_t rowStart, int32_t colStart, int32_t lower,
                                 int32_t upper) {
    return fuseAndFillNext(outAcc, rowStart, colStart, lower, upper, nullptr);
}

int32_t ImgUpAlgo::fuseAndFillNext(const yenoImage& outAcc, int32_t rowStart, int32_t colStart, int32_t lower,
                                   int32_t upper, const imgup::TileInputRows* next,
                                   const imgup::FinishedRows* finished) {
    const int64_t start = nowMicros();
    imgup::TileOutputRows rows;
    const int32_t ret = planFusion(outAcc, rowStart, colStart, lower, upper, rows);
    if (ret != SORV_STATUS_OK) {
        return ret;
    }
    // Both kinds have the tile's rows; a row of one never touches the other's
    // memory. A finished row is merged after its tile row is laid.
    parallelFor(pool, blockH, [&](int32_t first, int32_t count, int32_t worker) {
        if (next != nullptr) {
            next->load(first, count);
        }
        for (int32_t j = first; j < first + count; ++j) {
            rows.row(j);
            if (next != nullptr) {
                next->row(j);
            }
            const int32_t y = rowStart + j;
            if (finished != nullptr && y >= finished->from && y < finished->to) {
                finished->row(y, worker);
            }
        }
    });
    LOGV(kLabel, "fusionOBuffer", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}
