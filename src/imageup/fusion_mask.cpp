// The fusion mask of a level: where the blur radius at the level's resolution
// is large against the degree-of-blur benchmark the merge keeps the
// up-sampled lower level; the hard mask is softened by an 11 x 11 box blur,
// counted in row bands on the pool without holding the hard mask.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "common/log.h"
#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "imageup/fusion_mask_rows.h"
#include "imageup/image_access.h"
#include "imageup/img_up_algo.h"
#include "imageup/tensor_resize.h"
#include "imgproc/pxk_boxblurV1.h"
#include "pxkBase/pxk_color_base.h"

namespace {
constexpr const char* kLabel = "ImgUpAlgo";
constexpr int32_t kMaskBlurRadius = imgup::kMaskWindowRadius;
// Bands per participant: a late participant leaves fewer rows to the others.
constexpr int32_t kBandsPerWorker = 2;
// Each band sums the window's rows above it once more: bands stay this high at least.
constexpr int32_t kMinBandRows = 32;
// Smaller images are refused by the blur.
constexpr int32_t kMinBlurWidth = 32;
constexpr int32_t kMinBlurHeight = 24;
// Marks of the rows a band has made, kept while the window needs them: the
// entering row and the 2r + 1 before it.
constexpr int32_t kKeptRows = 2 * kMaskBlurRadius + 2;

// A participant's rows of the counted blur: the kept marks, and the window's
// column sums extended by its radius on both sides.
struct CountRows {
    uint8_t* kept[kKeptRows];
    uint8_t* cols;
};

int32_t countPitchOf(int32_t width) { return (width + 2 * kMaskBlurRadius + 63) / 64 * 64; }

// Participants' rows start this many bytes apart at least, on such a
// boundary, so that no cache line (nor the pair the prefetcher fetches) holds
// rows of two participants.
constexpr size_t kParticipantAlign = 128;

size_t alignedBytes(size_t bytes) { return (bytes + kParticipantAlign - 1) / kParticipantAlign * kParticipantAlign; }

uint8_t* alignedIn(uint8_t* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    return p + (alignedBytes(at) - at);
}

size_t countBytesOf(int32_t width) {
    return alignedBytes(static_cast<size_t>(countPitchOf(width)) * (kKeptRows + 1));
}

CountRows countRowsAt(uint8_t* base, int32_t width) {
    const int32_t pitch = countPitchOf(width);
    CountRows rows{};
    for (int32_t k = 0; k < kKeptRows; ++k) {
        rows.kept[k] = base + static_cast<ptrdiff_t>(pitch) * k;
    }
    rows.cols = base + static_cast<ptrdiff_t>(pitch) * kKeptRows;
    return rows;
}

// A pixel is marked when its radius at the level's resolution exceeds this.
int64_t maskThresholdOf(int32_t degOfBlBm) { return 3 * static_cast<int64_t>(degOfBlBm); }

}  // namespace

void imgup::runPassItems(WorkerPool* pool, const PassItems& items) {
    if (items.count > 0) {
        parallelForEach(pool, items.count, items.run);
    }
}

int32_t ImgUpAlgo::getFusionMaskImage(const yenoImage& dilRz, const yenoImage& fusMask, int32_t multiple,
                                      int32_t degOfBlBm, uint8_t* scratch, size_t scratchBytes,
                                      const imgup::PassItems& alongside) {
    if (dilRz.format != YENO_FMT_GRAY_S16 || !imgup::hasRows(dilRz)) {
        LOGE(kLabel, "getFusionMaskImage", "dilRz is not a GrayS16 image: format %d, %dx%d", dilRz.format,
             dilRz.width, dilRz.height);
        imgup::runPassItems(pool, alongside);
        return SORV_STATUS_INVALID_PARAM;
    }
    return fusionMaskFrom(
        dilRz.width, dilRz.height, [&](int32_t y, int32_t) { return imgup::rowOf<const int16_t>(dilRz, y); },
        UniformRow(), fusMask, multiple, degOfBlBm, scratch, scratchBytes, alongside);
}

int32_t ImgUpAlgo::getFusionMaskRows(TensorRowResize& dilRows, int32_t width, int32_t height,
                                     const yenoImage& fusMask, int32_t multiple, int32_t degOfBlBm, uint8_t* scratch,
                                     size_t scratchBytes, const imgup::PassItems& alongside) {
    const size_t rowBytes = alignedBytes(static_cast<size_t>(dilRows.rowSamples()) * sizeof(int16_t));
    std::unique_ptr<uint8_t[]> rows(
        new (std::nothrow) uint8_t[rowBytes * getWorkerCount(pool) + kParticipantAlign]);
    if (!rows || dilRows.rowSamples() < width) {
        LOGE(kLabel, "getFusionMaskImage", "dilRz rows of %d samples not available", width);
        imgup::runPassItems(pool, alongside);
        return SORV_STATUS_NO_MEMORY;
    }
    uint8_t* const rowBase = alignedIn(rows.get());
    // Each source row's range of samples: a row interpolated from two source
    // rows whose samples all take one mark takes it too, and is not made.
    const yenoImage& map = dilRows.sourceImage();
    std::unique_ptr<int16_t[]> ranges(map.format == YENO_FMT_GRAY_S16 && imgup::hasRows(map)
                                          ? new (std::nothrow) int16_t[2 * static_cast<size_t>(map.height)]
                                          : nullptr);
    if (ranges) {
        for (int32_t y = 0; y < map.height; ++y) {
            imgup::sampleRangeS16(imgup::rowOf<const int16_t>(map, y), map.width, &ranges[2 * y], &ranges[2 * y + 1]);
        }
    }
    const int64_t threshold = maskThresholdOf(degOfBlBm);
    const UniformRow uniformOf = [&](int32_t y) {
        const int32_t upper = dilRows.upperRowOf(y);
        const int32_t lo = std::min(ranges[2 * upper], ranges[2 * upper + 2]);
        const int32_t hi = std::max(ranges[2 * upper + 1], ranges[2 * upper + 3]);
        return imgup::uniformMark(lo, hi, multiple, threshold, 1);
    };
    return fusionMaskFrom(
        width, height,
        [&](int32_t y, int32_t worker) {
            auto* row = reinterpret_cast<int16_t*>(rowBase + rowBytes * worker);
            dilRows.row(y, worker, row);
            return static_cast<const int16_t*>(row);
        },
        ranges ? uniformOf : UniformRow(), fusMask, multiple, degOfBlBm, scratch, scratchBytes, alongside);
}

int32_t ImgUpAlgo::fusionMaskFrom(int32_t width, int32_t height, const DilatedRow& dilRow,
                                  const UniformRow& uniformOf, const yenoImage& fusMask, int32_t multiple,
                                  int32_t degOfBlBm, uint8_t* scratch, size_t scratchBytes,
                                  const imgup::PassItems& alongside) {
    const int64_t threshold = maskThresholdOf(degOfBlBm);
    const bool blurAccepts = pxkCheckImage(&fusMask) == SORV_STATUS_OK && fusMask.format == YENO_FMT_GRAY &&
                             fusMask.width == width && fusMask.height == height && width >= kMinBlurWidth &&
                             height >= kMinBlurHeight;
    const int32_t workers = getWorkerCount(pool);
    const size_t rowBytes = countBytesOf(width);
    const size_t allBytes = rowBytes * workers + kParticipantAlign;
    std::unique_ptr<uint8_t[]> owned;
    uint8_t* rowBase = scratch != nullptr ? alignedIn(scratch) : nullptr;
    if (blurAccepts && (scratch == nullptr || scratchBytes < allBytes)) {
        owned.reset(new (std::nothrow) uint8_t[allBytes]);
        rowBase = owned ? alignedIn(owned.get()) : nullptr;
    }
    if (blurAccepts && rowBase != nullptr) {
        const int32_t bands = std::min(kBandsPerWorker * workers, std::max(height / kMinBandRows, 1));
        // The mask's bands first: they are the longer items, the others fill in after them.
        parallelForEach(pool, bands + alongside.count, [&](int32_t item, int32_t worker) {
            if (item >= bands) {
                alongside.run(item - bands, worker);
                return;
            }
            const int32_t rowStart = static_cast<int32_t>(static_cast<int64_t>(height) * item / bands);
            const int32_t rowEnd = static_cast<int32_t>(static_cast<int64_t>(height) * (item + 1) / bands);
            countedBlurRows(width, height, dilRow, uniformOf, fusMask, multiple, threshold, rowStart, rowEnd, worker,
                            rowBase + rowBytes * worker);
        });
        return SORV_STATUS_OK;
    }
    imgup::runPassItems(pool, alongside);
    // The blur itself reports what it refuses; a failed allocation leaves the
    // temporary without pixels, which it refuses as well.
    const size_t hardBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    yenoImage hardImg = scratch != nullptr && scratchBytes >= hardBytes
                            ? yenoImage{YENO_FMT_GRAY, width, height, {scratch}, {width}}
                            : mLevels.hardMask.get(width, height, YENO_FMT_GRAY);
    if (hardImg.data[0] != nullptr) {
        parallelFor(pool, height, [&](int32_t start, int32_t count, int32_t worker) {
            for (int32_t y = start; y < start + count; ++y) {
                imgup::hardMaskRow(dilRow(y, worker), imgup::rowOf<uint8_t>(hardImg, y), width, multiple, threshold);
            }
        });
    }
    yenoImage mask = fusMask;
    const int32_t ret = yenoBoxBlurGrayV1(&hardImg, &mask, kMaskBlurRadius);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "getFusionMaskImage", "yenoBoxBlurGrayV1 fail ret:%d", ret);
    }
    return ret;
}

// The window of output row y holds the marks of rows y - r ... y + r, edges
// replicated; each row is marked once, in ascending order, and kept while the
// window needs it. A row whose marks are known to be uniform is filled with
// them; where the entering and the leaving row hold the same uniform marks
// the column sums stay as they are.
void ImgUpAlgo::countedBlurRows(int32_t width, int32_t height, const DilatedRow& dilRow, const UniformRow& uniformOf,
                                const yenoImage& fusMask, int32_t multiple, int64_t threshold, int32_t rowStart,
                                int32_t rowEnd, int32_t worker, uint8_t* rowBase) {
    constexpr int32_t r = kMaskBlurRadius;
    const CountRows rows = countRowsAt(rowBase, width);
    // The uniform mark of each kept row, -1 for marks made one by one.
    int32_t keptMark[kKeptRows];
    const int32_t first = std::max(rowStart - r, 0);
    int32_t next = first;
    const auto slotOf = [&](int32_t y) {
        for (; next <= y; ++next) {
            const int32_t slot = (next - first) % kKeptRows;
            keptMark[slot] = uniformOf ? uniformOf(next) : -1;
            if (keptMark[slot] >= 0) {
                std::memset(rows.kept[slot], keptMark[slot], static_cast<size_t>(width));
            } else {
                imgup::hardMaskRow(dilRow(next, worker), rows.kept[slot], width, multiple, threshold, 1);
            }
        }
        return (y - first) % kKeptRows;
    };
    uint8_t* cols = rows.cols + r;
    std::memset(cols, 0, static_cast<size_t>(width));
    for (int32_t k = rowStart - r; k < rowStart + r; ++k) {
        imgup::maskColumnSlideRow(cols, rows.kept[slotOf(std::max(k, 0))], nullptr, width);
    }
    for (int32_t y = rowStart; y < rowEnd; ++y) {
        const int32_t entering = slotOf(std::min(y + r, height - 1));
        const int32_t leaving = y > rowStart ? slotOf(std::max(y - r - 1, 0)) : -1;
        if (leaving < 0 || keptMark[entering] < 0 || keptMark[entering] != keptMark[leaving]) {
            imgup::maskColumnSlideRow(cols, rows.kept[entering], leaving >= 0 ? rows.kept[leaving] : nullptr, width);
            for (int32_t k = 1; k <= r; ++k) {
                cols[-k] = cols[0];
                cols[width - 1 + k] = cols[width - 1];
            }
        }
        imgup::maskWindowRow(rows.cols, imgup::rowOf<uint8_t>(fusMask, y), width);
    }
}
