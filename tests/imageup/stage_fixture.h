// An image-up stage on the host runtime, running the stand-in's copy operator
// (the restored tile is the colour tile itself), per platform flag: the model
// file, the stage's records, the runtime's fault controls, frame images.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/log.h"
#include "image/image_format.h"
#include "imageup/img_up_algo.h"
#include "log_capture.h"
#include "log_level_scope.h"
#include "runtime/knrt_symbols.h"
#include "standin_control.h"
#include "test_images.h"

struct Quant {
    double scale;
    int32_t zeroPt;
};

// What differs between the two platforms.
struct Platform {
    int32_t flag;
    int32_t inferType;
    const char* sampleType;  // element type in the model file
    Quant input;             // the network's inputs
    Quant output;            // its output
    Quant render;            // the render network's output (the standard quantisation)
    int32_t colourFormat;
};

inline Platform platformOf(int32_t flag) {
    if (flag == 1) {
        return {1, 6, "uint16", {1.0 / 32768, 32768}, {1.0 / 32768, 32768}, {1.0 / 32767, 32767}, YENO_FMT_R16G16B16};
    }
    return {2, 7, "int16", {1.0 / 32768, 0}, {1.0 / 32768, 0}, {1.0 / 32767, 0}, YENO_FMT_S16C3};
}

// A copy model of the image-up network for tiles of tile x tile pixels:
// colour, defocus, background and spot inputs, one output receiving the
// colour tile. colourWidth other than the tile makes a network whose tensors
// do not fit the tiles.
class CopyModel {
public:
    CopyModel(const Platform& p, int32_t tile = 512, int32_t colourWidth = 0)
        : path_(LogCapture::makePath("iumodel") + ".json") {
        const int32_t colour = colourWidth > 0 ? colourWidth : tile;
        std::ofstream out(path_);
        auto tensor = [&](const char* name, int32_t rows, int32_t width, int32_t channels, const Quant& q) {
            std::ostringstream t;
            t.precision(17);
            t << "{\"name\": \"" << name << "\", \"shape\": [" << rows << ", 1, " << width << ", " << channels
              << "], \"type\": \"" << p.sampleType << "\", \"scale\": " << q.scale << ", \"zeroPoint\": " << q.zeroPt
              << "}";
            return t.str();
        };
        out << "{\"format\": \"knrt-model\", \"version\": 1, \"models\": [{\"name\": \"imageup\", \"inputs\": ["
            << tensor("iu_rgb", tile, colour, 3, p.input) << ", " << tensor("iu_defocus", tile, tile, 1, p.input)
            << ", " << tensor("iu_background", tile / 2, tile / 2, 3, p.input) << ", "
            << tensor("iu_degOfSpot", tile, tile, 1, p.input) << "], \"outputs\": ["
            << tensor("iu_outImg", tile, colour, 3, p.output) << "], \"operator\": {\"name\": \"copy\"}}]}\n";
    }
    ~CopyModel() { std::remove(path_.c_str()); }
    CopyModel(const CopyModel&) = delete;
    CopyModel& operator=(const CopyModel&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline ImgUpInitParams initParamsOf(const Platform& p, const std::string& modelPath) {
    ImgUpInitParams params;
    params.arOutputScale = p.render.scale;
    params.iuInputScale = p.input.scale;
    params.iuOutputScale = p.output.scale;
    params.arOutputZeroPt = p.render.zeroPt;
    params.iuInputZeroPt = p.input.zeroPt;
    params.iuOutputZeroPt = p.output.zeroPt;
    KnrtInitParams& net = params.knrtParams;
    net.modelPath = modelPath;
    net.sessionName = "imageup";
    net.inferType = p.inferType;
    for (const char* name : {"iu_rgb", "iu_defocus", "iu_background", "iu_degOfSpot"}) {
        net.iNodeCfgs.push_back({name, true, kMemTypeHost});
    }
    net.oNodeCfgs.push_back({"iu_outImg", true, kMemTypeHost});
    return params;
}

// Fault controls of the runtime stand-in the process opened.
struct RuntimeFaults {
    RuntimeFaults()
        : failCall(reinterpret_cast<decltype(&knrtStandinFailCall)>(dlsym(KnrtSymbols::instance().handle,
                                                                          "knrtStandinFailCall"))),
          reset(reinterpret_cast<decltype(&knrtStandinReset)>(dlsym(KnrtSymbols::instance().handle,
                                                                    "knrtStandinReset"))) {}
    decltype(&knrtStandinFailCall) failCall;
    decltype(&knrtStandinReset) reset;
};

// A stage initialised with the copy model on the platform of the test's
// parameter, for tiles of `tile` pixels (the network's size, 512 in the
// library; whole frames take smaller tiles under emulation).
class StageTest : public testing::TestWithParam<int32_t> {
protected:
    explicit StageTest(int32_t tileSize = 512) : StageTest(tileSize, platformOf(GetParam())) {}
    StageTest(int32_t tileSize, const Platform& p) : tile(tileSize), platform(p), model(platform, tile) {}

    void SetUp() override {
        stage.create(nullptr, false, nullptr);
        stage.blockW = tile;
        stage.blockH = tile;
        ASSERT_EQ(stage.init(initParamsOf(platform, model.path())), SORV_STATUS_OK);
    }
    void TearDown() override { EXPECT_EQ(stage.uninit(), SORV_STATUS_OK); }

    LogLevelScope logLevel{1};
    int32_t tile;
    Platform platform;
    CopyModel model;
    ImgUpAlgo stage;
};

// The frame's images of one process call (a render output of renderSize, half
// the tile for a frame the tiles cover); the output starts as a sentinel.
struct Frame {
    Frame(const Platform& p, int32_t size, int32_t renderSize)
        : rgb(YENO_FMT_R8G8B8, size, size, 4),
          disp(YENO_FMT_GRAY, size, size, 1),
          dilDF(YENO_FMT_GRAY_S16, renderSize, renderSize),
          out(p.colourFormat, renderSize, renderSize),
          result(p.colourFormat, size, size, 6) {
        result.fill([](int32_t, int32_t, int32_t) { return 0x5A5A; });
        params.focDisp = 100;
        params.degOfSpot = 128;
        params.degOfBlBm = 10;
        params.isDepth = false;
        params.degOfBl = 10;
        params.rgbImg = rgb.img;
        params.dispImg = disp.img;
        params.dilDFImg = dilDF.img;
        params.outImg = out.img;
        params.iuOutImg = result.img;
    }

    TestImage rgb, disp, dilDF, out, result;
    ImgUpProcParams params;
};

// The quantisations of a platform made to differ from each other and from the
// standard one: the network's input, its output and the render output.
inline Platform distinctPlatformOf(int32_t flag) {
    Platform p = platformOf(flag);
    const bool hasZeroPt = flag == 1;
    p.input = {1.0 / 25000, hasZeroPt ? 32768 : 0};
    p.output = {1.0 / 20000, hasZeroPt ? 30000 : 0};
    p.render = {1.0 / 22000, hasZeroPt ? 20000 : 0};
    return p;
}

inline std::string platformName(const testing::TestParamInfo<int32_t>& info) {
    return info.param == 1 ? "Unsigned" : "Signed";
}
