// Measures of rendered images for the bokeh tests: float images of
// interleaved channels, values in display units [0, 1].
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

struct FloatImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> values;

    FloatImage() = default;
    FloatImage(int w, int h, int c, float fill = 0.0f)
        : width(w), height(h), channels(c), values(static_cast<size_t>(w) * h * c, fill) {}
    float& at(int x, int y, int c = 0) { return values[(static_cast<size_t>(y) * width + x) * channels + c]; }
    float at(int x, int y, int c = 0) const { return values[(static_cast<size_t>(y) * width + x) * channels + c]; }
};

// Columns [x0, x1) and rows [y0, y1).
struct Region {
    int x0, y0, x1, y1;
};

// Mean squared 4-neighbour Laplacian over the region (its pixels must have
// all four neighbours in the image), summed over the channels.
inline double laplacianEnergy(const FloatImage& img, const Region& r) {
    double sum = 0.0;
    for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
            for (int c = 0; c < img.channels; ++c) {
                const double l = 4.0 * img.at(x, y, c) - img.at(x - 1, y, c) - img.at(x + 1, y, c) -
                                 img.at(x, y - 1, c) - img.at(x, y + 1, c);
                sum += l * l;
            }
        }
    }
    return sum / (static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0));
}

// Peak signal-to-noise ratio in dB of b against a over the region, peak 1;
// infinity for equal images.
inline double psnr(const FloatImage& a, const FloatImage& b, const Region& r) {
    double sum = 0.0;
    for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
            for (int c = 0; c < a.channels; ++c) {
                const double d = static_cast<double>(a.at(x, y, c)) - b.at(x, y, c);
                sum += d * d;
            }
        }
    }
    const double mse = sum / (static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0) * a.channels);
    return mse == 0.0 ? std::numeric_limits<double>::infinity() : 10.0 * std::log10(1.0 / mse);
}

inline double regionMean(const FloatImage& img, const Region& r, int channel) {
    double sum = 0.0;
    for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
            sum += img.at(x, y, channel);
        }
    }
    return sum / (static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0));
}

// Mean luminance on the ring of pixels whose centre lies within half a pixel
// of `radius` from (cx, cy); NaN when no pixel centre lies there.
inline double ringLuminance(const FloatImage& img, double cx, double cy, double radius) {
    double sum = 0.0;
    int count = 0;
    const int reach = static_cast<int>(std::ceil(radius + 1.0));
    for (int y = std::max(0, static_cast<int>(cy) - reach); y < std::min(img.height, static_cast<int>(cy) + reach + 1);
         ++y) {
        for (int x = std::max(0, static_cast<int>(cx) - reach);
             x < std::min(img.width, static_cast<int>(cx) + reach + 1); ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (std::fabs(d - radius) <= 0.5) {
                sum += 0.299 * img.at(x, y, 0) + 0.587 * img.at(x, y, 1) + 0.114 * img.at(x, y, 2);
                ++count;
            }
        }
    }
    return count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
}

// Radius at which the ring luminance around (cx, cy) first falls below
// `level`, searched outwards in steps of a quarter pixel up to maxRadius.
inline double discRadius(const FloatImage& img, double cx, double cy, double level, double maxRadius) {
    for (double r = 0.0; r <= maxRadius; r += 0.25) {
        const double ring = ringLuminance(img, cx, cy, r);
        if (!std::isnan(ring) && ring < level) {
            return r;
        }
    }
    return maxRadius;
}
