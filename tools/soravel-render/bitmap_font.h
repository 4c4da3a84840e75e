// A tiny built-in 5 × 7 bitmap font for labelling pictures: capital letters
// (small ones are drawn as capitals), digits and a little punctuation.
#pragma once

#include <cstdint>
#include <string>

#include "image_files.h"

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = kGlyphWidth + 1;

// Width in pixels of `text` drawn at `scale`.
int textWidth(const std::string& text, int scale);
// Draws `text` with its top-left corner at (x, y), each font pixel a square
// of `scale` pixels; what falls outside the image is left out. Characters
// the font lacks are drawn as spaces.
void drawText(RgbImage* image, int x, int y, const std::string& text, int scale, const uint8_t colour[3]);
