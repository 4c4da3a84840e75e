// Frames through the exported functions on the shipped configurations of both
// platform flags: sizes, refusals, values written back, depth input and abort.
// The shipped networks copy their colour input, so a rendered frame comes back
// close to the camera frame's own colours.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver_support.h"

namespace {

using namespace driver_test;

// Copy networks, with the tuning values the expectations are written for.
class Frames : public ::testing::TestWithParam<int> {
protected:
    // The tuning values have to be saved before init, which reads them from the copied folder.
    // Tests that build another handle from config_.path() get the same 10 and 64. A failed ASSERT
    // here makes gtest skip the test body, so no test runs on a handle that is not ready.
    void SetUp() override {
        config_.setNumber("degOfBlurBenchMark", 10);
        config_.setNumber("degOfSpot", 64);
        config_.save();
        ASSERT_EQ(handle_.init(config_.path()), SORV_STATUS_OK);
    }

    // Declared before handle_, so it is built first and destroyed last: the copy outlives the
    // handle initialised from it.
    ConfigCopy config_{GetParam(), Networks::kCopy};
    Handle handle_{1};
};

// Runs the shipped networks on a handle of its own; the copy networks of the fixture's handle_
// take no part.
TEST_P(Frames, ShippedFolderRendersTheSameBytesEveryTime) {
    Handle shipped(1);
    ASSERT_EQ(shipped.init(shippedConfig(GetParam())), SORV_STATUS_OK);
    HostFrame frame(400, 300, kNV21);
    ASSERT_EQ(shipped.process(frame), SORV_STATUS_OK);
    const std::vector<uint8_t> first = frame.pixels();
    // Wiped between the two frames, so that the second has to write its pixels again; leftovers of
    // the first would otherwise pass the comparison.
    frame.out.assign(frame.out.size(), 0xEE);
    ASSERT_EQ(shipped.process(frame), SORV_STATUS_OK);
    EXPECT_EQ(frame.pixels(), first);
    // Two frames that wrote nothing would also be equal, so the pixels must differ from the
    // starting fill as well.
    EXPECT_NE(first, std::vector<uint8_t>(first.size(), 0xEE));
}

// Covers landscape, portrait and 4:1 shapes, padded rows, and 4x4, just above the refused width of
// 3. All sides are even, since odd ones are refused by the colour conversion. The colours can be
// checked against the camera frame because the networks are copies.
TEST_P(Frames, AwkwardSizesComeBackFilledAndTheSameEveryTime) {
    struct Size {
        int32_t w, h, pad;
    };
    for (const Size size : {Size{400, 300, 0}, Size{300, 400, 6}, Size{400, 100, 0}, Size{4, 4, 2},
                            Size{1002, 752, 0}}) {
        // The two formats hold the same chroma bytes in opposite order, so each size runs with
        // both to cover either reading order.
        for (const int32_t format : {kNV21, kNV12}) {
            HostFrame frame(size.w, size.h, format, size.pad);
            const std::string name =
                std::to_string(size.w) + "x" + std::to_string(size.h) + (format == kNV21 ? " NV21" : " NV12");
            ASSERT_EQ(handle_.process(frame), SORV_STATUS_OK) << name;
            const Distance d = outputDistance(frame);
            EXPECT_LE(d.mean, 1.0) << name;
            EXPECT_LE(d.max, 3.0) << name;
            const std::vector<uint8_t> first = frame.pixels();
            // Deliberately not the 0xEE the output starts with: a pixel byte the driver skipped
            // would read 0xEE after the first frame and 0x11 after the second, and the comparison
            // below would fail.
            frame.out.assign(frame.out.size(), 0x11);
            ASSERT_EQ(handle_.process(frame), SORV_STATUS_OK) << name;
            EXPECT_EQ(frame.pixels(), first) << name;
        }
    }
}

// With chroma at its neutral 128 the three colour channels all equal the luma, so every output
// byte must be exactly 255 or 0. A result one level short of either end fails here, while the
// distance checks of the other sizes would let it through.
TEST_P(Frames, WhiteAndBlackReachBothEndsOfTheOutput) {
    for (const uint8_t luma : {255, 0}) {
        HostFrame frame(64, 48, kNV21);
        frame.fillUniform(luma, 128);
        ASSERT_EQ(handle_.process(frame), SORV_STATUS_OK);
        for (size_t i = 0; i < frame.out.size(); ++i) {
            ASSERT_EQ(frame.out[i], luma) << i;
        }
    }
}

// Each size has an odd width, an odd height or both, which 4:2:0 chroma, one pair for 2x2 pixels,
// cannot cover evenly. 640x479 and 641x480 show that one odd side is enough.
TEST_P(Frames, SizesTheColourConversionRefusesEndWithThree) {
    struct Size {
        int32_t w, h;
    };
    for (const Size size : {Size{1, 1}, Size{641, 480}, Size{1001, 751}, Size{640, 479}}) {
        HostFrame frame(size.w, size.h, kNV12);
        // A frame that is accepted turns 0 into 1 (see FocusZeroComesBackAsOne), so a 0 that
        // survives shows that the refusal wrote nothing back to the host's parameters.
        frame.params.focusDisparity = 0;
        LogCapture capture;
        EXPECT_EQ(handle_.process(frame), SORV_STATUS_INVALID_PARAM) << size.w << "x" << size.h;
        EXPECT_TRUE(capture.contains("convert/padding img failed ret:3\n")) << capture.text();
        EXPECT_EQ(frame.out, std::vector<uint8_t>(frame.out.size(), 0xEE));
        EXPECT_EQ(frame.params.focusDisparity, 0);
    }
}

TEST_P(Frames, AbnormalFramesAreRefusedBeforeAnyWork) {
    struct Case {
        const char* name;
        int32_t w, h;
        // Called on a frame built at w x h, before it is processed. It changes a single property,
        // so the refusal can be put down to that one; the two size cases change nothing, as their
        // size is the error.
        std::function<void(HostFrame&)> spoil;
        int32_t status;
        std::string line;
    };
    const std::string flag = std::to_string(GetParam());
    const char* inconsistent = "images are inconsistent";
    // The strides sit right at the limit where they can: 63 is one byte short of 64 luma pixels,
    // and 64 * 3 - 1 one byte short of 64 RGB pixels. Status 4 is kept for the format, every other
    // case ends with 3. The "(nil)" in the expected lines is how glibc prints a null pointer with
    // %p.
    const std::vector<Case> cases = {
        {"width 3", 3, 8, [](HostFrame&) {}, 3, "params is abnormal"},
        {"height 2", 8, 2, [](HostFrame&) {}, 3, "platmFlag:" + flag + ", yuvImg:w_h:8,2\n"},
        {"no frame", 8, 8, [](HostFrame& f) { f.params.inYuvImage.data[0] = nullptr; }, 3,
         "params is abnormal, yuvData:(nil)"},
        {"no disparity", 8, 8, [](HostFrame& f) { f.params.inDispImage.data[0] = nullptr; }, 3, "dispData:(nil)"},
        {"no output", 8, 8, [](HostFrame& f) { f.params.soravelImage.data[0] = nullptr; }, 3, "soravelData:(nil)"},
        {"grey frame", 8, 8, [](HostFrame& f) { f.params.inYuvImage.format = kGray; }, 4,
         "yuvImg format is not support, format:9\n"},
        {"luma stride", 64, 8, [](HostFrame& f) { f.params.inYuvImage.stride[0] = 63; }, 3, inconsistent},
        {"chroma stride", 64, 8, [](HostFrame& f) { f.params.inYuvImage.stride[1] = 0; }, 3, inconsistent},
        {"no chroma", 64, 8, [](HostFrame& f) { f.params.inYuvImage.data[1] = nullptr; }, 3, inconsistent},
        {"disparity stride", 64, 8, [](HostFrame& f) { f.params.inDispImage.stride[0] = -64; }, 3, inconsistent},
        {"disparity width", 64, 8, [](HostFrame& f) { f.params.inDispImage.width = 0; }, 3, inconsistent},
        {"output stride", 64, 8, [](HostFrame& f) { f.params.soravelImage.stride[0] = 64 * 3 - 1; }, 3,
         inconsistent},
        {"blur nan", 64, 8,
         [](HostFrame& f) { f.params.degreeOfBlur = std::numeric_limits<float>::quiet_NaN(); }, 3,
         "degreeOfBlur is not a finite number"},
        {"blur inf", 64, 8,
         [](HostFrame& f) { f.params.degreeOfBlur = -std::numeric_limits<float>::infinity(); }, 3,
         "degreeOfBlur is not a finite number"},
    };
    for (const Case& c : cases) {
        HostFrame frame(c.w, c.h, kNV21);
        c.spoil(frame);
        // Set to 0 after the spoiling and expected back as 0: together with the output still at
        // its fill, this shows that a refused frame changes neither the parameters nor the image.
        frame.params.focusDisparity = 0;
        LogCapture capture;
        EXPECT_EQ(handle_.process(frame), c.status) << c.name;
        EXPECT_TRUE(capture.contains(c.line)) << c.name << "\n" << capture.text();
        // Besides the line of the check that refused the frame, the general failure line must
        // carry the same status as the return value.
        EXPECT_TRUE(capture.contains("algo->process fail ret:" + std::to_string(c.status) + "\n")) << c.name;
        EXPECT_EQ(frame.params.focusDisparity, 0) << c.name;
        EXPECT_EQ(frame.out, std::vector<uint8_t>(frame.out.size(), 0xEE)) << c.name;
    }
}

// The corrected focus is written into the host's own parameters, where the caller can read it
// after the frame.
TEST_P(Frames, FocusZeroComesBackAsOne) {
    HostFrame frame(64, 48, kNV21);
    frame.params.focusDisparity = 0;
    frame.params.degreeOfBlur = 3.5f;
    ASSERT_EQ(handle_.process(frame), SORV_STATUS_OK);
    EXPECT_EQ(frame.params.focusDisparity, 1);
    EXPECT_EQ(frame.params.degreeOfBlur, 3.5f);  // only depth input rescales it
}

// For depth input the host's focus of 7 is replaced by the largest depth, and the degree of blur
// by that depth divided by the old degree: 200 / 4 = 50. The first log line shows the values as
// given, the second those the frame is rendered with.
TEST_P(Frames, DepthInputMovesTheFocusToTheLargestDepth) {
    Handle verbose(4);
    ASSERT_EQ(verbose.init(config_.path()), SORV_STATUS_OK);
    HostFrame frame(400, 300, kNV21);
    for (size_t i = 0; i < frame.disp.size(); ++i) {
        frame.disp[i] = static_cast<uint8_t>(20 + i % 181);  // 20 ... 200
    }
    frame.params.isDepth = true;
    frame.params.focusDisparity = 7;
    frame.params.degreeOfBlur = 4.0f;
    LogCapture capture;
    ASSERT_EQ(verbose.process(frame), SORV_STATUS_OK) << capture.text();
    EXPECT_EQ(frame.params.focusDisparity, 200);
    EXPECT_EQ(frame.params.degreeOfBlur, 50.0f);
    // 50 * 1940 / 400 = 242.5, cut toward zero.
    EXPECT_TRUE(capture.contains("fDegOfBl:4.000000, focDisp:7, isDepth:1\n")) << capture.text();
    EXPECT_TRUE(capture.contains("focDisp:200, degOfBl:242, degOfBlBm:10, degOfSpot:64, \n")) << capture.text();
}

// The largest depth divided by a blur of 0 gives infinity, which is written back as it is. The
// integer made from it must be the largest int32_t, as C++ leaves the plain conversion of infinity
// undefined. An infinite blur from the host is refused, but this one arises inside the driver, so
// the frame still renders.
TEST_P(Frames, DepthWithoutBlurSaturatesTheDegreeOfBlur) {
    Handle verbose(4);
    ASSERT_EQ(verbose.init(config_.path()), SORV_STATUS_OK);
    HostFrame frame(64, 48, kNV12);
    frame.params.isDepth = true;
    frame.params.degreeOfBlur = 0.0f;
    LogCapture capture;
    ASSERT_EQ(verbose.process(frame), SORV_STATUS_OK) << capture.text();
    EXPECT_EQ(frame.params.degreeOfBlur, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(capture.contains("degOfBl:2147483647,")) << capture.text();
}

TEST_P(Frames, AbortedFramesRunTheRenderStageAndStopBeforeImageUp) {
    Handle verbose(4);
    ASSERT_EQ(verbose.init(config_.path()), SORV_STATUS_OK);
    // Called before any frame runs. The loop then sends two frames to show that the abort
    // persists: the first aborted frame does not clear it for the next.
    ASSERT_EQ(sorvAbort(verbose.get()), SORV_STATUS_OK);
    for (int frameIndex = 0; frameIndex < 2; ++frameIndex) {
        HostFrame frame(64, 48, kNV21);
        LogCapture capture;
        EXPECT_EQ(verbose.process(frame), SORV_STATUS_ABORTED);
        EXPECT_TRUE(capture.contains("W/Soravel: [SoravelAlgo ] process         261: check cond 'abortEn == false' "
                                     "failed!\n"))
            << capture.text();
        EXPECT_TRUE(capture.contains("[AIRenderAlgo] process         timecost:")) << capture.text();
        EXPECT_FALSE(capture.contains("[ImgUpAlgo   ] process")) << capture.text();
        EXPECT_TRUE(capture.contains("algo->process fail ret:4096\n")) << capture.text();
        EXPECT_EQ(frame.out, std::vector<uint8_t>(frame.out.size(), 0xEE));
    }
}

// A handle whose frames stop after the render stage: what the driver derives
// before it is written back and logged all the same, at a fraction of the cost.
class AbortedFrames : public Frames {
protected:
    // The base SetUp has to come first: it saves the tuning values that verbose_ reads at its own
    // init.
    void SetUp() override {
        Frames::SetUp();
        ASSERT_EQ(verbose_.init(config_.path()), SORV_STATUS_OK);
        ASSERT_EQ(sorvAbort(verbose_.get()), SORV_STATUS_OK);
    }
    Handle verbose_{4};
};

// The largest depth of any row, not counting the bytes beyond the width.
TEST_P(AbortedFrames, DepthMaximumOfALaterRowSetsTheFocus) {
    // The peak of 220 is in the last row at x 37, and the other pixels stay within 30 to 79.
    // Scanning the first row alone would find 69. The blur follows as 220 / 4 = 55.
    HostFrame frame(64, 48, kNV21);
    frame.useDisparity(40, 30, [](int32_t x, int32_t y) { return x == 37 && y == 29 ? 220 : 30 + (x + y) % 50; });
    frame.params.isDepth = true;
    frame.params.focusDisparity = 7;
    frame.params.degreeOfBlur = 4.0f;
    ASSERT_EQ(verbose_.process(frame), SORV_STATUS_ABORTED);
    EXPECT_EQ(frame.params.focusDisparity, 220);
    EXPECT_EQ(frame.params.degreeOfBlur, 55.0f);
}

// degreeOfBlur x 1940 / M in single precision, truncated: cases where 1939 or
// 1941 would give another integer, M the longer side of the frame whatever the
// disparity's size.
TEST_P(AbortedFrames, DegreeOfBlurOfTheFrameIsTruncatedFromTheLongerSide) {
    struct Case {
        int32_t w, h, dispSide;
        float degreeOfBlur;
        int32_t degOfBl;
    };
    // The third row is a portrait frame: dividing by its shorter side, 48, would give 262. In the
    // fourth the disparity is only 24 wide, and dividing by that would give 383.
    const Case cases[] = {
        {64, 48, 64, 4.75f, 143},  // 143.98: 1941 would give 144
        {64, 48, 64, 6.5f, 197},   // 197.03: 1939 would give 196
        {48, 64, 64, 6.5f, 197},
        {64, 48, 24, 4.75f, 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", disparity side " << c.dispSide);
        HostFrame frame(c.w, c.h, kNV21);
        // The largest disparity is 163 or 123, yet the log must show a focus of 128: without depth
        // input the focus is not taken from the map.
        frame.useDisparity(c.dispSide, c.dispSide * 3 / 4, [](int32_t x, int32_t) { return 100 + x; });
        frame.params.degreeOfBlur = c.degreeOfBlur;
        LogCapture capture;
        ASSERT_EQ(verbose_.process(frame), SORV_STATUS_ABORTED) << capture.text();
        EXPECT_TRUE(capture.contains("focDisp:128, degOfBl:" + std::to_string(c.degOfBl) + ", ")) << capture.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Platforms, Frames, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param) { return "flag" + std::to_string(param.param); });
// The derived fixture needs its own instantiation, as the one for Frames does not run the tests
// declared with AbortedFrames.
INSTANTIATE_TEST_SUITE_P(Platforms, AbortedFrames, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param) { return "flag" + std::to_string(param.param); });

// The size is one that initialised handles render, so the refusal comes from the platform flag,
// which is still 0 because no configuration has been read.
TEST(FramesBeforeInit, AreRefusedWithPlatformFlagZero) {
    Handle handle(1);
    HostFrame frame(64, 48, kNV21);
    frame.params.focusDisparity = 0;
    LogCapture capture;
    EXPECT_EQ(handle.process(frame), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(capture.contains("params is abnormal")) << capture.text();
    EXPECT_TRUE(capture.contains("platmFlag:0, yuvImg:w_h:64,48\n")) << capture.text();
    EXPECT_EQ(frame.params.focusDisparity, 0);
}

}  // namespace
