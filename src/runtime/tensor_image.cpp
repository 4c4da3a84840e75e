/*
 * Presents a tensor's host buffer as an image without copying pixels. getKnrtBuffImage fetches the
 * buffer description from the helper, checks that the rows fit the buffer, and points the image at
 * that memory. The platform flag, which platformFlagOfInferType derives from the inference type,
 * selects the pixel format together with the channel count. The image borrows the buffer, so it
 * must not be used after the helper's deinit.
 */
#include "runtime/tensor_image.h"

#include <cstring>

#include "common/log.h"
#include "image/image_format.h"

namespace {
constexpr const char* kFunction = "getKnrtBuffImage";
constexpr int32_t kSampleBytes = 2;
}  // namespace

int32_t platformFlagOfInferType(int32_t inferType) {
    switch (inferType) {
        case 6:
            return kPlatformUnsigned;
        case 7:
            return kPlatformSigned;
        default:
            return kPlatformNone;
    }
}

int32_t tensorImageFormat(int32_t platmFlag, int32_t chanNum) {
    const bool oneChannel = chanNum == 1;
    switch (platmFlag) {
        case kPlatformUnsigned:
            return oneChannel ? YENO_FMT_GRAY_U16 : YENO_FMT_R16G16B16;
        case kPlatformSigned:
            return oneChannel ? YENO_FMT_GRAY_S16 : YENO_FMT_S16C3;
        default:
            return 0;
    }
}

int32_t getKnrtBuffImage(const KNRTHelper& helper, const char* classLabel, const std::string& name,
                         int32_t buffType, yenoImage* img, int32_t platmFlag) {
    if (img == nullptr) {
        LOGE(classLabel, kFunction, "null image for tensor %s", name.c_str());
        return SORV_STATUS_INVALID_PARAM;
    }
    // Cleared before the lookup, so a failed getBuff leaves a zeroed image instead of stale
    // pointers.
    std::memset(img, 0, sizeof(*img));
    KnrtBuff buff;
    const int32_t ret = helper.getBuff(name, buffType, buff);
    if (ret != SORV_STATUS_OK) {
        LOGE(classLabel, kFunction, "knrtHelper.getBuff<%s> failed! ret %d", name.c_str(), ret);
        return ret;
    }
    // The field labels do not match the values beside them; the line is kept
    // as the tools that read these logs expect it.
    LOGV(classLabel, kFunction, "buffName %p chanNum %d width %d height %d type %d data %p size %d",
         static_cast<const void*>(name.c_str()), buff.width, buff.height, buff.batch, buff.chanNum, buff.data,
         buff.size);

    // The stages write every pixel of the image in place, so each row must hold
    // its pixels and the whole image must lie inside the buffer.
    const int64_t stride = static_cast<int64_t>(buff.width) * buff.chanNum * kSampleBytes;
    const int64_t pixelRowBytes = static_cast<int64_t>(buff.width) * (buff.chanNum == 1 ? 1 : 3) * kSampleBytes;
    // The last row needs only its pixels, not a full stride. With width 100, chanNum 4 and batch
    // 50, stride is 800, pixelRowBytes 600 and extent 800 * 49 + 600 = 39800. With chanNum 2 the
    // stride is 400, below 600, so the tensor is rejected.
    const int64_t extent = stride * (static_cast<int64_t>(buff.batch) - 1) + pixelRowBytes;
    if (buff.data == nullptr || buff.width <= 0 || buff.batch <= 0 || buff.chanNum <= 0 || stride > INT32_MAX ||
        pixelRowBytes > stride || extent > buff.size) {
        LOGE(classLabel, kFunction, "tensor %s not an image: width %d rows %d chanNum %d data %p size %d",
             name.c_str(), buff.width, buff.batch, buff.chanNum, buff.data, buff.size);
        return SORV_STATUS_INVALID_PARAM;
    }
    img->width = buff.width;
    // The row count comes from the batch dimension; buff.height is not used here.
    img->height = buff.batch;
    img->data[0] = static_cast<uint8_t*>(buff.data);
    img->stride[0] = static_cast<int32_t>(stride);
    img->format = tensorImageFormat(platmFlag, buff.chanNum);
    if (img->format == 0) {
        LOGE(classLabel, kFunction, "platform is %d not support", platmFlag);
        return SORV_STATUS_INVALID_PARAM;
    }
    return SORV_STATUS_OK;
}
