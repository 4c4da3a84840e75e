// Image-up stage: raises the render stage's result to the output size in
// three doubling levels, one network run per overlapping tile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/probe.h"
#include "common/worker_pool.h"
#include "image/kept_image.h"
#include "imageup/img_up_params.h"
#include "imageup/tensor_resize.h"
#include "imageup/tile_rows.h"
#include "runtime/knrt_helper.h"
#include "soravel.h"

namespace imgup {

// Items of a step that runs in the pass of another on the pool, so that the
// pool's threads are woken once for both: run(item, worker) once for each
// item in [0, count), on any participant, in any order.
struct PassItems {
    int32_t count = 0;
    std::function<void(int32_t item, int32_t worker)> run;
};

// The items in a pass of their own.
void runPassItems(WorkerPool* pool, const PassItems& items);

}  // namespace imgup

class ImgUpAlgo {
public:
    // Standard quantisation between levels: value x 32767 (+ 32767 for unsigned samples).
    static constexpr int32_t kStandardZeroPt = 32767;
    static constexpr double kStandardScale = 1.0 / 32767.0;

    // Keeps the dump settings and the pool for the stage's loops; the dump
    // folder text must outlive the stage.
    void create(const char* dumpFolder, bool dumpOn, WorkerPool* workerPool);
    // Loads the network and maps its tensors to images; called once. 0, or the
    // code of the first tensor that cannot be mapped (3 for an inference type
    // other than 6 and 7, or a configuration without an output node).
    int32_t init(const ImgUpInitParams& params);
    // Raises params.outImg (the render output) through the three levels into
    // params.iuOutImg, in the standard quantisation. 0; 3 for tensors or
    // images the tiles do not fit (nothing outside an image is touched); 5
    // when a working image cannot be allocated; the status of a failing
    // resize, fusion mask or tile fusion; the runtime's code of a failing run.
    // iuOutImg is written only by a frame that succeeds; an iuOutImg without
    // pixels is not written at all, the caller takes result() instead.
    int32_t process(const ImgUpProcParams& params);
    // The last level's result of the last frame that succeeded (tensor
    // format, standard quantisation), valid until the next process or uninit
    // (or, when that frame lent its images, until they are rewritten).
    const yenoImage& result() const { return mResult; }
    // The frame images every level's colour and disparity images are shrunk from.
    enum class FrameImage { kColour, kDisparity };
    // The shrinking of a frame image (the rgbImg or dispImg that process will
    // be given) into the images of every level, for a render output of
    // renderWidth x renderHeight, planned for the frame's preparation to make
    // as it makes the image's rows, rows from realHeight on mirroring those
    // above (see RealRowResizes); null when it cannot be so planned. Once the
    // preparation has made every row, frameLevelsMade(image) tells the next
    // process to take them instead of shrinking that image itself.
    RealRowResizes* planFrameLevels(FrameImage image, const yenoImage& img, int32_t realHeight, int32_t renderWidth,
                                    int32_t renderHeight);
    void frameLevelsMade(FrameImage image);
    // The blocks of the stage's kept images that hold nothing result()
    // needs, free for a caller's use until the next process or uninit.
    std::vector<LentBlock> idleBlocks() const;
    // Releases the network's runtime objects, forgets the tensor images and
    // frees the kept working images. 0, or the helper's code.
    int32_t uninit();
    int32_t destroy();

    // Re-quantises src's samples in place from (srcScale, srcZeroPt) to
    // (dstScale, dstZeroPt) for the two tensor formats (others are left as
    // they are), then resizes src into dst. Status of resizeTensor.
    int32_t requantResize(const yenoImage& src, int32_t srcZeroPt, const yenoImage& dst, int32_t dstZeroPt,
                          double srcScale, double dstScale);
    // The same with src left as it is: each source row is re-quantised as the
    // resize takes it, into a row of the participant's own, and nothing but
    // dst is written; the resize is planned in `rows`, which the caller keeps
    // from call to call.
    int32_t requantResize(const yenoImage& src, int32_t srcZeroPt, const yenoImage& dst, int32_t dstZeroPt,
                          double srcScale, double dstScale, TensorRowResize& rows);
    // That resize planned as items of a pass (kParallelForChunk rows of dst
    // each) in *items, for the caller to run. The resize's status, logged as
    // requantResize logs it; no items then.
    int32_t requantResizeItems(const yenoImage& src, int32_t srcZeroPt, const yenoImage& dst, int32_t dstZeroPt,
                               double srcScale, double dstScale, TensorRowResize& rows, imgup::PassItems* items);
    // Re-quantises src into `into` (src itself, or an image of src's size and
    // format; one that does not fit is not written) as requantResize does,
    // without the resize.
    void requantise(const yenoImage& src, const yenoImage& into, int32_t srcZeroPt, int32_t dstZeroPt,
                    double srcScale, double dstScale);
    // Marks the pixels of dilRz ("GrayS16", ten times the blur radius at the
    // render network's scale) whose radius at this level's multiple exceeds
    // three times degOfBlBm, and softens the marks into fusMask ("Gray", same
    // size) with an 11 x 11 box blur. Status of the blur; 3 for a dilRz that
    // is not a GrayS16 image. The participants' rows of the blur go to
    // `scratch` when it holds them (the driver lends the level result, which
    // the tiles overwrite afterwards), else to memory of the call; an image
    // the blur refuses takes the hard marks whole, in `scratch` or a kept
    // image of the stage, for the blur to report. The items `alongside` run
    // in the pass of the blur's bands (or in one of their own first, where
    // there is no such pass, or the mask fails); they must not touch the
    // mask, its scratch or its source.
    int32_t getFusionMaskImage(const yenoImage& dilRz, const yenoImage& fusMask, int32_t multiple, int32_t degOfBlBm,
                               uint8_t* scratch = nullptr, size_t scratchBytes = 0,
                               const imgup::PassItems& alongside = imgup::PassItems());
    // The same mask from the dilated map made row by row by dilRows (planned
    // for a width x height "GrayS16" image), which is never held whole. 5 when
    // its row buffers cannot be allocated, else as getFusionMaskImage.
    int32_t getFusionMaskRows(TensorRowResize& dilRows, int32_t width, int32_t height, const yenoImage& fusMask,
                              int32_t multiple, int32_t degOfBlBm, uint8_t* scratch, size_t scratchBytes,
                              const imgup::PassItems& alongside = imgup::PassItems());
    // Writes the four network inputs for the tile at (rowStart, colStart) of
    // the level's images; the spot-strength plane only when it does not hold
    // the value yet since process began. 0; 3 for a platform flag other than 1 and 2, or a
    // tile or tensors that do not fit (nothing written).
    int32_t fillInBuffer(const yenoImage& rgb, const yenoImage& disp, const yenoImage& inBk, int32_t rowStart,
                         int32_t colStart, int32_t multiple, const ImgUpProcParams& params, int32_t platFlag);
    // Lays the network output into outAcc at (rowStart, colStart), blending
    // the band [fuseStart, fuseEnd) with what the earlier tiles left there and
    // limiting blended samples to [lower, upper]. 0; 3 for a negative origin,
    // a tile that does not fit outAcc, or a platform flag other than 1 and 2.
    int32_t fusionOBuffer(const yenoImage& outAcc, int32_t rowStart, int32_t colStart, int32_t lower, int32_t upper);
    // Rows [rowStart, rowStart + rowCount) of outAcc (network output) merged
    // with full (up-sampled lower level) through fusMask, in place, into the
    // standard quantisation. weights holds 3 x outAcc.width bytes of scratch.
    // The caller has checked that full and fusMask cover outAcc.
    void mergeFusion(int32_t rowStart, int32_t rowCount, const yenoImage& outAcc, const yenoImage& full,
                     const yenoImage& fusMask, uint8_t* weights) const;
    // Row y of that merge with the up-sampled lower level's row given alone
    // (3 x outAcc.width samples of outAcc's type), or null for a mask row
    // without weight (imgup::rowHasWeight false), which never reads it.
    void mergeFusionRow(int32_t y, const yenoImage& outAcc, const void* fullRow, const yenoImage& fusMask,
                        uint8_t* weights) const;
    // The merge's group rule for the output quantisation and platform flag,
    // with its plan checked over every sample when `checked`.
    imgup::FusedPlan mergeRule(bool checked) const;
    // Level 1's background from the render output (a tensor image), in the
    // network's input quantisation, into inBk of the same size, in row bands
    // on the pool; other formats leave inBk unwritten.
    void fillFirstBackground(const yenoImage& outImg, const yenoImage& inBk);
    // Level 1's rows of the render output as items of a pass, kParallelForChunk
    // rows each: each row's background as fillFirstBackground makes it, then
    // the row re-quantised in place into the standard quantisation as
    // requantise does it (the background reads each row before it changes).
    imgup::PassItems firstLevelItems(const yenoImage& outImg, const yenoImage& inBk);
    // With dumpEnable: writes img, brought back to bytes by zeroPt and scale,
    // to "<dumpPath>/imgUp_<w>x<h>_<name>_<index>.bmp". Failures are only logged.
    void dumpBuffImage(yenoImage img, const char* name, int32_t index, int32_t zeroPt, double scale) const;

    // Tiling is fixed by the network, not by the configuration.
    int32_t blockW = 512;  // tile size: the network's input and output size
    int32_t blockH = 512;
    int32_t overlap = 36;  // pixels shared by neighbouring tiles
    int32_t fuseStart = 0;  // tile rows/columns [fuseStart, fuseEnd) blend with what is there
    int32_t fuseEnd = 24;
    const char* dumpPath = nullptr;  // not owned
    bool dumpEnable = false;
    int32_t platmFlag = 0;
    WorkerPool* pool = nullptr;  // not owned
    double arOutputScale = 0.0;
    double iuInputScale = 0.0;
    double iuOutputScale = 0.0;
    int32_t arOutputZeroPt = 0;
    int32_t iuInputZeroPt = 0;
    int32_t iuOutputZeroPt = 0;
    // Working images kept from frame to frame: the colour and disparity
    // images of each level (all three shrunk from the frame at once; those of
    // the first two levels in one block, free for the last level's images),
    // the other level images (each grown to the largest level), the fusion
    // mask's hard marks of a caller that lends no scratch, and the two level
    // results, which alternate (a level reads the one below it). The
    // up-sampled lower level is made row by row in the merge and never held
    // whole.
    struct LevelStore {
        KeptImage lowerFrame;  // levels 1 and 2: colour, disparity, colour, disparity
        KeptImage rgb, disp;   // the last level's
        // The colour (or disparity) image of a level for a render output of
        // that size; none when the level is out of range or the block cannot
        // be allocated.
        yenoImage frameImage(int32_t level, bool colour, int32_t renderWidth, int32_t renderHeight,
                             int32_t tileOverlap);
        KeptImage inBk, dilRz, fusMask, hardMask;
        KeptImage acc[2];
        // The plans of the frame's shrinking (the colour images from the
        // largest level down, then the disparity ones) and, per level, of the
        // dilated map's and the lower level's rows and of the background from
        // the lower level, kept for frames of the same size (a few hundred KB).
        TensorRowResize frameRows[6];
        // The same shrinking of the colour and the disparity image planned
        // for the frame's preparation, with the image planned for and
        // whether the preparation made its rows.
        struct EarlyLevels {
            RealRowResizes rows;
            yenoImage from{};
            bool made = false;
        };
        EarlyLevels early[2];
        TensorRowResize dilRows[3], fullRows[3], backgroundRows[3];
        // Level 1's background sample of every 16-bit render-output sample,
        // for the quantisations and signedness of `key` (128 KB).
        struct BackgroundRule {
            struct Key {
                double renderScale, inputScale;
                int32_t renderZeroPt, inputZeroPt;
                bool isSigned;
                bool operator==(const Key& o) const;
            };
            Key key{};
            std::unique_ptr<uint16_t[]> table;
        };
        BackgroundRule firstBackground;
        void release();
    };
    LevelStore mLevels;
    yenoImage mResult{};
    // The merge's group rule planned by init; used while it is the rule of the
    // stage's quantisation (nothing changes that after init but a caller
    // setting the fields).
    imgup::FusedPlan mMergePlan;
    // The tile inputs' byte rules, planned again only when their coefficients change.
    imgup::KeptPlan mColourPlan, mDefocusPlan;
    // requantise's rules planned over every 16-bit sample, for the last two
    // sets of coefficients: a frame has two, the render output's into the
    // standard quantisation and the standard into the network's input, which
    // init plans.
    struct RequantPlans {
        imgup::FusedPlan plans[2];
        int32_t count = 0;
        int32_t oldest = 0;
    };
    RequantPlans mRequantPlans;
    // The value the spot-strength plane holds, while it is known to hold one:
    // filled by the first tile of a frame only.
    std::optional<int32_t> mSpotFilled;

    KNRTHelper knrtHelper;
    yenoImage mOBuffImg{};
    std::vector<yenoImage> mIBuffImg;  // colour, defocus, background, spot strength

private:
    // One level of process; outAcc holds the lower level's result on entry
    // and this level's on return. The first section of a call opens probe,
    // later ones move it on.
    int32_t processLevel(int32_t level, const ImgUpProcParams& params, int32_t format,
                         yenoImage& outAcc, std::optional<ProbeSection>& probe, int64_t start);
    // The network's tensors have the tile sizes: colour, defocus and output
    // blockW wide, the background blockW / 2, each with at least the tile's
    // rows, packed rows, and the formats of the platform.
    bool tensorsFit() const;
    // The colour and disparity images of every level, shrunk from
    // params.rgbImg and params.dispImg in one pass over them, but for those
    // the frame's preparation made. 0; 3 for a level out of range; 5 when an
    // image cannot be allocated (both logged); else resizeTensor's status.
    int32_t resizeFrameLevels(const ImgUpProcParams& params);
    // The three resizes of a frame image into its level images, the largest
    // level first, for a render output of renderWidth x renderHeight. 0, or
    // 3 / 5 as resizeFrameLevels, logged only when `report`.
    int32_t frameLevelJobs(FrameImage image, const yenoImage& img, int32_t renderWidth, int32_t renderHeight,
                           bool report, TensorResizeJob* jobs);
    // The inputs of the tile at (rowStart, colStart) lie inside the level's images.
    bool fillFits(const yenoImage& rgb, const yenoImage& disp, const yenoImage& inBk, int32_t rowStart,
                  int32_t colStart) const;
    // The checks and coefficients of fillInBuffer for one tile: 0 with `rows`
    // planned, or its failure, logged as fillInBuffer logs it.
    int32_t planFill(const yenoImage& rgb, const yenoImage& disp, const yenoImage& inBk, int32_t rowStart,
                     int32_t colStart, int32_t multiple, const ImgUpProcParams& params, int32_t platFlag,
                     imgup::TileInputRows& rows);
    // requantise's rule for the samples of that signedness, not yet planned.
    static imgup::FusedPlan requantRule(bool isSigned, int32_t srcZeroPt, int32_t dstZeroPt, double srcScale,
                                        double dstScale);
    // The rule planned over every 16-bit sample, from mRequantPlans or made there.
    const imgup::FusedPlan& requantPlan(const imgup::FusedPlan& rule);
    // requantise's rule for src's rows (with its dump of src), or none for a
    // format it leaves as it is; *identity tells whether it leaves every
    // sample as it is.
    TensorSourceRow requantRows(const yenoImage& src, int32_t srcZeroPt, int32_t dstZeroPt, double srcScale,
                                double dstScale, bool* identity);
    // fillFirstBackground's rule for one row of outImg, or none where it
    // leaves inBk unwritten; makes the kept table of its samples when the
    // quantisations changed.
    std::function<void(int32_t y)> firstBackgroundRows(const yenoImage& outImg, const yenoImage& inBk);
    // The spot-strength plane of fillInBuffer. 0, or the failure of the fill.
    int32_t fillSpot(const ImgUpProcParams& params, int32_t platFlag);
    // The checks of fusionOBuffer: 0 with `rows` planned, or its failure, logged.
    int32_t planFusion(const yenoImage& outAcc, int32_t rowStart, int32_t colStart, int32_t lower, int32_t upper,
                       imgup::TileOutputRows& rows) const;
    // Row y of the level's dilated map, for participant `worker`.
    using DilatedRow = std::function<const int16_t*(int32_t y, int32_t worker)>;
    // The mark (1) every pixel of row y of the level's dilated map takes,
    // 0 for none, or -1 where the row's pixels must be marked one by one.
    using UniformRow = std::function<int32_t(int32_t y)>;
    // The hard marks of a width x height dilated map given row by row (and,
    // where uniformOf is set, the rows known to be uniform without it),
    // softened into fusMask.
    int32_t fusionMaskFrom(int32_t width, int32_t height, const DilatedRow& dilRow, const UniformRow& uniformOf,
                           const yenoImage& fusMask, int32_t multiple, int32_t degOfBlBm, uint8_t* scratch,
                           size_t scratchBytes, const imgup::PassItems& alongside);
    // Rows [rowStart, rowEnd) of fusMask, the blur counted from the marks
    // of the rows its window reaches, in a participant's rows at rowBase.
    void countedBlurRows(int32_t width, int32_t height, const DilatedRow& dilRow, const UniformRow& uniformOf,
                         const yenoImage& fusMask, int32_t multiple, int64_t threshold, int32_t rowStart,
                         int32_t rowEnd, int32_t worker, uint8_t* rowBase);
    // The output of the tile at (rowStart, colStart) lies inside outAcc.
    bool fusionFits(const yenoImage& outAcc, int32_t rowStart, int32_t colStart) const;
    // fusionOBuffer of the tile at (rowStart, colStart) and, with `next`, the
    // rows of the next tile's inputs (fillInBuffer without its spot plane) in
    // the same pass on the pool: the pool's threads are woken once per tile
    // instead of twice. With `finished`, the rows of outAcc that the tile
    // leaves final are merged in the pass too, while they are in the cache.
    // Status of the fusion.
    int32_t fuseAndFillNext(const yenoImage& outAcc, int32_t rowStart, int32_t colStart, int32_t lower,
                            int32_t upper, const imgup::TileInputRows* next,
                            const imgup::FinishedRows* finished = nullptr);
};
