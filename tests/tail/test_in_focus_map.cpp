// The tail's in-focus weights against an independent rule worked out cell by
// cell (every source disc tried against every cell), the blend of a sample,
// and the tail's rows with the detail against the tail without it followed by
// the blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "algo/output_convert.h"
#include "algo/output_convert_focus.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "pool_scope.h"
#include "render/defocus_map.h"

namespace {

struct Lens {
    const char* what;
    int32_t platmFlag;
    bool isDepth;
    int32_t focDisp, degOfBlBm, degOfBl;
};

const Lens kLenses[] = {
    {"platform 1, disparity", 1, false, 100, 40, 300},
    {"platform 2, disparity", 2, false, 120, 40, 250},
    {"depth", 1, true, 200, 40, 90},
};

render::DefocusInputs inputsOf(const Lens& l) {
    render::DefocusInputs in;
    in.focDisp = l.focDisp;
    in.degOfBlBm = l.degOfBlBm;
    in.degOfBl = l.degOfBl;
    in.isDepth = l.isDepth;
    in.platmFlag = l.platmFlag;
    in.scale = 1.0 / 32767;
    in.zeroPt = l.platmFlag == 1 ? 32767 : 0;
    return in;
}

// Disparity of d x d: the focus everywhere, then discs of random values and sizes.
std::vector<uint8_t> sceneDisparity(int32_t d, int32_t focus, std::mt19937& rng) {
    std::vector<uint8_t> disp(static_cast<size_t>(d) * d, static_cast<uint8_t>(focus));
    std::uniform_int_distribution<int> at(0, d - 1), size(1, d / 6), value(0, 255), near(-12, 12);
    for (int i = 0; i < 7; ++i) {
        const int cx = at(rng), cy = at(rng), r = size(rng);
        // Some discs lie a few steps behind the focus, their radii about the
        // sharp one, some well in front of it, the others anywhere.
        const int v = i % 3 == 0   ? std::clamp(focus - 8 + near(rng) / 3, 0, 255)
                      : i % 3 == 1 ? std::min(focus + 40 + value(rng) / 8, 255)
                                   : value(rng);
        for (int y = 0; y < d; ++y) {
            for (int x = 0; x < d; ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                    disp[static_cast<size_t>(y) * d + x] = static_cast<uint8_t>(v);
                }
            }
        }
    }
    return disp;
}

// The weight of each cell of `block` x `block` disparity pixels, by the rule
// itself: the own radius, and how far the cell lies beyond the reach of the
// disc of a nearer cell that covers it most, then the smallest over each
// cell and its eight neighbours.
std::vector<double> ruleWeights(const std::vector<uint8_t>& disp, int32_t d, int32_t block, int32_t side,
                                const render::DefocusInputs& lens) {
    const int32_t g = (d + block - 1) / block;
    const double cell = static_cast<double>(block) * side / d;  // frame pixels
    std::vector<double> own(static_cast<size_t>(g) * g), reach(own.size(), -1.0);
    for (int32_t i = 0; i < g; ++i) {
        for (int32_t j = 0; j < g; ++j) {
            double largest = 0.0, front = 0.0;
            for (int32_t y = i * block; y < std::min(d, (i + 1) * block); ++y) {
                for (int32_t x = j * block; x < std::min(d, (j + 1) * block); ++x) {
                    const double r = render::defocusValue(disp[static_cast<size_t>(y) * d + x], lens) *
                                     lens.degOfBlBm * side / 256.0;
                    largest = std::max(largest, std::abs(r));
                    front = std::max(front, r);
                }
            }
            own[static_cast<size_t>(i) * g + j] = std::clamp((1.0 - largest) / 0.5, 0.0, 1.0);
            if (front > 0.5) {
                reach[static_cast<size_t>(i) * g + j] = front / cell + std::sqrt(0.5);
            }
        }
    }
    std::vector<double> w(own.size());
    for (int32_t i = 0; i < g; ++i) {
        for (int32_t j = 0; j < g; ++j) {
            // The disc of the smallest power distance |p - q|^2 - r^2: the cell
            // is covered where that is not positive, and beyond the disc's
            // outline the weight grows over one cell.
            double power = INFINITY, beyond = 1.0;
            for (int32_t qi = 0; qi < g; ++qi) {
                for (int32_t qj = 0; qj < g; ++qj) {
                    const double r = reach[static_cast<size_t>(qi) * g + qj];
                    const double dist = std::hypot(i - qi, j - qj);
                    if (r > 0 && dist * dist - r * r < power) {
                        power = dist * dist - r * r;
                        beyond = std::min(dist - r, 1.0);
                    }
                }
            }
            w[static_cast<size_t>(i) * g + j] = std::min(own[static_cast<size_t>(i) * g + j], std::max(beyond, 0.0));
        }
    }
    std::vector<double> eroded(w.size());
    for (int32_t i = 0; i < g; ++i) {
        for (int32_t j = 0; j < g; ++j) {
            double m = 1.0;
            for (int32_t di = -1; di <= 1; ++di) {
                for (int32_t dj = -1; dj <= 1; ++dj) {
                    const int32_t y = std::clamp(i + di, 0, g - 1), x = std::clamp(j + dj, 0, g - 1);
                    m = std::min(m, w[static_cast<size_t>(y) * g + x]);
                }
            }
            eroded[static_cast<size_t>(i) * g + j] = m;
        }
    }
    return eroded;
}

// Grids whose cells are three frame pixels wide, so that frame pixel 3k + 1
// lies on the centre of cell k: one disparity pixel a cell, and squares of two.
struct Grid {
    int32_t disp, side, block;
};
const Grid kGrids[] = {{40, 120, 1}, {120, 180, 2}};

TEST(InFocusMap, WeighsEveryCellAsTheRuleDoes) {
    PoolScope three(3);
    std::mt19937 rng(17);
    for (const Grid& grid : kGrids) {
        for (const Lens& lens : kLenses) {
            const render::DefocusInputs in = inputsOf(lens);
            const std::vector<uint8_t> disp = sceneDisparity(grid.disp, lens.focDisp, rng);
            const std::vector<double> want = ruleWeights(disp, grid.disp, grid.block, grid.side, in);
            const ImageBuffer full(nullptr, grid.side, grid.side, YENO_FMT_R8G8B8);
            InFocusDetail detail;
            detail.full = full.getImage();
            detail.disp = yenoImage{YENO_FMT_GRAY, grid.disp, grid.disp, {const_cast<uint8_t*>(disp.data())},
                                    {grid.disp}};
            detail.lens = in;
            for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), three.pool}) {
                InFocusMap map;
                ASSERT_EQ(map.build(pool, detail, grid.side), 0);
                const int32_t g = map.gridSide();
                ASSERT_EQ(g, grid.disp / grid.block);
                std::vector<float> scratch(static_cast<size_t>(g));
                std::vector<uint16_t> weights(static_cast<size_t>(grid.side));
                int partial = 0, restored = 0, kept = 0;
                for (int32_t i = 0; i < g; ++i) {
                    map.rowWeights(3 * i + 1, grid.side, scratch.data(), weights.data());
                    for (int32_t j = 0; j < g; ++j) {
                        const double rule = want[static_cast<size_t>(i) * g + j];
                        const int32_t got = weights[static_cast<size_t>(3 * j + 1)];
                        const std::string where = std::string(lens.what) + ", block " + std::to_string(grid.block) +
                                                  ", cell " + std::to_string(i) + "," + std::to_string(j);
                        if (rule == 0.0) {
                            ++kept;
                            EXPECT_EQ(got, 0) << where;
                        } else if (rule == 1.0) {
                            ++restored;
                            EXPECT_EQ(got, 256) << where;
                        } else {
                            ++partial;
                            EXPECT_NEAR(got, rule * 256, 1.0) << where << " rule " << rule;
                        }
                    }
                }
                EXPECT_GT(kept, 0) << lens.what;
                EXPECT_GT(restored, 0) << lens.what;
                EXPECT_GT(partial, 0) << lens.what;
            }
        }
    }
}

TEST(InFocusMap, RadiiAreTheRenderStagesAtTheFramesScale) {
    for (const Lens& lens : kLenses) {
        const render::DefocusInputs in = inputsOf(lens);
        float radius[256];
        focus::radiusTable(in, 1000, radius);
        for (int32_t d = 0; d < 256; ++d) {
            // The render stage keeps ten times the radius of its 256 pixels, truncated.
            const double atRender = radius[d] * 256.0 / 1000.0 * 10.0;
            const int16_t sample = render::radiusSample(render::defocusValue(d, in), in.degOfBlBm);
            EXPECT_NEAR(atRender, sample, 1.0) << lens.what << " d " << d;
        }
    }
}

TEST(InFocusMap, RefusesImagesThatDoNotFit) {
    const ImageBuffer full(nullptr, 64, 64, YENO_FMT_R8G8B8);
    const ImageBuffer disp(nullptr, 32, 32, YENO_FMT_GRAY);
    const ImageBuffer wide(nullptr, 32, 30, YENO_FMT_GRAY);
    const ImageBuffer rgbDisp(nullptr, 32, 32, YENO_FMT_R8G8B8);
    struct Bad {
        const char* what;
        yenoImage full, disp;
        int32_t side;
    } const cases[] = {
        {"colour smaller than the side", full.getImage(), disp.getImage(), 65},
        {"disparity not square", full.getImage(), wide.getImage(), 64},
        {"disparity not Gray", full.getImage(), rgbDisp.getImage(), 64},
        {"colour not R8G8B8", disp.getImage(), disp.getImage(), 32},
        {"no side", full.getImage(), disp.getImage(), 0},
    };
    for (const Bad& c : cases) {
        InFocusDetail detail;
        detail.full = c.full;
        detail.disp = c.disp;
        InFocusMap map;
        EXPECT_EQ(map.build(nullptr, detail, c.side), 3) << c.what;
    }
}

TEST(InFocusMap, BlendOfASample) {
    struct Case {
        uint8_t result, full;
        int32_t weight;
        uint8_t want;
    } const cases[] = {
        {10, 200, 0, 10},   {10, 200, 256, 200}, {10, 200, 128, 105}, {200, 10, 128, 105},
        {0, 255, 1, 1},     {255, 0, 255, 1},    {7, 7, 77, 7},       {100, 101, 128, 101},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(focus::restoreSample(c.result, c.full, c.weight), c.want)
            << int(c.result) << " " << int(c.full) << " " << c.weight;
    }
    // A row whose bytes end inside a pixel: each byte takes its pixel's weight.
    const uint8_t full[7] = {200, 200, 200, 50, 50, 50, 90};
    uint8_t out[7] = {0, 0, 0, 250, 250, 250, 10};
    const uint16_t weights[3] = {256, 0, 128};
    restoreRow(full, out, weights, 7);
    const uint8_t want[7] = {200, 200, 200, 250, 250, 250, 50};
    EXPECT_TRUE(std::equal(out, out + 7, want));
}

// The tail with the detail writes what the tail without it writes, each
// pixel then blended with the frame's colour by its weight: rows that are
// all frame colour or all result take their short ways to the same bytes.
TEST(InFocusMap, TailRowsAreTheResultBlendedByTheWeights) {
    PoolScope four(4);
    std::mt19937 rng(4);
    struct Case {
        const char* what;
        int32_t side, disp, hostW, hostH, hostStride;
    } const cases[] = {
        {"disparity coarser than the frame, host of the side", 301, 77, 301, 301, 3 * 301},
        {"disparity finer than the frame, stride not a whole pixel", 150, 397, 149, 120, 3 * 149 + 2},
        {"same sizes, stride past the side", 96, 96, 96, 64, 3 * 96 + 8},
    };
    const Lens& lens = kLenses[0];
    for (const Case& c : cases) {
        const ImageBuffer result(nullptr, 97, 89, YENO_FMT_R16G16B16);
        const yenoImage res = result.getImage();
        std::uniform_int_distribution<int> sample(0, 65535), byte(0, 255);
        for (int32_t y = 0; y < res.height; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(res.data[0] + static_cast<ptrdiff_t>(y) * res.stride[0]);
            for (int32_t x = 0; x < 3 * res.width; ++x) {
                row[x] = static_cast<uint16_t>(sample(rng));
            }
        }
        const ImageBuffer full(nullptr, c.side, c.side, YENO_FMT_R8G8B8);
        for (int32_t y = 0; y < c.side; ++y) {
            for (int32_t x = 0; x < 3 * c.side; ++x) {
                full.getImage().data[0][static_cast<ptrdiff_t>(y) * full.getImage().stride[0] + x] =
                    static_cast<uint8_t>(byte(rng));
            }
        }
        const std::vector<uint8_t> disp = sceneDisparity(c.disp, lens.focDisp, rng);
        InFocusDetail detail;
        detail.full = full.getImage();
        detail.disp = yenoImage{YENO_FMT_GRAY, c.disp, c.disp, {const_cast<uint8_t*>(disp.data())}, {c.disp}};
        detail.lens = inputsOf(lens);
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), four.pool}) {
            std::vector<uint8_t> plain(static_cast<size_t>(c.hostStride) * c.hostH, 0xEE);
            std::vector<uint8_t> restored = plain;
            yenoImage plainImg{YENO_FMT_R8G8B8, c.hostW, c.hostH, {plain.data()}, {c.hostStride}};
            yenoImage restoredImg{YENO_FMT_R8G8B8, c.hostW, c.hostH, {restored.data()}, {c.hostStride}};
            ASSERT_EQ(writeOutputTail(pool, res, c.side, plainImg, 1.0 / 32767, 32767), 0);
            InFocusMap map;
            ASSERT_EQ(writeOutputTail(pool, res, c.side, restoredImg, 1.0 / 32767, 32767, &detail, &map), 0);
            const int32_t bytes = std::min(c.hostStride, 3 * c.side);
            const int32_t columns = (bytes + 2) / 3;
            std::vector<float> scratch(static_cast<size_t>(map.gridSide()));
            std::vector<uint16_t> weights(static_cast<size_t>(columns));
            int kinds[3] = {0, 0, 0};
            for (int32_t y = 0; y < std::min(c.hostH, c.side); ++y) {
                ++kinds[static_cast<int>(map.rowKind(y))];
                map.rowWeights(y, columns, scratch.data(), weights.data());
                std::vector<uint8_t> want(plain.begin() + static_cast<ptrdiff_t>(y) * c.hostStride,
                                          plain.begin() + static_cast<ptrdiff_t>(y) * c.hostStride + bytes);
                restoreRow(full.getImage().data[0] + static_cast<ptrdiff_t>(y) * full.getImage().stride[0],
                           want.data(), weights.data(), bytes);
                ASSERT_TRUE(std::equal(want.begin(), want.end(),
                                       restored.begin() + static_cast<ptrdiff_t>(y) * c.hostStride))
                    << c.what << ", row " << y << (pool ? " with a pool" : " alone");
            }
            // Bytes past the rows the tail writes stay as they were.
            for (size_t i = 0; i < restored.size(); ++i) {
                if (static_cast<int32_t>(i % static_cast<size_t>(c.hostStride)) >= bytes) {
                    ASSERT_EQ(restored[i], 0xEE) << c.what << " byte " << i;
                }
            }
            EXPECT_GT(kinds[0] + kinds[1], 0) << c.what << ": no row took a short way";
            EXPECT_GT(kinds[2], 0) << c.what << ": no mixed row";
        }
    }
}

}  // namespace
