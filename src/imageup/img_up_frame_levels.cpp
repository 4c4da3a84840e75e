// The frame's colour and disparity images shrunk to every level's size: by
// the stage in one pass over both, or by the frame's preparation as it makes
// their rows, while they are still in the cache.
#include "common/log.h"
#include "image/image_format.h"
#include "imageup/img_up_algo.h"
#include "imageup/img_up_plan.h"

namespace {

constexpr const char* kLabel = "ImgUpAlgo";
constexpr int32_t kLevels = 3;

size_t indexOf(ImgUpAlgo::FrameImage image) { return image == ImgUpAlgo::FrameImage::kColour ? 0 : 1; }

bool sameImage(const yenoImage& a, const yenoImage& b) {
    return a.data[0] == b.data[0] && a.width == b.width && a.height == b.height && a.stride[0] == b.stride[0] &&
           a.format == b.format;
}

}  // namespace

int32_t ImgUpAlgo::frameLevelJobs(FrameImage image, const yenoImage& img, int32_t renderWidth, int32_t renderHeight,
                                  bool report, TensorResizeJob* jobs) {
    const bool colour = image == FrameImage::kColour;
    // The largest level first: its rows bring each part of the frame into the
    // cache for the smaller levels' rows.
    for (int32_t level = kLevels; level >= 1; --level) {
        LevelPlan plan;
        if (!planLevel(level, renderWidth, renderHeight, overlap, &plan)) {
            if (report) {
                LOGE(kLabel, "process", "level %d of a %dx%d render output out of range", level, renderWidth,
                     renderHeight);
            }
            return SORV_STATUS_INVALID_PARAM;
        }
        const yenoImage dst = mLevels.frameImage(level, colour, renderWidth, renderHeight, overlap);
        if (dst.data[0] == nullptr) {
            if (report) {
                LOGE(kLabel, "process", "allocate level %d images %dx%d failed!", level, plan.procImgW,
                     plan.procImgH);
            }
            return SORV_STATUS_NO_MEMORY;
        }
        jobs[kLevels - level] = {img, dst};
    }
    return SORV_STATUS_OK;
}

RealRowResizes* ImgUpAlgo::planFrameLevels(FrameImage image, const yenoImage& img, int32_t realHeight,
                                           int32_t renderWidth, int32_t renderHeight) {
    LevelStore::EarlyLevels& early = mLevels.early[indexOf(image)];
    early.made = false;
    early.from = yenoImage{};
    TensorResizeJob jobs[kLevels];
    TensorRowResize* plans = mLevels.frameRows + kLevels * indexOf(image);
    if (frameLevelJobs(image, img, renderWidth, renderHeight, false, jobs) != SORV_STATUS_OK ||
        early.rows.plan(jobs, kLevels, plans, realHeight, getWorkerCount(pool)) != SORV_STATUS_OK) {
        return nullptr;
    }
    early.from = img;
    return &early.rows;
}

void ImgUpAlgo::frameLevelsMade(FrameImage image) {
    LevelStore::EarlyLevels& early = mLevels.early[indexOf(image)];
    early.made = early.from.data[0] != nullptr;
}

int32_t ImgUpAlgo::resizeFrameLevels(const ImgUpProcParams& params) {
    TensorResizeJob jobs[2 * kLevels];
    static_assert(sizeof(mLevels.frameRows) / sizeof(mLevels.frameRows[0]) == 2 * kLevels, "a plan per job");
    // The images the preparation did not make, colour first, so that their
    // plans are those from `first` on.
    int32_t first = -1;
    int32_t count = 0;
    const FrameImage images[] = {FrameImage::kColour, FrameImage::kDisparity};
    for (const FrameImage image : images) {
        LevelStore::EarlyLevels& early = mLevels.early[indexOf(image)];
        const yenoImage& img = image == FrameImage::kColour ? params.rgbImg : params.dispImg;
        const bool made = early.made && sameImage(early.from, img);
        // Made rows serve one frame.
        early.made = false;
        if (made) {
            continue;
        }
        const int32_t ret =
            frameLevelJobs(image, img, params.outImg.width, params.outImg.height, true, jobs + count);
        if (ret != SORV_STATUS_OK) {
            return ret;
        }
        first = first < 0 ? static_cast<int32_t>(kLevels * indexOf(image)) : first;
        count += kLevels;
    }
    return count == 0 ? SORV_STATUS_OK : resizeTensors(pool, jobs, count, mLevels.frameRows + first);
}
