// The image-up operator alone, through the runtime, on small synthetic tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "image_measures.h"
#include "operator_net.h"

namespace {

constexpr int kTile = 64;
constexpr int kHalf = kTile / 2;
constexpr float kRadiusPerUnit = 10.0f;
const std::string kParams =
    R"({"radiusPerUnit": 10, "sharpRadius": 0.5, "blurRadius": 2.0, "depthSigma": 1.0, "threads": 2})";

std::vector<TensorSpec> tileInputs() {
    return {{"iu_rgb", kTile, kTile, 3},
            {"iu_defocusMap", kTile, kTile, 1},
            {"iu_inBk", kHalf, kHalf, 3},
            {"iu_degOfSpot", kTile, kTile, 1}};
}
const TensorSpec kTileOutput{"iu_outImg", kTile, kTile, 3};

// Real values throughout: colour and lower level in [-1, 1], radius in pixels.
struct Tile {
    FloatImage colour{kTile, kTile, 3};
    FloatImage radius{kTile, kTile, 1};
    FloatImage lower{kHalf, kHalf, 3};
};

FloatImage restore(const Tile& t, const Quantisation& q = kUnsigned16) {
    OperatorNet net(tileInputs(), kTileOutput, q, "bokehImageUp", kParams);
    std::vector<float> defocus(t.radius.values.size());
    for (size_t i = 0; i < defocus.size(); ++i) {
        defocus[i] = t.radius.values[i] / kRadiusPerUnit;
    }
    net.setInput(0, t.colour.values);
    net.setInput(1, defocus);
    net.setInput(2, t.lower.values);
    net.setInput(3, std::vector<float>(defocus.size(), -0.5f));
    FloatImage out(kTile, kTile, 3);
    out.values = net.run();
    return out;
}

void fillNoise(FloatImage& img, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& v : img.values) {
        v = u(rng);
    }
}

// Plain bilinear doubling of the lower level, pixel centres aligned.
float bilinearUp(const FloatImage& lower, int x, int y, int c) {
    const auto taps = [](int i, int n, int* a, int* b, float* wb) {
        const float at = (i + 0.5f) * 0.5f - 0.5f;
        const int i0 = static_cast<int>(std::floor(at));
        *wb = at - static_cast<float>(i0);
        *a = std::clamp(i0, 0, n - 1);
        *b = std::clamp(i0 + 1, 0, n - 1);
    };
    int x0, x1, y0, y1;
    float wx, wy;
    taps(x, lower.width, &x0, &x1, &wx);
    taps(y, lower.height, &y0, &y1, &wy);
    const float top = (1 - wx) * lower.at(x0, y0, c) + wx * lower.at(x1, y0, c);
    const float bottom = (1 - wx) * lower.at(x0, y1, c) + wx * lower.at(x1, y1, c);
    return (1 - wy) * top + wy * bottom;
}

constexpr float kTolerance = 2.0f * kSampleStep;

class ImageUpQuantisations : public ::testing::TestWithParam<Quantisation> {};

TEST_P(ImageUpQuantisations, SharpTileKeepsItsColourAndBlurredTileTakesTheLowerLevel) {
    Tile t;
    fillNoise(t.colour, 1);
    fillNoise(t.lower, 2);
    const FloatImage sharp = restore(t, GetParam());
    for (size_t i = 0; i < sharp.values.size(); ++i) {
        ASSERT_NEAR(sharp.values[i], t.colour.values[i], kTolerance) << "sample " << i;
    }
    t.radius = FloatImage(kTile, kTile, 1, -5.0f);
    const FloatImage blurred = restore(t, GetParam());
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(blurred.at(x, y, c), bilinearUp(t.lower, x, y, c), kTolerance)
                    << x << "," << y << "," << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bokeh, ImageUpQuantisations, ::testing::Values(kUnsigned16, kSigned16),
                         quantisationName);

TEST(ImageUpOperator, DetailGivesWayToTheLowerLevelSmoothlyAsTheBlurGrows) {
    Tile t;
    t.colour = FloatImage(kTile, kTile, 3, 0.5f);
    t.lower = FloatImage(kHalf, kHalf, 3, -0.5f);
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            t.radius.at(x, y) = -3.0f * x / (kTile - 1);
        }
    }
    const FloatImage out = restore(t);
    EXPECT_NEAR(out.at(0, 20), 0.5f, kTolerance);
    EXPECT_NEAR(out.at(kTile - 1, 20), -0.5f, kTolerance);
    for (int x = 1; x < kTile; ++x) {
        EXPECT_LE(out.at(x, 20), out.at(x - 1, 20) + kTolerance) << "column " << x;
        EXPECT_LT(out.at(x - 1, 20) - out.at(x, 20), 0.15f) << "column " << x;
    }
}

// A sharp background with a blurred near square in the middle.
TEST(ImageUpOperator, BlurredNearContentKeepsSpreadingOverSharpBackground) {
    Tile t;
    t.colour = FloatImage(kTile, kTile, 3, 0.5f);
    t.lower = FloatImage(kHalf, kHalf, 3, -0.5f);
    for (int y = 24; y < 40; ++y) {
        for (int x = 24; x < 40; ++x) {
            t.radius.at(x, y) = 8.0f;
        }
    }
    const FloatImage out = restore(t);
    EXPECT_LT(out.at(44, 32), 0.0f);     // 5 pixels beyond the square: covered by its disc
    EXPECT_NEAR(out.at(56, 32), 0.5f, kTolerance);  // 17 pixels beyond: the tile's own detail
    EXPECT_NEAR(out.at(4, 4), 0.5f, kTolerance);
}

// Left: blurred background far behind; right: a sharp subject. The lower
// level holds both at half resolution.
TEST(ImageUpOperator, BlurredBackgroundTakesNoneOfTheSharpSubjectBesideIt) {
    Tile t;
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            const bool subject = x >= kHalf;
            t.radius.at(x, y) = subject ? 0.0f : -8.0f;
            for (int c = 0; c < 3; ++c) {
                t.colour.at(x, y, c) = subject ? 0.8f : -0.6f;
            }
        }
    }
    for (int y = 0; y < kHalf; ++y) {
        for (int x = 0; x < kHalf; ++x) {
            for (int c = 0; c < 3; ++c) {
                t.lower.at(x, y, c) = x >= kHalf / 2 ? 0.8f : -0.6f;
            }
        }
    }
    const FloatImage out = restore(t);
    for (int y = 0; y < kTile; ++y) {
        EXPECT_NEAR(out.at(kHalf, y), 0.8f, kTolerance) << "row " << y;
        EXPECT_NEAR(out.at(kHalf - 1, y), -0.6f, 0.05f) << "row " << y;
    }
}

TEST(ImageUpOperator, RefusesModelsItCannotRun) {
    const std::vector<TensorSpec> in = tileInputs();
    const struct {
        const char* what;
        std::vector<TensorSpec> inputs;
        std::string params;
    } cases[] = {
        {"sharp radius not below blur radius", in,
         R"({"radiusPerUnit": 10, "sharpRadius": 2, "blurRadius": 2, "depthSigma": 1, "threads": 2})"},
        {"missing depthSigma", in, R"({"radiusPerUnit": 10, "sharpRadius": 0.5, "blurRadius": 2, "threads": 2})"},
        {"lower level of the tile's size", {in[0], in[1], {"iu_inBk", kTile, kTile, 3}, in[3]}, kParams},
        {"odd tile", {{"iu_rgb", 63, 63, 3}, {"iu_defocusMap", 63, 63, 1}, {"iu_inBk", 31, 31, 3},
                      {"iu_degOfSpot", 63, 63, 1}}, kParams},
        {"no spot plane", {in[0], in[1], in[2]}, kParams},
    };
    for (const auto& c : cases) {
        const TensorSpec output{"iu_outImg", c.inputs[0].width, c.inputs[0].height, 3};
        EXPECT_EQ(loadStatus(operatorModel(c.inputs, output, kUnsigned16, "bokehImageUp", c.params)),
                  KNRT_ERR_MODEL_FORMAT)
            << c.what;
    }
}

}  // namespace
