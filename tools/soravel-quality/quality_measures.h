// Picture-quality measures of a rendered frame against a reference.
#pragma once

#include <cstdint>
#include <vector>

#include "reference_render.h"

// A pixel mask of the frame's size.
using Mask = std::vector<uint8_t>;

// PSNR (peak 255) over the pixels of the mask, all three channels; 99 for
// identical pictures.
double psnr(const Picture& a, const Picture& b, const Mask& mask);
// Mean SSIM of the luma over the mask (7 × 7 windows).
double ssim(const Picture& a, const Picture& b, const Mask& mask);
// High-pass energy of a over that of b on the mask (detail kept; 1 = as much).
double detailRatio(const Picture& a, const Picture& b, const Mask& mask);

// Regions by the reference's radius: in focus (|r| <= 0.5), near, far, and a
// band of `band` pixels around depth steps (neighbouring disparities at
// least `step` apart).
struct Regions {
    Mask all, inFocus, nearer, farther, edges;
};
Regions regionsOf(const std::vector<float>& radius, const std::vector<uint8_t>& disparity, int width, int height,
                  int band, int step);

Mask dilate(const Mask& m, int width, int height, int by);
int count(const Mask& m);

// A uniform-coloured square blurred in front of a sharp background. From
// the share of the square's colour in each pixel (the colour between the
// sharp background's and the square's): how far beyond the square's side
// that share stays above 2 % (spill width), and the corner's roundness, the
// distance from the corner along the diagonal to a share of 10 % over √2
// times that distance straight out from a side (1 for a square corner, less
// for a round one).
struct SquareSpill {
    double spill = 0.0;
    double roundness = 0.0;
};
SquareSpill squareSpill(const Picture& out, const Picture& background, const float squareColour[3], int x0, int y0,
                        int x1, int y1);

// Radius of the disc a small highlight at (cx, cy) became: the area where the
// luma exceeds the surround's by more than half the peak excess, as a circle.
double discRadius(const Picture& out, int cx, int cy, int window);

double luma(const float* rgb);
