#include "algo/frame_prepare.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "common/log.h"
#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "image/img_convert.h"
#include "image/img_ops.h"
#include "image/row_band.h"

namespace {

constexpr const char* kLabel = "SoravelAlgo";

uint8_t* rowOf(const yenoImage& img, int32_t y) {
    return img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
}

}  // namespace

int32_t convertIntoPadded(WorkerPool* pool, const yenoImage& yuv, const yenoImage& padded) {
    if (padded.width < yuv.width || padded.height < yuv.height) {
        LOGE(kLabel, "process", "padded image %dx%d smaller than the frame %dx%d", padded.width, padded.height,
             yuv.width, yuv.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    yenoImage frame = padded;
    frame.width = yuv.width;
    frame.height = yuv.height;
    // Odd sizes are refused by the conversion itself, with its own line, once.
    if (yuv.width % 2 != 0 || yuv.height % 2 != 0 || yuv.data[1] == nullptr) {
        return convert(&yuv, &frame, 0);
    }
    // Bands of whole row pairs: each reads its own chroma rows.
    std::atomic<int32_t> status{SORV_STATUS_OK};
    parallelFor(pool, yuv.height / 2, [&](int32_t start, int32_t count, int32_t) {
        yenoImage src = rowBand(yuv, 2 * start, 2 * count);
        src.data[1] = yuv.data[1] + static_cast<ptrdiff_t>(start) * yuv.stride[1];
        yenoImage dst = rowBand(frame, 2 * start, 2 * count);
        status.fetch_or(convert(&src, &dst, 0), std::memory_order_relaxed);
    });
    return status.load(std::memory_order_relaxed);
}

int32_t copyIntoPadded(WorkerPool* pool, const yenoImage& src, const yenoImage& padded) {
    yenoImage whole = padded;
    const bool onePlane =
        src.format == YENO_FMT_GRAY || src.format == YENO_FMT_R8G8B8 || src.format == YENO_FMT_B8G8R8;
    // Anything padding refuses goes to it whole, so that its line comes once.
    if (!onePlane || src.format != padded.format || src.data[0] == nullptr || padded.data[0] == nullptr ||
        src.width > padded.width || src.height > padded.height) {
        return padding(&src, &whole, 0);
    }
    std::atomic<int32_t> status{SORV_STATUS_OK};
    parallelFor(pool, src.height, [&](int32_t start, int32_t count, int32_t) {
        const yenoImage in = rowBand(src, start, count);
        yenoImage out = rowBand(padded, start, count);
        status.fetch_or(padding(&in, &out, 0), std::memory_order_relaxed);
    });
    return status.load(std::memory_order_relaxed);
}

int32_t calDisparityMap(const yenoImage& depth, yenoImage& dst, float& degreeOfBlur, SorvProcessParams& params) {
    if (depth.format != dst.format || dst.width < depth.width || dst.height < depth.height) {
        LOGE(kLabel, "calDisparityMap",
             "calDisparityMap input params error, srcImg format:%d,w_h:%d_%d, dstImg format:%d,w_h:%d_%d",
             depth.format, depth.width, depth.height, dst.format, dst.width, dst.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    uint8_t maxVal = 0;
    for (int32_t y = 0; y < depth.height && depth.width > 0; ++y) {
        const uint8_t* row = rowOf(depth, y);
        maxVal = std::max(maxVal, *std::max_element(row, row + depth.width));
    }
    for (int32_t y = 0; y < depth.height; ++y) {
        const uint8_t* in = rowOf(depth, y);
        uint8_t* out = rowOf(dst, y);
        for (int32_t x = 0; x < depth.width; ++x) {
            out[x] = static_cast<uint8_t>(maxVal - in[x]);
        }
    }
    // The nearest depth is in focus from now on, and the blur is measured against it.
    degreeOfBlur = static_cast<float>(maxVal) / degreeOfBlur;
    params.focusDisparity = maxVal;
    return SORV_STATUS_OK;
}

int32_t fillPaddingArea(int32_t actualWidth, int32_t actualHeight, yenoImage& padded, WorkerPool* pool) {
    const int32_t aw = actualWidth;
    const int32_t ah = actualHeight;
    const int32_t pw = padded.width;
    const int32_t ph = padded.height;
    if (pw < aw || ph < ah || aw < 1 || ah < 1 || padded.data[0] == nullptr) {
        LOGE(kLabel, "fillPaddingArea", "input params error, actImgWid:%d, actImgHei:%d, padImg w_h:%d_%d", aw, ah, pw,
             ph);
        return SORV_STATUS_INVALID_PARAM;
    }
    const yenoImage img = padded;
    if (pw == aw) {
        // Rows only, each from a row of real content. A padded side beyond
        // twice the real one has rows no mirror reaches: they are cleared
        // rather than left as they were.
        const int32_t mirrorEnd = std::min(ph, 2 * ah - 1);
        const size_t rowBytes = static_cast<size_t>(img.stride[0]);
        parallelFor(pool, ph - ah, [&](int32_t start, int32_t count, int32_t) {
            for (int32_t r = ah + start; r < ah + start + count; ++r) {
                if (r < mirrorEnd) {
                    std::memcpy(rowOf(img, r), rowOf(img, 2 * ah - 2 - r), rowBytes);
                } else {
                    std::memset(rowOf(img, r), 0, rowBytes);
                }
            }
        });
        return SORV_STATUS_OK;
    }
    if (ph == ah) {
        int32_t pixelBytes = 0;
        if (img.format == YENO_FMT_GRAY) {
            pixelBytes = 1;
        } else if (img.format == YENO_FMT_R8G8B8) {
            pixelBytes = 3;
        } else {
            LOGE(kLabel, "fillPaddingArea", "input params format is not support, format:%d", img.format);
            return SORV_STATUS_INVALID_PARAM;
        }
        const int32_t mirrorEnd = std::min(pw, 2 * aw - 1);
        parallelFor(pool, ph, [&](int32_t start, int32_t count, int32_t) {
            for (int32_t y = start; y < start + count; ++y) {
                uint8_t* row = rowOf(img, y);
                for (int32_t c = aw; c < mirrorEnd; ++c) {
                    std::memcpy(row + static_cast<ptrdiff_t>(c) * pixelBytes,
                                row + static_cast<ptrdiff_t>(2 * aw - 2 - c) * pixelBytes,
                                static_cast<size_t>(pixelBytes));
                }
                std::memset(row + static_cast<ptrdiff_t>(mirrorEnd) * pixelBytes, 0,
                            static_cast<size_t>(pw - mirrorEnd) * pixelBytes);
            }
        });
        return SORV_STATUS_OK;
    }
    LOGE(kLabel, "fillPaddingArea", "input params error, actImgWid:%d, actImgHei:%d, padImg w_h:%d_%d, format:%d", aw,
         ah, pw, ph, img.format);
    return SORV_STATUS_INVALID_PARAM;
}
