// Base colour kernels of the pixel-kernel library: the validity checks shared
// by every kernel, and the row functions that convert between 4:2:0
// semi-planar YUV (NV21, NV12) and packed 8-bit colour in 16-bit fixed point
// with six fractional bits (full-range BT.601 / JFIF equations).
//
// Each row function comes as a plain scalar reference (suffix C) and as the
// dispatched form, whose vector body handles whole vector steps and whose tail
// runs the scalar rule; both give the same bytes.
#pragma once

#include <cstdint>

#include "soravel.h"

// 0 when img is usable by a pixel kernel, 3 otherwise.
int32_t pxkCheckImage(const yenoImage* img);
// 0 when 0 <= rowStart < rowEnd <= height and rowEnd <= 32760, 3 otherwise.
int32_t pxkCheckRowRange(int32_t height, int32_t rowStart, int32_t rowEnd);
// Reports a failed check ("<module> <line> ret=<status>" under the tag
// "ZEL_LOG_DBG" and on standard output) and returns the status.
int32_t pxkReportCheck(const char* module, int line, int32_t status);

// Byte order of one chroma pair of plane 1.
enum class PxkChromaOrder { kVU, kUV };
// Channel order of one packed 8-bit colour pixel.
enum class PxkColourOrder { kRGB, kBGR };

// Two luma rows and the chroma row they share into two packed colour rows of
// `width` pixels (width even).
void pxkYuvToColourRowPair(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma, uint8_t* colour0,
                           uint8_t* colour1, int32_t width, PxkChromaOrder chromaOrder, PxkColourOrder colourOrder);
void pxkYuvToColourRowPairC(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma, uint8_t* colour0,
                            uint8_t* colour1, int32_t width, PxkChromaOrder chromaOrder, PxkColourOrder colourOrder);

// Destinations of one converted row pair: colour row r goes to rows[r][0]
// and, when rows[r][1] is not null, to rows[r][1] as well. With stream set the
// rows are written with non-temporal stores where the target has them and
// every destination shares one alignment to the vector; such stores do not
// pull their lines into the cache (for images too large to stay there) and
// are ordered with later stores only by pxkStreamFence (pxk_stream.h).
// Colour row r also goes to kept[r] when that is not null, always with plain
// stores (at any alignment), for a caller that reads the row again soon.
struct PxkColourRows {
    uint8_t* rows[2][2];
    bool stream;
    uint8_t* kept[2] = {nullptr, nullptr};
};
void pxkYuvToColourRowsTo(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma, const PxkColourRows& out,
                          int32_t width, PxkChromaOrder chromaOrder, PxkColourOrder colourOrder);

// Two packed colour rows into two luma rows and their V,U chroma row (width even).
void pxkColourToNv21RowPair(const uint8_t* colour0, const uint8_t* colour1, uint8_t* luma0, uint8_t* luma1,
                            uint8_t* chroma, int32_t width, PxkColourOrder colourOrder);
void pxkColourToNv21RowPairC(const uint8_t* colour0, const uint8_t* colour1, uint8_t* luma0, uint8_t* luma1,
                             uint8_t* chroma, int32_t width, PxkColourOrder colourOrder);

// Shared steps of the colour kernels' row workers.

// Formats as given, equal sizes, at least 2 x 2, and even sizes when asked.
bool pxkColourPairValid(const yenoImage* src, int32_t srcFormat, const yenoImage* dst, int32_t dstFormat,
                        bool requireEven);
// The checks of the YUV-to-colour row workers without their reports: both
// images usable, formats as given, one even size of at least 2 x 2.
bool pxkYuvToColourValid(const yenoImage* yuv, int32_t yuvFormat, const yenoImage* colour, int32_t colourFormat);
// Converts the row pairs from y0 up to y1 (both even) of a YUV image into a
// colour image of the same size.
void pxkYuvToColourRows(const yenoImage* yuv, const yenoImage* colour, int32_t y0, int32_t y1,
                        PxkChromaOrder chromaOrder, PxkColourOrder colourOrder);

// Row workers of the kernels whose diagnostics come from this module. Rows
// from rowStart to rowEnd are converted in whole pairs (bit 0 of both cleared).
int32_t pxkNV21ToR8G8B8Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd);
int32_t pxkR8G8B8ToNV21Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd);
int32_t pxkB8G8R8ToNV21Rows(const yenoImage* src, const yenoImage* dst, int32_t rowStart, int32_t rowEnd);
