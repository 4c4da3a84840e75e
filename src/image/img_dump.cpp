/*
 * Writes an image to a file in a form chosen by its pixel format. Colour and grey formats go to
 * writeBmp; the supported YUV layouts are written as bare planes, one after another. The free
 * function wraps the caller's image in an ImageBuffer and calls the member function, which does
 * the work. Planes and strides are checked before RawDump is created, and the order of the calls
 * on it is the order of the bytes in the file.
 */
#include "image/img_dump.h"

#include "common/file_ops.h"
#include "common/log.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "image/image_text.h"
#include "image/img_bmp.h"

namespace {

constexpr const char* kLabel = "IMG_OPS";

// Writes the pieces of one raw dump: the first creates the file, the rest
// append. A failed piece is reported by writeToFile itself, which removes the
// file; the pieces after it are not written, so no truncated file comes back.
class RawDump {
public:
    explicit RawDump(const char* path) : path_(path) {}

    void block(const uint8_t* start, int64_t bytes) {
        if (!failed_) {
            // The last argument is 0 for the first piece and 1 afterwards; started_ is set only
            // after the call, so the first piece still sees it false.
            failed_ = writeToFile(path_, start, static_cast<size_t>(bytes), started_ ? 1 : 0) != SORV_STATUS_OK;
        }
        started_ = true;
    }
    // Writes rowBytes of each row and skips the rest of the stride, at the price of one file write
    // per row.
    void rows(const uint8_t* start, int32_t rowCount, int32_t rowBytes, int32_t stride) {
        for (int32_t r = 0; r < rowCount; ++r) {
            block(start + static_cast<int64_t>(r) * stride, rowBytes);
        }
    }

private:
    // Kept as a pointer, not copied, so the string must outlive the dump.
    const char* path_;
    bool started_ = false;
    bool failed_ = false;
};

// Widened before multiplying, as the product can exceed int32_t: 65536 * 32768 is already 2^31.
int64_t bytesOf(int32_t stride, int32_t rows) { return static_cast<int64_t>(stride) * rows; }

}  // namespace

int32_t dumpToFile(const char* path, const yenoImage* img) {
    // Tested before the view is built, because building it dereferences img.
    if (path == nullptr || img == nullptr || img->data[0] == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    const ImageBuffer view(*img);
    return view.dumpToFile(path);
}

int32_t ImageBuffer::dumpToFile(const char* path) const {
    if (path == nullptr || data[0] == nullptr) {
        LOGE(kLabel, "dumpToFile", "invalid parameter! img.data %p filePath %p", static_cast<const void*>(data[0]),
             static_cast<const void*>(path));
        return SORV_STATUS_INVALID_PARAM;
    }
    // Number of planes the raw path reads. Cases that leave it at 0 return inside the switch, so
    // it is 1 to 3 below.
    int32_t planes = 0;
    switch (format) {
        case YENO_FMT_B8G8R8:
        case YENO_FMT_R8G8B8:
        case YENO_FMT_B8G8R8A8:
        case YENO_FMT_A8R8G8B8:
        case YENO_FMT_R8G8B8A8:
        case YENO_FMT_GRAY:
        case YENO_FMT_GRAY_S32:
        case YENO_FMT_GRAY_S16:
        case YENO_FMT_GRAY_32:
        case YENO_FMT_GRAY_U16:
        case YENO_FMT_GRAY_FLOAT:
        case YENO_FMT_B8G8R8_P:
        case YENO_FMT_R8G8B8_P:
        case YENO_FMT_R16G16B16_P:
        case YENO_FMT_R12G12B12P_P:
        case YENO_FMT_R16G16B16:
        case YENO_FMT_S16C3:
        case YENO_FMT_GRAY_U16C3:
        case YENO_FMT_GRAY_I32C1:
        case YENO_FMT_GRAY_F32C1:
        case YENO_FMT_GRAY_F32C3: {
            // writeBmp reports its own failures; the dump is best effort.
            const yenoImage img = getImage();
            writeBmp(path, &img);
            return SORV_STATUS_OK;
        }
        // These two return success although no file is written.
        case YENO_FMT_YUV:
        case YENO_FMT_UBWC:
            return SORV_STATUS_OK;
        case YENO_FMT_I420:
        case YENO_FMT_YV12:
            planes = 3;
            break;
        case YENO_FMT_NV12:
        case YENO_FMT_NV21:
        case YENO_FMT_YUV_422_SP:
        case YENO_FMT_YVU_422_SP:
        case YENO_FMT_P010:
        case YENO_FMT_P016:
        case YENO_FMT_P010_ALT:
            planes = 2;
            break;
        case YENO_FMT_YUYV_422:
        case YENO_FMT_YVYU_422:
            planes = 1;
            break;
        default:
            LOGE(kLabel, "dumpToFile", "Unsupported image format 0x%x", format);
            return SORV_STATUS_UNSUPPORTED;
    }

    // Raw planes are read by their own strides; refuse layouts that would read
    // outside them.
    for (int32_t p = 0; p < planes; ++p) {
        if (data[p] == nullptr) {
            LOGE(kLabel, "dumpToFile", "plane %d missing! fmt %s", p, formatName(format));
            return SORV_STATUS_INVALID_PARAM;
        }
    }
    const bool semiPlanar420 = format == YENO_FMT_NV12 || format == YENO_FMT_NV21;
    // NV12 and NV21 may be written by width, so a row must hold at least that many bytes. The
    // others are written in whole strides and need only a stride that is not negative; a negative
    // size would become huge when cast to size_t.
    const int32_t minStride = semiPlanar420 ? width : 0;
    if (width < 0 || height < 0 || stride[0] < minStride || (planes > 1 && stride[1] < minStride) ||
        (planes > 2 && stride[2] < 0)) {
        LOGE(kLabel, "dumpToFile", "invalid image! %s", imageToString(getImage()).c_str());
        return SORV_STATUS_INVALID_PARAM;
    }

    RawDump dump(path);
    // Counts whole strides, so wherever it is used any row padding lands in the file too.
    const int64_t lumaBytes = bytesOf(stride[0], height);
    switch (format) {
        case YENO_FMT_I420:
        case YENO_FMT_YV12:
            dump.block(data[0], lumaBytes);
            // Half the rows and half the columns make a quarter of the luma bytes: stride 640 and
            // height 480 give 307200, then 76800 twice.
            dump.block(data[1], lumaBytes / 4);
            dump.block(data[2], lumaBytes / 4);
            break;
        case YENO_FMT_NV12:
        case YENO_FMT_NV21:
            // Without padding each plane goes out in a single write: 640 x 480 gives 307200 and
            // then 153600 bytes.
            if (stride[0] == width && stride[1] == width) {
                dump.block(data[0], lumaBytes);
                dump.block(data[1], lumaBytes / 2);
            } else {
                // Only the pixels of each row; chroma rows step by the chroma plane's stride.
                dump.rows(data[0], height, width, stride[0]);
                dump.rows(data[1], height / 2, width, stride[1]);
            }
            break;
        case YENO_FMT_YUV_422_SP:
        case YENO_FMT_YVU_422_SP:
            dump.block(data[0], lumaBytes);
            // 4:2:2 halves chroma horizontally only, so this plane has as many rows as luma.
            dump.block(data[1], bytesOf(stride[1], height));
            break;
        case YENO_FMT_YUYV_422:
        case YENO_FMT_YVYU_422:
            dump.block(data[0], lumaBytes);
            break;
        default:  // P010 family
            dump.block(data[0], lumaBytes);
            // Chroma has half the luma rows and its own stride, so its size comes from stride[1].
            dump.block(data[1], bytesOf(stride[1], height / 2));
            break;
    }
    // A failed write does not change this status; it shows only in what writeToFile reports.
    return SORV_STATUS_OK;
}
