// A session of one shipped model on the host runtime, its inputs fed through
// host tensors of the session tensors' own shape, type and quantisation. The
// input names are read from the model file in its order, so the benchmark
// feeds what the model declares instead of names of its own; every runtime
// call is checked.
#pragma once

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_check.h"
#include "knrt.h"
#include "synthetic_scene.h"

class ShippedModel {
public:
    explicit ShippedModel(const std::string& path) : path_(path) {
        readNames();
        net_ = knrtNetCreate();
        require(net_ != nullptr, "knrtNetCreate failed");
        requireStatus(knrtNetLoadModelFromPath(net_, path.c_str()), "loading " + path);
        session_ = knrtNetCreateSession(net_, "bench");
        require(session_ != nullptr, "no session of " + path);
    }
    ~ShippedModel() {
        for (KnrtTensor t : hosts_) {
            knrtTensorDestroy(t);
        }
        knrtNetReleaseSession(net_, session_);
        knrtNetDestroy(net_);
    }
    ShippedModel(const ShippedModel&) = delete;
    ShippedModel& operator=(const ShippedModel&) = delete;

    size_t inputCount() const { return inputs_.size(); }

    // Input `index` (in the model's order) from real values, width x height x
    // channels interleaved; the session tensor must have that size.
    void input(size_t index, int width, int height, int channels, const std::vector<float>& real) {
        require(index < inputs_.size(), path_ + " has no input " + std::to_string(index));
        const std::string& name = inputs_[index];
        KnrtTensor tensor = knrtSessionGetInputTensor(session_, name.c_str());
        require(tensor != nullptr, path_ + " has no session tensor \"" + name + "\"");
        const int rows = knrtTensorGetBatch(tensor) * knrtTensorGetHeight(tensor);
        require(rows == height && knrtTensorGetWidth(tensor) == width && knrtTensorGetChannel(tensor) == channels,
                "input \"" + name + "\" is not " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                    std::to_string(channels));
        float scale = 1.0f;
        int32_t zeroPoint = 0;
        requireStatus(knrtTensorGetScale(tensor, &scale), "knrtTensorGetScale of " + name);
        requireStatus(knrtTensorGetZeroPoint(tensor, &zeroPoint), "knrtTensorGetZeroPoint of " + name);
        const int format = knrtTensorGetFormat(tensor) == KNRT_FORMAT_NATIVE ? KNRT_FORMAT_NHWC
                                                                             : knrtTensorGetFormat(tensor);
        const int type = knrtTensorGetType(tensor) == KNRT_TYPE_INT16_NATIVE ? KNRT_TYPE_INT16
                                                                            : knrtTensorGetType(tensor);
        require(format == KNRT_FORMAT_NHWC, "input \"" + name + "\" is not interleaved");
        KnrtTensor host = knrtTensorCreate(knrtTensorGetBatch(tensor), knrtTensorGetHeight(tensor), width, channels,
                                           format, type, 1);
        require(host != nullptr, "knrtTensorCreate for " + name);
        hosts_.push_back(host);
        quantise(real, scale, zeroPoint, type, knrtTensorGetHostBuffer(host), name);
        requireStatus(knrtTensorUpload(tensor, host), "knrtTensorUpload of \"" + name + "\"");
    }

    // One run, checked; microseconds.
    int64_t runMicros() {
        const auto start = std::chrono::steady_clock::now();
        requireStatus(knrtSessionRun(session_), "knrtSessionRun of " + path_);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    }

    // Downloads the first output and requires it to vary: a run on inputs
    // that never arrived gives a flat image.
    void checkOutput() {
        KnrtTensor tensor = knrtSessionGetOutputTensor(session_, output_.c_str());
        require(tensor != nullptr, path_ + " has no output \"" + output_ + "\"");
        const int type = knrtTensorGetType(tensor) == KNRT_TYPE_INT16_NATIVE ? KNRT_TYPE_INT16
                                                                            : knrtTensorGetType(tensor);
        KnrtTensor host = knrtTensorCreate(knrtTensorGetBatch(tensor), knrtTensorGetHeight(tensor),
                                           knrtTensorGetWidth(tensor), knrtTensorGetChannel(tensor),
                                           KNRT_FORMAT_NHWC, type, 1);
        require(host != nullptr, "knrtTensorCreate for " + output_);
        hosts_.push_back(host);
        requireStatus(knrtTensorDownload(tensor, host), "knrtTensorDownload of \"" + output_ + "\"");
        const auto* bytes = static_cast<const uint8_t*>(knrtTensorGetHostBuffer(host));
        const int size = knrtTensorGetSizeInBytes(host);
        require(size > 0 && std::any_of(bytes, bytes + size, [&](uint8_t b) { return b != bytes[0]; }),
                "output \"" + output_ + "\" of " + path_ + " is flat");
    }

private:
    void readNames() {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        cJSON* root = cJSON_Parse(text.str().c_str());
        require(root != nullptr, path_ + " is not a JSON document");
        const cJSON* model = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "models"), 0);
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(model, "inputs")) {
            const cJSON* name = cJSON_GetObjectItemCaseSensitive(item, "name");
            if (cJSON_IsString(name)) {
                inputs_.emplace_back(name->valuestring);
            }
        }
        const cJSON* name =
            cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(model, "outputs"), 0),
                                             "name");
        if (cJSON_IsString(name)) {
            output_ = name->valuestring;
        }
        cJSON_Delete(root);
        require(!inputs_.empty() && !output_.empty(), path_ + " names no inputs or no output");
    }

    // sample = zeroPoint + round(real / scale), saturated to the type.
    static void quantise(const std::vector<float>& real, float scale, int32_t zeroPoint, int type, void* data,
                         const std::string& name) {
        double lo = 0.0;
        double hi = 0.0;
        switch (type) {
            case KNRT_TYPE_UINT16:
                hi = 65535.0;
                break;
            case KNRT_TYPE_INT16:
                lo = -32768.0;
                hi = 32767.0;
                break;
            default:
                require(false, "input \"" + name + "\" has type " + std::to_string(type) + ", not a 16-bit type");
        }
        for (size_t i = 0; i < real.size(); ++i) {
            const double q = std::clamp(zeroPoint + std::round(real[i] / static_cast<double>(scale)), lo, hi);
            if (type == KNRT_TYPE_UINT16) {
                static_cast<uint16_t*>(data)[i] = static_cast<uint16_t>(q);
            } else {
                static_cast<int16_t*>(data)[i] = static_cast<int16_t>(q);
            }
        }
    }

    std::string path_;
    std::vector<std::string> inputs_;
    std::string output_;
    KnrtNet net_ = nullptr;
    KnrtSession session_ = nullptr;
    std::vector<KnrtTensor> hosts_;
};

// The scene at w x h by nearest sampling, as the networks see it: colour in
// [-1, 1] and the render stage's defocus for a frame whose longer side is
// `frameSide` (degree of blur scaled to the 1940 reference side).
struct NetworkInputs {
    std::vector<float> colour;
    std::vector<float> defocus;
};

inline NetworkInputs networkInputs(const SyntheticScene& s, int w, int h, float degreeOfBlur, int frameSide) {
    constexpr int kBenchmark = 10;
    const int degree = static_cast<int>(degreeOfBlur * 1940.0f / static_cast<float>(frameSide));
    NetworkInputs in;
    in.colour.resize(static_cast<size_t>(w) * h * 3);
    in.defocus.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t src = static_cast<size_t>(y * s.height / h) * s.width + x * s.width / w;
            const size_t dst = static_cast<size_t>(y) * w + x;
            for (int c = 0; c < 3; ++c) {
                in.colour[dst * 3 + c] = s.rgb[src * 3 + c] / 127.5f - 1.0f;
            }
            const int t = (s.disparity[src] - SyntheticScene::kSubjectDisparity) * degree / kBenchmark / 8;
            in.defocus[dst] = std::clamp(t / 255.0f, -1.0f, 1.0f);
        }
    }
    return in;
}

// The spot-strength plane of the shipped configurations' degree of spot (64).
inline std::vector<float> spotPlane(int w, int h) {
    return std::vector<float>(static_cast<size_t>(w) * h, 64 / 127.5f - 1.0f);
}

// The render network on the scene at its 256 x 256.
inline void feedRender(ShippedModel& m, const SyntheticScene& s, float degreeOfBlur, int frameSide) {
    require(m.inputCount() == 3, "the render model does not have three inputs");
    const NetworkInputs in = networkInputs(s, 256, 256, degreeOfBlur, frameSide);
    m.input(0, 256, 256, 3, in.colour);
    m.input(1, 256, 256, 1, in.defocus);
    m.input(2, 256, 256, 1, spotPlane(256, 256));
}

// The image-up network on one 512 x 512 tile of the scene, the lower level
// being the scene at 256 x 256.
inline void feedImageUp(ShippedModel& m, const SyntheticScene& s, float degreeOfBlur, int frameSide) {
    require(m.inputCount() == 4, "the image-up model does not have four inputs");
    const NetworkInputs tile = networkInputs(s, 512, 512, degreeOfBlur, frameSide);
    const NetworkInputs lower = networkInputs(s, 256, 256, degreeOfBlur, frameSide);
    m.input(0, 512, 512, 3, tile.colour);
    m.input(1, 512, 512, 1, tile.defocus);
    m.input(2, 256, 256, 3, lower.colour);
    m.input(3, 512, 512, 1, spotPlane(512, 512));
}
