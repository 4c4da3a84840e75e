// In-focus detail at full resolution for the frame's tail. The image-up
// result is made on a grid of about 1940 pixels, so an in-focus subject of a
// larger frame comes back softened, and a small disc formed on that grid
// loses its detail on the way there and back. Wherever a pixel's own blur
// radius is small and no disc clearly nearer than the pixel covers it, the
// pixel's own disc is formed from the frame's full-resolution colour (the
// frame's colour itself within about half a pixel) and put back, with a
// smooth transition; blurred pixels and those a nearer disc spreads over keep
// the result, so occlusion of a blurred foreground over a sharp background
// stays.
//
// The decision is made on a grid of cells over the padded disparity (one
// cell per disparity pixel, or per square of them when the disparity is finer
// than about two pixels of the image-up result) and interpolated bilinearly
// to the frame.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/output_convert_focus_rows.h"
#include "common/worker_pool.h"
#include "image/kept_image.h"
#include "render/defocus_map.h"
#include "soravel.h"

namespace focus {

// Own blur radius, in frame pixels: restored fully up to kFormedRadius, not
// at all from kBlurredRadius, linearly in between; up to kSharpRadius the
// frame's colour itself, beyond it the pixel's own disc. A pixel whose radius
// exceeds kSharpRadius is a disc covering what lies within its radius, in
// front of the focus, wherever its radius exceeds that pixel's own (or 0
// behind the focus) by more than kNearer.
inline constexpr float kSharpRadius = 0.5f;
inline constexpr float kFormedRadius = 4.0f;
inline constexpr float kBlurredRadius = 6.0f;
inline constexpr float kNearer = 0.5f;
// Blur radius in frame pixels (positive in front of the focus) of every
// disparity value, by the render stage's rule, for a frame of the given side.
void radiusTable(const render::DefocusInputs& lens, int32_t side, float radius[256]);

}  // namespace focus

// What the tail needs to put the frame's detail back.
struct InFocusDetail {
    yenoImage full{};               // the frame's padded colour, "R8G8B8", at least side x side
    yenoImage disp{};               // the padded disparity, "Gray", square
    render::DefocusInputs lens{};   // the frame's focus and blur as the render stage used them
    // Blocks free while the map is built and read: its planes of cells and
    // then its participants' largest rows lie in them where they fit, the
    // rest in the map's own.
    std::vector<LentBlock> lent;
};

// The weights of one frame on the grid, kept between frames (a frame of the
// same sizes and participants allocates nothing).
class InFocusMap {
public:
    enum class RowKind { kResult, kFull, kMixed };

    InFocusMap();
    ~InFocusMap();
    InFocusMap(const InFocusMap&) = delete;
    InFocusMap& operator=(const InFocusMap&) = delete;

    // Builds the weights for a frame of side x side pixels on the pool, of
    // which rows [0, rows) are asked for (all when rows is 0 or beyond the
    // side). 0; 3 for images that do not fit; 5 when the grid cannot be
    // allocated.
    int32_t build(WorkerPool* pool, const InFocusDetail& detail, int32_t side, int32_t rows = 0);
    // Whether frame row y (one of the rows built) keeps the result
    // everywhere, takes the frame's colour everywhere, or needs its weights.
    RowKind rowKind(int32_t y) const;
    // Pixels [first, end) of a row.
    struct Span {
        int32_t first;
        int32_t end;
    };
    // The Q8 weights of the pixels [0, columns) of frame row y (one of the
    // rows built); scratch holds
    // gridSide() + 1 floats. Returns the pixels outside which every weight is 0.
    Span rowWeights(int32_t y, int32_t columns, float* scratch, uint16_t* weights) const;
    int32_t gridSide() const { return grid_; }
    // Rows for participant `worker` of the pool of the last build: gridSide()
    // + 1 cells and a weight per pixel of the side.
    float* cellScratch(int32_t worker) {
        return cellScratch_.data() + static_cast<size_t>(worker) * (static_cast<size_t>(grid_) + 1);
    }
    uint16_t* weightScratch(int32_t worker) { return weightScratch_.data() + static_cast<size_t>(worker) * side_; }
    // The colour the weights blend in over the pixels [span.first, span.end)
    // of frame row y (one of the rows built): the frame's own where a pixel's
    // radius is within kSharpRadius, else the mean of the frame's colour over
    // the pixel's disc of its own radius (in sixteenths of a pixel, at most
    // kBlurredRadius), each row of the disc as wide as the disc's area
    // between the row's edges, as far as the disc lies within the frame. Either the frame's row or
    // participant `worker`'s row; indexed from pixel 0.
    const uint8_t* colourRow(int32_t y, Span span, int32_t worker);
    // Frees the grid.
    void release();
    // The rows of the frame's colour that colourRow reads for the rows [0,
    // rows) of a frame of side x side.
    static int32_t colourRowsRead(int32_t rows, int32_t side);

private:
    struct Tap {
        int32_t at;  // first of the two cells
        float frac;  // share of the second
    };
    struct Lane;  // one participant's working rows

    Tap tap(int32_t pixel) const;
    // The disparity pixel frame pixel p (a row or a column) lies in.
    int32_t dispAt(int32_t p) const;
    // The frame's row prefix sums of colour, as far as `Ring` holds them.
    const int32_t* prefixRow(Lane& lane, int32_t row);

    int32_t grid_ = 0;   // cells per side
    double scale_ = 0;   // cells per frame pixel
    // The planes of grid_ x grid_ cells of a build: the weights in [0, 1];
    // the working values of the cover; the reach of the source each cell
    // took; the reach of its nearest value, as a source's; the radius of its
    // nearest value; the reach of its own disc in cells, 0 within the sharp
    // radius. Each lies in a lent block or in own_.
    enum Plane { kWeight, kCover, kReach, kFront, kNearest, kGather, kPlanes };
    std::vector<float> own_[kPlanes];
    const float* weights_ = nullptr;  // the eroded weights of the last build, in one of the planes
    // The frame's colour and disparity of the last build, the disc step of
    // each disparity value (its radius in sixteenths of a pixel, at most
    // kBlurredRadius; 0 within kSharpRadius) and the disparity column of each
    // frame column.
    yenoImage full_{};
    yenoImage disp_{};
    uint8_t discStep_[256] = {};
    std::vector<int32_t> dispColumn_;
    // Whether the values of step 0 are the one run [sharpLeast_, sharpMost_]
    // and frame column x reads disparity column x: then a span of such
    // values is the frame's own colour at a glance.
    bool sharpRun_ = false;
    uint8_t sharpLeast_ = 0;
    uint8_t sharpMost_ = 0;
    std::vector<uint8_t> rowAll_;  // per cell row: 1 all weights 1, 2 all 0, 0 mixed
    std::vector<uint8_t> rowSource_;  // per cell row: whether it holds a source
    // Per cell row: the cells [first, end) outside which every weight is 0 (end 0 if all are).
    std::vector<int32_t> rowFirst_, rowEnd_;
    // Per frame column: its first cell and the shares of that cell and the next.
    std::vector<int32_t> columnAt_;
    std::vector<float> columnRest_, columnFrac_;
    std::vector<Lane> lanes_;
    size_t side_ = 0;
    std::vector<float> cellScratch_;
    std::vector<uint16_t> weightScratch_;
};
