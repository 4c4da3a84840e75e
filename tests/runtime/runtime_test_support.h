// Shared pieces of the runtime-bridge tests: the stand-ins' test controls
// (reached through the libraries the system opened), model files for the
// stand-in runtime's copy operator, descriptor counts and log levels.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/vendor_lib.h"
#include "log_capture.h"
#include "log_level_scope.h"
#include "open_descriptors.h"
#include "runtime/knrt_helper.h"
#include "runtime/knrt_init_params.h"
#include "runtime/knrt_symbols.h"
#include "runtime/sharemem_symbols.h"
#include "sharebuf_standin_control.h"
#include "standin_control.h"

template <typename Fn>
Fn controlEntry(void* library, const char* name) {
    return library != nullptr ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
}

// Test controls of the runtime stand-in that the process opened.
struct RuntimeControl {
    explicit RuntimeControl(void* library = KnrtSymbols::instance().handle)
        : failCall(controlEntry<decltype(&knrtStandinFailCall)>(library, "knrtStandinFailCall")),
          reset(controlEntry<decltype(&knrtStandinReset)>(library, "knrtStandinReset")),
          callCount(controlEntry<decltype(&knrtStandinCallCount)>(library, "knrtStandinCallCount")),
          lastIntArg(controlEntry<decltype(&knrtStandinLastIntArg)>(library, "knrtStandinLastIntArg")),
          liveObjects(controlEntry<decltype(&knrtStandinLiveObjects)>(library, "knrtStandinLiveObjects")) {}

    bool available() const { return failCall && reset && callCount && lastIntArg && liveObjects; }
    int32_t lastArg(const char* entry) const {
        int32_t value = -12345;
        return lastIntArg(entry, &value) == 0 ? value : -12345;
    }
    int32_t liveTotal() const { return liveObjects("net") + liveObjects("session") + liveObjects("hostTensor"); }

    decltype(&knrtStandinFailCall) failCall;
    decltype(&knrtStandinReset) reset;
    decltype(&knrtStandinCallCount) callCount;
    decltype(&knrtStandinLastIntArg) lastIntArg;
    decltype(&knrtStandinLiveObjects) liveObjects;
};

// Test controls of the allocator stand-in; opening it is the caller's choice.
struct ShareBufControl {
    explicit ShareBufControl(void* library = ShareMemSymbols::instance().handle)
        : failCall(controlEntry<decltype(&yenoStandinFailCall)>(library, "yenoStandinFailCall")),
          reset(controlEntry<decltype(&yenoStandinReset)>(library, "yenoStandinReset")),
          callCount(controlEntry<decltype(&yenoStandinCallCount)>(library, "yenoStandinCallCount")),
          liveHandlers(controlEntry<decltype(&yenoStandinLiveHandlers)>(library, "yenoStandinLiveHandlers")),
          liveBuffers(controlEntry<decltype(&yenoStandinLiveBuffers)>(library, "yenoStandinLiveBuffers")) {}

    bool available() const { return failCall && reset && callCount && liveHandlers && liveBuffers; }

    decltype(&yenoStandinFailCall) failCall;
    decltype(&yenoStandinReset) reset;
    decltype(&yenoStandinCallCount) callCount;
    decltype(&yenoStandinLiveHandlers) liveHandlers;
    decltype(&yenoStandinLiveBuffers) liveBuffers;
};

// One tensor of a model file.
struct ModelTensor {
    std::string name;
    int batch, height, width, channel;
    std::string type;    // element-type name of the stand-in's format
    std::string layout;  // "native", "nhwc" or "nchw"
    double scale;
    int zeroPoint;
};

// A model file of the stand-in runtime running its copy operator (output i
// receives input i), removed with the object.
class CopyModelFile {
public:
    CopyModelFile(const std::vector<ModelTensor>& inputs, const std::vector<ModelTensor>& outputs)
        : path_(LogCapture::makePath("model") + ".json") {
        std::ofstream out(path_);
        out << "{\"format\": \"knrt-model\", \"version\": 1, \"models\": [{\"name\": \"copy\", \"inputs\": "
            << list(inputs) << ", \"outputs\": " << list(outputs) << ", \"operator\": {\"name\": \"copy\"}}]}\n";
    }
    ~CopyModelFile() { std::remove(path_.c_str()); }
    CopyModelFile(const CopyModelFile&) = delete;
    CopyModelFile& operator=(const CopyModelFile&) = delete;

    const std::string& path() const { return path_; }

private:
    static std::string list(const std::vector<ModelTensor>& tensors) {
        std::ostringstream text;
        text.precision(17);
        text << "[";
        for (size_t i = 0; i < tensors.size(); ++i) {
            const ModelTensor& t = tensors[i];
            text << (i ? ", " : "") << "{\"name\": \"" << t.name << "\", \"shape\": [" << t.batch << ", " << t.height
                 << ", " << t.width << ", " << t.channel << "], \"type\": \"" << t.type << "\", \"layout\": \""
                 << t.layout << "\", \"scale\": " << t.scale << ", \"zeroPoint\": " << t.zeroPoint << "}";
        }
        text << "]";
        return text.str();
    }

    std::string path_;
};

// True when a file whose path contains `needle` is mapped into the process.
inline bool isMapped(const std::string& needle) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Parameters of a copy network with the given nodes.
inline KnrtInitParams copyNetParams(const std::string& modelPath, int32_t inferType, std::vector<NodeCfg> inputs,
                                    std::vector<NodeCfg> outputs) {
    KnrtInitParams params;
    params.modelPath = modelPath;
    params.sessionName = "test_session";
    params.inferType = inferType;
    params.iNodeCfgs = std::move(inputs);
    params.oNodeCfgs = std::move(outputs);
    return params;
}

// A one-channel 16-bit tensor of a few rows.
inline ModelTensor plainTensor(const std::string& name) { return {name, 3, 1, 8, 1, "uint16", "nhwc", 1.0 / 65535, 9}; }

// Writes a pattern into each input of `pairs` (input name, output name), runs
// and expects each output to hold its input's pattern (the model copies).
inline void expectCopyRun(KNRTHelper& helper, const std::vector<std::pair<std::string, std::string>>& pairs, int seed) {
    std::vector<KnrtBuff> in(pairs.size()), out(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        ASSERT_EQ(helper.getBuff(pairs[i].first, 0, in[i]), 0);
        ASSERT_EQ(helper.getBuff(pairs[i].second, 1, out[i]), 0);
        ASSERT_NE(in[i].data, nullptr);
        ASSERT_NE(out[i].data, nullptr);
        ASSERT_EQ(in[i].size, out[i].size);
        auto* samples = static_cast<uint16_t*>(in[i].data);
        for (int s = 0; s < in[i].size / 2; ++s) {
            samples[s] = static_cast<uint16_t>(seed * 977 + s * 131 + static_cast<int>(i));
        }
        std::memset(out[i].data, 0, out[i].size);
    }
    ASSERT_EQ(helper.run(), 0);
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(std::memcmp(in[i].data, out[i].data, in[i].size), 0) << pairs[i].second;
    }
}
