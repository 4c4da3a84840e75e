// The row work of one tile, planned by the stage and done row by row: the
// input planes that follow the tile (colour, defocus, background) and the
// laying of the tile's output into the level result. The rows are independent
// of each other and of the other kind's, so one pass on the pool can lay one
// tile's output and fill the next tile's inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "imageup/fused_rows.h"
#include "soravel.h"

namespace imgup {

// The bytes of src row `row` from byte column `offset` into tensor row i:
// samples x a + b by the fused rule, limited to [lo, hi], as planned in `rule`.
struct RowQuantiser {
    const yenoImage* src = nullptr;
    int32_t offset = 0;
    const yenoImage* tensor = nullptr;
    int32_t samples = 0;
    bool isSigned = false;
    FusedPlan rule;

    void row(int32_t srcRow, int32_t i) const;
};

// Tile row i of the inputs: its colour and defocus rows and, for an even i,
// background row i / 2 (the lower level at half the tile's origin, unchanged).
struct TileInputRows {
    RowQuantiser colour, defocus;
    const yenoImage* inBk = nullptr;
    const yenoImage* background = nullptr;
    int32_t backgroundRows = 0;
    int32_t rowStart = 0, colStart = 0;

    void row(int32_t i) const;
    // Loads the lines of the level images that rows [first, first + count)
    // read. After a network run those images come from memory: a participant
    // that loads its rows together before it makes them has their reads
    // overlap instead of each row waiting for its own.
    void load(int32_t first, int32_t count) const;
    // Rows [first, first + count), loaded first.
    void rows(int32_t first, int32_t count) const;
};

// Tile row j of the output laid into the level result at (rowStart,
// colStart), the band [b0, b1) blended with what is there and limited to
// [lo, hi].
struct TileOutputRows {
    const yenoImage* out = nullptr;
    const yenoImage* acc = nullptr;
    int32_t rowStart = 0, colStart = 0;
    int32_t b0 = 0, b1 = 0, lo = 0, hi = 0;
    bool isSigned = false;
    // Per sample of the band columns: the earlier result's weights, then the tile's.
    std::vector<int32_t> columnWeights;

    int32_t columnSamples() const { return (b1 - b0) * 3; }
    void row(int32_t j) const;
};

// Rows [from, to) of the level result that a tile pass leaves final: each is
// handed to `row` (the merge) by the participant that laid it, in the same pass.
struct FinishedRows {
    int32_t from = 0, to = 0;
    std::function<void(int32_t y, int32_t worker)> row;
};

}  // namespace imgup
