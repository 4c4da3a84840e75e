/*
 * Loads a replayable frame from a parameter document: the JSON is parsed, its fields are pulled
 * out and range-checked, and the two dump files it names are read from the folder the document
 * sits in. The small helpers return false and leave a reason in a local string, to which
 * loadDumpedFrame adds the document's path; errors from the file readers are passed on as they
 * come. Fields are checked before either dump is opened, so the sizes used for the byte counts are
 * already bounded. The result is filled step by step, so after a false return it may be partly
 * written and must not be used.
 */
#include "dump_replay.h"

#include <cjson/cJSON.h>
#include <dirent.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Pixel-format codes of the frames and disparities the library takes.
constexpr int kFormatGray = 9;
constexpr int kFormatNv12 = 17;
constexpr int kFormatNv21 = 18;

// Lets unique_ptr own the parsed tree, so each early return in loadDumpedFrame frees it.
struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};

// Walks one to three keys down. A missing level needs no test here: cJSON_GetObjectItem gives null
// for a null parent, so the null travels to the end and the callers' type checks refuse it.
const cJSON* member(const cJSON* parent, const char* a, const char* b = nullptr, const char* c = nullptr) {
    const cJSON* item = cJSON_GetObjectItem(parent, a);
    if (b != nullptr) {
        item = cJSON_GetObjectItem(item, b);
    }
    if (c != nullptr) {
        item = cJSON_GetObjectItem(item, c);
    }
    return item;
}

// Builds the dotted key for messages: "image", "yuv", "width" gives "image.yuv.width", while a
// null third key gives "param.focusDisparity" without a trailing dot.
std::string keyText(const char* a, const char* b, const char* c) {
    return std::string(a) + "." + b + (c != nullptr ? "." : "") + (c != nullptr ? c : "");
}

// A finite number of at most `limit` in magnitude: the host's values came
// from ints and a float, so anything larger cannot be one of them.
bool number(const cJSON* root, const char* a, const char* b, const char* c, double limit, double* value,
            std::string* error) {
    const cJSON* item = member(root, a, b, c);
    if (!cJSON_IsNumber(item)) {
        *error = "parameter document lacks the number " + keyText(a, b, c);
        return false;
    }
    // The comparison with the limit alone would let a NaN through, since it is false for NaN, so
    // finiteness is tested as well.
    if (!std::isfinite(item->valuedouble) || std::fabs(item->valuedouble) > limit) {
        *error = "parameter document's " + keyText(a, b, c) + " lies outside the range of its type";
        return false;
    }
    *value = item->valuedouble;
    return true;
}

// A whole number that fits an int (fractions are cut toward zero, as the host's cast would).
bool integer(const cJSON* root, const char* a, const char* b, const char* c, int* value, std::string* error) {
    // The limit passed on is the largest int, so the later cast cannot overflow: 12.9 becomes 12
    // and -3.5 becomes -3, while 3000000000 is refused before the cast.
    double v = 0;
    if (!number(root, a, b, c, std::numeric_limits<int>::max(), &v, error)) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Takes a bare file name. Empty names and names with a slash are refused because the caller
// appends the name to the document's folder, and the result has to stay directly inside it.
bool text(const cJSON* root, const char* a, const char* b, const char* c, std::string* value, std::string* error) {
    const cJSON* item = member(root, a, b, c);
    if (!cJSON_IsString(item) || item->valuestring[0] == '\0' || std::string(item->valuestring).find('/') != std::string::npos) {
        *error = std::string("parameter document lacks the file name ") + a + "." + b + "." + c;
        return false;
    }
    *value = item->valuestring;
    return true;
}

// The folder part of a path: "dumps/p.json" gives "dumps", "p.json" gives ".", and "/p.json" gives
// "/", since cutting at position 0 would leave an empty string.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The output dump of the same frame: the frame's name up to "_inYuvImage_",
// then "_soravelImage_", ending in ".bmp".
std::string findOutputDump(const std::string& folder, const std::string& frameName) {
    const size_t at = frameName.find("_inYuvImage_");
    if (at == std::string::npos) {
        return "";
    }
    // For example "7_inYuvImage_a.yuv" gives the prefix "7_soravelImage_". What follows the prefix
    // in the output's name is free, which is why the folder is searched instead of the name being
    // built.
    const std::string prefix = frameName.substr(0, at) + "_soravelImage_";
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The length test comes before the subtraction, which would wrap around for names
            // shorter than the extension.
            if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".bmp") == 0) {
                // The search goes on after a match, so with several matching names the last one
                // readdir returns is kept.
                found = folder + "/" + name;
            }
        }
        closedir(dir);
    }
    // Also reached, with an empty string, when the folder cannot be opened; a missing output dump
    // is no error for the caller.
    return found;
}

}  // namespace

bool loadDumpedFrame(const std::string& paramPath, DumpedFrame* d, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(paramPath, &bytes, error)) {
        return false;
    }
    // cJSON_Parse reads up to a terminating zero, which the file's bytes do not bring along.
    bytes.push_back('\0');
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_Parse(reinterpret_cast<const char*>(bytes.data())));
    if (!root) {
        *error = "'" + paramPath + "' is not a JSON document";
        return false;
    }
    std::string frameName;
    std::string dispName;
    int yuvW = 0, yuvH = 0, yuvFormat = 0, dispW = 0, dispH = 0, dispFormat = 0, focus = 0;
    double blur = 0, isDepth = 0;
    std::string why;
    const cJSON* r = root.get();
    // The chain stops at the first field that fails, so the reason names that one. The depth
    // switch is read as a number, so a JSON true or false is refused.
    if (!text(r, "image", "yuv", "imgName", &frameName, &why) || !integer(r, "image", "yuv", "width", &yuvW, &why) ||
        !integer(r, "image", "yuv", "height", &yuvH, &why) ||
        !integer(r, "image", "yuv", "format", &yuvFormat, &why) ||
        !text(r, "image", "disp", "imgName", &dispName, &why) ||
        !integer(r, "image", "disp", "width", &dispW, &why) || !integer(r, "image", "disp", "height", &dispH, &why) ||
        !integer(r, "image", "disp", "format", &dispFormat, &why) ||
        !integer(r, "param", "focusDisparity", nullptr, &focus, &why) ||
        !number(r, "param", "degreeOfBlur", nullptr, std::numeric_limits<float>::max(), &blur, &why) ||
        !number(r, "param", "isDepth", nullptr, std::numeric_limits<double>::max(), &isDepth, &why)) {
        *error = "'" + paramPath + "': " + why;
        return false;
    }
    if (yuvFormat != kFormatNv21 && yuvFormat != kFormatNv12) {
        *error = "'" + paramPath + "': the dumped frame has format " + std::to_string(yuvFormat) +
                 ", not NV21 (18) or NV12 (17)";
        return false;
    }
    if (dispFormat != kFormatGray) {
        *error = "'" + paramPath + "': the dumped disparity has format " + std::to_string(dispFormat) +
                 ", not Gray (9)";
        return false;
    }
    // Even sides make the chroma planes whole, and the upper bound keeps the byte count below from
    // overflowing.
    if (yuvW < 2 || yuvH < 2 || yuvW > 32760 || yuvH > 32760 || yuvW % 2 != 0 || yuvH % 2 != 0) {
        *error = "'" + paramPath + "': the dumped frame's size is not an even size the library takes";
        return false;
    }
    const std::string folder = folderOf(paramPath);
    const std::string framePath = folder + "/" + frameName;
    std::vector<uint8_t> frameBytes;
    if (!readFileBytes(framePath, &frameBytes, error)) {
        return false;
    }
    d->frame.width = yuvW;
    d->frame.height = yuvH;
    d->frame.order = yuvFormat == kFormatNv21 ? ChromaOrder::VU : ChromaOrder::UV;
    // Full-size luma plus half as many chroma bytes: 640x480 gives 307200 * 3 / 2 = 460800.
    const size_t expected = static_cast<size_t>(d->frame.width) * d->frame.height * 3 / 2;
    if (frameBytes.size() != expected) {
        *error = "'" + framePath + "' holds " + std::to_string(frameBytes.size()) + " bytes, a " +
                 std::to_string(d->frame.width) + "x" + std::to_string(d->frame.height) + " frame has " +
                 std::to_string(expected);
        return false;
    }
    d->frame.bytes = std::move(frameBytes);

    GrayImage disparity;
    if (!readGrayPicture(folder + "/" + dispName, dispW, dispH, &disparity, error)) {
        return false;
    }
    // The document's size shapes raw files only; PNG and BMP bring their own, so it is compared
    // here. A raw file of twice the size is read as 16-bit and refused by the last test.
    if (disparity.width != dispW || disparity.height != dispH || disparity.bits != 8) {
        *error = "'" + folder + "/" + dispName + "' is not the 8-bit " + std::to_string(dispW) + "x" +
                 std::to_string(dispH) + " disparity the parameter document names";
        return false;
    }
    d->disparity = toEightBit(disparity);
    d->focus = focus;
    d->blur = static_cast<float>(blur);
    d->isDepth = isDepth != 0.0;
    d->outputDump = findOutputDump(folder, frameName);
    return true;
}
