// An independent full-resolution renderer of the depth of field the library
// aims at, and a simple per-pixel Gaussian blend to measure both against.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Real-valued picture: three channels in [0, 255], packed.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;

    float* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const float* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// What the library is told about a frame, after it wrote its own focus and
// degree of blur back (a depth frame moves both).
struct LensSetting {
    int focus = 1;
    float blur = 0.0f;
    bool isDepth = false;
    int benchmark = 10;  // "degOfBlurBenchMark"
    int platform = 1;    // 1: unsigned tensors (integer disparity rule), 2: signed
};

// Signed blur radius, in frame pixels, of every pixel of a disparity (or
// disparity-converted depth) map of the frame's size: the render stage's
// defocus rule at 256 × 256, limited as the stage limits it, scaled to the
// longer side of the frame. Positive in front of the focus plane.
std::vector<float> radiusMap(const std::vector<uint8_t>& disparity, int width, int height, const LensSetting& lens);

// Highlights: pixels with every channel at least this near the top are
// treated as clipped light and weigh more, as a brighter source would.
struct HighlightModel {
    float clipLevel = 250.0f;
    float gain = 1.0f;  // weight 1 + gain × (disc area − 1) for a fully clipped pixel
};

// Thin-lens rendering: each pixel spreads its light over an anti-aliased disc
// of its own radius; the pixels are split into depth layers, each layer
// blurred with its disc, and the layers composited back to front with their
// blurred coverage, then divided by the total coverage. Runs on `threads`.
Picture renderReference(const Picture& input, const std::vector<float>& radius, const HighlightModel& highlights,
                        int threads);

// The baseline: every pixel takes the input blurred by a Gaussian of sigma
// = radius / 2 at that pixel, blended between the two nearest of a stack of
// blurs; no occlusion, no highlights.
Picture renderGaussianBlend(const Picture& input, const std::vector<float>& radius, int threads);

// Splits [0, count) over `threads` threads.
void parallelRows(int threads, int count, const std::function<void(int begin, int end)>& fn);
