/*
 * Sets up and tears down the image-up stage, and manages the working images it keeps between
 * frames. init loads the network, proves that its spot tensor can be filled, stores the
 * quantisations and plans the sample rules that depend on them. LevelStore owns the level images
 * and row plans; its images for levels 1 and 2 share one block, while level 3 has images of its
 * own. mResult can point into those kept images, so uninit and destroy clear it before releasing
 * them, and idleBlocks withholds the image it lies in.
 */
#include "imageup/img_up_algo.h"

#include <array>
#include <initializer_list>

#include "common/clock.h"
#include "common/format_path.h"
#include "common/log.h"
#include "image/image_format.h"
#include "image/image_text.h"
#include "image/img_ops.h"
#include "image/tensor_dump.h"
#include "imageup/image_access.h"
#include "imageup/img_up_plan.h"
#include "render/stage_network.h"
#include "runtime/tensor_image.h"

namespace {
constexpr const char* kLabel = "ImgUpAlgo";
constexpr size_t kInputCount = 4;  // colour, defocus, background, spot strength

// A tensor image of `format`, `width` pixels wide with packed rows and at least `rows` rows.
bool isPackedTensor(const yenoImage& img, int32_t format, int32_t width, int32_t rows) {
    // Packed means that the stride equals the row's bytes exactly, with no padding. Extra rows are
    // accepted, extra columns are not.
    return format != 0 && img.format == format && img.width == width && img.height >= rows &&
           imgup::hasRows(img) && img.stride[0] == width * getBytesPerPixel(format);
}

// Every kept image of the levels (const or not, as the store).
template <typename Store>
auto keptImagesOf(Store& l) {
    // release and idleBlocks both walk this list, so a kept image added to the store but not here
    // would be neither freed nor lent.
    return std::array{&l.lowerFrame, &l.rgb, &l.disp, &l.inBk, &l.dilRz, &l.fusMask, &l.hardMask, &l.acc[0], &l.acc[1]};
}

// The last of the levels planLevel plans.
constexpr int32_t kLastLevel = 3;
// Room for each image of a lent block to start at its boundary.
constexpr size_t kLentSlack = 64;

// Bytes of an image laid out as createImage lays it out, with room to start it at a lent block's boundary.
size_t lentBytesOf(int32_t width, int32_t height, int32_t format) {
    // The slack is added per image, because each one taken from a block may have to skip bytes to
    // reach its boundary.
    const FormatLayout layout = calculateStrideAndScanlineOnFormat(format, width, height);
    return static_cast<size_t>(layout.stride[0]) * static_cast<size_t>(layout.scanline[0]) + kLentSlack;
}

}  // namespace

void ImgUpAlgo::create(const char* dumpFolder, bool dumpOn, WorkerPool* workerPool) {
    dumpPath = dumpFolder;
    dumpEnable = dumpOn;
    pool = workerPool;
}

int32_t ImgUpAlgo::init(const ImgUpInitParams& params) {
    const int64_t start = nowMicros();
    const KnrtInitParams& net = params.knrtParams;
    platmFlag = platformFlagOfInferType(net.inferType);
    // The new network's spot tensor holds no known value yet, so the first tile has to fill it.
    mSpotFilled.reset();
    const int32_t ret = loadStageNetwork(knrtHelper, kLabel, net, platmFlag, mIBuffImg, mOBuffImg);
    if (ret != SORV_STATUS_OK) {
        return ret;
    }
    // Every tile fills the spot plane; a tensor fill cannot write would leave
    // it unset while the frames report success, so such a network is refused.
    if (mIBuffImg.size() >= kInputCount) {
        // Only the image record is copied; the trial fill writes to the tensor's own pixels.
        // mSpotFilled stays empty, so this 0 is not taken for a frame's value.
        yenoImage spot = mIBuffImg[3];
        const int32_t fillRet = fill(&spot, 0);
        if (fillRet != SORV_STATUS_OK) {
            LOGE(kLabel, "init", "spot tensor %s cannot be filled! ret %d", imageToString(spot).c_str(), fillRet);
            return fillRet;
        }
    }
    if (logEnabled(LOG_PRIO_DEBUG)) {
        LOGD(kLabel, "init", "mOBuffImg %s", imageToString(mOBuffImg).c_str());
    }
    arOutputScale = params.arOutputScale;
    iuInputScale = params.iuInputScale;
    iuOutputScale = params.iuOutputScale;
    arOutputZeroPt = params.arOutputZeroPt;
    iuInputZeroPt = params.iuInputZeroPt;
    iuOutputZeroPt = params.iuOutputZeroPt;
    // Planned only now because the rule depends on the platform flag and the output quantisation
    // set above.
    mMergePlan = mergeRule(true);
    const bool isSigned = platmFlag != kPlatformUnsigned;
    // Called for the plan it leaves in mRequantPlans, not for the returned reference. The two
    // rules planned here are the two a frame uses, which fill both slots, so the first frame need
    // not plan them.
    requantPlan(requantRule(isSigned, arOutputZeroPt, kStandardZeroPt, arOutputScale, kStandardScale));
    requantPlan(requantRule(isSigned, kStandardZeroPt, iuInputZeroPt, kStandardScale, iuInputScale));
    LOGD(kLabel, "init", "timecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}

int32_t ImgUpAlgo::uninit() {
    mResult = yenoImage{};
    mSpotFilled.reset();
    mLevels.release();
    return releaseStageNetwork(knrtHelper, kLabel, mIBuffImg, mOBuffImg);
}

bool ImgUpAlgo::LevelStore::BackgroundRule::Key::operator==(const Key& o) const {
    // The scales are compared exactly, so even the smallest change of quantisation counts as a
    // different table.
    return renderScale == o.renderScale && inputScale == o.inputScale && renderZeroPt == o.renderZeroPt &&
           inputZeroPt == o.inputZeroPt && isSigned == o.isSigned;
}

void ImgUpAlgo::LevelStore::release() {
    for (KeptImage* img : keptImagesOf(*this)) {
        img->release();
    }
    for (TensorRowResize* rows : {&frameRows[0], &frameRows[1], &frameRows[2], &frameRows[3], &frameRows[4],
                                  &frameRows[5], &dilRows[0], &dilRows[1], &dilRows[2], &fullRows[0], &fullRows[1],
                                  &fullRows[2], &backgroundRows[0], &backgroundRows[1], &backgroundRows[2]}) {
        rows->release();
    }
    for (EarlyLevels& image : early) {
        image.rows.release();
        // Forgetting the source image and the made flag along with the rows keeps a later process
        // from taking level images that have been freed.
        image.from = yenoImage{};
        image.made = false;
    }
    // The key keeps its old value, so a matching key alone does not prove that a table exists.
    firstBackground.table.reset();
}

yenoImage ImgUpAlgo::LevelStore::frameImage(int32_t level, bool colour, int32_t renderWidth, int32_t renderHeight,
                                             int32_t tileOverlap) {
    const int32_t format = colour ? YENO_FMT_R8G8B8 : YENO_FMT_GRAY;
    LevelPlan plan;
    // Also guards the lower levels' path, where the level selects one of the images laid out in
    // the shared block.
    if (level < 1 || level > kLastLevel) {
        return yenoImage{};
    }
    if (level == kLastLevel) {
        return planLevel(level, renderWidth, renderHeight, tileOverlap, &plan)
                   ? (colour ? rgb : disp).get(plan.procImgW, plan.procImgH, format)
                   : yenoImage{};
    }
    // The lower levels' images one after another, in the same order for every call.
    LevelPlan lower[kLastLevel - 1];
    // Sums both lower levels whichever one is asked for, so calls for the same render size request
    // the same room and find each image at the same offset.
    size_t bytes = 0;
    for (int32_t l = 1; l < kLastLevel; ++l) {
        if (!planLevel(l, renderWidth, renderHeight, tileOverlap, &lower[l - 1])) {
            return yenoImage{};
        }
        const LevelPlan& p = lower[l - 1];
        bytes += lentBytesOf(p.procImgW, p.procImgH, YENO_FMT_R8G8B8) + lentBytesOf(p.procImgW, p.procImgH, YENO_FMT_GRAY);
    }
    LentBlock block = lowerFrame.lendAtLeast(bytes);
    yenoImage img{};
    for (int32_t l = 1; l < kLastLevel; ++l) {
        const LevelPlan& p = lower[l - 1];
        const yenoImage levelRgb = block.take(p.procImgW, p.procImgH, YENO_FMT_R8G8B8);
        const yenoImage levelDisp = block.take(p.procImgW, p.procImgH, YENO_FMT_GRAY);
        if (l == level) {
            img = colour ? levelRgb : levelDisp;
        }
    }
    return img;
}

std::vector<LentBlock> ImgUpAlgo::idleBlocks() const {
    std::vector<LentBlock> idle;
    for (const KeptImage* img : keptImagesOf(mLevels)) {
        // An image without memory has nothing to lend, and the one holding the last result must
        // stay untouched while result() is valid.
        if (img->capacity() > 0 && !img->contains(mResult.data[0])) {
            idle.push_back(img->lend());
        }
    }
    return idle;
}

// Frees the working images but, unlike uninit, leaves the network and its tensor images loaded.
int32_t ImgUpAlgo::destroy() {
    mResult = yenoImage{};
    mLevels.release();
    return SORV_STATUS_OK;
}

bool ImgUpAlgo::tensorsFit() const {
    // Must come first, as the checks below index all four inputs.
    if (mIBuffImg.size() < kInputCount) {
        return false;
    }
    const int32_t colour = tensorImageFormat(platmFlag, 3);
    const int32_t plane = tensorImageFormat(platmFlag, 1);
    // The background tensor has half the tile's side, 256 x 256 for tiles of 512. The spot tensor
    // is only checked for pixels, its format having been tried by the fill in init.
    return isPackedTensor(mIBuffImg[0], colour, blockW, blockH) && isPackedTensor(mIBuffImg[1], plane, blockW, blockH) &&
           isPackedTensor(mIBuffImg[2], colour, blockW / 2, blockH / 2) && mIBuffImg[3].data[0] != nullptr &&
           isPackedTensor(mOBuffImg, colour, blockW, blockH);
}

void ImgUpAlgo::dumpBuffImage(yenoImage img, const char* name, int32_t index, int32_t zeroPt, double scale) const {
    if (!dumpEnable) {
        return;
    }
    if (dumpPath == nullptr) {
        LOGW(kLabel, "dumpBuffImage", "no dump folder, %s not written", name);
        return;
    }
    char path[kPathTextSize];
    // Size, name and index alone tell the files apart: a 512 x 512 image named "rgb" with index 2
    // becomes imgUp_512x512_rgb_2.bmp, in every frame.
    formatPath(path, "%s/imgUp_%dx%d_%s_%d.bmp", dumpPath, img.width, img.height, name, index);
    dumpTensorImage(path, img, zeroPt, scale, TensorDumpColours::kSignedAndUnsigned);
}
