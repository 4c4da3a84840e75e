// The render stage on the stand-in runtime: tensors mapped to images, the
// quantised frame and spot plane through a copy network into outImg, refused
// records, a failing run, uninit and the tensor dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bmp_reader.h"
#include "profile_reader.h"
#include "image/img_ops.h"
#include "render/rgb_quantise.h"
#include "render_stage_fixture.h"
#include "temp_folder.h"

namespace {

// Width and height differ, so an exchange of the two would show in the checks.
constexpr int32_t kNetW = 24;
constexpr int32_t kNetH = 20;

std::string inferName(int32_t inferType) { return "inferType " + std::to_string(inferType); }

TEST(RenderStageInit, TensorsBecomeImagesOfTheirPlatform) {
    struct Case {
        int32_t inferType, platmFlag, colour, gray;
    };
    for (const Case c : {Case{kUnsignedInfer, 1, YENO_FMT_R16G16B16, YENO_FMT_GRAY_U16},
                         Case{kSignedInfer, 2, YENO_FMT_S16C3, YENO_FMT_GRAY_S16}}) {
        SCOPED_TRACE(inferName(c.inferType));
        // Rows in the first dimension: [256, 1, 256, 3] is a 256 x 256 image.
        RenderStage net(c.inferType, 256, 256, nullptr);
        ASSERT_EQ(net.initRet, 0);
        const AIRenderAlgo& s = net.stage;
        EXPECT_EQ(s.platmFlag, c.platmFlag);
        ASSERT_EQ(s.mIBuffImg.size(), 3u);
        // The order of the input images is fixed: colour, defocus map, spot plane. The other tests
        // index mIBuffImg by these positions.
        const int32_t formats[3] = {c.colour, c.gray, c.gray};
        // A row of 256 pixels takes 256 x 3 x 2 = 1536 bytes in colour and 256 x 2 = 512 bytes in
        // gray, with no padding.
        const int32_t strides[3] = {1536, 512, 512};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.mIBuffImg[i].format, formats[i]) << i;
            EXPECT_EQ(s.mIBuffImg[i].width, 256) << i;
            EXPECT_EQ(s.mIBuffImg[i].height, 256) << i;
            EXPECT_EQ(s.mIBuffImg[i].stride[0], strides[i]) << i;
            // The images point at tensor memory as soon as init returns, before a frame has been
            // processed.
            EXPECT_NE(s.mIBuffImg[i].data[0], nullptr) << i;
        }
        EXPECT_EQ(s.mOBuffImg.format, c.colour);
        EXPECT_EQ(s.mOBuffImg.stride[0], 1536);
        EXPECT_EQ(s.mOBuffImg.height, 256);
        EXPECT_EQ(s.arInputScale, kRenderScale);
        EXPECT_EQ(s.arOutputZeroPt, renderZeroPt(c.inferType));
    }
}

TEST(RenderStageInit, OneChannelOutputOnTheSignedPlatform) {
    const CopyModelFile model({renderTensor("ar_gray", kSignedInfer, 30, 7, 1)},
                              {renderTensor("ar_outImg", kSignedInfer, 30, 7, 1)});
    AIRenderInitParams params = renderInitParams(model.path(), kSignedInfer);
    // The node lists are replaced so that they name just the two tensors this model holds. The
    // fixture is not used here, so the test makes the create, init and uninit calls itself, in
    // that order.
    params.knrtParams.iNodeCfgs = {hostNode("ar_gray")};
    params.knrtParams.oNodeCfgs = {hostNode("ar_outImg")};
    AIRenderAlgo stage;
    stage.create(nullptr, false, nullptr);
    ASSERT_EQ(stage.init(params), 0);
    EXPECT_EQ(stage.mOBuffImg.format, YENO_FMT_GRAY_S16);
    EXPECT_EQ(stage.mOBuffImg.width, 30);
    EXPECT_EQ(stage.mOBuffImg.height, 7);
    // One 16-bit channel gives 30 x 2 = 60 bytes a row.
    EXPECT_EQ(stage.mOBuffImg.stride[0], 60);
    EXPECT_EQ(stage.uninit(), 0);
}

TEST(RenderStageInit, RefusalsEndInitWithTheirCode) {
    // One valid model serves all cases; what makes init refuse is either the inference type or the
    // edited node list.
    const std::unique_ptr<CopyModelFile> model = renderModel(kSignedInfer, kNetW, kNetH);
    struct Case {
        const char* name;
        int32_t inferType;
        // A plain function pointer accepts only lambdas without captures, so each edit works on
        // the parameters alone.
        void (*edit)(KnrtInitParams&);
        int32_t expected;
        const char* line;
    };
    // The first two cases run the same failure and look for different lines: the message about the
    // platform itself and the one init adds when it gives up. The other cases keep a valid
    // inference type and spoil the node lists instead.
    const std::vector<Case> cases = {
        {"inference type 5", 5, [](KnrtInitParams&) {}, 3, "getKnrtBuffImage platform is 0 not support\n"},
        {"inference type 5 stops at the first tensor", 5, [](KnrtInitParams&) {}, 3,
         "[AIRenderAlgo] init            getKnrtBuffImage failed! ret 3\n"},
        {"tensor missing from the model", kSignedInfer, [](KnrtInitParams& p) { p.iNodeCfgs[1].name = "ar_nothing"; },
         3, "knrtHelper.getBuff<ar_rgb> failed! ret 3\n"},
        {"tensor without memory", kSignedInfer, [](KnrtInitParams& p) { p.iNodeCfgs[2].allocMem = false; }, 3,
         "tensor ar_degOfSpot not an image"},
        {"no output node", kSignedInfer, [](KnrtInitParams& p) { p.oNodeCfgs.clear(); }, 3,
         "no output node configured\n"},
    };
    LogLevelScope level(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIRenderInitParams params = renderInitParams(model->path(), c.inferType);
        c.edit(params.knrtParams);
        AIRenderAlgo stage;
        stage.create(nullptr, false, nullptr);
        // The capture starts after create and is made anew for each case, so a line from an
        // earlier case cannot satisfy the check.
        LogCapture capture;
        EXPECT_EQ(stage.init(params), c.expected);
        EXPECT_TRUE(capture.contains(c.line)) << capture.text();
        // Init has stopped part of the way here. Uninit is called all the same, and its status is
        // left unchecked because this test is about init.
        stage.uninit();
    }
}

// The frame as the stage reads it: resized to the tensor's size.
std::vector<uint8_t> resizedFrame(const AIRenderAlgo& stage, const yenoImage& rgbImg) {
    const yenoImage& tensor = stage.mIBuffImg[0];
    ImageBuffer rgb(nullptr, tensor.width, tensor.height, YENO_FMT_R8G8B8);
    yenoImage view = rgb.getImage();
    // A fatal gtest assertion needs a function returning void, so a failed resize is only recorded
    // here and the function goes on.
    EXPECT_EQ(resize(&rgbImg, &view, 0), 0);
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < view.height; ++y) {
        // Each row is taken without its stride padding, so channel c of pixel (y, x) is found at
        // (y x width + x) x 3 + c.
        bytes.insert(bytes.end(), view.data[0] + y * view.stride[0], view.data[0] + y * view.stride[0] + view.width * 3);
    }
    return bytes;
}

TEST(RenderStageProcess, QuantisedFrameAndSpotPlaneGoThroughTheNetwork) {
    PoolScope pool(4);
    for (const int32_t inferType : {kUnsignedInfer, kSignedInfer}) {
        // A frame of 24 x 20 already has the tensor's size, while 61 x 47 has to be resized in
        // both directions.
        for (const int32_t frameW : {kNetW, 61}) {
            SCOPED_TRACE(inferName(inferType) + " frame width " + std::to_string(frameW));
            RenderStage net(inferType, kNetW, kNetH, pool.pool);
            ASSERT_EQ(net.initRet, 0);
            const AIRenderAlgo& s = net.stage;
            RenderFrame frame(s, frameW, frameW == kNetW ? kNetH : 47, 33);
            // The three values whose samples are known.
            frame.rgb.data[0][0] = 0;
            frame.rgb.data[0][1] = 128;
            frame.rgb.data[0][2] = 255;
            frame.params.degOfSpot = 0;
            // This has to follow the pixel writes above, because the expected bytes are resized
            // from the same frame that the stage is given.
            const std::vector<uint8_t> bytes = resizedFrame(s, frame.params.rgbImg);
            ASSERT_EQ(net.stage.process(frame.params), 0);

            const yenoImage& rgbTensor = s.mIBuffImg[0];
            const yenoImage out = frame.params.outImg;
            for (int32_t y = 0; y < kNetH; ++y) {
                for (int32_t x = 0; x < kNetW; ++x) {
                    for (int32_t c = 0; c < 3; ++c) {
                        const uint8_t q = bytes[(y * kNetW + x) * 3 + c];
                        const int32_t want = isUnsignedInfer(inferType)
                                                 ? render::quantiseUnsigned(q, kRenderScale, 32768)
                                                 : render::quantiseSigned(q, kRenderScale);
                        ASSERT_EQ(sampleOf(rgbTensor, y, x, c), want) << y << "," << x << "," << c;
                        // The network only copies, so outImg must hold the very samples of the
                        // colour tensor. Out has its own stride, which may be wider than the
                        // tensor's.
                        ASSERT_EQ(sampleOf(out, y, x, c), want) << y << "," << x << "," << c;
                    }
                }
                // Only the output tensor's row is copied; the rest of outImg's row stays.
                for (int32_t b = s.mOBuffImg.stride[0]; b < frame.outStride; ++b) {
                    ASSERT_EQ(out.data[0][y * frame.outStride + b], RenderFrame::kOutFill);
                }
            }
            // The mapping is (q / 127.5 - 1) x 32768, plus 32768 on the unsigned platform. The
            // value 128 gives 128.5, cut to 128 or 32896. The value 255 gives 32768 or 65536, one
            // above the range, and is limited to 32767 or 65535. These checks need the unresized
            // frame, since a resize may blend the first pixel with its neighbours.
            if (frameW == kNetW && isUnsignedInfer(inferType)) {
                EXPECT_EQ(sampleOf(rgbTensor, 0, 0, 0), 0);
                EXPECT_EQ(sampleOf(rgbTensor, 0, 0, 1), 32896);
                EXPECT_EQ(sampleOf(rgbTensor, 0, 0, 2), 65535);
            } else if (frameW == kNetW) {
                EXPECT_EQ(sampleOf(rgbTensor, 0, 0, 0), -32768);
                EXPECT_EQ(sampleOf(rgbTensor, 0, 0, 1), 128);
                EXPECT_EQ(sampleOf(rgbTensor, 0, 0, 2), 32767);
            }
            // The degree is quantised like a colour value: 0 maps to -1, the lowest sample of
            // either format, and it fills the whole plane.
            const int32_t spot = isUnsignedInfer(inferType) ? 0 : -32768;  // degOfSpot 0
            for (int32_t y = 0; y < kNetH; ++y) {
                for (int32_t x = 0; x < kNetW; ++x) {
                    ASSERT_EQ(sampleOf(s.mIBuffImg[2], y, x), spot) << y << "," << x;
                }
            }
        }
    }
}

TEST(RenderStageProcess, RefusedRecordsNeverReachTheNetwork) {
    struct Case {
        const char* name;
        // The edit also receives the stage, because the platform case changes the stage and not
        // the frame.
        void (*edit)(RenderFrame&, AIRenderAlgo&);
        int32_t expected;
        const char* line;
    };
    // The stride 24 x 6 - 2 = 142 is one sample short of the 144 bytes a colour row needs. The two
    // outImg cases are recognised by the same log line as the two dilDFImg cases.
    const std::vector<Case> cases = {
        {"spot 256", [](RenderFrame& f, AIRenderAlgo&) { f.params.degOfSpot = 256; }, 3,
         "params invalid dgOfSpot:256\n"},
        {"spot -1", [](RenderFrame& f, AIRenderAlgo&) { f.params.degOfSpot = -1; }, 3, "params invalid dgOfSpot:-1\n"},
        {"platform 0", [](RenderFrame&, AIRenderAlgo& s) { s.platmFlag = 0; }, 3, "platmFlag invalid :0\n"},
        {"frame not R8G8B8", [](RenderFrame& f, AIRenderAlgo&) { f.params.rgbImg.format = YENO_FMT_B8G8R8; }, 3,
         "pre-processing inImage fail ret:3\n"},
        {"disparity without pixels", [](RenderFrame& f, AIRenderAlgo&) { f.params.dispImg.data[0] = nullptr; }, 3,
         "pre-processing inImage fail ret:3\n"},
        {"dilDFImg of another size", [](RenderFrame& f, AIRenderAlgo&) { f.params.dilDFImg.height -= 1; }, 3,
         "params invalid dilDFImg"},
        {"dilDFImg not GrayS16", [](RenderFrame& f, AIRenderAlgo&) { f.params.dilDFImg.format = YENO_FMT_GRAY_U16; },
         3, "params invalid dilDFImg"},
        {"outImg rows too short", [](RenderFrame& f, AIRenderAlgo&) { f.params.outImg.stride[0] = kNetW * 6 - 2; }, 3,
         "params invalid dilDFImg"},
        {"outImg too few rows", [](RenderFrame& f, AIRenderAlgo&) { f.params.outImg.height = kNetH - 1; }, 3,
         "params invalid dilDFImg"},
    };
    LogLevelScope level(1);
    for (const int32_t inferType : {kUnsignedInfer, kSignedInfer}) {
        RenderStage net(inferType, kNetW, kNetH, nullptr);
        ASSERT_EQ(net.initRet, 0);
        const RuntimeControl runtime;
        // The run counts below come from this control, so without it the test could not tell
        // whether the network ran.
        ASSERT_TRUE(runtime.available());
        // The platform case overwrites this flag on a stage that all cases share, so its value is
        // kept and put back after each case.
        const int32_t platmFlag = net.stage.platmFlag;
        for (const Case& c : cases) {
            SCOPED_TRACE(inferName(inferType) + " " + c.name);
            // The frame is built anew for each case, so an edit to its parameters does not reach
            // the next one.
            RenderFrame frame(net.stage, kNetW, kNetH, kNetH);
            c.edit(frame, net.stage);
            // The count is compared before and after process, as earlier tests may have left it
            // above zero.
            const int32_t runs = runtime.callCount("knrtSessionRun");
            LogCapture capture;
            EXPECT_EQ(net.stage.process(frame.params), c.expected);
            EXPECT_TRUE(capture.contains(c.line)) << capture.text();
            EXPECT_EQ(runtime.callCount("knrtSessionRun"), runs);
            EXPECT_TRUE(frame.outUntouched());
            net.stage.platmFlag = platmFlag;
        }
    }
}

TEST(RenderStageProcess, FailingRunReturnsItsCodeAndLeavesOutImg) {
    LogLevelScope level(1);
    for (const int32_t inferType : {kUnsignedInfer, kSignedInfer}) {
        SCOPED_TRACE(inferName(inferType));
        RenderStage net(inferType, kNetW, kNetH, nullptr);
        ASSERT_EQ(net.initRet, 0);
        const RuntimeControl runtime;
        RenderFrame frame(net.stage, kNetW, kNetH, kNetH);
        // The next run is made to return -11. Process must pass that code on unchanged and must
        // not copy the output tensor into outImg.
        ASSERT_EQ(runtime.failCall("knrtSessionRun", -11, 1), 0);
        LogCapture capture;
        EXPECT_EQ(net.stage.process(frame.params), -11);
        EXPECT_TRUE(capture.contains("[AIRenderAlgo] process         knrtHelper.run failed! ret -11\n"))
            << capture.text();
        EXPECT_TRUE(frame.outUntouched());
        // The planned failure is cleared, and the same stage and frame are used once more: a
        // failed run must not leave the stage unusable.
        runtime.reset();
        // The next frame runs again.
        EXPECT_EQ(net.stage.process(frame.params), 0);
        // This also shows that outUntouched can be false, which gives the check after the failed
        // run its meaning.
        EXPECT_FALSE(frame.outUntouched());
    }
}

TEST(RenderStageLifecycle, UninitForgetsTheTensorImages) {
    RenderStage net(kSignedInfer, kNetW, kNetH, nullptr);
    ASSERT_EQ(net.initRet, 0);
    // The frame is built from the stage before uninit, while the tensor images still exist.
    RenderFrame frame(net.stage, kNetW, kNetH, kNetH);
    LogLevelScope level(1);
    LogCapture capture;
    EXPECT_EQ(net.stage.uninit(), 0);
    // The test has ended the stage itself, so the fixture's record of a successful init is
    // withdrawn.
    net.initRet = -1;
    EXPECT_TRUE(net.stage.mIBuffImg.empty());
    EXPECT_EQ(net.stage.mOBuffImg.data[0], nullptr);
    // With the tensor images gone, process has to stop with a status of its own and leave outImg
    // as it was.
    EXPECT_EQ(net.stage.process(frame.params), SORV_STATUS_MISSING);
    EXPECT_TRUE(frame.outUntouched());
    // A second uninit is reported as an error, both by its status and in the log, and does not
    // count as a success.
    EXPECT_EQ(net.stage.uninit(), SORV_STATUS_NO_IMPL);
    EXPECT_TRUE(capture.contains("[AIRenderAlgo] uninit          knrtHelper.deinit failed! ret 6\n")) << capture.text();
    // Destroy still succeeds after the failed uninit.
    EXPECT_EQ(net.stage.destroy(), 0);
}

TEST(RenderStageProbe, DilationIsOneClosedSectionOfTheCallingThread) {
    PoolScope pool(4);
    RenderStage net(kUnsignedInfer, kNetW, kNetH, pool.pool);
    ASSERT_EQ(net.initRet, 0);
    RenderFrame frame(net.stage, kNetW, kNetH, kNetH);
    frame.fillDisparity(250);
    const std::string record = LogCapture::makePath("profile");
    // The variable is set for this one process call, so the record holds the sections of a single
    // frame and none from init.
    setenv("SORAVEL_PROFILE_FILE", record.c_str(), 1);
    // The status is kept and checked only after the variable is unset and the record removed. An
    // assertion here would leave the test early and skip both steps.
    const int32_t ret = net.stage.process(frame.params);
    unsetenv("SORAVEL_PROFILE_FILE");
    const std::vector<ProfileSection> sections = readProfile(record);
    std::remove(record.c_str());
    ASSERT_EQ(ret, 0);
    // The pool has four workers, yet one section is expected: the dilation is recorded once as a
    // whole, not once for each band or worker.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].name, "scatterDilImg");
    // Depth 0 means that no other section encloses it.
    EXPECT_EQ(sections[0].depth, 0);
    EXPECT_TRUE(sections[0].closed);
    EXPECT_EQ(sections[0].tid, currentThreadId());
}

TEST(RenderStageDumps, TensorsAreDumpedOnlyWhenEnabled) {
    for (const bool dumpOn : {false, true}) {
        SCOPED_TRACE(dumpOn ? "dumps on" : "dumps off");
        // The folder is declared before the stage, so it is destroyed after it and outlives the
        // stage that was given its path.
        const TempFolder folder("render_dumps");
        RenderStage net(kSignedInfer, kNetW, kNetH, nullptr, dumpOn, folder.path().c_str());
        ASSERT_EQ(net.initRet, 0);
        // The 40 x 40 frame differs from the tensor size, and the file names and sizes below
        // follow the tensor's 24 x 20.
        RenderFrame frame(net.stage, 40, 40, 40);
        frame.fillDisparity(200);  // away from the focus: a defocus map of one non-zero value
        ASSERT_EQ(net.stage.process(frame.params), 0);
        if (!dumpOn) {
            EXPECT_TRUE(folder.files().empty());
            continue;
        }
        const std::set<std::string> want = {
            "aiRender_24x20_ar_disparityMap.bmp", "aiRender_24x20_ar_dilated_01.bmp",
            "aiRender_24x20_ar_dilated_02.bmp",   "aiRender_24x20_ar_rgb.bmp",
            "aiRender_24x20_ar_defocusMap.bmp",   "aiRender_24x20_ar_degOfSpot.bmp",
            "aiRender_24x20_ar_outImg.bmp"};
        // Comparing whole sets makes an extra file fail the test just as a missing one does.
        EXPECT_EQ(folder.files(), want);
        // The defocus map is shown as |v| x 255 of its dequantised samples.
        const BmpPixels bmp = readBmp(folder.path() + "/aiRender_24x20_ar_defocusMap.bmp");
        ASSERT_EQ(bmp.width, kNetW);
        ASSERT_EQ(bmp.height, kNetH);
        ASSERT_EQ(bmp.bytesPerPixel, 1);
        const int32_t sample = sampleOf(net.stage.mIBuffImg[1], 3, 4);
        // A sample of 0 would be dumped as 0, and an empty dump would then pass the comparison
        // below.
        EXPECT_NE(sample, 0);
        // The signed zero point is 0, so the scale alone dequantises the sample. A sample of 8192
        // gives 0.25, and 0.25 x 255 = 63.75 is cut to the byte 63.
        const double v = std::min(1.0, std::abs(sample * kRenderScale));
        EXPECT_EQ(bmp.bytes[3 * kNetW + 4], static_cast<int>(v * 255));
    }
}

}  // namespace
