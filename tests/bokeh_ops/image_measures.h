// Measures of rendered images for the bokeh tests: float images of
// interleaved channels, values in display units [0, 1].
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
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

// Share of the disc of radius r around (cx, cy) that lies over the square of
// pixels [lo, hi) × [lo, hi), by sampling the disc finely.
inline double discShareOverSquare(double cx, double cy, double r, int lo, int hi) {
    constexpr int kSteps = 400;
    int inside = 0;
    int over = 0;
    for (int j = 0; j < kSteps; ++j) {
        for (int i = 0; i < kSteps; ++i) {
            const double dx = -r + 2.0 * r * (i + 0.5) / kSteps;
            const double dy = -r + 2.0 * r * (j + 0.5) / kSteps;
            if (dx * dx + dy * dy > r * r) {
                continue;
            }
            ++inside;
            const double x = cx + dx;
            const double y = cy + dy;
            over += x >= lo - 0.5 && x < hi - 0.5 && y >= lo - 0.5 && y < hi - 0.5 ? 1 : 0;
        }
    }
    return static_cast<double>(over) / inside;
}

// The pixels outside the square [lo, hi) × [lo, hi) beside its right side,
// out to `reach` columns in the rows at least `reach` from its corners, and
// all around its corner (hi, hi) within `reach` each way.
inline std::vector<std::pair<int, int>> pixelsBesideSideAndCorner(int lo, int hi, int reach) {
    std::vector<std::pair<int, int>> pixels;
    for (int y = lo + reach; y < hi - reach; ++y) {
        for (int x = hi; x <= hi + reach; ++x) {
            pixels.emplace_back(x, y);
        }
    }
    for (int y = hi - reach; y <= hi + reach; ++y) {
        for (int x = hi - reach; x <= hi + reach; ++x) {
            if (x >= hi || y >= hi) {
                pixels.emplace_back(x, y);
            }
        }
    }
    return pixels;
}
