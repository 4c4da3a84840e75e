// The render stage with input and output quantisations that differ: which
// one each tensor and each dump takes, what the runtime hands back, the spot
// fill's status, and tensor heights taken from the first dimension alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bmp_reader.h"
#include "image/img_ops.h"
#include "log_capture.h"
#include "log_level_scope.h"
#include "render/defocus_map.h"
#include "render_stage_fixture.h"
#include "temp_folder.h"

namespace {

constexpr int32_t kNetW = 24;
constexpr int32_t kNetH = 20;

// Input and output quantisations that share neither scale nor zero point.
RenderOptions distinctQuantisation(int32_t inferType) {
    RenderOptions o;
    o.inputScale = 1.0 / 25000;
    o.outputScale = 1.0 / 20000;
    o.inputZeroPt = isUnsignedInfer(inferType) ? 30000 : 0;
    o.outputZeroPt = 0;
    return o;
}

// (q / 127.5 - 1) / s (+ z), truncated, limited to the sample range.
int32_t quantised(int32_t q, int32_t inferType, const RenderOptions& o) {
    const double v = (q / 127.5 - 1.0) / o.inputScale;
    return isUnsignedInfer(inferType) ? static_cast<int32_t>(std::clamp(v + o.inputZeroPt, 0.0, 65535.0))
                                      : static_cast<int32_t>(std::clamp(v, -32768.0, 32767.0));
}

double dequantised(int32_t q, int32_t zeroPt, double scale) {
    return std::clamp((q - zeroPt) * scale, -1.0, 1.0);
}

TEST(RenderStageQuantisation, InputsTakeTheInputKeysAndComeBackFromTheRuntimeAsSent) {
    for (const int32_t inferType : {kUnsignedInfer, kSignedInfer}) {
        SCOPED_TRACE("inferType " + std::to_string(inferType));
        const RenderOptions o = distinctQuantisation(inferType);
        RenderStage net(inferType, kNetW, kNetH, nullptr, false, nullptr, o);
        ASSERT_EQ(net.initRet, 0);
        RenderFrame frame(net.stage, kNetW, kNetH, kNetW);
        const uint8_t colours[3] = {0, 128, 255};
        std::copy(colours, colours + 3, frame.rgb.data[0]);
        frame.params.degOfSpot = 100;
        frame.params.focDisp = 1;
        frame.params.degOfBl = 11;
        frame.params.degOfBlBm = 10;
        frame.fillDisparity(205);
        ASSERT_EQ(net.stage.process(frame.params), 0);

        const yenoImage& rgb = net.stage.mIBuffImg[0];
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(sampleOf(rgb, 0, 0, c), quantised(colours[c], inferType, o)) << c;
            // The copy network returns the colour tensor as the runtime received it.
            EXPECT_EQ(sampleOf(frame.params.outImg, 0, 0, c), sampleOf(rgb, 0, 0, c)) << c;
        }
        EXPECT_EQ(sampleOf(net.stage.mIBuffImg[2], 5, 7), quantised(100, inferType, o));
        // v of d 205, F 1, Bl 11, Bm 10 (integer quotients 224, then 28, on the
        // unsigned platform), quantised by the input keys.
        const double v = isUnsignedInfer(inferType) ? static_cast<float>(28 / 255.0)
                                                    : static_cast<float>(204 / 255.0 * 11 / 10 * 0.125);
        const int32_t defocus =
            static_cast<int32_t>(v / o.inputScale + (isUnsignedInfer(inferType) ? o.inputZeroPt : 0));
        EXPECT_EQ(sampleOf(net.stage.mIBuffImg[1], 3, 4), defocus);
        EXPECT_EQ(sampleOf(frame.params.dilDFImg, 3, 4), isUnsignedInfer(inferType) ? 10 : 11);
    }
}

// Every dump of one frame, by its image and the quantisation it is shown in:
// 16-bit colour on the unsigned platform is written as it is.
TEST(RenderStageQuantisation, EveryDumpShowsItsImageInItsOwnQuantisation) {
    for (const int32_t inferType : {kUnsignedInfer, kSignedInfer}) {
        SCOPED_TRACE("inferType " + std::to_string(inferType));
        const RenderOptions o = distinctQuantisation(inferType);
        const TempFolder folder("render_dumps");
        RenderStage net(inferType, kNetW, kNetH, nullptr, true, folder.path().c_str(), o);
        ASSERT_EQ(net.initRet, 0);
        RenderFrame frame(net.stage, 40, 36, 40);
        frame.params.focDisp = 90;
        frame.params.degOfBl = 300;
        frame.params.degOfBlBm = 20;
        for (int32_t y = 0; y < 40; ++y) {
            for (int32_t x = 0; x < 40; ++x) {
                frame.disp.data[0][y * frame.disp.stride[0] + x] = static_cast<uint8_t>((x * 29 + y * 17) % 256);
            }
        }
        ASSERT_EQ(net.stage.process(frame.params), 0);
        const AIRenderAlgo& s = net.stage;

        ImageBuffer resized(nullptr, kNetW, kNetH, YENO_FMT_GRAY);
        yenoImage resizedView = resized.getImage();
        ASSERT_EQ(resize(&frame.params.dispImg, &resizedView, 0), 0);
        render::DefocusInputs in;
        in.focDisp = frame.params.focDisp;
        in.degOfBl = frame.params.degOfBl;
        in.degOfBlBm = frame.params.degOfBlBm;
        in.platmFlag = isUnsignedInfer(inferType) ? 1 : 2;
        in.scale = o.inputScale;
        in.zeroPt = o.inputZeroPt;

        const auto colourByte = [](int32_t q, int32_t z, double scale) {
            return static_cast<int>((dequantised(q, z, scale) + 1.0) * 127.5);
        };
        const auto grayByte = [](int32_t q, int32_t z, double scale) {
            return static_cast<int>(std::fabs(dequantised(q, z, scale)) * 255.0);
        };
        struct Dump {
            const char* name;
            int32_t bytesPerPixel;
            std::function<int(int32_t y, int32_t x, int32_t byte)> want;
        };
        const bool asIs = isUnsignedInfer(inferType);
        // Colour tensors: the third channel becomes the first byte; written as
        // they are, the high byte of each 16-bit channel in the same order.
        const auto colourDump = [&](const yenoImage& img, int32_t z, double scale) {
            return [&img, z, scale, asIs, colourByte](int32_t y, int32_t x, int32_t byte) {
                return asIs ? sampleOf(img, y, x, 2 - byte) >> 8 : colourByte(sampleOf(img, y, x, 2 - byte), z, scale);
            };
        };
        const std::vector<Dump> dumps = {
            {"ar_disparityMap", 1,
             [&](int32_t y, int32_t x, int32_t) { return int{resizedView.data[0][y * resizedView.stride[0] + x]}; }},
            {"ar_dilated_01", 1,
             [&](int32_t y, int32_t x, int32_t) {
                 const float v = render::defocusValue(resizedView.data[0][y * resizedView.stride[0] + x], in);
                 return std::abs(int{render::radiusSample(v, in.degOfBlBm)}) & 0xFF;
             }},
            {"ar_dilated_02", 1,
             [&](int32_t y, int32_t x, int32_t) { return std::abs(sampleOf(frame.params.dilDFImg, y, x)) & 0xFF; }},
            {"ar_rgb", 3, colourDump(s.mIBuffImg[0], o.inputZeroPt, o.inputScale)},
            {"ar_defocusMap", 1,
             [&](int32_t y, int32_t x, int32_t) { return grayByte(sampleOf(s.mIBuffImg[1], y, x), o.inputZeroPt, o.inputScale); }},
            {"ar_degOfSpot", 1,
             [&](int32_t y, int32_t x, int32_t) { return grayByte(sampleOf(s.mIBuffImg[2], y, x), o.inputZeroPt, o.inputScale); }},
            {"ar_outImg", 3, colourDump(s.mOBuffImg, o.outputZeroPt, o.outputScale)},
        };
        int32_t distinctDilated = 0;
        for (const Dump& d : dumps) {
            SCOPED_TRACE(d.name);
            const BmpPixels bmp = readBmp(folder.path() + "/aiRender_24x20_" + d.name + ".bmp");
            ASSERT_EQ(bmp.width, kNetW);
            ASSERT_EQ(bmp.height, kNetH);
            ASSERT_EQ(bmp.bytesPerPixel, d.bytesPerPixel);
            for (int32_t y = 0; y < kNetH; ++y) {
                for (int32_t x = 0; x < kNetW; ++x) {
                    for (int32_t b = 0; b < d.bytesPerPixel; ++b) {
                        ASSERT_EQ(bmp.bytes[(y * kNetW + x) * d.bytesPerPixel + b], d.want(y, x, b))
                            << y << "," << x << "," << b;
                    }
                }
            }
        }
        // The two dilation dumps are told apart: the scatter raised some samples.
        const BmpPixels before = readBmp(folder.path() + "/aiRender_24x20_ar_dilated_01.bmp");
        const BmpPixels after = readBmp(folder.path() + "/aiRender_24x20_ar_dilated_02.bmp");
        for (size_t i = 0; i < before.bytes.size(); ++i) {
            distinctDilated += before.bytes[i] != after.bytes[i] ? 1 : 0;
        }
        EXPECT_GT(distinctDilated, 0);
    }
}

// A spot tensor the fill cannot write (three signed channels) ends the frame
// with the fill's status before the network runs.
TEST(RenderStageProcess, FailedSpotFillIsPartOfTheResult) {
    RenderOptions o;
    o.spotChannels = 3;
    RenderStage net(kSignedInfer, kNetW, kNetH, nullptr, false, nullptr, o);
    ASSERT_EQ(net.initRet, 0);
    ASSERT_EQ(net.stage.mIBuffImg[2].format, YENO_FMT_S16C3);
    RenderFrame frame(net.stage, kNetW, kNetH, kNetW);
    LogLevelScope level(1);
    LogCapture capture;
    EXPECT_EQ(net.stage.process(frame.params), SORV_STATUS_UNSUPPORTED);
    EXPECT_TRUE(capture.contains("pre-processing inImage fail ret:4\n")) << capture.text();
    EXPECT_TRUE(frame.outUntouched());
}

// The image height is the first dimension, whatever the second one holds.
TEST(RenderStageInit, ImageHeightIsTheFirstDimensionAlone) {
    for (const int32_t secondDim : {2, 3}) {
        for (const int32_t inferType : {kUnsignedInfer, kSignedInfer}) {
            SCOPED_TRACE(testing::Message() << "second dimension " << secondDim << ", inferType " << inferType);
            RenderOptions o;
            o.secondDim = secondDim;
            RenderStage net(inferType, kNetW, kNetH, nullptr, false, nullptr, o);
            ASSERT_EQ(net.initRet, 0);
            for (const yenoImage& img : {net.stage.mIBuffImg[0], net.stage.mIBuffImg[1], net.stage.mOBuffImg}) {
                EXPECT_EQ(img.width, kNetW);
                EXPECT_EQ(img.height, kNetH);
            }
            EXPECT_EQ(net.stage.mIBuffImg[0].stride[0], kNetW * 3 * 2);
            EXPECT_EQ(net.stage.mIBuffImg[1].stride[0], kNetW * 2);
        }
    }
}

}  // namespace
