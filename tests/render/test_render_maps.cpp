// Defocus and dilated blur-radius maps made by the render stage's process,
// on both platforms: hand-computed values of the formulas, and the whole
// dilated map against a plain scatter of the per-pixel radii.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/img_ops.h"
#include "render/defocus_map.h"
#include "render_stage_fixture.h"
#include "scatter_reference.h"

namespace {

TEST(RenderMaps, DefocusAndRadiusOfOneDisparityValue) {
    struct Case {
        const char* name;
        int32_t inferType;
        bool isDepth;
        int32_t d, focDisp, degOfBl, degOfBlBm;
        int32_t defocus, radius;
    };
    // The integer path for d 255, F 1, Bl 64, Bm 8 goes 254 x 64 / 8 = 2032, then 2032 / 8 = 254,
    // so v is 254 / 255. Times 32768 plus the zero point that gives 65407, and 8 x v x 10 = 79.7
    // gives radius sample 79. For d 0, F 100, Bl 3, Bm 2 the integer path cuts -18.75 to -18,
    // while the double path keeps it, hence the different defocus samples.
    const std::vector<Case> cases = {
        {"in focus: zero point", kUnsignedInfer, false, 77, 77, 50, 20, 32768, 0},
        {"benchmark 0: integer quotient 0", kUnsignedInfer, false, 200, 10, 50, 0, 32768, 0},
        {"integer path", kUnsignedInfer, false, 255, 1, 64, 8, 65407, 79},
        {"integer path truncates twice", kUnsignedInfer, false, 0, 100, 3, 2, 30454, -1},
        {"double path", kSignedInfer, false, 0, 100, 3, 2, -2409, -1},
        {"depth, signed", kSignedInfer, true, 200, 100, 4, 2, 8192, 5},
        {"depth, unsigned", kUnsignedInfer, true, 200, 100, 4, 2, 40960, 5},
        {"depth, 0/0 is not a number: -1", kSignedInfer, true, 50, 50, 4, 0, -32768, 0},
        {"clamped to 1: 32768 keeps its low 16 bits", kSignedInfer, false, 255, 1, 1000, 1, -32768, 10},
        // Bm x v x 10 in single precision: a double product of the same v gives 10.
        {"single-precision product", kSignedInfer, false, 205, 1, 11, 10, 3604, 11},
        // v rounded to single precision first: the double quotient would give 11.
        {"single-precision v", kSignedInfer, false, 205, 1, 11, 15, 2402, 10},
    };
    PoolScope pool(4);
    for (const int32_t inferType : {kUnsignedInfer, kSignedInfer}) {
        // One stage serves all cases of its inferType in turn, so a map left over from the
        // previous case would show as a wrong value.
        RenderStage net(inferType, 24, 20, pool.pool);
        ASSERT_EQ(net.initRet, 0);
        for (const Case& c : cases) {
            if (c.inferType != inferType) {
                continue;
            }
            SCOPED_TRACE(c.name);
            RenderFrame frame(net.stage, 24, 20, 33);
            frame.params.isDepth = c.isDepth;
            frame.params.focDisp = c.focDisp;
            frame.params.degOfBl = c.degOfBl;
            frame.params.degOfBlBm = c.degOfBlBm;
            frame.fillDisparity(c.d);
            ASSERT_EQ(net.stage.process(frame.params), 0);
            // A uniform map stays uniform through resize and dilation.
            for (const auto& [y, x] : {std::pair{0, 0}, std::pair{7, 11}, std::pair{19, 23}}) {
                // The three positions are the first pixel, one inside and the last pixel of the 24
                // x 20 map.
                EXPECT_EQ(sampleOf(net.stage.mIBuffImg[1], y, x), c.defocus) << y << "," << x;
                EXPECT_EQ(sampleOf(frame.params.dilDFImg, y, x), c.radius) << y << "," << x;
            }
        }
    }
}

TEST(RenderMaps, DilatedMapIsTheScatterOfThePixelRadii) {
    PoolScope pool(4);
    constexpr int32_t kW = 40, kH = 72;  // radii up to 25: bands of 64 rows, one in each pass
    for (const int32_t inferType : {kUnsignedInfer, kSignedInfer}) {
        SCOPED_TRACE("inferType " + std::to_string(inferType));
        RenderStage net(inferType, kW, kH, pool.pool);
        ASSERT_EQ(net.initRet, 0);
        RenderFrame frame(net.stage, 50, 50, 57);
        // With focus 128 the disparity differs from it by at most 128. On the double path v is
        // then at most 128 / 255 x 400 / 30 x 0.125 = 0.837, and 30 x v x 10 = 251 is a radius of
        // 25.
        frame.params.focDisp = 128;
        frame.params.degOfBl = 400;
        frame.params.degOfBlBm = 30;
        for (int32_t y = 0; y < 57; ++y) {
            for (int32_t x = 0; x < 57; ++x) {
                frame.disp.data[0][y * frame.disp.stride[0] + x] = static_cast<uint8_t>((x * 37 + y * y * 11) % 256);
            }
        }
        ImageBuffer resized(nullptr, kW, kH, YENO_FMT_GRAY);
        yenoImage resizedView = resized.getImage();
        // The stage works on the disparity at tensor size, so the expected radii must start from
        // the resized 40 x 72 map and not from the 57 x 57 input.
        ASSERT_EQ(resize(&frame.params.dispImg, &resizedView, 0), 0);
        ASSERT_EQ(net.stage.process(frame.params), 0);

        render::DefocusInputs in;
        in.focDisp = 128;
        in.degOfBl = 400;
        in.degOfBlBm = 30;
        // The flag is read after init has set it; it selects the integer or the double path in the
        // formulas.
        in.platmFlag = net.stage.platmFlag;
        in.scale = kRenderScale;
        in.zeroPt = renderZeroPt(inferType);
        RadiusMap radius(kW, kH);
        int32_t largest = 0;
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                const float v = render::defocusValue(resizedView.data[0][y * resizedView.stride[0] + x], in);
                radius.at(y, x) = render::radiusSample(v, in.degOfBlBm);
                // Radius samples are in tenths of a pixel, so 251 counts as a radius of 25.
                largest = std::max(largest, std::abs(radius.at(y, x) / 10));
                const int32_t defocus = render::defocusSample(v, in);
                // The mask turns a negative signed sample into its 16-bit pattern, such as -2409
                // into 63127, so one comparison serves both platforms.
                ASSERT_EQ(sampleOf(net.stage.mIBuffImg[1], y, x) & 0xFFFF, defocus) << y << "," << x;
            }
        }
        // This makes sure that the pattern really gives wide discs. With small radii the
        // comparison below would hardly test spreading across bands.
        ASSERT_GT(largest, 16);
        // The reference scatters the unscattered radii, so a difference below points at the
        // dilation or at the radii fed to it.
        const RadiusMap want = referenceScatter(radius);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                ASSERT_EQ(sampleOf(frame.params.dilDFImg, y, x), want.at(y, x)) << y << "," << x;
            }
        }
    }
}

}  // namespace
