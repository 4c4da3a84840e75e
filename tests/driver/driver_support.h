// What the frame tests share: the shipped configuration folders, editable
// copies of them, camera frames a host would pass, and a handle that is
// always shut down.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file_contents.h"
#include "log_capture.h"
#include "soravel.h"
#include "temp_folder.h"

namespace driver_test {

namespace fs = std::filesystem;

inline constexpr int32_t kNV12 = 17;
inline constexpr int32_t kNV21 = 18;
inline constexpr int32_t kGray = 9;
inline constexpr int32_t kRGB = 2;

// The configuration folder shipped for a platform flag (1: inference type 6, 2: type 7).
inline std::string shippedConfig(int platform) {
    return std::string(SORAVEL_CONFIG_DIR) + "/platform" + std::to_string(platform);
}

// How the networks of a configuration copy run.
enum class Networks {
    kShipped,  // the operators of the shipped model files
    kCopy,     // the runtime's copy operator: each network returns its colour input
};

// A copy of a shipped configuration folder whose "Soravel.json" a test edits.
// With copy networks a rendered frame comes back as the camera frame in RGB,
// whatever operators the shipped models run.
class ConfigCopy {
public:
    explicit ConfigCopy(int platform, Networks networks = Networks::kShipped) : dir_("config") {
        for (const auto& entry : fs::directory_iterator(shippedConfig(platform))) {
            fs::copy(entry.path(), fs::path(dir_.path()) / entry.path().filename());
        }
        root_ = cJSON_Parse(fileText(file()).c_str());
        EXPECT_NE(root_, nullptr);
        if (networks == Networks::kCopy) {
            for (const char* net : {"ARNET", "IUNET"}) {
                const cJSON* model = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root_, net),
                                                                      "modelPath");
                useCopyOperator(dir_.path() + "/" + cJSON_GetStringValue(model));
            }
        }
    }
    ~ConfigCopy() { cJSON_Delete(root_); }
    ConfigCopy(const ConfigCopy&) = delete;
    ConfigCopy& operator=(const ConfigCopy&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string file() const { return dir_.path() + "/Soravel.json"; }

    void remove(const std::string& dotted) {
        std::string key;
        cJSON* parent = parentOf(dotted, key);
        ASSERT_NE(cJSON_GetObjectItemCaseSensitive(parent, key.c_str()), nullptr) << dotted;
        cJSON_DeleteItemFromObjectCaseSensitive(parent, key.c_str());
    }
    void setNumber(const std::string& dotted, double value) { replace(dotted, cJSON_CreateNumber(value)); }
    void setText(const std::string& dotted, const std::string& value) {
        replace(dotted, cJSON_CreateString(value.c_str()));
    }
    // One network side's quantisation, written into "Soravel.json" and into the
    // tensors of that side in the network's model file, so that the networks
    // and the stages agree on it. side: "ar" or "iu"; input or output.
    void setQuantisation(const std::string& side, bool input, double scale, int32_t zeroPt) {
        const std::string which = input ? "Input" : "Output";
        setNumber(side + which + "Scale", scale);
        setNumber(side + which + "ZeroPt", zeroPt);
        const cJSON* model = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(root_, side == "ar" ? "ARNET" : "IUNET"), "modelPath");
        const std::string modelFile = dir_.path() + "/" + cJSON_GetStringValue(model);
        cJSON* doc = cJSON_Parse(fileText(modelFile).c_str());
        ASSERT_NE(doc, nullptr) << modelFile;
        const cJSON* models = cJSON_GetObjectItemCaseSensitive(doc, "models");
        for (cJSON* m = models != nullptr ? models->child : nullptr; m != nullptr; m = m->next) {
            cJSON* tensors = cJSON_GetObjectItemCaseSensitive(m, input ? "inputs" : "outputs");
            for (cJSON* t = tensors != nullptr ? tensors->child : nullptr; t != nullptr; t = t->next) {
                cJSON_ReplaceItemInObjectCaseSensitive(t, "scale", cJSON_CreateNumber(scale));
                cJSON_ReplaceItemInObjectCaseSensitive(t, "zeroPoint", cJSON_CreateNumber(zeroPt));
            }
        }
        char* text = cJSON_Print(doc);
        std::ofstream(modelFile) << text;
        cJSON_free(text);
        cJSON_Delete(doc);
    }

    // Dotted paths of every member, objects before their members, in file order.
    std::vector<std::string> keys() const {
        std::vector<std::string> paths;
        const std::function<void(const cJSON*, const std::string&)> walk = [&](const cJSON* node,
                                                                                  const std::string& prefix) {
            for (const cJSON* item = node->child; item != nullptr; item = item->next) {
                paths.push_back(prefix + item->string);
                if (cJSON_IsObject(item)) {
                    walk(item, prefix + item->string + ".");
                }
            }
        };
        walk(root_, "");
        return paths;
    }
    // Writes the edited document.
    void save() const {
        char* text = cJSON_Print(root_);
        std::ofstream(file()) << text;
        cJSON_free(text);
    }

private:
    // The object that holds the member named by a dotted path, and the member's name.
    cJSON* parentOf(const std::string& dotted, std::string& key) {
        cJSON* node = root_;
        std::string rest = dotted;
        for (size_t dot; (dot = rest.find('.')) != std::string::npos; rest = rest.substr(dot + 1)) {
            node = cJSON_GetObjectItemCaseSensitive(node, rest.substr(0, dot).c_str());
        }
        key = rest;
        return node;
    }
    void replace(const std::string& dotted, cJSON* value) {
        std::string key;
        cJSON* parent = parentOf(dotted, key);
        EXPECT_TRUE(cJSON_ReplaceItemInObjectCaseSensitive(parent, key.c_str(), value)) << dotted;
    }
    // Makes every model of the file run the copy operator.
    static void useCopyOperator(const std::string& modelFile) {
        cJSON* doc = cJSON_Parse(fileText(modelFile).c_str());
        ASSERT_NE(doc, nullptr) << modelFile;
        const cJSON* models = cJSON_GetObjectItemCaseSensitive(doc, "models");
        for (cJSON* model = models != nullptr ? models->child : nullptr; model != nullptr; model = model->next) {
            cJSON* copyOperator = cJSON_CreateObject();
            cJSON_AddStringToObject(copyOperator, "name", "copy");
            cJSON_ReplaceItemInObjectCaseSensitive(model, "operator", copyOperator);
        }
        char* text = cJSON_Print(doc);
        std::ofstream(modelFile) << text;
        cJSON_free(text);
        cJSON_Delete(doc);
    }

    TempFolder dir_;
    cJSON* root_ = nullptr;
};

// A frame as a camera host hands it over: NV21 or NV12 planes, a disparity
// image of the same size and an output image, each row padded by `pad` bytes.
struct HostFrame {
    HostFrame(int32_t width, int32_t height, int32_t format, int32_t pad = 0)
        : w(width), h(height), yStride((width + 1) / 2 * 2 + pad), dStride(width + pad), oStride(3 * width + pad) {
        yuv.resize(static_cast<size_t>(yStride) * (h + (h + 1) / 2));
        disp.resize(static_cast<size_t>(dStride) * h);
        out.assign(static_cast<size_t>(oStride) * h, 0xEE);
        // Smooth colour so that what the networks' copies resample stays close to the frame.
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                yuv[static_cast<size_t>(y) * yStride + x] = static_cast<uint8_t>(40 + 160 * (x + y) / (w + h));
                disp[static_cast<size_t>(y) * dStride + x] = static_cast<uint8_t>(255 * x / std::max(w - 1, 1));
            }
        }
        uint8_t* chroma = yuv.data() + static_cast<size_t>(yStride) * h;
        for (int32_t y = 0; y < (h + 1) / 2; ++y) {
            for (int32_t x = 0; x < w; x += 2) {
                chroma[static_cast<size_t>(y) * yStride + x] = static_cast<uint8_t>(96 + 64 * y / ((h + 1) / 2));
                chroma[static_cast<size_t>(y) * yStride + x + 1] = static_cast<uint8_t>(160 - 64 * x / (w + 1));
            }
        }
        params.focusDisparity = 128;
        params.isDepth = false;
        params.degreeOfBlur = 4.0f;
        params.inYuvImage = yenoImage{format, w, h, {yuv.data(), chroma}, {yStride, yStride}};
        params.inDispImage = yenoImage{kGray, w, h, {disp.data()}, {dStride}};
        params.soravelImage = yenoImage{kRGB, w, h, {out.data()}, {oStride}};
    }

    // A disparity (or depth) image of its own size, rows padded by 3 bytes of
    // 255 that no rule may read; sample (x, y) = value(x, y).
    template <class Fn>
    void useDisparity(int32_t width, int32_t height, Fn&& value) {
        dStride = width + 3;
        disp.assign(static_cast<size_t>(dStride) * height, 255);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                disp[static_cast<size_t>(y) * dStride + x] = static_cast<uint8_t>(value(x, y));
            }
        }
        params.inDispImage = yenoImage{kGray, width, height, {disp.data()}, {dStride}};
    }

    // Every luma and chroma sample set to one value.
    void fillUniform(uint8_t luma, uint8_t chromaValue) {
        std::fill(yuv.begin(), yuv.begin() + static_cast<ptrdiff_t>(yStride) * h, luma);
        std::fill(yuv.begin() + static_cast<ptrdiff_t>(yStride) * h, yuv.end(), chromaValue);
    }
    uint8_t outAt(int32_t x, int32_t y, int32_t c) const { return out[static_cast<size_t>(y) * oStride + 3 * x + c]; }
    // The output's pixels, rows without their padding.
    std::vector<uint8_t> pixels() const {
        std::vector<uint8_t> all;
        for (int32_t y = 0; y < h; ++y) {
            all.insert(all.end(), out.begin() + static_cast<ptrdiff_t>(y) * oStride,
                       out.begin() + static_cast<ptrdiff_t>(y) * oStride + 3 * w);
        }
        return all;
    }

    int32_t w, h, yStride, dStride, oStride;
    std::vector<uint8_t> yuv, disp, out;
    SorvProcessParams params{};
};

// Full-range BT.601 colour of one pixel of the frame, the rule the frame
// conversion follows to within one step.
inline void expectedRgb(const HostFrame& f, int32_t x, int32_t y, double rgb[3]) {
    const double luma = f.yuv[static_cast<size_t>(y) * f.yStride + x];
    const uint8_t* chroma = f.yuv.data() + static_cast<size_t>(f.yStride) * f.h +
                            static_cast<size_t>(y / 2) * f.yStride + (x / 2) * 2;
    const bool vFirst = f.params.inYuvImage.format == kNV21;
    const double v = (vFirst ? chroma[0] : chroma[1]) - 128.0;
    const double u = (vFirst ? chroma[1] : chroma[0]) - 128.0;
    rgb[0] = std::clamp(luma + 1.402 * v, 0.0, 255.0);
    rgb[1] = std::clamp(luma - 0.344136 * u - 0.714136 * v, 0.0, 255.0);
    rgb[2] = std::clamp(luma + 1.772 * u, 0.0, 255.0);
}

// Largest and mean distance of the output from the frame's own colours.
struct Distance {
    double max = 0;
    double mean = 0;
};
inline Distance outputDistance(const HostFrame& f) {
    Distance d;
    for (int32_t y = 0; y < f.h; ++y) {
        for (int32_t x = 0; x < f.w; ++x) {
            double want[3];
            expectedRgb(f, x, y, want);
            for (int c = 0; c < 3; ++c) {
                const double diff = std::abs(f.outAt(x, y, c) - want[c]);
                d.max = std::max(d.max, diff);
                d.mean += diff;
            }
        }
    }
    d.mean /= 3.0 * f.w * f.h;
    return d;
}

// A created handle, destroyed with the object.
class Handle {
public:
    explicit Handle(int32_t logLevel = 1, bool dumps = false, const char* dumpPath = nullptr)
        : create_{logLevel, dumps, dumpPath}, handle_(sorvCreate(&create_)) {
        EXPECT_NE(handle_, nullptr);
    }
    ~Handle() {
        if (handle_ != nullptr) {
            // A handle that never got its networks has nothing to uninitialise.
            if (ready_) {
                EXPECT_EQ(sorvUninit(handle_), SORV_STATUS_OK);
            }
            EXPECT_EQ(sorvDestory(handle_), SORV_STATUS_OK);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void* get() const { return handle_; }
    int32_t init(const std::string& folder) {
        const SorvInitParams params{folder.c_str()};
        const int32_t ret = sorvInit(handle_, &params);
        ready_ = ready_ || ret == SORV_STATUS_OK;
        return ret;
    }
    int32_t process(HostFrame& frame) const { return sorvProcess(handle_, &frame.params); }

private:
    SorvCreateParams create_;
    void* handle_;
    bool ready_ = false;
};

}  // namespace driver_test
