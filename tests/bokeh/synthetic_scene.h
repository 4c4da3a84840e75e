// A synthetic close-up scene for whole-frame bokeh checks, of any size: a
// finely textured background far behind, an in-focus subject in the middle,
// a blurred near object at the lower left and small bright points on a dark
// part of the background. Also the host's side of a frame: the scene as
// NV21 planes and the library's own reading of them back to RGB.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image_measures.h"

struct SceneRegions {
    Region subject;   // in focus
    Region nearObject;
    Region background;  // textured, away from the other parts
    Region dark;        // the dark part of the background that holds the bright points
    std::vector<std::pair<int, int>> points;  // top-left corners of the bright points
    int pointSize = 2;
};

struct SyntheticScene {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;        // packed R, G, B
    std::vector<uint8_t> disparity;  // larger is nearer
    SceneRegions regions;
    static constexpr int kBackgroundDisparity = 60;
    static constexpr int kSubjectDisparity = 150;  // the focus
    static constexpr int kNearDisparity = 230;
};

inline SyntheticScene makeScene(int width, int height, unsigned seed = 7) {
    SyntheticScene s;
    s.width = width;
    s.height = height;
    const auto region = [&](double x0, double y0, double x1, double y1) {
        return Region{static_cast<int>(x0 * width), static_cast<int>(y0 * height), static_cast<int>(x1 * width),
                      static_cast<int>(y1 * height)};
    };
    SceneRegions& r = s.regions;
    r.subject = region(0.42, 0.30, 0.72, 0.75);
    r.nearObject = region(0.08, 0.58, 0.26, 0.95);
    r.background = region(0.76, 0.10, 0.96, 0.90);
    r.dark = region(0.04, 0.05, 0.36, 0.45);
    const int shorter = std::min(width, height);
    // Points of at least two pixels at the render network's 256 x 256, so that
    // they stay near white there.
    r.pointSize = std::max(2, (2 * std::max(width, height) + 255) / 256);
    const int spacing = std::max(8, shorter / 7);
    for (int y = r.dark.y0 + spacing / 2; y + r.pointSize < r.dark.y1 - spacing / 4; y += spacing) {
        for (int x = r.dark.x0 + spacing / 2; x + r.pointSize < r.dark.x1 - spacing / 4; x += spacing) {
            r.points.emplace_back(x, y);
        }
    }
    const auto inside = [](const Region& g, int x, int y) { return x >= g.x0 && x < g.x1 && y >= g.y0 && y < g.y1; };

    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.08, 0.08);
    s.rgb.resize(static_cast<size_t>(width) * height * 3);
    s.disparity.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double c[3];
            uint8_t d = SyntheticScene::kBackgroundDisparity;
            const double n = noise(rng);
            if (inside(r.nearObject, x, y)) {
                c[0] = 0.15 + n;
                c[1] = 0.25 + n;
                c[2] = 0.85 + n;
                d = SyntheticScene::kNearDisparity;
            } else if (inside(r.subject, x, y)) {
                // Fine stripes and checks: the detail the subject must keep.
                const double stripes = ((x / 2 + y / 3) % 2 == 0) ? 0.25 : -0.25;
                c[0] = 0.65 + stripes + n;
                c[1] = 0.35 + 0.5 * stripes + n;
                c[2] = 0.25 + n;
                d = SyntheticScene::kSubjectDisparity;
            } else if (inside(r.dark, x, y)) {
                c[0] = c[1] = c[2] = 0.12 + 0.5 * n;
            } else {
                const double texture = 0.18 * std::sin(x * 1.3) * std::sin(y * 1.1);
                c[0] = 0.45 + texture + n;
                c[1] = 0.55 - texture + n;
                c[2] = 0.40 + 0.5 * texture + n;
            }
            uint8_t* p = &s.rgb[(static_cast<size_t>(y) * width + x) * 3];
            for (int k = 0; k < 3; ++k) {
                p[k] = static_cast<uint8_t>(std::clamp(std::lround(c[k] * 255.0), 0L, 255L));
            }
            s.disparity[static_cast<size_t>(y) * width + x] = d;
        }
    }
    for (const auto& [px, py] : r.points) {
        for (int y = py; y < py + r.pointSize; ++y) {
            for (int x = px; x < px + r.pointSize; ++x) {
                uint8_t* p = &s.rgb[(static_cast<size_t>(y) * width + x) * 3];
                p[0] = p[1] = p[2] = 255;
            }
        }
    }
    return s;
}

// The RGB of a packed image as a float image in display units.
inline FloatImage floatImage(const std::vector<uint8_t>& rgb, int width, int height) {
    FloatImage img(width, height, 3);
    for (size_t i = 0; i < img.values.size(); ++i) {
        img.values[i] = rgb[i] / 255.0f;
    }
    return img;
}
