#include "algo/sorv_dump.h"

#include <cstdint>

#include "common/format_path.h"
#include "common/json_writer.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "image/img_dump.h"
#include "image/img_ops.h"
#include "image/yeno_rect.h"

namespace {

// File extension of a dumped image by its format code; the file's content is
// decided by the image writer, not by this name.
const char* extensionOf(int32_t format) {
    switch (format) {
        case YENO_FMT_B8G8R8:
        case YENO_FMT_R8G8B8:
        case YENO_FMT_GRAY:
        case YENO_FMT_GRAY_U16:
        case YENO_FMT_GRAY_U16C3:
            return "bmp";
        case YENO_FMT_NV12:
            return "nv12";
        case YENO_FMT_NV21:
            return "nv21";
        case YENO_FMT_YUV:
            return "yuv";
        case YENO_FMT_P010:
            return "p010";
        case YENO_FMT_P010_ALT:
            return "p012";
        default:
            return "img";
    }
}

// Text after the last '/' of a path.
std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A host image whose tested stride lies outside -3 ... 3 (every real image)
// is dumped as a packed copy, so the file holds rows of the library's own
// layout. A copy that cannot be made is not written: its pixels would be
// whatever the heap held.
std::string dumpRepacked(const SorvHandle& handle, const char* imageName, const yenoImage& img, int32_t testedStride) {
    if (static_cast<uint32_t>(testedStride) + 3u < 7u) {
        return dumpImage(handle, imageName, img);
    }
    const ImageBuffer packed(nullptr, img.width, img.height, img.format);
    yenoImage packedImg = packed.getImage();
    const yenoRect whole{0, 0, img.width, img.height};
    if (copy(&img, &packedImg, &whole) != SORV_STATUS_OK) {
        packedImg.data[0] = nullptr;
    }
    return dumpImage(handle, imageName, packedImg);
}

void setImageMembers(JsonWriter& writer, const char* group, const std::string& path, const yenoImage& img) {
    char key[kPathTextSize];
    formatPath(key, "image.%s.imgName", group);
    writer.setString(key, fileNameOf(path).c_str());
    formatPath(key, "image.%s.width", group);
    writer.setInt(key, img.width);
    formatPath(key, "image.%s.height", group);
    writer.setInt(key, img.height);
    formatPath(key, "image.%s.format", group);
    writer.setInt(key, img.format);
    formatPath(key, "image.%s.stride", group);
    writer.setIntArray(key, img.stride, 4);
}

}  // namespace

std::string dumpImage(const SorvHandle& handle, const char* imageName, const yenoImage& img) {
    char path[kPathTextSize];
    formatPath(path, "%s/%s_%s_%ld_%s_%dx%d.%s", handle.dumpPath.c_str(), handle.name.c_str(),
               handle.dumpPrefix.c_str(), static_cast<long>(handle.frameCount), imageName, img.stride[0], img.height,
               extensionOf(img.format));
    dumpToFile(path, &img);
    return path;
}

std::string dumpJson(const SorvHandle& handle, const char* name, const JsonWriter& writer) {
    char path[kPathTextSize];
    formatPath(path, "%s/%s_%s_%ld_%s.json", handle.dumpPath.c_str(), handle.name.c_str(), handle.dumpPrefix.c_str(),
               static_cast<long>(handle.frameCount), name);
    writer.dump(path);
    return path;
}

void dumpInputs(const SorvHandle& handle, const SorvProcessParams& params) {
    JsonWriter writer;
    const std::string yuvPath = dumpImage(handle, "inYuvImage", params.inYuvImage);
    setImageMembers(writer, "yuv", yuvPath, params.inYuvImage);
    const std::string dispPath =
        dumpRepacked(handle, "inDispImage", params.inDispImage, params.inDispImage.stride[0]);
    setImageMembers(writer, "disp", dispPath, params.inDispImage);
    writer.setInt("param.focusDisparity", params.focusDisparity);
    writer.setFloat("param.degreeOfBlur", params.degreeOfBlur);
    writer.setInt("param.isDepth", params.isDepth ? 1 : 0);
    dumpJson(handle, "param", writer);
}

void dumpOutput(const SorvHandle& handle, const SorvProcessParams& params) {
    dumpRepacked(handle, "soravelImage", params.soravelImage, params.inYuvImage.stride[0]);
}

int32_t SoravelAlgo::dumpInterImage(const yenoImage& img, const char* name) const {
    if (!interDumpEnable) {
        return SORV_STATUS_OK;
    }
    // Without a folder of the host's these go where the handle's own dumps go.
    char path[kPathTextSize];
    formatPath(path, "%s/soravel_%dx%d_%s.bmp", dumpPath ? dumpPath->c_str() : kDefaultDumpPath, img.width,
               img.height, name);
    dumpToFile(path, &img);
    return SORV_STATUS_OK;
}
