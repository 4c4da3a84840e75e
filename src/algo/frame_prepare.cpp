#include "algo/frame_prepare.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/log.h"
#include "image/image_format.h"

namespace {

constexpr const char* kLabel = "SoravelAlgo";

uint8_t* rowOf(const yenoImage& img, int32_t y) {
    return img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
}

}  // namespace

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

int32_t fillPaddingArea(int32_t actualWidth, int32_t actualHeight, yenoImage& padded) {
    const int32_t aw = actualWidth;
    const int32_t ah = actualHeight;
    const int32_t pw = padded.width;
    const int32_t ph = padded.height;
    if (pw < aw || ph < ah || aw < 1 || ah < 1 || padded.data[0] == nullptr) {
        LOGE(kLabel, "fillPaddingArea", "input params error, actImgWid:%d, actImgHei:%d, padImg w_h:%d_%d", aw, ah, pw,
             ph);
        return SORV_STATUS_INVALID_PARAM;
    }
    if (pw == aw) {
        // Rows only. A padded side beyond twice the real one has rows no
        // mirror reaches: they are cleared rather than left as they were.
        const int32_t mirrorEnd = std::min(ph, 2 * ah - 1);
        const size_t rowBytes = static_cast<size_t>(padded.stride[0]);
        for (int32_t r = ah; r < mirrorEnd; ++r) {
            std::memcpy(rowOf(padded, r), rowOf(padded, 2 * ah - 2 - r), rowBytes);
        }
        for (int32_t r = mirrorEnd; r < ph; ++r) {
            std::memset(rowOf(padded, r), 0, rowBytes);
        }
        return SORV_STATUS_OK;
    }
    if (ph == ah) {
        int32_t pixelBytes = 0;
        if (padded.format == YENO_FMT_GRAY) {
            pixelBytes = 1;
        } else if (padded.format == YENO_FMT_R8G8B8) {
            pixelBytes = 3;
        } else {
            LOGE(kLabel, "fillPaddingArea", "input params format is not support, format:%d", padded.format);
            return SORV_STATUS_INVALID_PARAM;
        }
        const int32_t mirrorEnd = std::min(pw, 2 * aw - 1);
        for (int32_t y = 0; y < ph; ++y) {
            uint8_t* row = rowOf(padded, y);
            for (int32_t c = aw; c < mirrorEnd; ++c) {
                std::memcpy(row + static_cast<ptrdiff_t>(c) * pixelBytes,
                            row + static_cast<ptrdiff_t>(2 * aw - 2 - c) * pixelBytes, static_cast<size_t>(pixelBytes));
            }
            std::memset(row + static_cast<ptrdiff_t>(mirrorEnd) * pixelBytes, 0,
                        static_cast<size_t>(pw - mirrorEnd) * pixelBytes);
        }
        return SORV_STATUS_OK;
    }
    LOGE(kLabel, "fillPaddingArea", "input params error, actImgWid:%d, actImgHei:%d, padImg w_h:%d_%d, format:%d", aw,
         ah, pw, ph, padded.format);
    return SORV_STATUS_INVALID_PARAM;
}
