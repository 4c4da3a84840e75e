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
#include "imageup/image_access.h"
#include "imageup/img_up_algo.h"
#include "imageup/tile_rows.h"
#include "runtime/tensor_image.h"

namespace {

constexpr const char* kLabel = "ImgUpAlgo";
constexpr int32_t kChannels = 3;

using imgup::rowOf;

// Width of the stage's blend band (fuseEnd - fuseStart as the stage sets them).
constexpr int32_t kStageBandWidth = 24;

// Blend of the earlier sample a with the tile's sample o at band position k.
struct Band {
    int32_t b0, b1, lo, hi;

    int32_t blend(int32_t a, int32_t o, int32_t k) const {
        const int32_t sum = (b1 - k) * a + (k - b0) * o;
        // The stage's band width as a constant: its division compiles to a
        // multiply, which matters at about 80 thousand blends per tile.
        const int32_t v = b1 - b0 == kStageBandWidth ? sum / kStageBandWidth : sum / (b1 - b0);
        return std::min(std::max(v, lo), hi);
    }
};

template <class T>
void blendPixel(T* a, const T* o, int32_t k, const Band& band) {
    for (int32_t c = 0; c < kChannels; ++c) {
        a[c] = static_cast<T>(band.blend(a[c], o[c], k));
    }
}

// Tile columns [from, width) of tile row j into A's row at column col.
template <class T>
void copyColumns(const yenoImage& out, int32_t j, const yenoImage& acc, int32_t row, int32_t col, int32_t from) {
    std::memcpy(rowOf<T>(acc, row) + (col + from) * kChannels, rowOf<const T>(out, j) + from * kChannels,
                static_cast<size_t>(out.width - from) * kChannels * sizeof(T));
}

// Tile row j laid into its own row of A.
template <class T>
void fuseRow(const yenoImage& out, const yenoImage& acc, int32_t rowStart, int32_t colStart, int32_t j,
             const Band& band) {
    const int32_t tileCols = out.width;
    T* a = rowOf<T>(acc, rowStart + j) + colStart * kChannels;
    const T* o = rowOf<const T>(out, j);
    if (rowStart > 0 && j < band.b1) {
        // Band rows: the tile fades in below the tile above it.
        if (j >= band.b0) {
            for (int32_t x = 0; x < tileCols; ++x) {
                blendPixel(a + x * kChannels, o + x * kChannels, j, band);
            }
        }
        return;
    }
    // Rows below the band (all rows for the first tile row): the band
    // columns fade in beside the tile to the left, the rest is copied.
    int32_t from = 0;
    if (colStart > 0) {
        for (int32_t k = band.b0; k < band.b1; ++k) {
            blendPixel(a + k * kChannels, o + k * kChannels, k, band);
        }
        from = band.b1;
    }
    copyColumns<T>(out, j, acc, rowStart + j, colStart, from);
}

}  // namespace

void imgup::TileOutputRows::row(int32_t j) const {
    const Band band{b0, b1, lo, hi};
    if (isSigned) {
        fuseRow<int16_t>(*out, *acc, rowStart, colStart, j, band);
    } else {
        fuseRow<uint16_t>(*out, *acc, rowStart, colStart, j, band);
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
    rows = {&mOBuffImg, &outAcc, rowStart, colStart, fuseStart, fuseEnd, lower, upper, platmFlag != kPlatformUnsigned};
    return SORV_STATUS_OK;
}

int32_t ImgUpAlgo::fusionOBuffer(const yenoImage& outAcc, int32_t rowStart, int32_t colStart, int32_t lower,
                                 int32_t upper) {
    return fuseAndFillNext(outAcc, rowStart, colStart, lower, upper, nullptr);
}

int32_t ImgUpAlgo::fuseAndFillNext(const yenoImage& outAcc, int32_t rowStart, int32_t colStart, int32_t lower,
                                   int32_t upper, const imgup::TileInputRows* next) {
    const int64_t start = nowMicros();
    imgup::TileOutputRows rows;
    const int32_t ret = planFusion(outAcc, rowStart, colStart, lower, upper, rows);
    if (ret != SORV_STATUS_OK) {
        return ret;
    }
    // Both kinds have the tile's rows; a row of one never touches the other's memory.
    parallelFor(pool, blockH, [&](int32_t first, int32_t count, int32_t) {
        for (int32_t j = first; j < first + count; ++j) {
            rows.row(j);
            if (next != nullptr) {
                next->row(j);
            }
        }
    });
    LOGV(kLabel, "fusionOBuffer", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}
