// The render operator alone, through the runtime: synthetic 256 × 256 scenes
// in both sample quantisations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "image_measures.h"
#include "operator_net.h"

namespace {

constexpr int kSize = 256;
constexpr float kRadiusPerUnit = 10.0f;
const std::string kParams = R"({"radiusPerUnit": 10, "spotThreshold": 0.7, "spotGain": 4, "threads": 2})";

std::vector<TensorSpec> renderInputs() {
    return {{"ar_rgb", kSize, kSize, 3}, {"ar_defocusMap", kSize, kSize, 1}, {"ar_degOfSpot", kSize, kSize, 1}};
}
const TensorSpec kRenderOutput{"ar_outImg", kSize, kSize, 3};

// A scene: colour in display units, signed blur radius in pixels, spot strength.
struct Scene {
    FloatImage colour{kSize, kSize, 3};
    FloatImage radius{kSize, kSize, 1};
    float spot = 0.25f;
};

// Grey noise in [lo, hi], the same in every channel.
void fillNoise(FloatImage& img, float lo, float hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const float v = u(rng);
            for (int c = 0; c < img.channels; ++c) {
                img.at(x, y, c) = v;
            }
        }
    }
}

FloatImage render(const Scene& s, const Quantisation& q = kUnsigned16, const std::string& params = kParams) {
    OperatorNet net(renderInputs(), kRenderOutput, q, "bokehRender", params);
    std::vector<float> colour(s.colour.values.size());
    for (size_t i = 0; i < colour.size(); ++i) {
        colour[i] = s.colour.values[i] * 2.0f - 1.0f;
    }
    std::vector<float> defocus(s.radius.values.size());
    for (size_t i = 0; i < defocus.size(); ++i) {
        defocus[i] = s.radius.values[i] / kRadiusPerUnit;
    }
    net.setInput(0, colour);
    net.setInput(1, defocus);
    net.setInput(2, std::vector<float>(defocus.size(), s.spot * 2.0f - 1.0f));
    FloatImage out(kSize, kSize, 3);
    const std::vector<float> real = net.run();
    for (size_t i = 0; i < real.size(); ++i) {
        out.values[i] = (real[i] + 1.0f) * 0.5f;
    }
    return out;
}

float maxDifference(const FloatImage& a, const FloatImage& b, const Region& r) {
    float worst = 0.0f;
    for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::fabs(a.at(x, y, c) - b.at(x, y, c)));
            }
        }
    }
    return worst;
}

const Region kWhole{0, 0, kSize, kSize};
// One output step is half a sample step in display units; allow a few for rounding.
constexpr float kSampleTolerance = 2.0f * kSampleStep;

class RenderQuantisations : public ::testing::TestWithParam<Quantisation> {};

TEST_P(RenderQuantisations, InFocusSceneComesOutUnchanged) {
    Scene s;
    fillNoise(s.colour, 0.0f, 1.0f, 1);
    s.colour.at(10, 10, 0) = 1.0f;  // a highlight in focus stays a point
    const FloatImage out = render(s, GetParam());
    EXPECT_LE(maxDifference(out, s.colour, kWhole), kSampleTolerance);
}

TEST_P(RenderQuantisations, BlurKeepsLightAndRemovesMoreDetailForLargerRadius) {
    double previous = 0.0;
    for (const float radius : {-3.0f, -8.0f}) {
        Scene s;
        fillNoise(s.colour, 0.2f, 0.6f, 2);
        s.radius = FloatImage(kSize, kSize, 1, radius);
        const FloatImage out = render(s, GetParam());
        const Region inner{16, 16, kSize - 16, kSize - 16};
        const double ratio = laplacianEnergy(out, inner) / laplacianEnergy(s.colour, inner);
        EXPECT_LT(ratio, 0.5) << "radius " << radius;
        if (previous > 0.0) {
            EXPECT_LT(ratio, previous) << "radius " << radius;
        }
        previous = ratio;
        EXPECT_NEAR(regionMean(out, kWhole, 1), regionMean(s.colour, kWhole, 1), 2e-3) << "radius " << radius;
    }
}

INSTANTIATE_TEST_SUITE_P(Bokeh, RenderQuantisations, ::testing::Values(kUnsigned16, kSigned16),
                         quantisationName);

// Left half: textured background far behind; right half: a flat red subject in focus.
TEST(RenderOperator, BackgroundStaysOffTheSubjectAndTakesNoneOfItsColour) {
    Scene s;
    fillNoise(s.colour, 0.2f, 0.6f, 3);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            if (x >= kSize / 2) {
                s.colour.at(x, y, 0) = 0.9f;
                s.colour.at(x, y, 1) = 0.2f;
                s.colour.at(x, y, 2) = 0.2f;
            } else {
                s.radius.at(x, y) = -8.0f;
            }
        }
    }
    const FloatImage out = render(s);
    EXPECT_LE(maxDifference(out, s.colour, {kSize / 2, 0, kSize, kSize}), kSampleTolerance);
    for (int y = 8; y < kSize - 8; ++y) {
        const int x = kSize / 2 - 1;  // background right beside the edge
        EXPECT_NEAR(out.at(x, y, 0), out.at(x, y, 1), 0.01f) << "row " << y;
    }
}

// A flat blue near object in front of a textured subject in focus spreads as
// a lens's circle of confusion of its radius: every subject pixel around a
// side and a corner shows the object by the share of a disc of that radius,
// centred on the pixel, that lies over the object, so the spread ends at the
// radius itself and is round at the corner; beyond it the subject is
// untouched. Radii of layers up to 8 and of the first one beyond.
TEST(RenderOperator, BlurredNearObjectSpreadsOverTheSubject) {
    const int lo = 96;
    const int hi = 160;
    for (const int radius : {3, 6, 10}) {
        Scene s;
        fillNoise(s.colour, 0.4f, 0.6f, 4);
        const FloatImage subject = s.colour;
        for (int y = lo; y < hi; ++y) {
            for (int x = lo; x < hi; ++x) {
                s.colour.at(x, y, 0) = 0.0f;
                s.colour.at(x, y, 1) = 0.0f;
                s.colour.at(x, y, 2) = 1.0f;
                s.radius.at(x, y) = static_cast<float>(radius);
            }
        }
        const FloatImage out = render(s);
        const int reach = radius + 2;
        double worst = 0.0;
        for (const auto& [x, y] : pixelsBesideSideAndCorner(lo, hi, reach)) {
            const float own = subject.at(x, y, 0);
            const double share = 1.0 - out.at(x, y, 0) / own;
            worst = std::max(worst, std::fabs(share - discShareOverSquare(x, y, radius, lo, hi)));
            EXPECT_NEAR(out.at(x, y, 2), share + (1.0 - share) * own, kSampleTolerance) << x << ", " << y;
        }
        // Each row of a disc holds its area exactly; the cap rows of a small
        // disc lie in one run of columns, about a cap's area off per radius.
        EXPECT_LT(worst, 0.07 / radius) << "radius " << radius;
        const Region farFromObject{hi + reach, 0, kSize, kSize};
        EXPECT_LE(maxDifference(out, s.colour, farFromObject), kSampleTolerance) << "radius " << radius;
    }
}

// Small white points on a dark background far behind become discs of their
// blur radius whose brightness grows with the spot strength: within the
// disc, each clipped pixel weighs 1 + 4 × spotGain × spot × (disc area − 1)
// against 1 for the background.
TEST(RenderOperator, BrightPointsBecomeDiscsBrighterWithSpotStrength) {
    const float radius = 8.0f;
    const int centres[][2] = {{48, 48}, {128, 64}, {200, 180}, {64, 200}};
    double previousCentre = 0.0;
    for (const float spot : {0.0f, 0.25f, 1.0f}) {
        Scene s;
        s.spot = spot;
        for (float& v : s.colour.values) {
            v = 0.2f;
        }
        s.radius = FloatImage(kSize, kSize, 1, -radius);
        for (const auto& c : centres) {
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    for (int k = 0; k < 3; ++k) {
                        s.colour.at(c[0] + dx, c[1] + dy, k) = 1.0f;
                    }
                }
            }
        }
        const FloatImage out = render(s);
        const double area = M_PI * radius * radius;
        const double weight = 1.0 + 4.0 * 4.0 * spot * (area - 1.0);
        const double expected = (4.0 * weight + (area - 4.0) * 0.2) / (4.0 * weight + area - 4.0);
        for (const auto& c : centres) {
            // Every pixel of a point sees the whole point within its disc.
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(out.at(c[0], c[1], k), expected, 2e-3) << "spot " << spot;
            }
            const double cx = c[0] + 1.0;
            const double cy = c[1] + 1.0;
            const double inside = ringLuminance(out, cx, cy, radius * 0.5);
            EXPECT_NEAR(ringLuminance(out, cx, cy, radius + 3.0), 0.2, 0.005) << "spot " << spot;
            EXPECT_GT(inside, 0.2 + 0.01) << "spot " << spot;
            if (spot > 0.0f) {
                // A disc with a visible edge at about the blur radius.
                EXPECT_GT(inside, 0.5) << "spot " << spot;
                EXPECT_NEAR(discRadius(out, cx, cy, 0.5 * (inside + 0.2), 2.0 * radius), radius, 1.5)
                    << "spot " << spot;
            }
        }
        const double centre = ringLuminance(out, centres[0][0] + 1.0, centres[0][1] + 1.0, radius * 0.5);
        EXPECT_GT(centre, previousCentre) << "spot " << spot;
        previousCentre = centre;
    }
}

// A bright diffuse area that is not clipped in every channel (cream, 255,
// 255, 225) is no highlight: with the spot threshold of the shipped model it
// blurs exactly as it does without highlight discs, while a white patch of
// the same size gains light over its disc.
TEST(RenderOperator, BrightDiffusePatchGetsNoDiscOnlyAClippedOneDoes) {
    const std::string shipped = R"({"radiusPerUnit": 10, "spotThreshold": 0.96, "spotGain": 4, "threads": 2})";
    const std::string none = R"({"radiusPerUnit": 10, "spotThreshold": 0.96, "spotGain": 0, "threads": 2})";
    const float patch[2][3] = {{1.0f, 1.0f, 225.0f / 255.0f}, {1.0f, 1.0f, 1.0f}};
    for (int kind = 0; kind < 2; ++kind) {
        Scene s;
        s.spot = 1.0f;
        for (float& v : s.colour.values) {
            v = 0.15f;
        }
        s.radius = FloatImage(kSize, kSize, 1, -6.0f);
        for (int y = 100; y < 112; ++y) {
            for (int x = 100; x < 112; ++x) {
                for (int c = 0; c < 3; ++c) {
                    s.colour.at(x, y, c) = patch[kind][c];
                }
            }
        }
        const FloatImage with = render(s, kUnsigned16, shipped);
        const FloatImage without = render(s, kUnsigned16, none);
        const Region around{90, 90, 122, 122};
        if (kind == 0) {
            EXPECT_LE(maxDifference(with, without, around), kSampleTolerance) << "cream patch";
        } else {
            EXPECT_GT(ringLuminance(with, 106.0, 106.0, 8.0), ringLuminance(without, 106.0, 106.0, 8.0) + 0.05)
                << "white patch";
        }
    }
}

TEST(RenderOperator, SameResultOnEveryThreadCount) {
    Scene s;
    fillNoise(s.colour, 0.0f, 1.0f, 5);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            s.radius.at(x, y) = static_cast<float>(x - kSize / 2) / 12.0f;
        }
    }
    const FloatImage one = render(s, kUnsigned16, R"({"radiusPerUnit": 10, "spotThreshold": 0.7, "spotGain": 4, "threads": 1})");
    const FloatImage four = render(s, kUnsigned16, R"({"radiusPerUnit": 10, "spotThreshold": 0.7, "spotGain": 4, "threads": 4})");
    EXPECT_EQ(one.values, four.values);
}

TEST(RenderOperator, RefusesModelsItCannotRun) {
    const std::vector<TensorSpec> in = renderInputs();
    const struct {
        const char* what;
        std::vector<TensorSpec> inputs;
        TensorSpec output;
        std::string params;
    } cases[] = {
        {"no params", in, kRenderOutput, "{}"},
        {"unknown member", in, kRenderOutput,
         R"({"radiusPerUnit": 10, "spotThreshold": 0.7, "spotGain": 4, "threads": 2, "gamma": 2})"},
        {"radius out of range", in, kRenderOutput,
         R"({"radiusPerUnit": 0, "spotThreshold": 0.7, "spotGain": 4, "threads": 2})"},
        {"fractional threads", in, kRenderOutput,
         R"({"radiusPerUnit": 10, "spotThreshold": 0.7, "spotGain": 4, "threads": 1.5})"},
        {"defocus of another size", {in[0], {"ar_defocusMap", 128, 128, 1}, in[2]}, kRenderOutput, kParams},
        {"two-channel colour", {{"ar_rgb", kSize, kSize, 2}, in[1], in[2]}, kRenderOutput, kParams},
        {"missing spot plane", {in[0], in[1]}, kRenderOutput, kParams},
        {"output of another size", in, TensorSpec{"ar_outImg", 128, 128, 3}, kParams},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loadStatus(operatorModel(c.inputs, c.output, kUnsigned16, "bokehRender", c.params)),
                  KNRT_ERR_MODEL_FORMAT)
            << c.what;
    }
}

}  // namespace
