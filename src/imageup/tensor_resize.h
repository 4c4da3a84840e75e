// Bilinear resize of the image-up stage's working and tensor images, in Q15
// fixed point with negative weights (the rules are in tensor_resize_rows.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/worker_pool.h"
#include "imageup/tensor_resize_rows.h"
#include "soravel.h"

// Resizes src into dst (any sizes) on the pool, in chunks of destination rows.
// Formats "R8G8B8", "Gray", "GrayS16", R16G16B16 and 0x4001 (three signed
// 16-bit channels). Whole groups of 8 output pixels of a row take the group
// rule, the rest of the row the formula (which maps an image of equal size to
// itself; the group rule may change the lowest bits). Returns 0; 3 when the
// formats differ, for an image without pixels, with rows shorter than its
// width or 16-bit rows off 16-bit boundaries, a source narrower or lower than
// 2 pixels (the interpolation needs two source columns and rows) or wider
// than 65537 (column indices are 16-bit); 4 for another format; 5 when the
// tables cannot be allocated. No log of its own.
int32_t resizeTensor(WorkerPool* pool, const yenoImage& src, const yenoImage& dst);


// Source row y of a resize made by the caller into `out` (the source's width
// x channels samples of its type) instead of read from the source image, for
// a resize of samples changed on the way in.
using TensorSourceRow = std::function<void(int32_t y, void* out)>;

// The same resize planned once and made one destination row at a time, for a
// caller that uses each row as it is made: row i holds the samples
// resizeTensor writes into row i of a dstWidth x dstHeight image.
class TensorRowResize {
public:
    TensorRowResize();
    ~TensorRowResize();
    TensorRowResize(const TensorRowResize&) = delete;
    TensorRowResize& operator=(const TensorRowResize&) = delete;

    // Plans rows of which columns [0, columns) are wanted, for `workers`
    // participants; src must outlive the rows. A plan for a source of the same
    // size and format and the same other arguments is kept, only the source
    // taken anew (a frame's plans cost nothing from the second frame on). 0,
    // or resizeTensor's status for such images (3 also for a size below 1 or
    // columns beyond dstWidth). With `source`, every source row is made by it
    // when a row needs it (into rows of the participant's own) and src's
    // pixels are not read; 5 also when those rows cannot be allocated.
    int32_t plan(const yenoImage& src, int32_t dstWidth, int32_t dstHeight, int32_t columns, int32_t workers,
                 TensorSourceRow source = {});
    // Frees the plan.
    void release();
    // Samples a row buffer must hold: the wanted columns, or more where the
    // group rule's last group of 8 reaches past them.
    int32_t rowSamples() const;
    // Destination row i into out. A participant keeps the horizontal pass of
    // the last source rows it used (two, or three of 16-bit samples), so its
    // rows come fastest in ascending order; participants never share a worker
    // index at the same time.
    void row(int32_t i, int32_t worker, void* out);
    // The source row that destination row i interpolates with the one after it.
    int32_t upperRowOf(int32_t i) const;
    // The source of the plan (whose rows are made by `source`, where the plan has one).
    const yenoImage& sourceImage() const { return src_; }
    // Row i as row() makes it, from the given copies of source rows
    // upperRowOf(i) (top) and the one after it (bottom) instead of the
    // source's, for a caller that has those rows at hand elsewhere. Nothing
    // else of the source is read: the next rows are not requested either.
    // Not for a plan with made source rows.
    void rowFrom(int32_t i, int32_t worker, void* out, const void* top, const void* bottom);
    // The output rule fusedQuantise(q, a, b, 0, 255) (fused_rows.h) planned
    // for the samples of this source, for rowBytes; the rule of the last
    // coefficients for samples of the same signedness is kept.
    const imgup::LaneBytes& bytesRule(float a, float b);
    // Destination row i of a 16-bit source as bytes, made from the vertical
    // pass without the 16-bit row in between: of the samples row() gives, the
    // first min(count, wanted) are each taken to the rule's byte in out. Same
    // order and participants as row(). 0; 4 for an 8-bit source, writing
    // nothing.
    int32_t rowBytes(int32_t i, int32_t worker, uint8_t* out, int32_t count, const imgup::LaneBytes& rule);

private:
    struct Tables;
    // What a plan depends on.
    struct Geometry {
        int32_t srcWidth, srcHeight, format, dstWidth, dstHeight, columns, workers;
        bool operator==(const Geometry& o) const;
    };
    // The tables of a new geometry, for src_ and channels_.
    int32_t build(int32_t dstWidth, int32_t dstHeight, int32_t columns, int32_t workers);
    // With top and bottom null, the source rows are read from the source.
    template <class T, class Out>
    void rowAs(int32_t i, int32_t worker, const Out& out, const void* top = nullptr, const void* bottom = nullptr);

    yenoImage src_{};
    int32_t channels_ = 0;
    int32_t dstHeight_ = 0;
    int32_t columns_ = 0;
    int32_t groupStart_ = 0;  // first destination column of the formula
    int32_t groupSamples_ = 0;
    std::optional<Geometry> planned_;
    std::unique_ptr<Tables> tables_;
    int32_t slots_ = 0;  // rows of lanes per participant
    std::unique_ptr<int16_t[]> lanes_;
    std::unique_ptr<int32_t[]> held_;
    TensorSourceRow source_;
    std::unique_ptr<uint8_t[]> made_;  // with source_: per participant the source rows of its lane rows
    size_t madeBytes_ = 0;
    std::optional<bool> ruleSigned_;  // the samples of rule_, once planned
    imgup::LaneBytes rule_;
};

// One resize of resizeTensors.
struct TensorResizeJob {
    TensorResizeJob() = default;
    TensorResizeJob(const yenoImage& from, const yenoImage& to, TensorSourceRow rows = {})
        : src(from), dst(to), source(std::move(rows)) {}
    yenoImage src{};
    yenoImage dst{};
    TensorSourceRow source;  // as TensorRowResize::plan's, or none
};

// Resizes each job's src into its dst, the images resizeTensor makes, in one
// pass on the pool over bands: band b holds the same fraction of every job's
// destination rows, and so of its source rows, and its rows of every job are
// made together, in job order, so that jobs sharing a source (one image
// shrunk to several sizes) read each part of it from memory once.
// resizeTensor's status for the first job it refuses, nothing written then.
int32_t resizeTensors(WorkerPool* pool, const TensorResizeJob* jobs, int32_t count);
// The same with job j planned in resizes[j], kept by the caller from call to
// call.
int32_t resizeTensors(WorkerPool* pool, const TensorResizeJob* jobs, int32_t count, TensorRowResize* resizes);

// Resizes of one padded source made as a pass over its real rows brings
// them, each destination row by the participant that holds its two rows:
// source rows from realHeight on mirror the real rows above (row p holds real
// row 2 realHeight - 2 - p), so every destination row interpolates two real
// rows next to each other and is made once the later of them is at hand.
// The rows are resizeTensor's.
class RealRowResizes {
public:
    // Plans job j in resizes[j] (kept by the caller, as resizeTensors takes
    // them) for `workers` participants. 0; 3 for sources of more than one
    // geometry, a real height below 2 or a source with rows no real row
    // gives (beyond 2 realHeight - 1); else the refusal of the first job as
    // resizeTensors gives it; 5 when the tables cannot be allocated (their
    // memory is kept for later plans).
    int32_t plan(const TensorResizeJob* jobs, int32_t count, TensorRowResize* resizes, int32_t realHeight,
                 int32_t workers);
    // Whether the jobs planned last resize src with rows from realHeight on mirrored.
    bool isFor(const yenoImage& src, int32_t realHeight) const;
    // Every destination row of the jobs whose later real row is r, made from
    // copies of real rows r - 1 (above; null for r = 0, which has no such
    // rows) and r.
    void rowsAt(int32_t r, int32_t worker, const void* above, const void* row);
    void release();

private:
    struct Entry {
        int32_t job;
        int32_t row;
        bool mirrored;  // its upper source row is the later real row
    };
    static constexpr int32_t kMaxJobs = 6;
    TensorRowResize* resizes_ = nullptr;
    yenoImage src_{};
    yenoImage dst_[kMaxJobs]{};
    int32_t count_ = 0;
    int32_t realHeight_ = 0;
    // Entries of real row r: [first_[r], first_[r + 1]).
    std::unique_ptr<int32_t[]> first_;
    std::unique_ptr<Entry[]> entries_;
    size_t entryCapacity_ = 0;
    int32_t firstCapacity_ = 0;
};
