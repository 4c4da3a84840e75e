// The render stage's row loops on the pool: the banded resize against resize
// of the whole image, and the defocus maps of row bands against the rule of
// one disparity value, on random images with odd sizes and strides.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/img_ops.h"
#include "pool_scope.h"
#include "render/defocus_map.h"
#include "render/dilation_scatter.h"
#include "render/pool_resize.h"
#include "simd_targets.h"

namespace {

// An image with a row stride of its own, filled with random bytes (the
// padding after each row included, so that reading it would show).
struct Plane {
    Plane(int32_t width, int32_t height, int32_t format, int32_t pixelBytes, int32_t extra, std::mt19937& random)
        : bytes(static_cast<size_t>(width * pixelBytes + extra) * height) {
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        img.format = format;
        img.width = width;
        img.height = height;
        img.stride[0] = width * pixelBytes + extra;
        img.data[0] = bytes.data();
    }
    std::vector<uint8_t> bytes;
    yenoImage img{};
};

TEST(RenderBands, BandedResizeMatchesTheWholeResizeAndHandsOverEveryRowOnce) {
    struct Case {
        int32_t format, pixelBytes, srcW, srcH, dstW, dstH;
    };
    const std::vector<Case> cases = {{YENO_FMT_R8G8B8, 3, 1001, 997, 256, 256}, {YENO_FMT_GRAY, 1, 777, 1023, 255, 93},
                                     {YENO_FMT_R8G8B8, 3, 63, 41, 129, 77},      {YENO_FMT_GRAY, 1, 512, 512, 256, 256},
                                     {YENO_FMT_GRAY, 1, 31, 17, 31, 17}};
    PoolScope scope(3);
    std::mt19937 random(5);
    forEachSimdTarget([&](const std::string& target) {
        for (const Case& c : cases) {
            SCOPED_TRACE(target + " " + std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " to " +
                         std::to_string(c.dstW) + "x" + std::to_string(c.dstH));
            const Plane src(c.srcW, c.srcH, c.format, c.pixelBytes, 5, random);
            Plane want(c.dstW, c.dstH, c.format, c.pixelBytes, 3, random);
            Plane got = want;
            got.img.data[0] = got.bytes.data();
            ASSERT_EQ(resize(&src.img, &want.img, 0), SORV_STATUS_OK);
            for (WorkerPool* pool : {scope.pool, static_cast<WorkerPool*>(nullptr)}) {
                std::mutex lock;
                std::vector<int32_t> handed(c.dstH, 0);
                const int32_t status = render::resizeOnPool(pool, src.img, &got.img, [&](int32_t first, int32_t n) {
                    const std::lock_guard<std::mutex> guard(lock);
                    for (int32_t y = first; y < first + n; ++y) {
                        // A band is handed over once its rows are final.
                        EXPECT_EQ(std::memcmp(got.img.data[0] + y * got.img.stride[0],
                                              want.img.data[0] + y * want.img.stride[0],
                                              static_cast<size_t>(c.dstW * c.pixelBytes)),
                                  0)
                            << "row " << y;
                        ++handed[y];
                    }
                });
                EXPECT_EQ(status, SORV_STATUS_OK);
                EXPECT_EQ(handed, std::vector<int32_t>(c.dstH, 1));
                EXPECT_EQ(got.bytes, want.bytes);  // the padding after each row untouched as well
            }
        }
    });
}

// Several resizes in one pass: each job's rows as its own resize makes them,
// handed over once to the job's own callback; a refused job in the middle
// adds its status and leaves the others whole.
TEST(RenderBands, ResizesInOnePassMatchTheirOwnResizes) {
    struct Case {
        int32_t format, pixelBytes, srcW, srcH, dstW, dstH;
    };
    const std::vector<Case> cases = {{YENO_FMT_R8G8B8, 3, 1001, 997, 256, 256}, {YENO_FMT_GRAY, 1, 777, 1023, 255, 93},
                                     {YENO_FMT_GRAY, 1, 40, 30, 20, 10},           {YENO_FMT_R8G8B8, 3, 63, 41, 129, 17}};
    PoolScope scope(3);
    std::mt19937 random(11);
    std::vector<Plane> sources, wants, gots;
    for (const Case& c : cases) {
        sources.emplace_back(c.srcW, c.srcH, c.format, c.pixelBytes, 5, random);
        wants.emplace_back(c.dstW, c.dstH, c.format, c.pixelBytes, 3, random);
    }
    // The third job's destination is of another format than its source: refused.
    wants[2] = Plane(20, 10, YENO_FMT_R8G8B8, 3, 0, random);
    gots = wants;
    int32_t refused = SORV_STATUS_OK;
    for (size_t k = 0; k < cases.size(); ++k) {
        gots[k].img.data[0] = gots[k].bytes.data();
        yenoImage whole = wants[k].img;
        refused |= resize(&sources[k].img, &whole, 0);
    }
    ASSERT_NE(refused, SORV_STATUS_OK);
    for (WorkerPool* pool : {scope.pool, static_cast<WorkerPool*>(nullptr)}) {
        std::vector<Plane> got = gots;
        std::mutex lock;
        std::vector<std::vector<int32_t>> handed;
        std::vector<render::PoolResize> jobs;
        for (size_t k = 0; k < cases.size(); ++k) {
            got[k].img.data[0] = got[k].bytes.data();
            handed.emplace_back(cases[k].dstH, 0);
        }
        for (size_t k = 0; k < cases.size(); ++k) {
            jobs.push_back({sources[k].img, &got[k].img, [&, k](int32_t first, int32_t n) {
                                const std::lock_guard<std::mutex> guard(lock);
                                for (int32_t y = first; y < first + n; ++y) {
                                    ++handed[k][static_cast<size_t>(y)];
                                }
                            }});
        }
        // Work beside the bands runs once.
        std::atomic<int32_t> alongside{0};
        EXPECT_EQ(render::resizeAllOnPool(pool, jobs.data(), static_cast<int32_t>(jobs.size()), [&] { ++alongside; }),
                  refused);
        EXPECT_EQ(alongside.load(), 1);
        for (size_t k = 0; k < cases.size(); ++k) {
            EXPECT_EQ(got[k].bytes, wants[k].bytes) << "job " << k;
            EXPECT_EQ(handed[k], std::vector<int32_t>(cases[k].dstH, k == 2 ? 0 : 1)) << "job " << k;
        }
    }
}

TEST(RenderBands, RefusedImagesGetTheStatusOfTheWholeResizeAndNoRows) {
    std::mt19937 random(9);
    PoolScope scope(2);
    const Plane src(40, 30, YENO_FMT_GRAY, 1, 0, random);
    Plane rgb(20, 10, YENO_FMT_R8G8B8, 3, 0, random);
    Plane empty(20, 0, YENO_FMT_GRAY, 1, 0, random);
    empty.img.data[0] = nullptr;
    for (Plane* dst : {&rgb, &empty}) {
        const std::vector<uint8_t> before = dst->bytes;
        yenoImage whole = dst->img;
        const int32_t want = resize(&src.img, &whole, 0);
        ASSERT_NE(want, SORV_STATUS_OK);
        int32_t rows = 0;
        EXPECT_EQ(render::resizeOnPool(scope.pool, src.img, &dst->img, [&](int32_t, int32_t n) { rows += n; }), want);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(dst->bytes, before);
    }
}

TEST(RenderBands, DefocusMapsOfRowBandsFollowTheRuleOfEachDisparity) {
    struct Case {
        int32_t width, height, platmFlag;
        bool isDepth;
        int32_t degOfBlBm, degOfBl;
        bool onePeak;  // every pixel in focus but one near the bottom
    };
    // Bm 10 keeps every radius below 10 pixels; with one peak the largest
    // radius comes from a single band of rows.
    const std::vector<Case> cases = {{255, 93, 2, false, 40, 640, false},
                                     {37, 211, 1, false, 300, 4000, false},
                                     {37, 211, 1, false, 300, 4000, true},
                                     {101, 3, 1, true, 100, 100, false},
                                     {256, 256, 2, true, 10, 90, false}};
    PoolScope scope(3);
    std::mt19937 random(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " platform " +
                     std::to_string(c.platmFlag));
        render::DefocusInputs in;
        in.focDisp = 97;
        in.degOfBlBm = c.degOfBlBm;
        in.degOfBl = c.degOfBl;
        in.isDepth = c.isDepth;
        in.platmFlag = c.platmFlag;
        in.scale = 1.0 / 3000;
        in.zeroPt = 1234;
        Plane disp(c.width, c.height, YENO_FMT_GRAY, 1, 3, random);
        if (c.onePeak) {
            for (int32_t y = 0; y < c.height; ++y) {
                std::memset(disp.img.data[0] + y * disp.img.stride[0], in.focDisp, static_cast<size_t>(c.width));
            }
            disp.img.data[0][(c.height - 2) * disp.img.stride[0] + c.width / 2] = 255;
        }
        for (WorkerPool* pool : {scope.pool, static_cast<WorkerPool*>(nullptr)}) {
            Plane defocus(c.width, c.height, YENO_FMT_GRAY_S16, 2, 6, random);
            Plane radius(c.width, c.height, YENO_FMT_GRAY_S16, 2, 2, random);
            const std::vector<uint8_t> defocusBefore = defocus.bytes;
            const std::vector<uint8_t> radiusBefore = radius.bytes;
            const int32_t largest = render::writeDefocusMaps(pool, disp.img, in, &defocus.img, &radius.img);
            EXPECT_EQ(largest, render::largestRadius(radius.img));
            for (int32_t y = 0; y < c.height; ++y) {
                for (int32_t x = 0; x < c.width; ++x) {
                    const float v = render::defocusValue(disp.img.data[0][y * disp.img.stride[0] + x], in);
                    uint16_t gotDefocus = 0;
                    int16_t gotRadius = 0;
                    std::memcpy(&gotDefocus, defocus.img.data[0] + y * defocus.img.stride[0] + 2 * x, 2);
                    std::memcpy(&gotRadius, radius.img.data[0] + y * radius.img.stride[0] + 2 * x, 2);
                    ASSERT_EQ(gotDefocus, render::defocusSample(v, in)) << y << "," << x;
                    ASSERT_EQ(gotRadius, render::radiusSample(v, in.degOfBlBm)) << y << "," << x;
                }
                // The bytes after each row stay as they were.
                const size_t defocusEnd = static_cast<size_t>(y) * defocus.img.stride[0] + 2 * c.width;
                EXPECT_TRUE(std::equal(defocus.bytes.begin() + defocusEnd,
                                       defocus.bytes.begin() + defocusEnd + 6, defocusBefore.begin() + defocusEnd));
                const size_t radiusEnd = static_cast<size_t>(y) * radius.img.stride[0] + 2 * c.width;
                EXPECT_TRUE(std::equal(radius.bytes.begin() + radiusEnd, radius.bytes.begin() + radiusEnd + 2,
                                       radiusBefore.begin() + radiusEnd));
            }
            // Rows mapped with a copy of the blur-radius map, in two bands
            // out of order: the copy holds the map's rows, its padding stays.
            Plane dil(c.width, c.height, YENO_FMT_GRAY_S16, 2, 4, random);
            Plane again(c.width, c.height, YENO_FMT_GRAY_S16, 2, 2, random);
            const std::vector<uint8_t> dilBefore = dil.bytes;
            render::DefocusMapper mapper(in);
            const int32_t half = c.height / 2;
            mapper.mapRows(disp.img, half, c.height - half, &defocus.img, &again.img, &dil.img);
            mapper.mapRows(disp.img, 0, half, &defocus.img, &again.img, &dil.img);
            EXPECT_EQ(mapper.largest(), largest);
            for (int32_t y = 0; y < c.height; ++y) {
                const size_t row = static_cast<size_t>(y) * dil.img.stride[0];
                EXPECT_TRUE(std::equal(dil.bytes.begin() + row, dil.bytes.begin() + row + 2 * c.width,
                                       radius.bytes.begin() + static_cast<size_t>(y) * radius.img.stride[0]))
                    << "row " << y;
                EXPECT_TRUE(std::equal(dil.bytes.begin() + row + 2 * c.width, dil.bytes.begin() + row + 2 * c.width + 4,
                                       dilBefore.begin() + row + 2 * c.width));
            }
        }
    }
}

}  // namespace
