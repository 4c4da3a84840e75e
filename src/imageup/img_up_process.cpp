// The stage driver: three levels of resize, fusion mask, tiles and merge,
// then the final resize into the frame driver's image.
#include <algorithm>
#include <memory>
#include <new>

#include "common/clock.h"
#include "common/log.h"
#include "common/parallel_loop.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "imageup/fused_rows.h"
#include "imageup/image_access.h"
#include "imageup/img_up_algo.h"
#include "imageup/img_up_plan.h"
#include "imageup/tensor_resize.h"
#include "render/quant_rules.h"
#include "runtime/tensor_image.h"

namespace {

constexpr const char* kLabel = "ImgUpAlgo";
constexpr int32_t kLevels = 3;
constexpr int32_t kStdZeroPt = ImgUpAlgo::kStandardZeroPt;
constexpr double kStdScale = ImgUpAlgo::kStandardScale;

using imgup::rowOf;

size_t blockBytesOf(const yenoImage& img) {
    return static_cast<size_t>(img.stride[0]) * static_cast<size_t>(img.height);
}

// The bytes of a frame image's rows below those a caller reads after the
// stage, or none.
struct LentRows {
    uint8_t* begin = nullptr;
    uint8_t* end = nullptr;
};
LentRows rowsBelow(const yenoImage& img, int32_t read) {
    if (img.data[0] == nullptr || read < 0 || read >= img.height) {
        return LentRows();
    }
    return LentRows{img.data[0] + static_cast<size_t>(img.stride[0]) * static_cast<size_t>(read),
                    img.data[0] + blockBytesOf(img)};
}

// The frame rows a caller lends to a level, free once level 1 has shrunk the
// frame to every level's size (nothing writes them before that): the
// colour's to the odd levels, the disparity's to the even ones, or the
// colour's where the disparity lends none. The level's background, fusion
// mask and result live there when they fit, else in the stage's own kept
// images; never in the bytes of the lower level's result, which the level
// reads: it takes the larger part beside them.
LentBlock lentTo(const ImgUpProcParams& params, int32_t level, const yenoImage& lower) {
    const LentRows disparity = rowsBelow(params.dispImg, params.dispRowsReadAfter);
    const LentRows rows = level % 2 == 0 && disparity.begin != nullptr
                              ? disparity
                              : rowsBelow(params.rgbImg, params.rgbRowsReadAfter);
    uint8_t* const lowerBegin = lower.data[0];
    uint8_t* const lowerEnd = lowerBegin + (lowerBegin != nullptr ? blockBytesOf(lower) : 0);
    if (lowerBegin == nullptr || lowerEnd <= rows.begin || lowerBegin >= rows.end) {
        return LentBlock(rows.begin, static_cast<size_t>(rows.end - rows.begin));
    }
    const size_t before = lowerBegin > rows.begin ? static_cast<size_t>(lowerBegin - rows.begin) : 0;
    const size_t after = rows.end > lowerEnd ? static_cast<size_t>(rows.end - lowerEnd) : 0;
    return before >= after ? LentBlock(rows.begin, before) : LentBlock(lowerEnd, after);
}

// A level's result lies at one end of its lent block, its other images at
// the other: the odd levels' results at the back, the even levels' at the
// front, so that the level above finds the rest of the block in one piece
// beside it.
LentBlock::End resultEnd(int32_t level) { return level % 2 == 1 ? LentBlock::End::kBack : LentBlock::End::kFront; }
LentBlock::End otherEnd(int32_t level) { return level % 2 == 1 ? LentBlock::End::kFront : LentBlock::End::kBack; }

// What a level may lay its images in besides its own kept images: the
// caller's rows, then, for the last level, the lower levels' colour and
// disparity block, which nothing reads once they are done.
struct LevelLending {
    LentBlock rows;
    LentBlock spent;
};

// An image from that end of the lent blocks, else from the kept one.
yenoImage lentOrKept(LevelLending& lent, KeptImage& kept, int32_t width, int32_t height, int32_t format,
                     LentBlock::End end) {
    for (LentBlock* block : {&lent.rows, &lent.spent}) {
        const yenoImage img = block->take(width, height, format, end);
        if (img.data[0] != nullptr) {
            return img;
        }
    }
    return kept.get(width, height, format);
}

// The working images of one level.
struct LevelImages {
    // The dilated map at the level's size is held whole only for its dump.
    LevelImages(ImgUpAlgo::LevelStore& store, LevelLending& lent, int32_t level, const LevelPlan& plan,
                const yenoImage& render, int32_t overlap, int32_t format, bool holdDilated)
        : rgb(store.frameImage(level, true, render.width, render.height, overlap)),
          disp(store.frameImage(level, false, render.width, render.height, overlap)),
          inBk(lentOrKept(lent, store.inBk, plan.procImgW / 2, plan.procImgH / 2, format, otherEnd(level))),
          dilRz(holdDilated ? store.dilRz.get(plan.procImgW, plan.procImgH, YENO_FMT_GRAY_S16) : yenoImage{}),
          fusMask(lentOrKept(lent, store.fusMask, plan.procImgW, plan.procImgH, YENO_FMT_GRAY, otherEnd(level))),
          holdsDilated(holdDilated) {}

    bool ok() const {
        return rgb.data[0] != nullptr && disp.data[0] != nullptr && inBk.data[0] != nullptr &&
               (!holdsDilated || dilRz.data[0] != nullptr) && fusMask.data[0] != nullptr;
    }

    yenoImage rgb, disp, inBk, dilRz, fusMask;
    bool holdsDilated;
};

// Opens the first section of a call, moves later ones on at the same depth.
void enterSection(std::optional<ProbeSection>& probe, const char* name) {
    if (probe) {
        probe->reset(name);
    } else {
        probe.emplace(name);
    }
}

long elapsedSince(int64_t start) { return static_cast<long>(nowMicros() - start); }

// A failed resize of the lower level is reported where it happens.
int32_t reportResize(int32_t ret) {
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "resize", "resize rgb/disp img failed! ret %d", ret);
    }
    return ret;
}

}  // namespace

int32_t ImgUpAlgo::process(const ImgUpProcParams& params) {
    const int32_t format = platmFlag == kPlatformUnsigned ? YENO_FMT_R16G16B16 : YENO_FMT_S16C3;
    const int64_t start = nowMicros();
    if (!tensorsFit()) {
        LOGE(kLabel, "process", "network tensors do not fit the tiles (%zu inputs, platmFlag %d)", mIBuffImg.size(),
             platmFlag);
        return SORV_STATUS_INVALID_PARAM;
    }
    mResult = yenoImage{};
    mSpotFilled.reset();
    // Every return closes the section opened last.
    std::optional<ProbeSection> probe;
    // Each level's result, made by the level.
    yenoImage outAcc{};
    for (int32_t level = 1; level <= kLevels; ++level) {
        const int32_t ret = processLevel(level, params, format, outAcc, probe, start);
        if (ret != SORV_STATUS_OK) {
            return ret;
        }
    }
    if (params.iuOutImg.data[0] != nullptr) {
        enterSection(probe, "output");
        const int32_t ret = resizeTensor(pool, outAcc, params.iuOutImg);
        if (ret != SORV_STATUS_OK) {
            LOGE(kLabel, "process", "resize iunet outImg failed! ret %d", ret);
            return ret;
        }
    }
    mResult = outAcc;
    LOGD(kLabel, "process", "timecost:%ld us", elapsedSince(start));
    return SORV_STATUS_OK;
}

int32_t ImgUpAlgo::processLevel(int32_t level, const ImgUpProcParams& params, int32_t format,
                                yenoImage& outAcc, std::optional<ProbeSection>& probe,
                                int64_t start) {
    enterSection(probe, "allocate");
    LevelPlan plan;
    if (!planLevel(level, params.outImg.width, params.outImg.height, overlap, &plan)) {
        LOGE(kLabel, "process", "level %d of a %dx%d render output out of range", level, params.outImg.width,
             params.outImg.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t m = plan.multiple;
    LOGV(kLabel, "process", "multiple:%d, imgW:%d, imgH:%d, blockNum:%d, procImgW:%d, procImgH:%d", m, plan.imgW,
         plan.imgH, plan.blockNum, plan.procImgW, plan.procImgH);
    LevelLending lent{lentTo(params, level, outAcc), level == kLevels ? mLevels.lowerFrame.lend() : LentBlock()};
    const LevelImages images(mLevels, lent, level, plan, params.outImg, overlap, format, dumpEnable);
    if (!images.ok()) {
        LOGE(kLabel, "process", "allocate level %d images %dx%d failed!", level, plan.procImgW, plan.procImgH);
        return SORV_STATUS_NO_MEMORY;
    }
    const yenoImage& rgb = images.rgb;
    const yenoImage& disp = images.disp;
    const yenoImage& inBk = images.inBk;
    const yenoImage& dilRz = images.dilRz;
    const yenoImage& fusMask = images.fusMask;

    enterSection(probe, "resize");
    int32_t ret = level == 1 ? resizeFrameLevels(params) : SORV_STATUS_OK;
    // Without dumps the fusion mask takes the dilated map row by row.
    TensorRowResize& dilRows = mLevels.dilRows[level - 1];
    if (images.holdsDilated) {
        ret |= resizeTensor(pool, params.dilDFImg, dilRz);
    } else {
        ret |= params.dilDFImg.format != YENO_FMT_GRAY_S16
                   ? SORV_STATUS_INVALID_PARAM
                   : dilRows.plan(params.dilDFImg, plan.procImgW, plan.procImgH, plan.procImgW, getWorkerCount(pool));
    }
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "resize rgb/disp img failed! ret %d", ret);
        return ret;
    }
    // The up-sampled lower level in the standard quantisation is made row by
    // row in the merge, from `lower`, which nothing changes until then.
    TensorRowResize& fullRows = mLevels.fullRows[level - 1];
    // The background's rows run in the fusion mask's pass on the pool.
    imgup::PassItems background;
    // Level results alternate between two images: a level reads the one
    // below it while it fills its own.
    if (level == 1) {
        outAcc = lentOrKept(lent, mLevels.acc[1], blockW, blockH, format, resultEnd(level));
        if (outAcc.data[0] == nullptr) {
            LOGE(kLabel, "process", "allocate outAcc %dx%d failed!", blockW, blockH);
            return SORV_STATUS_NO_MEMORY;
        }
        // A render output of another format could not be resized into the level's format.
        ret = reportResize(params.outImg.format != format ? SORV_STATUS_INVALID_PARAM
                                                          : fullRows.plan(params.outImg, plan.procImgW, plan.procImgH,
                                                                          plan.procImgW, getWorkerCount(pool)));
        if (ret == SORV_STATUS_OK) {
            background = firstLevelItems(params.outImg, inBk);
        }
    } else {
        const yenoImage lowerLevel = outAcc;
        ret = fullRows.plan(lowerLevel, plan.procImgW, plan.procImgH, plan.procImgW, getWorkerCount(pool));
        outAcc = lentOrKept(lent, mLevels.acc[level % 2], plan.procImgW, plan.procImgH, format, resultEnd(level));
        if (outAcc.data[0] == nullptr) {
            LOGE(kLabel, "process", "allocate outAcc %dx%d failed!", plan.procImgW, plan.procImgH);
            return SORV_STATUS_NO_MEMORY;
        }
        // The background takes the lower level re-quantised for the network,
        // row by row as the resize takes them; the lower level stays as it is.
        ret |= requantResizeItems(lowerLevel, kStdZeroPt, inBk, iuInputZeroPt, kStdScale, iuInputScale,
                                  mLevels.backgroundRows[level - 1], &background);
    }
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "n :%d, resize/copy inBkImg failed! ret %d", level, ret);
        return ret;
    }
    const yenoImage acc = outAcc;

    enterSection(probe, "FusionMask");
    // The level result is written only by the tiles below: until then its
    // block holds the hard marks.
    ret = images.holdsDilated
              ? getFusionMaskImage(dilRz, fusMask, m, params.degOfBlBm, acc.data[0], blockBytesOf(acc), background)
              : getFusionMaskRows(dilRows, plan.procImgW, plan.procImgH, fusMask, m, params.degOfBlBm, acc.data[0],
                                  blockBytesOf(acc), background);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "process", "getFusionMaskImage error, ret:%d", ret);
        return ret;
    }
    dumpBuffImage(dilRz, "dilDFRzImg", level, 0, 0.0);
    dumpBuffImage(fusMask, "fusMaskImg", level, 0, 0.0);
    dumpBuffImage(rgb, "rgbImg", level, 0, 0.0);
    dumpBuffImage(disp, "dispImg", level, 0, 0.0);
    dumpBuffImage(inBk, "inBkImg", level, iuInputZeroPt, iuInputScale);
    LOGV(kLabel, "process", "algo preProcess timecost:%ld us", elapsedSince(start));

    // The merge's rows, made ready before the tiles, which merge the rows they
    // leave final unless the result is dumped before its merge; a merge that
    // cannot run is reported after the tiles.
    const bool mergeFits =
        imgup::holdsBlock(fusMask, 0, 0, acc.width, acc.height) && fullRows.rowSamples() >= acc.width * 3;
    // Per participant: the blend weights of a row and the up-sampled lower level's row.
    const size_t rowWeights = static_cast<size_t>(acc.width) * 3;
    const size_t fullSamples = static_cast<size_t>(fullRows.rowSamples());
    std::unique_ptr<uint8_t[]> weights(mergeFits ? new (std::nothrow) uint8_t[rowWeights * getWorkerCount(pool)]
                                                 : nullptr);
    std::unique_ptr<uint16_t[]> full(mergeFits ? new (std::nothrow) uint16_t[fullSamples * getWorkerCount(pool)]
                                               : nullptr);
    const bool mergeReady = mergeFits && weights && full;
    // A mask row without weight keeps the network output: its row of the
    // lower level is not made.
    const auto mergeRow = [&](int32_t y, int32_t worker) {
        uint16_t* fullRow = nullptr;
        if (imgup::rowHasWeight(rowOf<const uint8_t>(fusMask, y), acc.width)) {
            fullRow = full.get() + fullSamples * worker;
            fullRows.row(y, worker, fullRow);
        }
        mergeFusionRow(y, acc, fullRow, fusMask, weights.get() + rowWeights * worker);
    };
    // Rows [0, merged) are merged.
    int32_t merged = 0;

    // tensorsFit has established a platform flag of 1 or 2: tiles are blended and merged.
    enterSection(probe, "process");
    const int32_t lower = platmFlag == kPlatformUnsigned ? 0 : -32767;
    const int32_t upper = platmFlag == kPlatformUnsigned ? 65535 : 32767;
    // Tiles in row order; the pass that lays tile k's output also fills tile k + 1's inputs.
    const int32_t tiles = plan.blockNum * plan.blockNum;
    const auto rowStartOf = [&](int32_t k) { return tileOrigin(k / plan.blockNum, blockH, overlap); };
    const auto colStartOf = [&](int32_t k) { return tileOrigin(k % plan.blockNum, blockW, overlap); };
    // The tile's line; the tiles cover the working area only for a render
    // output of half the tile size or more, and a tile beyond the images ends
    // the frame.
    const auto enterTile = [&](int32_t k) {
        const int32_t rowStart = rowStartOf(k);
        const int32_t colStart = colStartOf(k);
        LOGV(kLabel, "process", "blockRow:%d, blockCol:%d, rowStart:%d, colStart:%d", k / plan.blockNum,
             k % plan.blockNum, rowStart, colStart);
        if (!fillFits(rgb, disp, inBk, rowStart, colStart) || !fusionFits(acc, rowStart, colStart)) {
            LOGE(kLabel, "process", "level %d tile rowStart:%d, colStart:%d outside the %dx%d working images", level,
                 rowStart, colStart, plan.procImgW, plan.procImgH);
            return false;
        }
        return true;
    };
    if (!enterTile(0)) {
        return SORV_STATUS_INVALID_PARAM;
    }
    fillInBuffer(rgb, disp, inBk, rowStartOf(0), colStartOf(0), m, params, platmFlag);
    for (int32_t k = 0; k < tiles; ++k) {
        const int64_t runStart = nowMicros();
        restWorkers(pool);
        ret = knrtHelper.run();
        if (ret != SORV_STATUS_OK) {
            LOGE(kLabel, "process", "knrtHelper.run failed! ret %d", ret);
            return ret;
        }
        LOGV(kLabel, "process", "model run timecost:%ld us", elapsedSince(runStart));
        const bool hasNext = k + 1 < tiles;
        const bool nextFits = hasNext && enterTile(k + 1);
        imgup::TileInputRows next;
        // As for the first tile, a fill that cannot be planned leaves the tensors as they are.
        const bool fillNext = nextFits && planFill(rgb, disp, inBk, rowStartOf(k + 1), colStartOf(k + 1), m, params,
                                                   platmFlag, next) == SORV_STATUS_OK;
        // After the last tile of a tile row no later tile writes the rows
        // above the next tile row; they are merged in the pass, in order.
        imgup::FinishedRows finished;
        const bool rowEnds = k % plan.blockNum == plan.blockNum - 1;
        if (mergeReady && !dumpEnable && rowEnds && merged >= rowStartOf(k)) {
            const int32_t below = hasNext ? rowStartOf(k + 1) : acc.height;
            finished = {merged, std::min({below, rowStartOf(k) + blockH, acc.height}), mergeRow};
            merged = std::max(merged, finished.to);
        }
        const int64_t passStart = nowMicros();
        ret = fuseAndFillNext(acc, rowStartOf(k), colStartOf(k), lower, upper, fillNext ? &next : nullptr,
                              finished.row ? &finished : nullptr);
        if (ret != SORV_STATUS_OK) {
            LOGE(kLabel, "process", "fusionOBuffer failed! ret %d", ret);
            return ret;
        }
        if (fillNext && fillSpot(params, platmFlag) == SORV_STATUS_OK) {
            LOGV(kLabel, "fillInBuffer", "timecost:%ld us", elapsedSince(passStart));
        }
        if (hasNext && !nextFits) {
            return SORV_STATUS_INVALID_PARAM;
        }
    }

    enterSection(probe, "merge");
    const int64_t postStart = nowMicros();
    dumpBuffImage(acc, "outImg00", level, iuOutputZeroPt, iuOutputScale);
    if (!mergeFits) {
        LOGE(kLabel, "process", "level %d result %dx%d larger than its working images", level, acc.width,
             acc.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    if (!mergeReady) {
        LOGE(kLabel, "process", "allocate merge rows failed!");
        return SORV_STATUS_NO_MEMORY;
    }
    // The rows no tile pass merged: all of them with the dump, else any the tiles do not reach.
    parallelFor(pool, acc.height - merged, [&](int32_t first, int32_t count, int32_t worker) {
        for (int32_t y = merged + first; y < merged + first + count; ++y) {
            mergeRow(y, worker);
        }
    });
    dumpBuffImage(acc, "outImg", level, platmFlag == kPlatformUnsigned ? kStdZeroPt : 0, kStdScale);
    LOGV(kLabel, "process", "algo Post Process cost:%ld us", elapsedSince(postStart));
    return SORV_STATUS_OK;
}

std::function<void(int32_t y)> ImgUpAlgo::firstBackgroundRows(const yenoImage& outImg, const yenoImage& inBk) {
    const bool isSigned = outImg.format == YENO_FMT_S16C3;
    if ((!isSigned && outImg.format != YENO_FMT_R16G16B16) || !imgup::hasRows(outImg) ||
        !imgup::holdsBlock(inBk, 0, 0, outImg.width, outImg.height) || getBytesPerPixel(inBk.format) != 6) {
        return {};
    }
    // The background sample of a render-output sample of either signedness.
    const auto sampleOf = [this, isSigned](uint16_t raw) {
        const int32_t q = isSigned ? static_cast<int16_t>(raw) : raw;
        const double v = render::clampNum(arOutputScale * (q - arOutputZeroPt), -1.0, 1.0);
        return render::low16(render::truncToInt32(v / iuInputScale + iuInputZeroPt));
    };
    // Every 16-bit sample's background, kept while the quantisations hold;
    // without it each sample is computed.
    constexpr int32_t kSamples = 65536;
    LevelStore::BackgroundRule& kept = mLevels.firstBackground;
    const LevelStore::BackgroundRule::Key key{arOutputScale, iuInputScale, arOutputZeroPt, iuInputZeroPt, isSigned};
    if (!kept.table || !(kept.key == key)) {
        kept.table.reset(new (std::nothrow) uint16_t[kSamples]);
        kept.key = key;
        if (kept.table) {
            uint16_t* table = kept.table.get();
            parallelFor(pool, kSamples, [&](int32_t first, int32_t count, int32_t) {
                for (int32_t s = first; s < first + count; ++s) {
                    table[s] = sampleOf(static_cast<uint16_t>(s));
                }
            });
        }
    }
    const uint16_t* table = kept.table.get();
    const int32_t samples = outImg.width * 3;
    return [outImg, inBk, table, samples, sampleOf](int32_t y) {
        const uint16_t* in = rowOf<const uint16_t>(outImg, y);
        uint16_t* out = rowOf<uint16_t>(inBk, y);
        for (int32_t k = 0; k < samples; ++k) {
            out[k] = table ? table[in[k]] : sampleOf(in[k]);
        }
    };
}

void ImgUpAlgo::fillFirstBackground(const yenoImage& outImg, const yenoImage& inBk) {
    const std::function<void(int32_t y)> rows = firstBackgroundRows(outImg, inBk);
    if (rows) {
        parallelFor(pool, outImg.height, [&](int32_t first, int32_t count, int32_t) {
            for (int32_t y = first; y < first + count; ++y) {
                rows(y);
            }
        });
    }
}

imgup::PassItems ImgUpAlgo::firstLevelItems(const yenoImage& outImg, const yenoImage& inBk) {
    const std::function<void(int32_t y)> background = firstBackgroundRows(outImg, inBk);
    bool identity = false;
    const TensorSourceRow requant =
        imgup::hasRows(outImg) ? requantRows(outImg, arOutputZeroPt, kStdZeroPt, arOutputScale, kStdScale, &identity)
                               : nullptr;
    // A rule that leaves every sample as it is has nothing to do in place.
    const TensorSourceRow inPlace = identity ? nullptr : requant;
    if (!background && !inPlace) {
        return {};
    }
    const int32_t height = outImg.height;
    return {(height + kParallelForChunk - 1) / kParallelForChunk,
            [outImg, background, inPlace, height](int32_t item, int32_t) {
                for (int32_t y = item * kParallelForChunk; y < std::min(height, (item + 1) * kParallelForChunk); ++y) {
                    if (background) {
                        background(y);
                    }
                    if (inPlace) {
                        inPlace(y, rowOf<uint8_t>(outImg, y));
                    }
                }
            }};
}

imgup::FusedPlan ImgUpAlgo::requantRule(bool isSigned, int32_t srcZeroPt, int32_t dstZeroPt, double srcScale,
                                        double dstScale) {
    const float sS = static_cast<float>(srcScale);
    const float sD = static_cast<float>(dstScale);
    const float g = sS / sD;
    if (isSigned) {
        return {g, 0.0f, -32768.0f, 32767.0f, false};
    }
    const float e = static_cast<float>(dstZeroPt) - (sS * static_cast<float>(srcZeroPt)) / sD;
    return {g, e, 0.0f, 65535.0f, false};
}

const imgup::FusedPlan& ImgUpAlgo::requantPlan(const imgup::FusedPlan& rule) {
    for (int32_t k = 0; k < mRequantPlans.count; ++k) {
        if (mRequantPlans.plans[k].sameRule(rule)) {
            return mRequantPlans.plans[k];
        }
    }
    // The older of the two kept plans gives way.
    constexpr int32_t kKept = sizeof(mRequantPlans.plans) / sizeof(mRequantPlans.plans[0]);
    const int32_t k = mRequantPlans.count < kKept ? mRequantPlans.count++ : mRequantPlans.oldest;
    mRequantPlans.oldest = (k + 1) % kKept;
    const bool isSigned = rule.lo < 0.0f;
    mRequantPlans.plans[k] = imgup::planFused(rule.a, rule.b, rule.lo, rule.hi, isSigned ? -32768 : 0,
                                              isSigned ? 32767 : 65535, isSigned);
    return mRequantPlans.plans[k];
}

TensorSourceRow ImgUpAlgo::requantRows(const yenoImage& src, int32_t srcZeroPt, int32_t dstZeroPt, double srcScale,
                                       double dstScale, bool* identity) {
    const bool isSigned = src.format == YENO_FMT_S16C3;
    if (!isSigned && src.format != YENO_FMT_R16G16B16) {
        return {};
    }
    dumpBuffImage(src, "resizeSrc", 0, isSigned ? 0 : srcZeroPt, srcScale);
    const imgup::FusedPlan rule = requantPlan(requantRule(isSigned, srcZeroPt, dstZeroPt, srcScale, dstScale));
    *identity = rule.identity;
    const int32_t samples = src.width * 3;
    if (isSigned) {
        return [src, samples, rule](int32_t y, void* out) {
            imgup::quantiseRowS16(rowOf<const int16_t>(src, y), static_cast<int16_t*>(out), samples, rule);
        };
    }
    return [src, samples, rule](int32_t y, void* out) {
        imgup::quantiseRowU16(rowOf<const uint16_t>(src, y), static_cast<uint16_t*>(out), samples, rule);
    };
}

void ImgUpAlgo::requantise(const yenoImage& src, const yenoImage& into, int32_t srcZeroPt, int32_t dstZeroPt,
                           double srcScale, double dstScale) {
    // `into` without pixels of its own is left to the resize, which refuses it.
    const bool fits = imgup::hasRows(src) && imgup::hasRows(into) && into.format == src.format &&
                      into.width == src.width && into.height == src.height;
    bool identity = false;
    const TensorSourceRow rule = fits ? requantRows(src, srcZeroPt, dstZeroPt, srcScale, dstScale, &identity) : nullptr;
    // A rule that leaves every sample as it is has nothing to do in place.
    const bool inPlace = into.data[0] == src.data[0] && into.stride[0] == src.stride[0];
    if (rule && !(identity && inPlace)) {
        parallelFor(pool, src.height, [&](int32_t rowStart, int32_t rowCount, int32_t) {
            for (int32_t y = rowStart; y < rowStart + rowCount; ++y) {
                rule(y, rowOf<uint8_t>(into, y));
            }
        });
    }
}

int32_t ImgUpAlgo::requantResize(const yenoImage& src, int32_t srcZeroPt, const yenoImage& dst, int32_t dstZeroPt,
                                 double srcScale, double dstScale) {
    requantise(src, src, srcZeroPt, dstZeroPt, srcScale, dstScale);
    return reportResize(resizeTensor(pool, src, dst));
}

int32_t ImgUpAlgo::requantResize(const yenoImage& src, int32_t srcZeroPt, const yenoImage& dst, int32_t dstZeroPt,
                                 double srcScale, double dstScale, TensorRowResize& rows) {
    imgup::PassItems items;
    const int32_t ret = requantResizeItems(src, srcZeroPt, dst, dstZeroPt, srcScale, dstScale, rows, &items);
    imgup::runPassItems(pool, items);
    return ret;
}

int32_t ImgUpAlgo::requantResizeItems(const yenoImage& src, int32_t srcZeroPt, const yenoImage& dst,
                                      int32_t dstZeroPt, double srcScale, double dstScale, TensorRowResize& rows,
                                      imgup::PassItems* items) {
    *items = imgup::PassItems();
    bool identity = false;
    TensorSourceRow rule =
        imgup::hasRows(src) ? requantRows(src, srcZeroPt, dstZeroPt, srcScale, dstScale, &identity) : nullptr;
    // resizeTensor's checks, in its order.
    int32_t ret = src.format != dst.format ? SORV_STATUS_INVALID_PARAM : SORV_STATUS_OK;
    if (ret == SORV_STATUS_OK) {
        // Where the rule leaves every sample as it is, the resize reads src itself.
        ret = rows.plan(src, dst.width, dst.height, dst.width, getWorkerCount(pool),
                        identity ? nullptr : std::move(rule));
    }
    if (ret == SORV_STATUS_OK && !imgup::hasRows(dst)) {
        ret = SORV_STATUS_INVALID_PARAM;
    }
    if (ret != SORV_STATUS_OK) {
        return reportResize(ret);
    }
    TensorRowResize* const resize = &rows;
    *items = {(dst.height + kParallelForChunk - 1) / kParallelForChunk, [resize, dst](int32_t item, int32_t worker) {
                  for (int32_t i = item * kParallelForChunk; i < std::min(dst.height, (item + 1) * kParallelForChunk);
                       ++i) {
                      resize->row(i, worker, rowOf<uint8_t>(dst, i));
                  }
              }};
    return SORV_STATUS_OK;
}
