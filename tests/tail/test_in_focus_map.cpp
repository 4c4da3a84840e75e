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
    bool smooth = true;  // radii in steps small enough for partial weights
};

const Lens kLenses[] = {
    {"platform 1, disparity", 1, false, 100, 40, 1500},
    {"platform 2, disparity", 2, false, 120, 40, 1500},
    {"depth", 1, true, 200, 40, 600},
};

// The integer rule wraps round for a huge degree of blur, so its radius is not
// monotone in the value: a nearer disc may lie between two values that are
// none. Only cells of one disparity pixel then have their largest radius at
// an extreme of the cell, as the rule below takes it.
// Its radii jump from 0 to the limit, so no weight is partial.
const Lens kWrappingLens = {"platform 1, wrapping round", 1, false, 100, 40, 33554432, false};

// A band of rows at the focus holding two squares side by side: the focus
// plus 30 (a nearer disc for the wrapping lens) and plus 100 (wrapped round
// to behind it), so the band's extremes are no source.
void hideSourceBetween(std::vector<uint8_t>& disp, int32_t d, int32_t focus, std::vector<int>* centres) {
    const int32_t y0 = d / 4;
    const int32_t side = d / 8;
    for (int32_t y = y0; y < y0 + side; ++y) {
        for (int32_t x = 0; x < d; ++x) {
            const int32_t v = x >= d / 4 && x < d / 4 + side ? focus + 30
                              : x >= d / 2 && x < d / 2 + side ? focus + 100
                                                              : focus;
            disp[static_cast<size_t>(y) * d + x] = static_cast<uint8_t>(v);
        }
    }
    centres->push_back(y0 + side / 2);
}

// Rows of a d x d disparity whose smallest and largest values are no
// source but which hold one: where a rule that is not monotone hides its
// nearer discs from the row's extremes.
int32_t rowsWithInnerSources(const std::vector<uint8_t>& disp, int32_t d, int32_t side,
                             const render::DefocusInputs& lens) {
    const auto source = [&](uint8_t v) { return render::defocusValue(v, lens) * lens.degOfBlBm * side / 256.0 > 0.5; };
    int32_t rows = 0;
    for (int32_t y = 0; y < d; ++y) {
        const auto row = disp.begin() + static_cast<ptrdiff_t>(y) * d;
        const auto [least, most] = std::minmax_element(row, row + d);
        rows += !source(*least) && !source(*most) && std::any_of(row, row + d, source) ? 1 : 0;
    }
    return rows;
}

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

// The detail the tail hands the map: the colour image and a d x d disparity.
InFocusDetail detailOf(const ImageBuffer& full, const std::vector<uint8_t>& disp, int32_t d,
                       const render::DefocusInputs& lens) {
    InFocusDetail detail;
    detail.full = full.getImage();
    detail.disp = yenoImage{YENO_FMT_GRAY, d, d, {const_cast<uint8_t*>(disp.data())}, {d}};
    detail.lens = lens;
    return detail;
}

// Disparity of d x d: the focus everywhere, then `discs` discs of random
// values and sizes (radius up to d / 6, at most 40), their centre rows in
// `centres`. With `behind`, every disc lies at or behind that lens's focus.
std::vector<uint8_t> sceneDisparity(int32_t d, int32_t focus, std::mt19937& rng, std::vector<int>* centres = nullptr,
                                    const render::DefocusInputs* behind = nullptr, int32_t discs = 7) {
    std::vector<uint8_t> disp(static_cast<size_t>(d) * d, static_cast<uint8_t>(focus));
    std::uniform_int_distribution<int> at(0, d - 1), size(1, std::min(d / 6, 40)), value(0, 255), stepsOff(2, 32);
    for (int i = 0; i < discs; ++i) {
        const int cx = at(rng), cy = at(rng), r = size(rng);
        if (centres != nullptr) {
            centres->push_back(cy);
        }
        // Some discs lie a few steps behind or in front of the focus, their
        // radii from about the sharp one to beyond the blurred one, some well
        // in front of it, the others anywhere.
        int v = i % 3 == 0   ? std::clamp(focus + (i % 2 == 0 ? -1 : 1) * stepsOff(rng), 0, 255)
                : i % 3 == 1 ? std::min(focus + 40 + value(rng) / 8, 255)
                             : value(rng);
        // In front of the focus: the value as far behind it, else another at random.
        if (behind != nullptr && render::defocusValue(v, *behind) > 0.0f) {
            v = std::clamp(2 * focus - v, 0, 255);
        }
        while (behind != nullptr && render::defocusValue(v, *behind) > 0.0f) {
            v = value(rng);
        }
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

// The weights of cells of `block` x `block` disparity pixels by the rule
// itself, cell by cell: the own radius (full up to 4 frame pixels, none from
// 6), and, where the disc that covers the cell most (every source tried) is
// more than half a pixel nearer than the cell's nearest value (or than the
// focus, for a cell behind it), how far the cell lies beyond that disc's
// reach; where the cell's own disc (beyond half a pixel) reaches a cell
// whose nearest value is more than half a pixel nearer than its own, how far
// that cell lies beyond the own disc's reach; then the smallest over each
// cell and its eight neighbours.
class RuleWeights {
public:
    RuleWeights(const std::vector<uint8_t>& disp, int32_t d, int32_t block, int32_t side,
                const render::DefocusInputs& lens)
        : g_((d + block - 1) / block), own_(static_cast<size_t>(g_) * g_), front_(own_.size()),
          nearest_(own_.size()), gather_(own_.size()), plain_(own_.size(), -1.0) {
        const double cell = static_cast<double>(block) * side / d;  // frame pixels
        for (int32_t i = 0; i < g_; ++i) {
            for (int32_t j = 0; j < g_; ++j) {
                double largest = 0.0, front = 0.0, nearest = -INFINITY;
                for (int32_t y = i * block; y < std::min(d, (i + 1) * block); ++y) {
                    for (int32_t x = j * block; x < std::min(d, (j + 1) * block); ++x) {
                        const double r = render::defocusValue(disp[static_cast<size_t>(y) * d + x], lens) *
                                         lens.degOfBlBm * side / 256.0;
                        largest = std::max(largest, std::abs(r));
                        front = std::max(front, r);
                        nearest = std::max(nearest, r);
                    }
                }
                own_[static_cast<size_t>(i) * g_ + j] = std::clamp((6.0 - largest) / 2.0, 0.0, 1.0);
                front_[static_cast<size_t>(i) * g_ + j] = front;
                nearest_[static_cast<size_t>(i) * g_ + j] = nearest;
                gather_[static_cast<size_t>(i) * g_ + j] = largest > 0.5 ? largest / cell + std::sqrt(0.5) : 0.0;
                if (front > 0.5) {
                    sources_.push_back({i, j, front / cell + std::sqrt(0.5), front});
                }
            }
        }
    }

    size_t sources() const { return sources_.size(); }

    double at(int32_t i, int32_t j) {
        double m = 1.0;
        for (int32_t di = -1; di <= 1; ++di) {
            for (int32_t dj = -1; dj <= 1; ++dj) {
                m = std::min(m, plain(std::clamp(i + di, 0, g_ - 1), std::clamp(j + dj, 0, g_ - 1)));
            }
        }
        return m;
    }

private:
    struct Source {
        int32_t i, j;
        double reach, front;
    };

    // Before the erosion; worked out once per cell.
    double plain(int32_t i, int32_t j) {
        double& w = plain_[static_cast<size_t>(i) * g_ + j];
        if (w < 0.0) {
            // The disc of the smallest power distance |p - q|^2 - r^2: the cell
            // is covered where that is not positive, and beyond the disc's
            // outline the weight grows over one cell.
            double power = INFINITY, beyond = 1.0;
            const double own = front_[static_cast<size_t>(i) * g_ + j];
            for (const Source& q : sources_) {
                const double d2 = static_cast<double>(i - q.i) * (i - q.i) + static_cast<double>(j - q.j) * (j - q.j);
                if (d2 - q.reach * q.reach < power) {
                    power = d2 - q.reach * q.reach;
                    beyond = q.front > own + 0.5 ? std::min(std::sqrt(d2) - q.reach, 1.0) : 1.0;
                }
            }
            // The own disc's reach, and the nearer cells within one cell beyond it.
            const double reach = gather_[static_cast<size_t>(i) * g_ + j];
            double closest = INFINITY;
            const int32_t span = static_cast<int32_t>(reach) + 1;
            for (int32_t a = std::max(i - span, 0); reach > 0.0 && a <= std::min(i + span, g_ - 1); ++a) {
                for (int32_t b = std::max(j - span, 0); b <= std::min(j + span, g_ - 1); ++b) {
                    if (nearest_[static_cast<size_t>(a) * g_ + b] > nearest_[static_cast<size_t>(i) * g_ + j] + 0.5) {
                        closest = std::min(closest, std::hypot(a - i, b - j));
                    }
                }
            }
            w = std::min({own_[static_cast<size_t>(i) * g_ + j], std::max(beyond, 0.0),
                          std::clamp(closest - reach, 0.0, 1.0)});
        }
        return w;
    }

    int32_t g_;
    // front_: the largest radius in front of the focus, or 0; nearest_: the
    // largest radius; gather_: the own disc's reach in cells, 0 within half a pixel.
    std::vector<double> own_, front_, nearest_, gather_, plain_;
    std::vector<Source> sources_;
};

// Grids whose cells are three frame pixels wide, so that frame pixel 3k + 1
// lies on the centre of cell k: one disparity pixel a cell (every row
// checked), and a disparity finer than the result's grid taken in squares of
// two and of five, as a 4000-pixel frame's (the rows through the discs
// checked). Scenes with nearer discs, and on the first grid also without any.
struct Grid {
    int32_t disp, side, block;
    bool everyRow;
    bool nearer;
};
const Grid kGrids[] = {{40, 120, 1, true, true},
                       {40, 120, 1, true, false},
                       {1200, 1800, 2, false, true},
                       {4000, 2400, 5, false, true}};

TEST(InFocusMap, WeighsEveryCellAsTheRuleDoes) {
    PoolScope three(3);
    std::mt19937 rng(17);
    // The wrapping lens draws its scenes from its own generator, so the
    // others' scenes stay those they always were.
    std::mt19937 wrapRng(31);
    for (const Grid& grid : kGrids) {
        std::vector<std::pair<const Lens*, std::mt19937*>> lenses;
        for (const Lens& lens : kLenses) {
            lenses.emplace_back(&lens, &rng);
        }
        if (grid.block == 1) {
            lenses.emplace_back(&kWrappingLens, &wrapRng);
        }
        for (const auto& [lensOf, draws] : lenses) {
            const Lens& lens = *lensOf;
            const bool nearer = grid.nearer;
            const render::DefocusInputs in = inputsOf(lens);
            std::vector<int> centres;
            std::vector<uint8_t> disp =
                sceneDisparity(grid.disp, lens.focDisp, *draws, &centres, nearer ? nullptr : &in, 10);
            if (!lens.smooth && nearer) {
                hideSourceBetween(disp, grid.disp, lens.focDisp, &centres);
                ASSERT_GT(rowsWithInnerSources(disp, grid.disp, grid.side, in), 0) << lens.what;
            }
            RuleWeights rule(disp, grid.disp, grid.block, grid.side, in);
            ASSERT_EQ(rule.sources() > 0, nearer) << lens.what;
            const ImageBuffer full(nullptr, grid.side, grid.side, YENO_FMT_R8G8B8);
            const InFocusDetail detail = detailOf(full, disp, grid.disp, in);
            const int32_t g = (grid.disp + grid.block - 1) / grid.block;
            std::vector<int32_t> rows;
            for (int32_t i = 0; i < g; ++i) {
                const bool throughDisc = std::any_of(centres.begin(), centres.end(), [&](int c) {
                    return std::abs(c / grid.block - i) <= 1;
                });
                if (grid.everyRow || throughDisc) {
                    rows.push_back(i);
                }
            }
            for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), three.pool}) {
                InFocusMap map;
                ASSERT_EQ(map.build(pool, detail, grid.side), 0);
                ASSERT_EQ(map.gridSide(), g);
                std::vector<float> scratch(static_cast<size_t>(g) + 1);
                std::vector<uint16_t> weights(static_cast<size_t>(grid.side));
                int partial = 0, restored = 0, kept = 0;
                for (const int32_t i : rows) {
                    map.rowWeights(3 * i + 1, grid.side, scratch.data(), weights.data());
                    for (int32_t j = 0; j < g; ++j) {
                        const double want = rule.at(i, j);
                        const int32_t got = weights[static_cast<size_t>(3 * j + 1)];
                        const std::string where = std::string(lens.what) + ", block " + std::to_string(grid.block) +
                                                  ", cell " + std::to_string(i) + "," + std::to_string(j);
                        if (want == 0.0) {
                            ++kept;
                            ASSERT_EQ(got, 0) << where;
                        } else if (want == 1.0) {
                            ++restored;
                            ASSERT_EQ(got, 256) << where;
                        } else {
                            ++partial;
                            ASSERT_NEAR(got, want * 256, 1.0) << where << " rule " << want;
                        }
                    }
                }
                EXPECT_GT(kept, 0) << lens.what;
                EXPECT_GT(restored, 0) << lens.what;
                EXPECT_TRUE(partial > 0 || !lens.smooth) << lens.what << ", block " << grid.block;
            }
        }
    }
}

// A sharp square (at the focus) over a blurred background behind it: a
// pixel whose interpolation reads a background cell keeps the result (weight
// 0); one that reads a single square cell, or only square cells a cell or
// more inside the square, takes the frame's colour (256). With one cell per
// frame pixel that gives the square's outline the frame's colour; where the
// interpolation blends cells (a disparity coarser or finer than the frame)
// the weights next to the background are the result's.
TEST(InFocusMap, SharpSquareOverBlurredBackgroundKeepsItsOutline) {
    struct Case {
        const char* what;
        int32_t disp, side;
    } const cases[] = {
        {"disparity the frame's size", 48, 48},
        {"disparity half the frame's size", 24, 48},
        {"disparity twice the frame's size", 96, 48},
    };
    const Lens& lens = kLenses[0];
    const render::DefocusInputs in = inputsOf(lens);
    const uint8_t background = 20;
    for (const Case& c : cases) {
        float radius[256];
        focus::radiusTable(in, c.side, radius);
        ASSERT_EQ(radius[lens.focDisp], 0.0f) << c.what;
        ASSERT_LT(radius[background], -focus::kBlurredRadius) << c.what << ": the background is blurred and behind";
        // The square covers disparity [lo, hi), about the middle third; odd
        // sides, so that a finer disparity's square ends inside a frame pixel.
        const int32_t lo = c.disp / 3 + 1, hi = 2 * c.disp / 3 + 1;
        std::vector<uint8_t> disp(static_cast<size_t>(c.disp) * c.disp, background);
        for (int32_t y = lo; y < hi; ++y) {
            std::fill_n(disp.begin() + static_cast<ptrdiff_t>(y) * c.disp + lo, hi - lo,
                        static_cast<uint8_t>(lens.focDisp));
        }
        const ImageBuffer full(nullptr, c.side, c.side, YENO_FMT_R8G8B8);
        const InFocusDetail detail = detailOf(full, disp, c.disp, in);
        InFocusMap map;
        ASSERT_EQ(map.build(nullptr, detail, c.side), 0);
        ASSERT_EQ(map.gridSide(), c.disp);
        // The disparity pixels a frame pixel's interpolation reads along one
        // axis (the pixel's centre on the disparity's, clamped to its edges).
        const auto reads = [&](int32_t pixel) {
            const double at = std::clamp((pixel + 0.5) * c.disp / c.side - 0.5, 0.0, c.disp - 1.0);
            return std::pair<int32_t, int32_t>{static_cast<int32_t>(std::floor(at)),
                                               static_cast<int32_t>(std::ceil(at))};
        };
        std::vector<float> scratch(static_cast<size_t>(c.disp) + 1);
        std::vector<uint16_t> weights(static_cast<size_t>(c.side));
        int restored = 0, kept = 0;
        for (int32_t y = 0; y < c.side; ++y) {
            map.rowWeights(y, c.side, scratch.data(), weights.data());
            const auto [y0, y1] = reads(y);
            for (int32_t x = 0; x < c.side; ++x) {
                const auto [x0, x1] = reads(x);
                const bool readsBackground = std::min(x0, y0) < lo || std::max(x1, y1) >= hi;
                const bool single = x0 == x1 && y0 == y1;
                const bool inside = std::min(x0, y0) > lo && std::max(x1, y1) < hi - 1;
                const std::string where = std::string(c.what) + ", pixel " + std::to_string(x) + "," + std::to_string(y);
                if (readsBackground) {
                    ++kept;
                    ASSERT_EQ(weights[static_cast<size_t>(x)], 0) << where;
                } else if (single || inside) {
                    ++restored;
                    ASSERT_EQ(weights[static_cast<size_t>(x)], 256) << where;
                }
            }
        }
        EXPECT_GT(kept, 0) << c.what;
        EXPECT_GT(restored, 0) << c.what;
    }
}

// A disparity of one pixel makes a grid of one cell, whose row is both the
// last row the frame blends and the row below it that the erosion takes: the
// cell's own weight and its own disc alone decide, as the rule says, for
// every pixel of the frame. A small disc, in front of the focus or behind
// it, is restored: its own disc is no nearer than itself.
TEST(InFocusMap, ASingleCellWeighsItselfAsTheRuleDoes) {
    PoolScope three(3);
    constexpr int32_t kSide = 61;
    struct Case {
        const char* what;
        float least, most;  // the value's radius in frame pixels
        double want;        // by the rule; partial weights are -1
    } const cases[] = {
        {"at the focus", -0.25f, 0.25f, 1.0},
        {"behind, a small disc", -3.95f, -0.55f, 1.0},
        {"in front, a small disc under itself only", 0.55f, 3.95f, 1.0},
        {"behind, between small and blurred", -5.95f, -4.05f, -1.0},
        {"in front, between small and blurred", 4.05f, 5.95f, -1.0},
        {"well in front", 6.05f, INFINITY, 0.0},
        {"well behind", -INFINITY, -6.05f, 0.0},
    };
    const ImageBuffer full(nullptr, kSide, kSide, YENO_FMT_R8G8B8);
    for (const Lens& lens : {kLenses[0], kLenses[1]}) {
        const render::DefocusInputs in = inputsOf(lens);
        float radius[256];
        focus::radiusTable(in, kSide, radius);
        for (const Case& c : cases) {
            const std::string what = std::string(lens.what) + ", " + c.what;
            const float* const value =
                std::find_if(radius, radius + 256, [&](float r) { return r >= c.least && r <= c.most; });
            ASSERT_NE(value, radius + 256) << what;
            const std::vector<uint8_t> disp = {static_cast<uint8_t>(value - radius)};
            RuleWeights rule(disp, 1, 1, kSide, in);
            const double want = rule.at(0, 0);
            if (c.want < 0.0) {
                ASSERT_GT(want, 0.0) << what;
                ASSERT_LT(want, 1.0) << what;
            } else {
                ASSERT_EQ(want, c.want) << what;
            }
            const InFocusMap::RowKind kind = want == 1.0   ? InFocusMap::RowKind::kFull
                                             : want == 0.0 ? InFocusMap::RowKind::kResult
                                                           : InFocusMap::RowKind::kMixed;
            const InFocusDetail detail = detailOf(full, disp, 1, in);
            for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), three.pool}) {
                for (const int32_t rows : {0, 1}) {
                    InFocusMap map;
                    ASSERT_EQ(map.build(pool, detail, kSide, rows), 0) << what;
                    ASSERT_EQ(map.gridSide(), 1) << what;
                    std::vector<float> scratch(2);
                    std::vector<uint16_t> weights(kSide);
                    for (int32_t y = 0; y < (rows > 0 ? rows : kSide); ++y) {
                        ASSERT_EQ(map.rowKind(y), kind) << what << ", row " << y;
                        map.rowWeights(y, kSide, scratch.data(), weights.data());
                        const double slack = kind == InFocusMap::RowKind::kMixed ? 1.0 : 0.0;
                        for (int32_t x = 0; x < kSide; ++x) {
                            ASSERT_NEAR(weights[static_cast<size_t>(x)], want * 256, slack)
                                << what << ", pixel " << x << "," << y << (pool ? " with a pool" : " alone");
                        }
                    }
                }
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

// A map built for the first rows of the frame gives those rows exactly what
// the map of the whole frame gives them: discs below them still cover them.
TEST(InFocusMap, RowsAskedForAreThoseOfTheWholeFrame) {
    PoolScope three(3);
    std::mt19937 rng(23);
    for (const Grid& grid : kGrids) {
        for (const Lens& lens : kLenses) {
            const render::DefocusInputs in = inputsOf(lens);
            const std::vector<uint8_t> disp = sceneDisparity(grid.disp, lens.focDisp, rng);
            const ImageBuffer full(nullptr, grid.side, grid.side, YENO_FMT_R8G8B8);
            const InFocusDetail detail = detailOf(full, disp, grid.disp, in);
            InFocusMap whole;
            ASSERT_EQ(whole.build(three.pool, detail, grid.side), 0);
            const int32_t g = whole.gridSide();
            std::vector<float> scratch(static_cast<size_t>(g) + 1);
            std::vector<uint16_t> want(static_cast<size_t>(grid.side)), got(want.size());
            for (const int32_t rows : {1, grid.side / 3, grid.side / 2 + 1, grid.side - 2, grid.side - 1}) {
                InFocusMap part;
                ASSERT_EQ(part.build(three.pool, detail, grid.side, rows), 0);
                for (int32_t y = 0; y < rows; ++y) {
                    ASSERT_EQ(part.rowKind(y), whole.rowKind(y)) << lens.what << " rows " << rows << " y " << y;
                    const InFocusMap::Span a = whole.rowWeights(y, grid.side, scratch.data(), want.data());
                    const InFocusMap::Span b = part.rowWeights(y, grid.side, scratch.data(), got.data());
                    ASSERT_EQ(a.first, b.first) << lens.what << " rows " << rows << " y " << y;
                    ASSERT_EQ(a.end, b.end) << lens.what << " rows " << rows << " y " << y;
                    ASSERT_EQ(got, want) << lens.what << " rows " << rows << " y " << y;
                }
            }
        }
    }
}

// A map whose planes of cells (and participants' rows) lie in blocks a
// caller lends, whatever those held, weighs and colours every row as a map
// with memory of its own; a block too small for anything is left alone, and
// nothing is written past a block. One map goes through every layout in
// turn, so that it also moves between lent memory and its own.
TEST(InFocusMap, LentPlanesWeighAsItsOwn) {
    PoolScope three(3);
    std::mt19937 rng(29);
    constexpr size_t kGuard = 64;
    constexpr uint8_t kGuardByte = 0xA5;
    struct Layout {
        const char* what;
        std::vector<double> planes;  // each block's bytes, in planes (plus alignment)
        int fill;                    // the byte the blocks hold, -1 random
    };
    const Layout layouts[] = {
        {"all six in one block of not-a-numbers", {6}, 0xFF},
        {"a few bytes, then two planes, then one: three lent", {0.001, 2, 1}, -1},
        {"none", {}, 0},
        {"all six over two blocks of huge values", {4, 2}, 0x7F},
        {"seven planes' room in random bytes", {7}, -1},
    };
    for (const Grid& grid : kGrids) {
        for (const Lens& lens : kLenses) {
            const render::DefocusInputs in = inputsOf(lens);
            const std::vector<uint8_t> disp = sceneDisparity(grid.disp, lens.focDisp, rng);
            const ImageBuffer full(nullptr, grid.side, grid.side, YENO_FMT_R8G8B8);
            std::uniform_int_distribution<int> colour(0, 255);
            for (int32_t y = 0; y < grid.side; ++y) {
                std::generate_n(full.getImage().data[0] + static_cast<ptrdiff_t>(y) * full.getImage().stride[0],
                                3 * grid.side, [&] { return static_cast<uint8_t>(colour(rng)); });
            }
            const InFocusDetail own = detailOf(full, disp, grid.disp, in);
            InFocusMap plain;
            ASSERT_EQ(plain.build(three.pool, own, grid.side), 0);
            const int32_t g = plain.gridSide();
            const size_t planeBytes = static_cast<size_t>(g) * g * sizeof(float);
            std::vector<float> scratch(static_cast<size_t>(g) + 1);
            std::vector<uint16_t> want(static_cast<size_t>(grid.side)), got(want.size());
            InFocusMap lending;
            for (const Layout& layout : layouts) {
                SCOPED_TRACE(std::string(lens.what) + ", " + layout.what + ", disparity " + std::to_string(grid.disp));
                std::vector<std::vector<uint8_t>> blocks;
                InFocusDetail detail = own;
                std::uniform_int_distribution<int> byte(0, 255);
                for (const double planes : layout.planes) {
                    const size_t bytes = static_cast<size_t>(planes * static_cast<double>(planeBytes + 64));
                    blocks.emplace_back(bytes + kGuard, kGuardByte);
                    for (size_t i = 0; i < bytes; ++i) {
                        blocks.back()[i] = static_cast<uint8_t>(layout.fill >= 0 ? layout.fill : byte(rng));
                    }
                }
                for (std::vector<uint8_t>& block : blocks) {
                    detail.lent.emplace_back(block.data(), block.size() - kGuard);
                }
                const std::vector<std::vector<uint8_t>> before = blocks;
                ASSERT_EQ(lending.build(three.pool, detail, grid.side), 0);
                for (int32_t y = 0; y < grid.side; ++y) {
                    ASSERT_EQ(lending.rowKind(y), plain.rowKind(y)) << "y " << y;
                    const InFocusMap::Span a = plain.rowWeights(y, grid.side, scratch.data(), want.data());
                    const InFocusMap::Span b = lending.rowWeights(y, grid.side, scratch.data(), got.data());
                    ASSERT_EQ(a.first, b.first) << "y " << y;
                    ASSERT_EQ(a.end, b.end) << "y " << y;
                    ASSERT_EQ(got, want) << "y " << y;
                    const uint8_t* plainColour = plain.colourRow(y, InFocusMap::Span{0, grid.side}, 1);
                    const uint8_t* lentColour = lending.colourRow(y, InFocusMap::Span{0, grid.side}, 1);
                    ASSERT_TRUE(std::equal(plainColour, plainColour + 3 * grid.side, lentColour)) << "colour of y " << y;
                }
                for (size_t k = 0; k < blocks.size(); ++k) {
                    const std::vector<uint8_t>& block = blocks[k];
                    EXPECT_TRUE(std::all_of(block.end() - kGuard, block.end(), [](uint8_t v) { return v == kGuardByte; }))
                        << "past block " << k;
                    // A block that holds a plane holds one in use.
                    EXPECT_EQ(block != before[k], layout.planes[k] >= 1.0) << "block " << k;
                }
            }
        }
    }
}

// The tail's rows [0, rows) with the detail read no row of the frame's
// colour from colourRowsRead(rows, side) on: other bytes there change none
// of them, while the discs of the last rows reach below them.
TEST(InFocusMap, ReadsNoColourRowPastThoseItNames) {
    PoolScope three(3);
    std::mt19937 rng(37);
    constexpr int32_t kSide = 90;
    const Lens lens = {"platform 1, disparity", 1, false, 100, 40, 1500};
    const render::DefocusInputs in = inputsOf(lens);
    float radius[256];
    focus::radiusTable(in, kSide, radius);
    // Everywhere a disc behind the focus, about five pixels wide: partly the
    // disc's colour, spread over five rows up and down.
    const float* const value = std::find_if(radius, radius + 256, [](float r) { return r <= -4.6f && r >= -5.8f; });
    ASSERT_NE(value, radius + 256);
    const std::vector<uint8_t> disp(static_cast<size_t>(kSide) * kSide, static_cast<uint8_t>(value - radius));
    const ImageBuffer result(nullptr, 61, 61, YENO_FMT_R16G16B16);
    std::uniform_int_distribution<int> sample(0, 65535), byte(0, 255);
    const yenoImage res = result.getImage();
    for (int32_t y = 0; y < res.height; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(res.data[0] + static_cast<ptrdiff_t>(y) * res.stride[0]);
        std::generate_n(row, 3 * res.width, [&] { return static_cast<uint16_t>(sample(rng)); });
    }
    const ImageBuffer full(nullptr, kSide, kSide, YENO_FMT_R8G8B8);
    const yenoImage f = full.getImage();
    for (int32_t y = 0; y < kSide; ++y) {
        std::generate_n(f.data[0] + static_cast<ptrdiff_t>(y) * f.stride[0], 3 * kSide,
                        [&] { return static_cast<uint8_t>(byte(rng)); });
    }
    const InFocusDetail detail = detailOf(full, disp, kSide, in);
    for (const int32_t rows : {1, kSide / 2, kSide - kSide / 10}) {
        const int32_t read = InFocusMap::colourRowsRead(rows, kSide);
        ASSERT_LT(read, kSide) << rows;
        const auto tail = [&](std::vector<uint8_t>& host) {
            yenoImage img{YENO_FMT_R8G8B8, kSide, rows, {host.data()}, {3 * kSide}};
            InFocusMap map;
            ASSERT_EQ(writeOutputTail(three.pool, res, kSide, img, 1.0 / 32767, 32767, &detail, &map), 0);
        };
        std::vector<uint8_t> want(static_cast<size_t>(3 * kSide) * rows), got(want.size()), past(want.size());
        tail(want);
        const std::vector<uint8_t> kept(f.data[0] + static_cast<ptrdiff_t>(read - 1) * f.stride[0],
                                        f.data[0] + static_cast<ptrdiff_t>(kSide) * f.stride[0]);
        // From the row named on, then from the one before it.
        std::fill(f.data[0] + static_cast<ptrdiff_t>(read) * f.stride[0],
                  f.data[0] + static_cast<ptrdiff_t>(kSide) * f.stride[0], uint8_t{0});
        tail(got);
        EXPECT_EQ(got, want) << rows;
        std::fill_n(f.data[0] + static_cast<ptrdiff_t>(read - 1) * f.stride[0], 3 * kSide, uint8_t{0});
        tail(past);
        EXPECT_NE(past, want) << rows << ": the discs reach no further than the rows asked for";
        std::copy(kept.begin(), kept.end(), f.data[0] + static_cast<ptrdiff_t>(read - 1) * f.stride[0]);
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

// Disparity of d x d for a frame of the side: the value at the focus
// everywhere, and in bands of rows of their own a stripe of each of the four
// values below the values within half a pixel of radius and of the four
// above them, whose discs are the smallest formed.
std::vector<uint8_t> besideSharpDisparity(int32_t d, int32_t side, const render::DefocusInputs& lens) {
    float radius[256];
    focus::radiusTable(lens, side, radius);
    int32_t least = lens.focDisp;
    int32_t most = lens.focDisp;
    while (least > 0 && std::fabs(radius[least - 1]) <= 0.5f) {
        --least;
    }
    while (most < 255 && std::fabs(radius[most + 1]) <= 0.5f) {
        ++most;
    }
    EXPECT_GE(least, 4);
    EXPECT_LE(most, 251);
    std::vector<uint8_t> disp(static_cast<size_t>(d) * d, static_cast<uint8_t>(lens.focDisp));
    constexpr int32_t kBands = 8;
    for (int32_t y = d / 8; y < 7 * d / 8; ++y) {
        const int32_t band = (y - d / 8) * kBands / (3 * d / 4);
        const uint8_t v = static_cast<uint8_t>(band < kBands / 2 ? least - 1 - band : most + 1 + band - kBands / 2);
        for (int32_t x = d / 3; x < d / 3 + 4; ++x) {
            disp[static_cast<size_t>(y) * d + x] = v;
        }
    }
    return disp;
}

// The colour row y of the tail blends in, by the rule: a pixel's radius is
// that of the disparity pixel it lies in; within half a pixel the frame's
// own colour, else the mean of the frame's colour over the pixel's disc (the
// radius in sixteenths of a pixel, at most 6), each row of the disc as wide
// as the disc's area between the row's edges (integrated numerically), as
// far as the disc lies within the frame.
std::vector<uint8_t> ruleColour(const yenoImage& full, int32_t side, const std::vector<uint8_t>& disp, int32_t d,
                                const render::DefocusInputs& lens, int32_t y) {
    float radius[256];
    focus::radiusTable(lens, side, radius);
    const auto at = [&](int32_t p) { return std::min(d - 1, static_cast<int32_t>((p + 0.5) * d / side)); };
    const auto sample = [&](int32_t row, int32_t x, int32_t c) {
        return static_cast<double>(full.data[0][static_cast<ptrdiff_t>(row) * full.stride[0] + 3 * x + c]);
    };
    std::vector<uint8_t> out(3 * static_cast<size_t>(side));
    for (int32_t x = 0; x < side; ++x) {
        const float own = std::fabs(radius[disp[static_cast<size_t>(at(y)) * d + at(x)]]);
        const double r = std::round((own <= 6.0f ? own : 6.0f) * 16.0) / 16.0;
        if (own <= 0.5f) {
            for (int32_t c = 0; c < 3; ++c) {
                out[3 * x + c] = static_cast<uint8_t>(sample(y, x, c));
            }
            continue;
        }
        double sum[3] = {0, 0, 0}, area = 0;
        for (int32_t k = -6; k <= 6; ++k) {
            if (y + k < 0 || y + k >= side) {
                continue;
            }
            constexpr int kSteps = 2000;
            double band = 0;
            for (int i = 0; i < kSteps; ++i) {
                const double t = k - 0.5 + (i + 0.5) / kSteps;
                band += 2.0 * std::sqrt(std::max(r * r - t * t, 0.0)) / kSteps;
            }
            const double a = std::max(x + 0.5 - band / 2, 0.0), b = std::min(x + 0.5 + band / 2, double(side));
            for (int32_t p = static_cast<int32_t>(std::floor(a)); p < std::min(side, static_cast<int32_t>(std::ceil(b))); ++p) {
                const double share = std::min(b, p + 1.0) - std::max(a, double(p));
                for (int32_t c = 0; c < 3; ++c) {
                    sum[c] += share * sample(y + k, p, c);
                }
            }
            area += b - a;
        }
        for (int32_t c = 0; c < 3; ++c) {
            out[3 * x + c] = static_cast<uint8_t>(std::lround(sum[c] / area));
        }
    }
    return out;
}

// The tail with the detail writes what the tail without it writes, each
// pixel then blended with the colour of the rule above by its weight: rows
// that are all that colour or all result take their short ways to the same
// bytes, also after the same map made another frame. The lens gives the
// discs behind the focus radii from about the sharp one to beyond the
// blurred one.
TEST(InFocusMap, TailRowsAreTheResultBlendedByTheWeights) {
    PoolScope four(4);
    std::mt19937 rng(4);
    struct Case {
        const char* what;
        int32_t side, disp, hostW, hostH, hostStride;
        bool besideSharp;  // the scene: besideSharpDisparity, else sceneDisparity
    } const cases[] = {
        {"disparity coarser than the frame, host of the side", 301, 77, 301, 301, 3 * 301, false},
        {"disparity finer than the frame, stride not a whole pixel", 150, 397, 149, 120, 3 * 149 + 2, false},
        {"disparity finer than the result's grid, taken in squares", 161, 2001, 161, 161, 3 * 161, false},
        {"same sizes, stride past the side", 96, 96, 96, 64, 3 * 96 + 8, false},
        {"same sizes, the values beside the sharp ones", 120, 120, 120, 120, 3 * 120, true},
    };
    const Lens lens = {"platform 1, disparity, small discs", 1, false, 100, 40, 300};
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
        // Another frame's colour, for the map to have held first.
        const ImageBuffer other(nullptr, c.side, c.side, YENO_FMT_R8G8B8);
        for (int32_t y = 0; y < c.side; ++y) {
            for (int32_t x = 0; x < 3 * c.side; ++x) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(y) * full.getImage().stride[0] + x;
                other.getImage().data[0][at] = static_cast<uint8_t>(255 - full.getImage().data[0][at]);
            }
        }
        const std::vector<uint8_t> disp = c.besideSharp ? besideSharpDisparity(c.disp, c.side, inputsOf(lens))
                                                        : sceneDisparity(c.disp, lens.focDisp, rng);
        const InFocusDetail detail = detailOf(full, disp, c.disp, inputsOf(lens));
        const InFocusDetail before = detailOf(other, disp, c.disp, inputsOf(lens));
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), four.pool}) {
            // Guard bytes after the host's last row.
            constexpr size_t kGuard = 16;
            std::vector<uint8_t> plain(static_cast<size_t>(c.hostStride) * c.hostH + kGuard, 0xEE);
            std::vector<uint8_t> restored = plain;
            yenoImage plainImg{YENO_FMT_R8G8B8, c.hostW, c.hostH, {plain.data()}, {c.hostStride}};
            yenoImage restoredImg{YENO_FMT_R8G8B8, c.hostW, c.hostH, {restored.data()}, {c.hostStride}};
            ASSERT_EQ(writeOutputTail(pool, res, c.side, plainImg, 1.0 / 32767, 32767), 0);
            InFocusMap map;
            ASSERT_EQ(writeOutputTail(pool, res, c.side, restoredImg, 1.0 / 32767, 32767, &before, &map), 0);
            ASSERT_EQ(writeOutputTail(pool, res, c.side, restoredImg, 1.0 / 32767, 32767, &detail, &map), 0);
            const int32_t bytes = std::min(c.hostStride, 3 * c.side);
            const int32_t columns = (bytes + 2) / 3;
            std::vector<float> scratch(static_cast<size_t>(map.gridSide()) + 1);
            std::vector<uint16_t> weights(static_cast<size_t>(columns));
            int kinds[3] = {0, 0, 0};
            int formed = 0;  // restored bytes whose colour is a disc's, not the frame's
            for (int32_t y = 0; y < std::min(c.hostH, c.side); ++y) {
                ++kinds[static_cast<int>(map.rowKind(y))];
                map.rowWeights(y, columns, scratch.data(), weights.data());
                std::vector<uint8_t> want(plain.begin() + static_cast<ptrdiff_t>(y) * c.hostStride,
                                          plain.begin() + static_cast<ptrdiff_t>(y) * c.hostStride + bytes);
                const std::vector<uint8_t> colour = ruleColour(full.getImage(), c.side, disp, c.disp, detail.lens, y);
                restoreRow(colour.data(), want.data(), weights.data(), bytes);
                const uint8_t* frame = full.getImage().data[0] + static_cast<ptrdiff_t>(y) * full.getImage().stride[0];
                const uint8_t* got = restored.data() + static_cast<ptrdiff_t>(y) * c.hostStride;
                for (int32_t i = 0; i < bytes; ++i) {
                    // The disc's mean is taken in single precision: at most one step off the rule.
                    ASSERT_NEAR(got[i], want[static_cast<size_t>(i)], 1)
                        << c.what << ", row " << y << ", byte " << i << (pool ? " with a pool" : " alone");
                    formed += weights[static_cast<size_t>(i / 3)] > 0 && colour[static_cast<size_t>(i)] != frame[i];
                }
            }
            EXPECT_GT(formed, 0) << c.what << ": no disc formed";
            // Bytes past the rows the tail writes stay as they were.
            for (size_t i = 0; i < restored.size(); ++i) {
                if (i >= restored.size() - kGuard || static_cast<int32_t>(i % static_cast<size_t>(c.hostStride)) >= bytes) {
                    ASSERT_EQ(restored[i], 0xEE) << c.what << " byte " << i;
                }
            }
            EXPECT_GT(kinds[0] + kinds[1], 0) << c.what << ": no row took a short way";
            EXPECT_GT(kinds[2], 0) << c.what << ": no mixed row";
        }
    }
}

}  // namespace
