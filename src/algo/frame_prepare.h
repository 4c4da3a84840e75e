// Preparation of a frame's images before the stages: disparity from a depth
// image, and mirroring of real content into the padding of a square image.
#pragma once

#include <cstdint>

#include "common/worker_pool.h"
#include "imageup/tensor_resize.h"
#include "soravel.h"

// The camera frame (NV21 or NV12) converted straight into the top-left
// width x height of padded ("R8G8B8", at least that large) on the pool, in
// bands of row pairs, each band also mirroring its rows into the padding: the
// pixels, status and log lines of convert into an image of the frame's size
// followed by fillPaddingArea. 3 for a padded image smaller than the frame or
// one fillPaddingArea refuses. Every row is written past the cache (padded is
// too large to stay there until the next stage reads it), mirrored rows
// together with the rows they mirror, mirrored columns with their row (5 when
// the scratch rows for those cannot be had).
//
// With `levels` planned for padded with the frame's height as its real
// height, each band also makes the destination rows of those resizes that
// its rows complete, from its rows while they are in the cache (a band
// converts the row pair above it again for the rows that take one row from
// each side), and *levelsMade tells whether every row was made so: not for a
// frame refused or converted whole.
int32_t convertIntoPadded(WorkerPool* pool, const yenoImage& yuv, const yenoImage& padded,
                          RealRowResizes* levels = nullptr, bool* levelsMade = nullptr);

// src ("Gray", "R8G8B8" or "B8G8R8") copied into the top-left of padded in
// row bands on the pool, each band also mirroring its rows into the padding:
// the pixels, status and log lines of padding without zero fill followed by
// fillPaddingArea. Mirrored rows are written with their rows, past the cache,
// as by convertIntoPadded. `levels` and *levelsMade as there, the rows taken
// from src's; made only where the padding is rows.
int32_t copyIntoPadded(WorkerPool* pool, const yenoImage& src, const yenoImage& padded,
                       RealRowResizes* levels = nullptr, bool* levelsMade = nullptr);

// dst = (largest depth sample) - depth over depth's size; the same format and
// dst at least as large are required (3 otherwise). Rescales degreeOfBlur by
// that largest value and makes it the in-focus value of params. Rows are read
// and written in bands on the pool (a null pool takes them on the caller); 5
// when the bands' largest values cannot be held.
int32_t calDisparityMap(const yenoImage& depth, yenoImage& dst, float& degreeOfBlur, SorvProcessParams& params,
                        WorkerPool* pool = nullptr);

// Mirrors the top-left actualWidth x actualHeight content of padded into its
// padding without repeating the edge row or column; rows or columns beyond
// the mirrored range are cleared. Only one of the two sizes may differ; 8-bit
// "Gray" and "R8G8B8" images. 0 or 3. Rows are filled in bands on the pool
// (a null pool fills them on the caller).
int32_t fillPaddingArea(int32_t actualWidth, int32_t actualHeight, yenoImage& padded, WorkerPool* pool = nullptr);
