// Render stages on the stand-in runtime: a copy model with the render
// network's tensors (the output "ar_outImg" receives the quantised frame of
// "ar_rgb"), the stage's init record for both platforms, and frame records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "image/image_format.h"
#include "pool_scope.h"
#include "render/ai_render_algo.h"
#include "runtime_test_support.h"

inline constexpr int32_t kUnsignedInfer = 6;  // platform flag 1
inline constexpr int32_t kSignedInfer = 7;    // platform flag 2
inline constexpr double kRenderScale = 1.0 / 32768;

inline bool isUnsignedInfer(int32_t inferType) { return inferType == kUnsignedInfer; }
inline int32_t renderZeroPt(int32_t inferType) { return isUnsignedInfer(inferType) ? 32768 : 0; }

inline NodeCfg hostNode(const std::string& name) { return NodeCfg{name, true, kMemTypeHost}; }

// Tensor of the model file with the row count in the first dimension;
// secondDim is the dimension the stages must not take for the height.
inline ModelTensor renderTensor(const std::string& name, int32_t inferType, int32_t width, int32_t height,
                                int32_t channels, int32_t secondDim = 1) {
    return {name,
            height,
            secondDim,
            width,
            channels,
            isUnsignedInfer(inferType) ? "uint16" : "int16",
            "nhwc",
            kRenderScale,
            renderZeroPt(inferType)};
}

// The copy operator needs one output per input; the first output is the one
// the stage reads. Every output is configured: without runtime output memory
// (inference types 6 and 7) the runtime runs only into uploaded outputs.
// What a stage fixture may vary: the quantisation the stage is given (0 scales:
// the standard one of the model), the spot tensor's channels and the second
// dimension of every tensor.
struct RenderOptions {
    double inputScale = 0.0;
    int32_t inputZeroPt = 0;
    double outputScale = 0.0;
    int32_t outputZeroPt = 0;
    int32_t spotChannels = 1;
    int32_t secondDim = 1;
};

inline std::unique_ptr<CopyModelFile> renderModel(int32_t inferType, int32_t width, int32_t height,
                                                  const RenderOptions& o = {}) {
    return std::make_unique<CopyModelFile>(
        std::vector<ModelTensor>{renderTensor("ar_rgb", inferType, width, height, 3, o.secondDim),
                                 renderTensor("ar_defocusMap", inferType, width, height, 1, o.secondDim),
                                 renderTensor("ar_degOfSpot", inferType, width, height, o.spotChannels, o.secondDim)},
        std::vector<ModelTensor>{
            renderTensor("ar_outImg", inferType, width, height, 3, o.secondDim),
            renderTensor("ar_defocusCopy", inferType, width, height, 1, o.secondDim),
            renderTensor("ar_degOfSpotCopy", inferType, width, height, o.spotChannels, o.secondDim)});
}

inline AIRenderInitParams renderInitParams(const std::string& modelPath, int32_t inferType,
                                           const RenderOptions& o = {}) {
    const bool standard = o.inputScale == 0.0;
    AIRenderInitParams params;
    params.arInputScale = standard ? kRenderScale : o.inputScale;
    params.arOutputScale = standard ? kRenderScale : o.outputScale;
    params.arInputZeroPt = standard ? renderZeroPt(inferType) : o.inputZeroPt;
    params.arOutputZeroPt = standard ? renderZeroPt(inferType) : o.outputZeroPt;
    params.knrtParams = copyNetParams(modelPath, inferType,
                                      {hostNode("ar_rgb"), hostNode("ar_defocusMap"), hostNode("ar_degOfSpot")},
                                      {hostNode("ar_outImg"), hostNode("ar_defocusCopy"), hostNode("ar_degOfSpotCopy")});
    return params;
}

// A stage initialised on a copy model of the given size.
struct RenderStage {
    RenderStage(int32_t inferType_, int32_t width, int32_t height, WorkerPool* pool, bool dumpOn = false,
                const char* dumpFolder = nullptr, const RenderOptions& options = {})
        : inferType(inferType_), model(renderModel(inferType_, width, height, options)) {
        stage.create(dumpFolder, dumpOn, pool);
        initRet = stage.init(renderInitParams(model->path(), inferType, options));
    }
    ~RenderStage() {
        if (initRet == 0) {
            EXPECT_EQ(stage.uninit(), 0);
        }
    }
    RenderStage(const RenderStage&) = delete;
    RenderStage& operator=(const RenderStage&) = delete;

    int32_t inferType;
    std::unique_ptr<CopyModelFile> model;
    AIRenderAlgo stage;
    int32_t initRet = -1;
};

// Working images of one frame as the frame driver makes them: the frame and
// the (square) disparity of any size, dilDFImg of the network's size, outImg in
// the output tensor's format. outImg rows are wider than the tensor's and
// start filled with kOutFill.
struct RenderFrame {
    static constexpr uint8_t kOutFill = 0xC3;

    RenderFrame(const AIRenderAlgo& stage, int32_t frameW, int32_t frameH, int32_t dispSide)
        : rgb(nullptr, frameW, frameH, YENO_FMT_R8G8B8),
          disp(nullptr, dispSide, dispSide, YENO_FMT_GRAY),
          dil(nullptr, stage.mOBuffImg.width, stage.mOBuffImg.height, YENO_FMT_GRAY_S16),
          outStride(stage.mOBuffImg.stride[0] + 8),
          outPixels(static_cast<size_t>(outStride) * stage.mOBuffImg.height, kOutFill) {
        params.focDisp = 1;
        params.degOfSpot = 100;
        params.degOfBlBm = 20;
        params.degOfBl = 10;
        params.rgbImg = rgb.getImage();
        params.dispImg = disp.getImage();
        params.dilDFImg = dil.getImage();
        params.outImg = yenoImage{stage.mOBuffImg.format, stage.mOBuffImg.width, stage.mOBuffImg.height,
                                  {outPixels.data()}, {outStride}};
        for (int32_t y = 0; y < frameH; ++y) {
            for (int32_t x = 0; x < frameW * 3; ++x) {
                rgb.data[0][y * rgb.stride[0] + x] = static_cast<uint8_t>(x * 7 + y * 13);
            }
        }
        fillDisparity(params.focDisp);
    }

    void fillDisparity(int32_t value) {
        for (int32_t y = 0; y < disp.height; ++y) {
            std::memset(disp.data[0] + y * disp.stride[0], value, static_cast<size_t>(disp.width));
        }
    }

    bool outUntouched() const {
        for (const uint8_t b : outPixels) {
            if (b != kOutFill) {
                return false;
            }
        }
        return true;
    }

    ImageBuffer rgb, disp, dil;
    int32_t outStride;
    std::vector<uint8_t> outPixels;
    AIRenderProcParams params;
};

// Sample (y, x, c) of a 16-bit image as an int (signed by format).
inline int32_t sampleOf(const yenoImage& img, int32_t y, int32_t x, int32_t c = 0) {
    const int32_t channels = (img.format == YENO_FMT_S16C3 || img.format == YENO_FMT_R16G16B16) ? 3 : 1;
    const uint8_t* at = img.data[0] + static_cast<int64_t>(y) * img.stride[0] + (x * channels + c) * 2;
    if (img.format == YENO_FMT_S16C3 || img.format == YENO_FMT_GRAY_S16) {
        int16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}
