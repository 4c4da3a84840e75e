// Level and tile arithmetic of the image-up stage: level L doubles the render
// output L times and covers the working area with n x n overlapping tiles.
#pragma once

#include <cstdint>

struct LevelPlan {
    int32_t multiple = 0;  // 2^L
    int32_t imgW = 0;      // multiple x the render output's size
    int32_t imgH = 0;
    int32_t blockNum = 0;  // tiles per row and per column: multiple / 2
    int32_t procImgW = 0;  // working area: imgW - overlap x (blockNum - 1)
    int32_t procImgH = 0;
};

// The quantities of level (1 to 3) for a render output of width x height.
// False when one does not fit 32 bits or is not positive.
bool planLevel(int32_t level, int32_t width, int32_t height, int32_t overlap, LevelPlan* plan);

// Origin of tile `index` along one direction: index x (block - overlap).
inline int32_t tileOrigin(int32_t index, int32_t block, int32_t overlap) { return index * (block - overlap); }
