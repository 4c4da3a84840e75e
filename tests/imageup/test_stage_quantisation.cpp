// The image-up stage where the values it could confuse differ: a colour tile
// of 200 against a render output of 50, dilated-map bands that the fusion
// mask sends one way or the other at each level, and quantisations of the
// network's input, its output and the render output that differ from each
// other and from the standard one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "stage_fixture.h"

namespace {

#if defined(SORAVEL_TEST_EMULATED)
constexpr int32_t kFrameTile = 128;
#else
constexpr int32_t kFrameTile = 512;
#endif

// Parameter: platform flag, plus 10 for the distinct quantisations.
Platform platformOfParam(int32_t param) { return param > 10 ? distinctPlatformOf(param - 10) : platformOf(param); }

std::string quantName(const testing::TestParamInfo<int32_t>& info) {
    return std::string(info.param % 10 == 1 ? "Unsigned" : "Signed") + (info.param > 10 ? "Distinct" : "Standard");
}

class LevelMerge : public StageTest {
protected:
    LevelMerge() : StageTest(kFrameTile, platformOfParam(GetParam())) {}
};

// 8-bit colour of a sample in the standard quantisation.
double standardColour(const Platform& p, int32_t q) {
    return (q - (p.flag == 1 ? 32767 : 0)) / 32767.0 * 127.5 + 127.5;
}

// Bands of the dilated map, left to right, and the colour each one ends with.
// With degOfBlBm 10 a pixel goes to the lower level when
// |(m x sample + 5) / 10| > 30: 100 only from level 2 on (when the lower level
// already holds the network's 200), 200 and 500 from level 1 on.
struct Band {
    int32_t dilated;
    double colour;
};
const Band kBands[] = {{0, 200.0}, {100, 200.0}, {200, 50.0}, {500, 50.0}};

TEST_P(LevelMerge, BandsTakeTheNetworkOrTheLowerLevel) {
    constexpr int32_t kSize = 300;
    const int32_t renderSize = tile / 2;
    Frame frame(platform, kSize, renderSize);
    frame.rgb.fill([](int32_t, int32_t, int32_t) { return 200; });
    frame.disp.fill([&](int32_t, int32_t, int32_t) { return frame.params.focDisp; });
    frame.dilDF.fill([&](int32_t x, int32_t, int32_t) { return kBands[x * 4 / renderSize].dilated; });
    const int32_t renderSample =
        static_cast<int32_t>(std::lround((50 / 127.5 - 1.0) / platform.render.scale)) + platform.render.zeroPt;
    frame.out.fill([&](int32_t, int32_t, int32_t) { return renderSample; });
    ASSERT_EQ(stage.process(frame.params), SORV_STATUS_OK);
    for (int32_t band = 0; band < 4; ++band) {
        const int32_t x = (2 * band + 1) * kSize / 8;
        for (const int32_t y : {10, 150, 290}) {
            for (int32_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(standardColour(platform, frame.result.at(x, y, c)), kBands[band].colour, 1.0)
                    << "band " << band << " at " << x << "," << y << " channel " << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Quantisations, LevelMerge, testing::Values(1, 2, 11, 12), quantName);

// The tile inputs under the distinct quantisations, at each level's multiple.
class DistinctParts : public StageTest {
protected:
    DistinctParts() : StageTest(512, distinctPlatformOf(GetParam())) {}
};

// (d - F) / F (depth) or (d - F) / 255, times G = Bl / Bm x m x 0.125, over
// s, plus z, to the nearest integer; values worked out by hand for d 200,
// F 100, Bl 13, Bm 10, s 1/25000.
TEST_P(DistinctParts, DefocusPlaneScalesWithTheLevelAndTheDepthSlope) {
    struct Case {
        bool isDepth;
        int32_t m;
        int32_t value;  // without the zero point
    };
    const Case cases[] = {
        {false, 2, 3186}, {false, 4, 6373}, {false, 8, 12745},  // 100 / 255 x 1.3 x 25000 = 12745.1 at m 8
        {true, 2, 8125},  {true, 4, 16250}, {true, 8, 32500},   // 100 / 100 x 1.3 x 25000 at m 8
    };
    TestImage rgb(YENO_FMT_R8G8B8, 512, 512), disp(YENO_FMT_GRAY, 512, 512), inBk(platform.colourFormat, 256, 256);
    rgb.fill([](int32_t, int32_t, int32_t) { return 0; });
    disp.fill([](int32_t x, int32_t, int32_t) { return x < 256 ? 200 : 100; });
    inBk.fill([](int32_t, int32_t, int32_t) { return 0; });
    Frame frame(platform, 8, 256);
    ImgUpProcParams& params = frame.params;
    params.focDisp = 100;
    params.degOfBl = 13;
    params.degOfBlBm = 10;
    const int32_t z = platform.flag == 1 ? platform.input.zeroPt : 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isDepth ? "depth" : "disparity") << ", multiple " << c.m);
        params.isDepth = c.isDepth;
        ASSERT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, 0, 0, c.m, params, platform.flag), SORV_STATUS_OK);
        const yenoImage& defocus = stage.mIBuffImg[1];
        uint16_t raw[2];
        std::memcpy(&raw[0], defocus.data[0] + 2 * 7, 2);
        std::memcpy(&raw[1], defocus.data[0] + 2 * 300, 2);
        const auto sample = [&](uint16_t v) { return platform.flag == 1 ? int32_t{v} : int32_t{int16_t(v)}; };
        EXPECT_NEAR(sample(raw[0]), c.value + z, 1) << "d 200";
        EXPECT_EQ(sample(raw[1]), z) << "d at the focus";
    }
}

// The spot value is truncated, not rounded: degrees whose quantised value has
// a fraction above one half.
TEST_P(DistinctParts, SpotValueIsTruncated) {
    TestImage rgb(YENO_FMT_R8G8B8, 512, 512), disp(YENO_FMT_GRAY, 512, 512), inBk(platform.colourFormat, 256, 256);
    Frame frame(platform, 8, 256);
    // Platform 1: 8 / 127.5 - 1 over 1/25000, plus 32768, is 9336.63; platform
    // 2: 3 / 127.5 - 1 over 1/25000 is -24411.76.
    frame.params.degOfSpot = platform.flag == 1 ? 8 : 3;
    ASSERT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, 0, 0, 2, frame.params, platform.flag), SORV_STATUS_OK);
    uint16_t raw;
    std::memcpy(&raw, stage.mIBuffImg[3].data[0], 2);
    EXPECT_EQ(platform.flag == 1 ? int32_t{raw} : int32_t{int16_t(raw)}, platform.flag == 1 ? 9336 : -24411);
}

INSTANTIATE_TEST_SUITE_P(Platforms, DistinctParts, testing::Values(1, 2), platformName);

// The first level's background: the render output dequantised by its own
// keys, limited to [-1, 1], quantised by the network's input keys with the
// zero point of either format, low 16 bits kept.
TEST(FirstBackground, RenderOutputRequantisedIntoTheNetworkInput) {
    struct Case {
        int32_t flag;
        Quant render, input;
        int32_t q, want;
    };
    const Quant render1{1.0 / 22000, 20000}, input1{1.0 / 25000, 32768};
    const Quant render2{1.0 / 16384, 0}, input2{1.0 / 32768, 0};
    const Case cases[] = {
        {1, render1, input1, 31000, 45268},  // v 0.5
        {1, render1, input1, 0, 10040},      // v -0.90909: 10040.7 truncated
        {1, render1, input1, 65535, 57768},  // v limited to 1
        {2, render2, input2, -8192, -16384},
        {2, render2, input2, 16384, -32768},  // v 1 gives 32768, whose low 16 bits are -32768
        {2, render2, input2, -32768, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "platform " << c.flag << ", sample " << c.q);
        ImgUpAlgo stage;
        stage.platmFlag = c.flag;
        stage.arOutputScale = c.render.scale;
        stage.arOutputZeroPt = c.render.zeroPt;
        stage.iuInputScale = c.input.scale;
        stage.iuInputZeroPt = c.input.zeroPt;
        const int32_t format = platformOf(c.flag).colourFormat;
        TestImage out(format, 4, 2), inBk(format, 4, 2);
        out.fill([&](int32_t, int32_t, int32_t) { return c.q; });
        stage.fillFirstBackground(out.img, inBk.img);
        EXPECT_EQ(inBk.at(3, 1, 2), c.want);
        EXPECT_EQ(inBk.at(0, 0, 0), c.want);
    }
}

// Every 16-bit sample of either format by that rule, on a pool, and again by
// the new rule after the quantisations change on the same stage.
TEST(FirstBackground, EverySampleFollowsTheRuleOfTheCurrentQuantisations) {
    WorkerPool* pool = createWorkerPool(4, false, "backgroundTest", 0);
    ASSERT_NE(pool, nullptr);
    for (const int32_t flag : {1, 2}) {
        ImgUpAlgo stage;
        stage.pool = pool;
        stage.platmFlag = flag;
        const int32_t format = platformOf(flag).colourFormat;
        // 128 x 171 pixels of three samples: every 16-bit value once, in sample order.
        TestImage out(format, 128, 171, 6), inBk(format, 128, 171, 2);
        out.fill([](int32_t x, int32_t y, int32_t c) { return ((y * 128 + x) * 3 + c) % 65536; });
        const Quant renders[] = {{1.0 / 22000, 20000}, {1.0 / 16384, -300}};
        const Quant inputs[] = {{1.0 / 25000, 32768}, {1.0 / 32768, 0}};
        for (int32_t round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << "platform " << flag << ", round " << round);
            stage.arOutputScale = renders[round].scale;
            stage.arOutputZeroPt = renders[round].zeroPt;
            stage.iuInputScale = inputs[round].scale;
            stage.iuInputZeroPt = inputs[round].zeroPt;
            stage.fillFirstBackground(out.img, inBk.img);
            for (int32_t y = 0; y < 171; ++y) {
                for (int32_t x = 0; x < 128; ++x) {
                    for (int32_t c = 0; c < 3; ++c) {
                        const double v =
                            std::fmin(std::fmax(renders[round].scale * (out.at(x, y, c) - renders[round].zeroPt), -1.0),
                                      1.0);
                        const int32_t q = static_cast<int32_t>(v / inputs[round].scale + inputs[round].zeroPt);
                        const int32_t want = flag == 1 ? int32_t{static_cast<uint16_t>(q)}
                                                       : int32_t{static_cast<int16_t>(static_cast<uint16_t>(q))};
                        ASSERT_EQ(inBk.at(x, y, c), want) << x << "," << y << "," << c;
                    }
                }
            }
            EXPECT_TRUE(inBk.paddingIntact());
        }
    }
    destroyWorkerPool(pool);
}

// Network samples beyond [-1, 1] of the output keys: the columns in groups of
// 8 limit the rounded sample, the remaining ones the value, and the signed
// results of the two differ in their lower limit.
TEST(Merge, OutOfRangeSamplesAreLimitedByEachRule) {
    struct Case {
        int32_t flag;
        int32_t q, full, mask, group, single;
    };
    const Case cases[] = {
        {1, 60000, 0, 0, 65535, 65534},  // v 1.5: 81917.5 limited; v limited to 1 gives 32767 + 32767
        {1, 0, 0, 0, 0, 0},              // v -1.5
        {2, 30000, 0, 0, 32767, 32767},
        {2, -30000, 0, 0, -32768, -32767},
        {2, 0, -32768, 255, -32768, -32767},  // the blend itself limited
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "platform " << c.flag << ", sample " << c.q);
        const Platform p = distinctPlatformOf(c.flag);
        ImgUpAlgo stage;
        stage.platmFlag = c.flag;
        stage.iuOutputScale = p.output.scale;
        stage.iuOutputZeroPt = p.output.zeroPt;
        TestImage acc(p.colourFormat, 13, 1), full(p.colourFormat, 13, 1), mask(YENO_FMT_GRAY, 13, 1);
        acc.fill([&](int32_t, int32_t, int32_t) { return c.q; });
        full.fill([&](int32_t, int32_t, int32_t) { return c.full; });
        mask.fill([&](int32_t, int32_t, int32_t) { return c.mask; });
        std::vector<uint8_t> weights(13 * 3);
        stage.mergeFusion(0, 1, acc.img, full.img, mask.img, weights.data());
        for (int32_t x = 0; x < 13; ++x) {
            EXPECT_EQ(acc.at(x, 0, 1), x < 8 ? c.group : c.single) << "column " << x;
        }
    }
}

}  // namespace
