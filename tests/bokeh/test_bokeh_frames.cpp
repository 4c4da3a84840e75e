// Whole frames of the synthetic scene through the exported functions on the
// shipped configurations: what the picture looks like, not what the stages
// compute on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "image_measures.h"
#include "soravel.h"
#include "synthetic_scene.h"
#include "yuv_frame.h"

namespace {

#if defined(SORAVEL_TEST_EMULATED)
constexpr int kWidth = 480;
constexpr int kHeight = 360;
#else
constexpr int kWidth = 800;
constexpr int kHeight = 600;
#endif

// Two degrees of blur: background discs of about 3 and 6 pixels at the
// render network's 256 x 256 (scaled by the frame size), below the largest
// radius the defocus map can hold.
constexpr float kMildBlur = 30.0f * kWidth / 800.0f;
constexpr float kStrongBlur = 2.0f * kMildBlur;

struct Rendered {
    FloatImage input;   // the frame as the library reads it
    FloatImage output;
};

Rendered renderScene(const SyntheticScene& s, float blur, int platform) {
    RgbImage rgb;
    rgb.width = s.width;
    rgb.height = s.height;
    rgb.pixels = s.rgb;
    YuvFrame frame = yuvFromRgb(rgb, ChromaOrder::VU);
    std::vector<uint8_t> disparity = s.disparity;
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height * 3);
    SorvCreateParams create{1, false, nullptr};
    void* handle = sorvCreate(&create);
    EXPECT_NE(handle, nullptr);
    const std::string config = std::string(SORAVEL_SOURCE_CONFIG_ROOT) + "/platform" + std::to_string(platform);
    const SorvInitParams init{config.c_str()};
    EXPECT_EQ(sorvInit(handle, &init), SORV_STATUS_OK) << config;
    SorvProcessParams p{};
    p.focusDisparity = SyntheticScene::kSubjectDisparity;
    p.degreeOfBlur = blur;
    p.inYuvImage = yenoImage{18, s.width, s.height, {frame.luma(), frame.chroma()}, {s.width, s.width}};
    p.inDispImage = yenoImage{9, s.width, s.height, {disparity.data()}, {s.width}};
    p.soravelImage = yenoImage{2, s.width, s.height, {out.data()}, {3 * s.width}};
    EXPECT_EQ(sorvProcess(handle, &p), SORV_STATUS_OK);
    EXPECT_EQ(sorvUninit(handle), SORV_STATUS_OK);
    EXPECT_EQ(sorvDestory(handle), SORV_STATUS_OK);
    const RgbImage seen = rgbFromYuv(frame);
    return {floatImage(seen.pixels, s.width, s.height), floatImage(out, s.width, s.height)};
}

// Blur radius in output pixels of a disparity d with the focus on the
// subject: the render stage's radius at 256 x 256, scaled to the frame.
double expectedRadius(int d, float blur) {
    const int degree = static_cast<int>(blur * 1940.0f / std::max(kWidth, kHeight));
    return std::fabs(d - SyntheticScene::kSubjectDisparity) / 255.0 * degree * 0.125 * std::max(kWidth, kHeight) /
           256.0;
}

Region shrink(const Region& r, int by) { return {r.x0 + by, r.y0 + by, r.x1 - by, r.y1 - by}; }

// Mean absolute step between neighbouring columns x and x + 1 over the rows of r.
double columnStep(const FloatImage& img, const Region& r, int x) {
    double sum = 0.0;
    for (int y = r.y0; y < r.y1; ++y) {
        for (int c = 0; c < 3; ++c) {
            sum += std::fabs(img.at(x + 1, y, c) - img.at(x, y, c));
        }
    }
    return sum / (3.0 * (r.y1 - r.y0));
}

class SceneFrames : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { scene_ = new SyntheticScene(makeScene(kWidth, kHeight)); }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
    }
    static SyntheticScene* scene_;
};
SyntheticScene* SceneFrames::scene_ = nullptr;

TEST_P(SceneFrames, SubjectStaysSharpWhileBackgroundAndNearObjectBlurMoreForMoreBlur) {
    const SyntheticScene& s = *scene_;
    const SceneRegions& g = s.regions;
    const Rendered mild = renderScene(s, kMildBlur, GetParam());
    const Rendered strong = renderScene(s, kStrongBlur, GetParam());

    // The subject reaches the output only through the resampling to the
    // 1940-pixel working size and back and the 8-bit output, which costs its
    // stripes of two and three pixels about 28 dB with any degree of blur;
    // 26 dB leaves room for rounding while the blurred background of the
    // same frame falls below 25 dB although its texture is fainter.
    const Region subject = shrink(g.subject, 4);
    EXPECT_GT(psnr(mild.input, mild.output, subject), 26.0);
    EXPECT_GT(psnr(strong.input, strong.output, subject), 26.0);

    const Region background = shrink(g.background, 4);
    const Region nearObject = shrink(g.nearObject, 16);
    double previous[2] = {1.0, 1.0};
    for (const Rendered* r : {&mild, &strong}) {
        const double ratios[2] = {laplacianEnergy(r->output, background) / laplacianEnergy(r->input, background),
                                  laplacianEnergy(r->output, nearObject) / laplacianEnergy(r->input, nearObject)};
        for (int k = 0; k < 2; ++k) {
            EXPECT_LT(ratios[k], 0.5) << (k == 0 ? "background" : "near object");
            EXPECT_LT(ratios[k], previous[k]) << (k == 0 ? "background" : "near object");
            previous[k] = ratios[k];
        }
        EXPECT_LT(psnr(r->input, r->output, background), 25.0);
    }

    // The subject's left edge faces the blurred background: the subject keeps
    // its pixels right up to the edge, the background beside it is blurred.
    const Region inside{g.subject.x0 + 1, g.subject.y0 + 8, g.subject.x0 + 5, g.subject.y1 - 8};
    const Region outside{g.subject.x0 - 5, g.subject.y0 + 8, g.subject.x0 - 1, g.subject.y1 - 8};
    EXPECT_GT(psnr(strong.input, strong.output, inside), 26.0);
    EXPECT_LT(psnr(strong.input, strong.output, outside), 24.0);
}

TEST_P(SceneFrames, BrightBackgroundPointsBecomeDiscsOfTheirBlurRadius) {
    const SyntheticScene& s = *scene_;
    const Rendered r = renderScene(s, kStrongBlur, GetParam());
    const double radius = expectedRadius(SyntheticScene::kBackgroundDisparity, kStrongBlur);
    const double half = s.regions.pointSize / 2.0;
    const double background = regionMean(r.output, shrink(s.regions.dark, 2), 1);
    int discs = 0;
    for (const auto& [x, y] : s.regions.points) {
        const double cx = x + half;
        const double cy = y + half;
        if (cx - 2 * radius < s.regions.dark.x0 || cy - 2 * radius < s.regions.dark.y0 ||
            cx + 2 * radius > s.regions.dark.x1 || cy + 2 * radius > s.regions.dark.y1) {
            continue;  // too close to the textured background to measure
        }
        ++discs;
        const double inside = ringLuminance(r.output, cx, cy, 0.5 * radius);
        EXPECT_GT(inside, background + 0.15) << x << "," << y;
        // The disc of a point of its size, its edge where it falls halfway to the background.
        const double measured = discRadius(r.output, cx, cy, 0.5 * (inside + background), 3.0 * radius);
        EXPECT_NEAR(measured, radius + half, 0.3 * radius) << x << "," << y;
    }
    EXPECT_GT(discs, 0);
}

// A uniform square far in front of the focus over the scene's own textures,
// all in focus: the square's soft edge spreads over the sharp background to
// its full blur radius, round at the corners, and beyond that the
// background keeps its detail exactly as in the frame without the square.
TEST_P(SceneFrames, BlurredNearSquareSpreadsToItsRadiusRoundOverSharpBackground) {
    SyntheticScene plain = makeScene(kWidth, kHeight);
    std::fill(plain.disparity.begin(), plain.disparity.end(), SyntheticScene::kSubjectDisparity);
    SyntheticScene withSquare = plain;
    // Beside the subject, over the textured background and part of the
    // near object's blue, in a colour far from all of them.
    const Region square{kWidth * 12 / 100, kHeight / 2, kWidth * 32 / 100, kHeight * 3 / 4};
    const float squareColour[3] = {0.95f, 0.85f, 0.05f};
    for (int y = square.y0; y < square.y1; ++y) {
        for (int x = square.x0; x < square.x1; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            for (int c = 0; c < 3; ++c) {
                withSquare.rgb[i * 3 + c] = static_cast<uint8_t>(squareColour[c] * 255.0f);
            }
            withSquare.disparity[i] = SyntheticScene::kNearDisparity;
        }
    }
    // A radius the image-up operator decides on at level two (beyond what
    // its defocus plane holds, below what the stage's own fusion takes over).
    const float blur = 1.1f * kStrongBlur;
    const Rendered r = renderScene(withSquare, blur, GetParam());
    const Rendered background = renderScene(plain, blur, GetParam());
    const double radius = expectedRadius(SyntheticScene::kNearDisparity, blur);
    ASSERT_GT(radius, 6.0);
    // The share of the square's colour in an output pixel, from where the
    // frame without the square has the background.
    const auto share = [&](int x, int y) {
        double num = 0.0;
        double den = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double b = background.output.at(x, y, c);
            num += (r.output.at(x, y, c) - b) * (squareColour[c] - b);
            den += (squareColour[c] - b) * (squareColour[c] - b);
        }
        return num / den;
    };
    // Straight out of the right side, over the middle half of its height.
    const auto sideShare = [&](int out) {
        double sum = 0.0;
        int n = 0;
        for (int y = square.y0 + (square.y1 - square.y0) / 4; y < square.y1 - (square.y1 - square.y0) / 4; ++y) {
            sum += share(square.x1 - 1 + out, y);
            ++n;
        }
        return sum / n;
    };
    const int reach = static_cast<int>(radius);
    EXPECT_GT(sideShare(reach / 2), 0.05);
    EXPECT_GT(sideShare(reach * 4 / 5), 0.005) << "the spread stops short of the radius " << radius;
    // Beyond the radius, the background as without the square.
    const Region beyond{square.x1 + reach + 4, square.y0, std::min(kWidth, square.x1 + 2 * reach + 4), square.y1};
    EXPECT_GT(psnr(background.output, r.output, beyond), 40.0);
    // Round corner: at half the radius out along the diagonal (0.7 radius
    // away) the share is well below that at half the radius straight out.
    const int d = reach / 2;
    double corner = 0.0;
    for (int k = -1; k <= 1; ++k) {
        corner += share(square.x1 - 1 + d + k, square.y1 - 1 + d - k) / 3.0;
    }
    EXPECT_LT(corner, 0.5 * sideShare(d));
}

// Mean absolute step between neighbouring rows y and y + 1 over the columns of r.
double rowStep(const FloatImage& img, const Region& r, int y) {
    double sum = 0.0;
    for (int x = r.x0; x < r.x1; ++x) {
        for (int c = 0; c < 3; ++c) {
            sum += std::fabs(img.at(x, y + 1, c) - img.at(x, y, c));
        }
    }
    return sum / (3.0 * (r.x1 - r.x0));
}

// A frame of blurred texture only, so that every step between columns or rows
// comes from the rendering itself.
TEST_P(SceneFrames, NoStepWhereLevelThreeTilesJoin) {
    SyntheticScene s = makeScene(kWidth, kHeight);
    std::fill(s.disparity.begin(), s.disparity.end(), SyntheticScene::kBackgroundDisparity);
    const Rendered r = renderScene(s, kStrongBlur, GetParam());
    // Level three works at 1940 x 1940 with tiles every 476 working pixels,
    // each blended into its predecessor over its first 24 columns or rows.
    const int side = std::max(kWidth, kHeight);
    const Region all{0, 0, kWidth, kHeight};
    for (const bool columns : {true, false}) {
        const int length = columns ? kWidth : kHeight;
        std::vector<double> steps;
        for (int i = 0; i + 1 < length; ++i) {
            steps.push_back(columns ? columnStep(r.output, all, i) : rowStep(r.output, all, i));
        }
        for (int tile = 1; tile < 4; ++tile) {
            for (const int working : {476 * tile, 476 * tile + 24}) {
                const int at = working * side / 1940;
                if (at + 12 >= length) {
                    continue;
                }
                // A step is a spike against the steps a few pixels to either side.
                double around = 0.0;
                for (int d = 4; d <= 10; ++d) {
                    around += steps[static_cast<size_t>(at - d)] + steps[static_cast<size_t>(at + d)];
                }
                around /= 14.0;
                for (int i = at - 1; i <= at + 1; ++i) {
                    EXPECT_LE(steps[static_cast<size_t>(i)], 1.5 * around + 0.5 / 255.0)
                        << (columns ? "column " : "row ") << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Platforms, SceneFrames, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param) { return "platform" + std::to_string(param.param); });

}  // namespace
