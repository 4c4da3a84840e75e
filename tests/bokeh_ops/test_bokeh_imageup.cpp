// The image-up operator alone, through the runtime, on small synthetic tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>

#include "image_measures.h"
#include "operator_net.h"

namespace {

constexpr int kTile = 64;
constexpr int kHalf = kTile / 2;
constexpr float kRadiusPerUnit = 10.0f;
constexpr float kFormRadius = 8.0f;
constexpr float kSaturatedRadius = 20.0f;
const std::string kParams = R"({"radiusPerUnit": 10, "formRadius": 8, "saturatedRadius": 20, "depthSigma": 1.0,
    "spotThreshold": 0.96, "spotGain": 4, "threads": 2})";

std::vector<TensorSpec> tileInputs() {
    return {{"iu_rgb", kTile, kTile, 3},
            {"iu_defocusMap", kTile, kTile, 1},
            {"iu_inBk", kHalf, kHalf, 3},
            {"iu_degOfSpot", kTile, kTile, 1}};
}
const TensorSpec kTileOutput{"iu_outImg", kTile, kTile, 3};

// Real values throughout: colour and lower level in [-1, 1], radius in
// pixels (beyond radiusPerUnit the defocus plane saturates).
struct Tile {
    explicit Tile(int side = kTile) : colour(side, side, 3), radius(side, side, 1), lower(side / 2, side / 2, 3) {}
    FloatImage colour;
    FloatImage radius;
    FloatImage lower;
};

FloatImage restore(const Tile& t, const Quantisation& q = kUnsigned16) {
    const int side = t.colour.width;
    OperatorNet net({{"iu_rgb", side, side, 3},
                     {"iu_defocusMap", side, side, 1},
                     {"iu_inBk", side / 2, side / 2, 3},
                     {"iu_degOfSpot", side, side, 1}},
                    {"iu_outImg", side, side, 3}, q, "bokehImageUp", kParams);
    std::vector<float> defocus(t.radius.values.size());
    for (size_t i = 0; i < defocus.size(); ++i) {
        defocus[i] = std::clamp(t.radius.values[i] / kRadiusPerUnit, -1.0f, 1.0f);
    }
    net.setInput(0, t.colour.values);
    net.setInput(1, defocus);
    net.setInput(2, t.lower.values);
    net.setInput(3, std::vector<float>(defocus.size(), -0.5f));
    FloatImage out(side, side, 3);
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
    t.radius = FloatImage(kTile, kTile, 1, -1.5f * kFormRadius);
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
            t.radius.at(x, y) = -1.25f * kFormRadius * x / (kTile - 1);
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

// A small radius is formed from the tile itself, a disc of the pixel's own
// radius at the tile's resolution, not taken from the coarser lower level.
TEST(ImageUpOperator, SmallRadiusIsFormedFromTheTileItself) {
    Tile t;
    fillNoise(t.colour, 3);
    fillNoise(t.lower, 4);
    const float radius = 3.0f;
    t.radius = FloatImage(kTile, kTile, 1, -radius);
    const FloatImage out = restore(t);
    double ownError = 0.0;
    double lowerError = 0.0;
    int n = 0;
    for (int y = 16; y < kTile - 16; ++y) {
        for (int x = 16; x < kTile - 16; ++x) {
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                int taps = 0;
                for (int dy = -3; dy <= 3; ++dy) {
                    for (int dx = -3; dx <= 3; ++dx) {
                        if (dx * dx + dy * dy <= radius * radius) {
                            sum += t.colour.at(x + dx, y + dy, c);
                            ++taps;
                        }
                    }
                }
                ownError += std::fabs(out.at(x, y, c) - sum / taps);
                lowerError += std::fabs(out.at(x, y, c) - bilinearUp(t.lower, x, y, c));
                ++n;
            }
        }
    }
    EXPECT_LT(ownError / n, 0.05);
    EXPECT_GT(lowerError / n, 0.3);
}

// Share of the square's colour c in a pixel of the output between a sharp
// background b (the tile's colour) and c.
float squareShare(const FloatImage& out, const Tile& t, int x, int y, float c) {
    double num = 0.0;
    double den = 0.0;
    for (int k = 0; k < 3; ++k) {
        num += (out.at(x, y, k) - t.colour.at(x, y, k)) * (c - t.colour.at(x, y, k));
        den += (c - t.colour.at(x, y, k)) * (c - t.colour.at(x, y, k));
    }
    return static_cast<float>(num / den);
}

// A square in front, blurred by a radius the tile forms itself, over a sharp
// textured background: its soft edge spreads out to its radius, round at
// the corners, and the background beyond keeps its own detail.
TEST(ImageUpOperator, SmallNearDiscSpreadsToItsRadiusRoundOverSharpBackground) {
    Tile t;
    fillNoise(t.colour, 5);
    for (float& v : t.colour.values) {
        v = 0.3f + 0.3f * v;  // background in [0, 0.6]
    }
    const float square = -0.9f;
    const float radius = 5.0f;
    for (int y = 20; y < 44; ++y) {
        for (int x = 20; x < 44; ++x) {
            t.radius.at(x, y) = radius;
            for (int c = 0; c < 3; ++c) {
                t.colour.at(x, y, c) = square;
            }
        }
    }
    fillNoise(t.lower, 6);
    const FloatImage out = restore(t);
    // Straight out of the right side (x = 43 is the last column of the square).
    EXPECT_GT(squareShare(out, t, 44, 32, square), 0.3f);
    EXPECT_GT(squareShare(out, t, 47, 32, square), 0.02f);
    for (int x = 44 + static_cast<int>(radius) + 1; x < kTile; ++x) {
        EXPECT_NEAR(out.at(x, 32, 0), t.colour.at(x, 32, 0), kTolerance) << "column " << x;
    }
    // Round corner: 3 px out diagonally from the corner (4.2 px away) the
    // share is well below that 3 px straight out from a side.
    const float side = squareShare(out, t, 46, 32, square);
    const float corner = squareShare(out, t, 46, 46, square);
    EXPECT_GT(side, 0.05f);
    EXPECT_LT(corner, 0.5f * side);
}

// A flat square in front, blurred by radii the tile forms entirely itself
// (below the hand-over), over a sharp textured background: every background
// pixel around a side and a corner shows the square by the share of a disc
// of that radius, centred on the pixel, that lies over the square (the
// lens's circle of confusion, its outline at the radius itself).
TEST(ImageUpOperator, FormedNearDiscSpreadsAsACircleOfItsRadius) {
    const int lo = 20;
    const int hi = 44;
    const float square = -0.9f;
    for (const int radius : {3, 5}) {
        Tile t;
        fillNoise(t.colour, 5);
        for (float& v : t.colour.values) {
            v = 0.3f + 0.3f * v;  // background in [0, 0.6]
        }
        for (int y = lo; y < hi; ++y) {
            for (int x = lo; x < hi; ++x) {
                t.radius.at(x, y) = static_cast<float>(radius);
                for (int c = 0; c < 3; ++c) {
                    t.colour.at(x, y, c) = square;
                }
            }
        }
        fillNoise(t.lower, 6);
        const FloatImage out = restore(t);
        double worst = 0.0;
        for (const auto& [x, y] : pixelsBesideSideAndCorner(lo, hi, radius + 2)) {
            const double expected = discShareOverSquare(x, y, radius, lo, hi);
            worst = std::max(worst, std::fabs(squareShare(out, t, x, y, square) - expected));
        }
        // As in the render operator's test: each disc row holds its area exactly.
        EXPECT_LT(worst, 0.07 / radius) << "radius " << radius;
    }
}

// A square in front whose blur the defocus plane cannot hold (saturated),
// over a sharp textured background; the lower level holds the square spread
// by a disc of saturatedRadius over the background's mean. Around the
// square the output shows that soft edge by its coverage over the tile's own
// sharp background, out to the full radius and round at the corners; beyond,
// the tile's own detail.
TEST(ImageUpOperator, SaturatedNearSquareSpreadsToTheSaturatedRadiusRound) {
    constexpr int kSide = 96;
    constexpr int kX0 = 38;
    constexpr int kX1 = 58;  // the square is [kX0, kX1)²
    const float square = -0.8f;
    Tile t(kSide);
    fillNoise(t.colour, 7);
    for (float& v : t.colour.values) {
        v = 0.4f + 0.3f * v;  // background mean 0.4
    }
    for (int y = kX0; y < kX1; ++y) {
        for (int x = kX0; x < kX1; ++x) {
            t.radius.at(x, y) = 25.0f;
        }
    }
    // Coverage of the square's disc around a point.
    const auto covered = [&](float px, float py) {
        int in = 0;
        int all = 0;
        const int r = static_cast<int>(kSaturatedRadius);
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (dx * dx + dy * dy <= r * r) {
                    const float x = px + dx;
                    const float y = py + dy;
                    in += x >= kX0 && x < kX1 && y >= kX0 && y < kX1 ? 1 : 0;
                    ++all;
                }
            }
        }
        return static_cast<float>(in) / static_cast<float>(all);
    };
    for (int y = 0; y < kSide / 2; ++y) {
        for (int x = 0; x < kSide / 2; ++x) {
            const float a = covered(2.0f * x + 0.5f, 2.0f * y + 0.5f);
            for (int c = 0; c < 3; ++c) {
                t.lower.at(x, y, c) = a * square + (1.0f - a) * 0.4f;
            }
        }
    }
    const FloatImage out = restore(t);
    const auto share = [&](int x, int y) { return squareShare(out, t, x, y, square); };
    // Straight out of the side: the coverage of the disc, out to the radius.
    EXPECT_NEAR(share(kX1 + 2, 48), covered(kX1 + 2, 48), 0.1f);
    EXPECT_GT(share(kX1 + 14, 48), 0.01f);
    for (int x = kX1 + static_cast<int>(kSaturatedRadius) + 1; x < kSide; ++x) {
        EXPECT_NEAR(out.at(x, 48, 1), t.colour.at(x, 48, 1), kTolerance) << "column " << x;
    }
    // Round corner: 8 px out diagonally (11.3 px away) the share is well
    // below that 8 px straight out of a side.
    EXPECT_LT(share(kX1 - 1 + 8, kX1 - 1 + 8), 0.5f * share(kX1 - 1 + 8, 48));
    EXPECT_NEAR(out.at(2, 2, 1), t.colour.at(2, 2, 1), kTolerance);
}

// A side × side tile: a flat sharp background, a flat lower level and a
// saturated square [x0, x1)² in front.
Tile squareInFront(int side, int x0, int x1, float background, float lower) {
    Tile t(side);
    t.colour = FloatImage(side, side, 3, background);
    t.lower = FloatImage(side / 2, side / 2, 3, lower);
    for (int y = x0; y < x1; ++y) {
        for (int x = x0; x < x1; ++x) {
            t.radius.at(x, y) = 25.0f;
        }
    }
    return t;
}

// A saturated defocus says only that the radius is at least radiusPerUnit:
// a square in front, saturated, covers what lies behind surely out to that
// radius and less and less out to saturatedRadius. Over a flat background
// with a flat lower level of another colour the output shows the cover
// straight out of the square's side as the lower level's share.
TEST(ImageUpOperator, SaturatedCoverIsSureToTheRadiusThePlaneHoldsAndFadesOutToTheSaturatedRadius) {
    constexpr int kSide = 96;
    constexpr int kX0 = 38;
    constexpr int kX1 = 58;  // the square is [kX0, kX1)²
    const float background = 0.4f;
    const float lower = -0.4f;
    const FloatImage out = restore(squareInFront(kSide, kX0, kX1, background, lower));
    // d pixels out of the square's last column.
    const auto cover = [&](int d) { return (out.at(kX1 - 1 + d, 48) - background) / (lower - background); };
    for (int d = 1; d <= static_cast<int>(kRadiusPerUnit); ++d) {
        EXPECT_NEAR(cover(d), 1.0f, 0.01f) << d << " px out";
    }
    for (int d = static_cast<int>(kRadiusPerUnit) + 1; d <= static_cast<int>(kSaturatedRadius); ++d) {
        // The outline anti-aliased by half a pixel.
        const float outline = std::min(1.0f, kSaturatedRadius + 0.5f - d);
        const float expected = outline * (kSaturatedRadius + 0.5f - d) / (kSaturatedRadius - kRadiusPerUnit);
        EXPECT_NEAR(cover(d), expected, 0.01f) << d << " px out";
    }
    for (int d = static_cast<int>(kSaturatedRadius) + 1; kX1 - 1 + d < kSide; ++d) {
        EXPECT_NEAR(cover(d), 0.0f, 0.01f) << d << " px out";
    }
}

// A saturated square in front of a flat sharp background, its sharp colour
// and its colour in the lower level unlike each other and the background's;
// the lower level shows the background untouched right up to the square (no
// soft edge there). Next to the square the output is the background: what
// the lower level shows there, evened out, is set against the tile's picture
// over the pixels behind the square only, so neither of the square's own
// colours reads as a soft edge over it.
TEST(ImageUpOperator, NearerSourcesOwnColoursDoNotReadAsTheirSoftEdgeBesideThem) {
    constexpr int kSide = 96;
    constexpr int kX0 = 38;
    constexpr int kX1 = 58;  // the square is [kX0, kX1)²
    const float background = 0.4f;
    const float sharp[3] = {-0.8f, 0.2f, 0.9f};
    const float lower[3] = {0.9f, -0.7f, -0.2f};
    Tile t = squareInFront(kSide, kX0, kX1, background, background);
    for (int y = kX0; y < kX1; ++y) {
        for (int x = kX0; x < kX1; ++x) {
            for (int c = 0; c < 3; ++c) {
                t.colour.at(x, y, c) = sharp[c];
                t.lower.at(x / 2, y / 2, c) = lower[c];
            }
        }
    }
    const FloatImage out = restore(t);
    for (int d = 1; d <= 4; ++d) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(out.at(kX1 - 1 + d, 48, c), background, 0.01f) << d << " px out, channel " << c;
            EXPECT_NEAR(out.at(48, kX0 - d, c), background, 0.01f) << d << " px above, channel " << c;
        }
    }
}

// Beside a saturated square in front, a band of pixels of a radius the tile
// hands over to the lower level: they are sources themselves, so next to the
// square no pixel of the evened-out window lies behind a source. There the
// whole window's means stand in, and the output stays within the colours the
// tile and the lower level hold (to a fiftieth).
TEST(ImageUpOperator, CoverWithNothingBehindTheSourcesAroundKeepsTheWholeWindowsMeans) {
    constexpr int kSide = 96;
    constexpr int kX0 = 38;
    constexpr int kX1 = 58;  // the square is [kX0, kX1)², the band from kX1 on
    const float background = 0.4f;
    const float sharp = 0.6f;
    const float lower = 0.8f;
    Tile t = squareInFront(kSide, kX0, kX1, background, background);
    for (int y = kX0; y < kX1; ++y) {
        for (int x = kX0; x < kSide; ++x) {
            if (x >= kX1) {
                t.radius.at(x, y) = 7.0f;
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                t.colour.at(x, y, c) = sharp;
                t.lower.at(x / 2, y / 2, c) = lower;
            }
        }
    }
    const FloatImage out = restore(t);
    for (int x = kX1; x < kX1 + 4; ++x) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(out.at(x, 48, c), background - 0.02f) << "column " << x << ", channel " << c;
            EXPECT_LE(out.at(x, 48, c), lower + 0.02f) << "column " << x << ", channel " << c;
        }
    }
}

// Beside a saturated square in front, a background with a colour step,
// blurred by a radius the tile forms itself. The lower level shows that
// background as the tile forms it (its 2 × 2 means) and the square with no
// soft edge beyond it. Under the square's cover the output is the tile's own
// blurred background: the lower level, evened out, is set against what the
// tile forms, evened out alike, not against the tile's sharp colour, which
// would bring the step back sharper.
TEST(ImageUpOperator, BlurredBackgroundUnderANearerCoverKeepsTheBlurTheTileForms) {
    constexpr int kSide = 96;
    constexpr int kX0 = 38;
    constexpr int kX1 = 58;  // the square is [kX0, kX1)²
    constexpr int kStep = 65;
    Tile plain(kSide);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            plain.radius.at(x, y) = -5.0f;
            for (int c = 0; c < 3; ++c) {
                plain.colour.at(x, y, c) = x < kStep ? -0.6f : 0.6f;
            }
        }
    }
    const FloatImage formed = restore(plain);
    Tile t = plain;
    const float nearColour[3] = {-0.8f, 0.8f, -0.8f};
    for (int y = 0; y < kSide / 2; ++y) {
        for (int x = 0; x < kSide / 2; ++x) {
            const bool square = 2 * x >= kX0 && 2 * x < kX1 && 2 * y >= kX0 && 2 * y < kX1;
            for (int c = 0; c < 3; ++c) {
                t.lower.at(x, y, c) = square ? nearColour[c]
                                             : 0.25f * (formed.at(2 * x, 2 * y, c) + formed.at(2 * x + 1, 2 * y, c) +
                                                        formed.at(2 * x, 2 * y + 1, c) +
                                                        formed.at(2 * x + 1, 2 * y + 1, c));
            }
        }
    }
    for (int y = kX0; y < kX1; ++y) {
        for (int x = kX0; x < kX1; ++x) {
            t.radius.at(x, y) = 25.0f;
        }
    }
    const FloatImage out = restore(t);
    // Within the square's sure cover, beyond the reach of its own pixels
    // into the background's discs.
    for (int x = kX1 + 5; x <= kX1 + static_cast<int>(kRadiusPerUnit); ++x) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(out.at(x, 48, c), formed.at(x, 48, c), 0.03f) << "column " << x << ", channel " << c;
        }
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

// A sharp textured subject (right) in front of a background blurred beyond
// what the plane holds (left), with the depth step resized as a level's
// plane has it: one pixel of a depth between the two sides on each side of
// the edge. The pixel nearer the subject's depth keeps the subject's own
// colour (not a disc of that in-between depth); the one nearer the
// background's takes the lower level, as the background does.
TEST(ImageUpOperator, PixelsBetweenTheDepthsOfAStepTakeTheSideTheyAreNearer) {
    Tile t;
    fillNoise(t.colour, 5);
    for (int y = 0; y < kHalf; ++y) {
        for (int x = 0; x < kHalf; ++x) {
            for (int c = 0; c < 3; ++c) {
                t.lower.at(x, y, c) = x >= kHalf / 2 ? 0.3f : -0.6f;
            }
        }
    }
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            t.radius.at(x, y) = x >= kHalf ? 0.0f : -20.0f;
        }
        t.radius.at(kHalf - 1, y) = -6.0f;  // nearer the background
        t.radius.at(kHalf, y) = -1.5f;      // nearer the subject
    }
    const FloatImage out = restore(t);
    for (int y = 8; y < kTile - 8; ++y) {
        EXPECT_NEAR(out.at(kHalf - 1, y), -0.6f, 0.05f) << "row " << y;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(out.at(kHalf, y, c), t.colour.at(kHalf, y, c), kTolerance) << "row " << y;
            EXPECT_NEAR(out.at(kHalf + 1, y, c), t.colour.at(kHalf + 1, y, c), kTolerance) << "row " << y;
        }
    }
}

// Two single near pixels of different radii on one line over a sharp
// background: each pixel between them is covered by the nearer one's disc
// (its radius sets how far the lower level shows), the first along the line
// where both are as near. The discs reach past the whole gap, so only which
// source a pixel takes sets its value.
TEST(ImageUpOperator, PixelBetweenTwoNearerSourcesTakesTheNearerAndTheFirstOnATie) {
    constexpr int kFirst = 28;
    for (const bool alongColumn : {true, false}) {
        for (const int gap : {6, 7}) {
            for (const float firstRadius : {6.5f, 7.5f}) {
                const float secondRadius = 14.0f - firstRadius;
                Tile t;
                t.colour = FloatImage(kTile, kTile, 3, 0.5f);
                t.lower = FloatImage(kHalf, kHalf, 3, -0.5f);
                // Pixel k along the line, from the first source.
                const auto at = [&](int k) {
                    return alongColumn ? std::pair{kHalf, kFirst + k} : std::pair{kFirst + k, kHalf};
                };
                t.radius.at(at(0).first, at(0).second) = firstRadius;
                t.radius.at(at(gap).first, at(gap).second) = secondRadius;
                const FloatImage out = restore(t);
                const auto value = [&](int k) { return out.at(at(k).first, at(k).second); };
                const std::string what = std::string(alongColumn ? "column" : "row") + ", gap " +
                                         std::to_string(gap) + ", first radius " + std::to_string(firstRadius);
                // Next to each source: its own cover, the larger radius's the deeper.
                const float first = value(1);
                const float second = value(gap - 1);
                EXPECT_GT(std::fabs(first - second), 0.5f) << what;
                EXPECT_EQ(first < second, firstRadius > secondRadius) << what;
                for (int k = 2; k < gap - 1; ++k) {
                    EXPECT_NEAR(value(k), k <= gap - k ? first : second, kTolerance) << what << ", pixel " << k;
                }
            }
        }
    }
}

TEST(ImageUpOperator, RefusesModelsItCannotRun) {
    const std::vector<TensorSpec> in = tileInputs();
    const struct {
        const char* what;
        std::vector<TensorSpec> inputs;
        std::string params;
    } cases[] = {
        {"form radius below one pixel", in,
         R"({"radiusPerUnit": 10, "formRadius": 0.5, "saturatedRadius": 30, "depthSigma": 1, "spotThreshold": 0.96,
             "spotGain": 4, "threads": 2})"},
        {"missing depthSigma", in,
         R"({"radiusPerUnit": 10, "formRadius": 8, "saturatedRadius": 30, "spotThreshold": 0.96, "spotGain": 4,
             "threads": 2})"},
        {"left-over member of the former set", in,
         R"({"radiusPerUnit": 10, "formRadius": 8, "saturatedRadius": 30, "depthSigma": 1, "spotThreshold": 0.96,
             "spotGain": 4, "threads": 2, "blurRadius": 2})"},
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
