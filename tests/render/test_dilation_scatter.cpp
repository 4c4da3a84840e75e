// Max-scatter dilation of the blur-radius map: band plans, the disc shapes,
// edges, the largest radii a 16-bit sample gives, and the two-pass run on the
// worker pool against a plain single-threaded scatter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "image/image_format.h"
#include "pool_scope.h"
#include "render/dilation_scatter.h"
#include "scatter_reference.h"
#include "simd_targets.h"

namespace {

// The stage's path: the map copied into the destination, then both passes.
RadiusMap dilate(RadiusMap src, WorkerPool* pool) {
    // The source is taken by value because image() is not const and hands out a writable pointer.
    // Copying it also copies the guard columns, so comparing two results with operator== checks
    // the padding along with the samples.
    RadiusMap dst = src;
    const yenoImage srcImage = src.image();
    yenoImage dstImage = dst.image();
    // The plan comes from the undilated source, whose largest radius bounds how far one sample can
    // write.
    const render::ScatterBands bands =
        render::planScatterBands(render::largestRadius(srcImage), srcImage.height);
    render::scatterDilation(pool, srcImage, &dstImage, bands);
    return dst;
}

TEST(ScatterBands, HeightIsTwiceTheLargestRadiusRoundedUpToSixteen) {
    struct Case {
        int32_t radiusMax, height, bandHeight, bandCount, first, second;
    };
    // Radius 9 needs 18 rows, rounded up to 32, so 256 rows make 8 bands, 4 in each pass. Radius
    // 20 needs 40, rounded up to 48: 100 rows make 3 bands, and the first pass takes the odd one.
    // Radius 3276 needs 6552, rounded up to 6560, which leaves one band and an empty second pass.
    // A zero radius or a zero height gives a plan of zeros.
    for (const Case c : {Case{0, 256, 0, 0, 0, 0}, Case{1, 256, 16, 16, 8, 8}, Case{8, 256, 16, 16, 8, 8},
                         Case{9, 256, 32, 8, 4, 4}, Case{20, 256, 48, 6, 3, 3}, Case{20, 100, 48, 3, 2, 1},
                         Case{3276, 256, 6560, 1, 1, 0}, Case{5, 0, 0, 0, 0, 0}}) {
        const render::ScatterBands b = render::planScatterBands(c.radiusMax, c.height);
        EXPECT_EQ(b.bandHeight, c.bandHeight) << c.radiusMax << "/" << c.height;
        EXPECT_EQ(b.bandCount, c.bandCount) << c.radiusMax << "/" << c.height;
        EXPECT_EQ(b.firstPassItems, c.first) << c.radiusMax << "/" << c.height;
        EXPECT_EQ(b.secondPassItems, c.second) << c.radiusMax << "/" << c.height;
    }
}

TEST(ScatterBands, LargestRadiusIsTheTruncatedTenthOfTheLargestMagnitude) {
    RadiusMap map(5, 3);
    EXPECT_EQ(render::largestRadius(map.image()), 0);
    map.at(0, 0) = 9;
    // Truncation makes 9 a radius of 0 and -19 a radius of 1; rounding would give 2.
    map.at(1, 2) = -19;
    EXPECT_EQ(render::largestRadius(map.image()), 1);
    // The magnitude 32768 does not fit in 16 bits, so it has to be taken in a wider type. The
    // sample is also the last one of the map, which a scan ending early would miss.
    map.at(2, 4) = -32768;
    EXPECT_EQ(render::largestRadius(map.image()), 3276);
}

TEST(Scatter, DiscShapesAndEdges) {
    PoolScope scope(4);
    struct Case {
        const char* name;
        int16_t fill, v;
        int32_t y, x;
        // Positions raised to v, as offsets (dy, dx) from the sample.
        std::vector<std::pair<int32_t, int32_t>> raised;
    };
    std::vector<std::pair<int32_t, int32_t>> disc2, quarter3;
    for (int32_t dy = -2; dy <= 2; ++dy) {
        for (int32_t dx = -2; dx <= 2; ++dx) {
            if (dy * dy + dx * dx <= 4) {
                disc2.emplace_back(dy, dx);
            }
        }
    }
    // In the corner, an offset with a negative part is clamped onto row 0 or column 0. That only
    // shortens it, so (-1, 2) lands on (0, 2), already in this quarter.
    for (int32_t a = 0; a <= 3; ++a) {
        for (int32_t b = 0; b <= 3; ++b) {
            if (a * a + b * b <= 9) {
                quarter3.emplace_back(a, b);
            }
        }
    }
    ASSERT_EQ(disc2.size(), 13u);
    // A sample of 25 has radius 2, since the division drops the remainder. The sample -50 has
    // radius 5, but the maximum keeps the zeros around it.
    const std::vector<Case> cases = {
        {"radius 1 cross", 0, 10, 6, 7, {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}}},
        {"radius 2 disc", 0, 25, 6, 7, disc2},
        {"negative never lowers", 0, -50, 6, 7, {}},
        {"quarter disc in the corner", 0, 30, 0, 0, quarter3},
        {"small sample keeps itself", -3, 9, 6, 7, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadiusMap src(17, 13, c.fill);
        src.at(c.y, c.x) = c.v;
        const RadiusMap got = dilate(src, scope.pool);
        RadiusMap want(17, 13, c.fill);
        if (c.v < 0) {
            want.at(c.y, c.x) = c.v;  // the sample itself stays in the copied map
        }
        for (const auto& [dy, dx] : c.raised) {
            want.at(c.y + dy, c.x + dx) = c.v;
        }
        EXPECT_TRUE(got == want);
        EXPECT_TRUE(got.guardsIntact());
    }
}

TEST(Scatter, SmallValuesOnlyCopyTheMap) {
    RadiusMap src(19, 11);
    std::mt19937 random(3);
    for (int32_t y = 0; y < 11; ++y) {
        for (int32_t x = 0; x < 19; ++x) {
            // The remainder 0 to 18 is made signed before 9 is subtracted, giving -9 to 9, all of
            // radius 0.
            src.at(y, x) = static_cast<int16_t>(static_cast<int32_t>(random() % 19) - 9);
        }
    }
    ASSERT_EQ(render::planScatterBands(render::largestRadius(src.image()), 11).bandCount, 0);
    EXPECT_TRUE(dilate(src, nullptr) == src);
}

// Discs much larger than the map: every position lands inside the map, and
// the largest value covers it all.
TEST(Scatter, LargestSixteenBitRadiiStayInsideTheMap) {
    PoolScope scope(4);
    RadiusMap src(37, 23, -30000);
    src.at(22, 0) = -32768;  // covers everything, raises nothing, and is raised by its neighbours
    RadiusMap got = dilate(src, scope.pool);
    EXPECT_TRUE(got == RadiusMap(37, 23, -30000));

    // This sample has radius 3276, while the farthest position is 36 columns and 11 rows away.
    src.at(11, 36) = 32767;
    got = dilate(src, scope.pool);
    EXPECT_TRUE(got.guardsIntact());
    for (int32_t y = 0; y < 23; ++y) {
        for (int32_t x = 0; x < 37; ++x) {
            ASSERT_EQ(got.at(y, x), 32767) << y << "," << x;
        }
    }
}

TEST(Scatter, PoolPassesMatchAPlainScatterOnRandomMaps) {
    PoolScope scope(4);
    std::mt19937 random(11);
    struct Case {
        int32_t width, height, spread;  // samples in [-spread, spread]
        int32_t density;                // one sample in `density` is non-zero
        int32_t runLength;              // rows made of runs of equal samples of this length (1: none)
    };
#if defined(SORAVEL_TEST_EMULATED)
    // Radii reach a tenth of the spread: 200 gives up to 20, hence bands of up to 48 rows and at
    // least two bands for 67 rows.
    const std::vector<Case> cases = {{41, 67, 200, 9, 1}, {64, 64, 95, 3, 1}, {33, 19, 500, 40, 1}, {45, 37, 160, 2, 6}};
#else
    const std::vector<Case> cases = {{41, 67, 200, 9, 1}, {64, 64, 95, 3, 1},   {33, 19, 500, 40, 1},
                                     {128, 128, 400, 30, 1}, {45, 37, 160, 2, 6}, {128, 96, 300, 1, 13}};
#endif
    for (const Case& c : cases) {
        RadiusMap src(c.width, c.height);
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; x += c.runLength) {
                int16_t v = 0;
                // A density of 1 makes this remainder 0 each time, so every run draws a value. The
                // draw itself may still be 0.
                if (static_cast<int32_t>(random() % c.density) == 0) {
                    v = static_cast<int16_t>(static_cast<int32_t>(random() % (2 * c.spread + 1)) - c.spread);
                }
                // The last run is cut at the map's edge: with width 128 and runs of 13, it holds
                // 11 samples.
                for (int32_t i = x; i < std::min(x + c.runLength, c.width); ++i) {
                    src.at(y, i) = v;
                }
            }
        }
        // The reference does not depend on the SIMD target, so one result serves them all.
        const RadiusMap want = referenceScatter(src);
        forEachSimdTarget([&](const std::string& target) {
            SCOPED_TRACE(target + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " runs of " +
                         std::to_string(c.runLength));
            EXPECT_TRUE(dilate(src, scope.pool) == want);
            // A maximum gives the same result in whatever order the discs are written, so the run
            // without a pool must match exactly too.
            EXPECT_TRUE(dilate(src, nullptr) == want);
        });
    }
}

}  // namespace
