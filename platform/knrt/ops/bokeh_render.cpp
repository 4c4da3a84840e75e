// "bokehRender": the render network's job by classical means. From the colour
// image (three channels, real values in [-1, 1]), the signed defocus map
// (one channel; |v| × radiusPerUnit is the blur radius in pixels, positive in
// front of the focus plane, negative behind it) and the spot-strength plane
// (one channel, (v + 1) / 2 in [0, 1]) it renders the shallow depth of field
// into the output (three channels, same size).
//
// Every pixel is spread over a disc of its own radius. The pixels are split
// into depth layers by their signed radius (each pixel shared linearly
// between the two nearest layer radii); each layer is blurred with a
// normalised disc of its radius, so a layer's light is preserved, and the
// layers are composited back to front with their blurred coverage. An
// in-focus layer therefore keeps its edges and covers whatever farther layers
// spread towards it, while a blurred nearer layer spreads its soft edge over
// what lies behind. Dividing the composite by its total coverage fills the
// holes that nearer pixels leave in farther layers with the farther layer's
// own colour instead of darkening them.
//
// Bright pixels weigh more within their layer: a pixel of luminance above
// spotThreshold gets the weight 1 + spotGain × spot × h² × (disc area − 1),
// h its luminance above the threshold as a fraction of the rest of the range.
// A small highlight thus keeps a share of its brightness over its whole disc
// (a "bokeh ball") that grows with the spot strength, and a uniformly bright
// area is unchanged.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "image_tensor.h"

namespace knrt {
namespace {

using image_tensor::ImageSize;

constexpr double kMaxRadiusPerUnit = 64.0;
// Layers one pixel apart up to this radius, then about 20 % apart: the eye
// cannot tell a disc of 20 from one of 23 pixels, but can tell 1 from 2.
constexpr int kUnitStepRadius = 8;
constexpr float kLayerStep = 1.2f;
// Layer coverage below this contributes nothing visible.
constexpr float kMinCoverage = 1e-6f;

struct RenderParams : OperatorParams {
    float radiusPerUnit = 0.0f;
    float spotThreshold = 0.0f;
    float spotGain = 0.0f;
    int threads = 1;
};

bool parse(const cJSON* params, const ModelIo& io, ParsedParams* parsed, std::string* error) {
    using namespace image_tensor;
    double radius = 0.0;
    double threshold = 0.0;
    double gain = 0.0;
    int threads = 1;
    if (!onlyMembers(params, {"radiusPerUnit", "spotThreshold", "spotGain", "threads"}, error) ||
        !numberIn(params, "radiusPerUnit", 1.0, kMaxRadiusPerUnit, &radius, error) ||
        !numberIn(params, "spotThreshold", 0.0, 0.99, &threshold, error) ||
        !numberIn(params, "spotGain", 0.0, 100.0, &gain, error) ||
        !threadCountIn(params, &threads, error)) {
        return false;
    }
    if (io.inputs.size() != 3 || io.outputs.size() != 1) {
        *error = "needs three inputs (colour, defocus, spot strength) and one output";
        return false;
    }
    const ImageSize colour = imageSize(io.inputs[0]);
    const ImageSize plane{colour.width, colour.height, 1};
    if (colour.channels != 3 || !sameSize(imageSize(io.inputs[1]), plane) ||
        !sameSize(imageSize(io.inputs[2]), plane) || !sameSize(imageSize(io.outputs[0]), colour)) {
        *error = "needs a three-channel colour input, one-channel defocus and spot inputs of its size and an output "
                 "like the colour input (" +
                 sizeText(colour) + ", " + sizeText(imageSize(io.inputs[1])) + ", " +
                 sizeText(imageSize(io.inputs[2])) + " -> " + sizeText(imageSize(io.outputs[0])) + ")";
        return false;
    }
    auto p = std::make_shared<RenderParams>();
    p->radiusPerUnit = static_cast<float>(radius);
    p->spotThreshold = static_cast<float>(threshold);
    p->spotGain = static_cast<float>(gain);
    p->threads = threads;
    *parsed = p;
    return true;
}

// Signed layer radii in ascending order (farthest first), covering
// [-maxRadius, maxRadius]; all whole numbers.
std::vector<float> layerRadii(float maxRadius) {
    std::vector<float> magnitudes{0.0f};
    float next = 1.0f;
    for (;;) {
        magnitudes.push_back(next);
        if (next >= maxRadius) {
            break;
        }
        next = next < kUnitStepRadius ? next + 1.0f : std::ceil(next * kLayerStep);
    }
    std::vector<float> radii;
    for (size_t i = magnitudes.size(); i-- > 1;) {
        radii.push_back(-magnitudes[i]);
    }
    radii.insert(radii.end(), magnitudes.begin(), magnitudes.end());
    return radii;
}

// A disc of whole radius R as horizontal runs: row dy covers the columns
// |dx| <= half[dy] fully and the next column on each side by edge[dy], so
// that the disc's outline is smooth across rows.
struct Disc {
    int radius = 0;
    std::vector<int> half;
    std::vector<float> edge;
    float area = 0.0f;
};

Disc discOf(int radius) {
    Disc disc;
    disc.radius = radius;
    const float outer = static_cast<float>(radius) + 0.5f;
    for (int dy = -radius; dy <= radius; ++dy) {
        const float extent = std::sqrt(std::max(0.0f, outer * outer - static_cast<float>(dy * dy))) - 0.5f;
        const int full = static_cast<int>(std::floor(extent));
        const float edge = extent - static_cast<float>(full);
        disc.half.push_back(full);
        disc.edge.push_back(edge);
        disc.area += static_cast<float>(2 * full + 1) + 2.0f * edge;
    }
    return disc;
}

// Per-layer planes: coverage, weight and weighted R, G, B.
constexpr int kPlanes = 5;

struct Scene {
    int width = 0;
    int height = 0;
    std::vector<float> colour;     // [0, 1], three per pixel
    std::vector<float> highlight;  // spotGain × spot × h², one per pixel
    std::vector<int> lowerLayer;   // index of the nearer-below layer radius
    std::vector<float> lowerShare; // share of the pixel in that layer; the rest goes to the next
};

float layerShare(const Scene& scene, size_t pixel, int layer) {
    const int lower = scene.lowerLayer[pixel];
    if (layer == lower) {
        return scene.lowerShare[pixel];
    }
    return layer == lower + 1 ? 1.0f - scene.lowerShare[pixel] : 0.0f;
}

struct Bounds {
    int x0, y0, x1, y1;  // inclusive; empty when x0 > x1
};

// Fills the planes of one layer (zero outside its pixels) and returns the
// bounds of its pixels.
Bounds fillLayer(const Scene& scene, int layer, const Disc& disc, std::vector<float>& planes) {
    Bounds b{scene.width, scene.height, -1, -1};
    const size_t count = static_cast<size_t>(scene.width) * scene.height;
    for (size_t i = 0; i < count; ++i) {
        float* p = &planes[i * kPlanes];
        const float share = layerShare(scene, i, layer);
        if (share <= 0.0f) {
            std::fill(p, p + kPlanes, 0.0f);
            continue;
        }
        const float weight = share * (1.0f + scene.highlight[i] * (disc.area - 1.0f));
        p[0] = share;
        p[1] = weight;
        p[2] = weight * scene.colour[i * 3];
        p[3] = weight * scene.colour[i * 3 + 1];
        p[4] = weight * scene.colour[i * 3 + 2];
        const int x = static_cast<int>(i % scene.width);
        const int y = static_cast<int>(i / scene.width);
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
    }
    return b;
}

// Row prefix sums of the planes, in double so that the differences of long
// sums of boosted weights keep their precision: prefix[(y * kPlanes + c) *
// (W + 1) + x] is the sum of plane c over columns [0, x) of row y.
void prefixRows(const std::vector<float>& planes, int width, int rowBegin, int rowEnd, std::vector<double>& prefix) {
    const size_t stride = static_cast<size_t>(width) + 1;
    for (int y = rowBegin; y < rowEnd; ++y) {
        for (int c = 0; c < kPlanes; ++c) {
            double* row = &prefix[(static_cast<size_t>(y) * kPlanes + c) * stride];
            const float* src = &planes[static_cast<size_t>(y) * width * kPlanes + c];
            row[0] = 0.0;
            for (int x = 0; x < width; ++x) {
                row[x + 1] = row[x] + src[static_cast<size_t>(x) * kPlanes];
            }
        }
    }
}

// Disc sum of plane c around (x, y), from the row prefix sums and the
// fractional edge columns.
double discSum(const std::vector<float>& planes, const std::vector<double>& prefix, const Disc& disc, const Bounds& b,
               int width, int x, int y, int c) {
    const size_t stride = static_cast<size_t>(width) + 1;
    const int r = disc.radius;
    double sum = 0.0;
    for (int yy = std::max(y - r, b.y0); yy <= std::min(y + r, b.y1); ++yy) {
        const int half = disc.half[static_cast<size_t>(yy - y + r)];
        const float edge = disc.edge[static_cast<size_t>(yy - y + r)];
        const int left = std::max(0, x - half);
        const int right = std::min(width - 1, x + half);
        const double* row = &prefix[(static_cast<size_t>(yy) * kPlanes + c) * stride];
        if (left <= right) {
            sum += row[right + 1] - row[left];
        }
        if (edge > 0.0f) {
            const float* rowPlanes = &planes[static_cast<size_t>(yy) * width * kPlanes + c];
            if (x + half + 1 < width) {
                sum += edge * rowPlanes[static_cast<size_t>(x + half + 1) * kPlanes];
            }
            if (x - half - 1 >= 0) {
                sum += edge * rowPlanes[static_cast<size_t>(x - half - 1) * kPlanes];
            }
        }
    }
    return sum;
}

// Blurs the layer with its disc over the output rows [rowBegin, rowEnd) and
// composites it over what the farther layers left in (sum, coverage). The
// coverage comes first: where the layer does not reach, the rest is skipped.
void blurAndComposite(const std::vector<float>& planes, const std::vector<double>& prefix, const Disc& disc,
                      const Bounds& b, int width, int rowBegin, int rowEnd, std::vector<float>& sum,
                      std::vector<float>& coverage) {
    const int x0 = std::max(0, b.x0 - disc.radius);
    const int x1 = std::min(width - 1, b.x1 + disc.radius);
    const float invArea = 1.0f / disc.area;
    for (int y = rowBegin; y < rowEnd; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const float alpha = static_cast<float>(discSum(planes, prefix, disc, b, width, x, y, 0)) * invArea;
            if (alpha < kMinCoverage) {
                continue;
            }
            const double weight = discSum(planes, prefix, disc, b, width, x, y, 1);
            if (weight <= 0.0) {
                continue;
            }
            const size_t i = static_cast<size_t>(y) * width + x;
            const float keep = 1.0f - alpha;
            for (int c = 0; c < 3; ++c) {
                const float layerColour = static_cast<float>(discSum(planes, prefix, disc, b, width, x, y, 2 + c) / weight);
                sum[i * 3 + c] = alpha * layerColour + keep * sum[i * 3 + c];
            }
            coverage[i] = alpha + keep * coverage[i];
        }
    }
}

Scene prepareScene(const RenderParams& p, const OperatorIo& io, const std::vector<float>& radii, int threads) {
    const ImageSize size = image_tensor::imageSize(*io.inputs[0].desc);
    Scene scene;
    scene.width = size.width;
    scene.height = size.height;
    scene.colour = image_tensor::readImage(io.inputs[0], threads);
    std::vector<float> defocus = image_tensor::readImage(io.inputs[1], threads);
    std::vector<float> spot = image_tensor::readImage(io.inputs[2], threads);
    const size_t count = defocus.size();
    scene.highlight.resize(count);
    scene.lowerLayer.resize(count);
    scene.lowerShare.resize(count);
    const float range = 1.0f - p.spotThreshold;
    const int last = static_cast<int>(radii.size()) - 1;
    for (size_t i = 0; i < count; ++i) {
        float* c = &scene.colour[i * 3];
        for (int k = 0; k < 3; ++k) {
            c[k] = std::clamp((c[k] + 1.0f) * 0.5f, 0.0f, 1.0f);
        }
        const float luminance = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
        const float h = std::clamp((luminance - p.spotThreshold) / range, 0.0f, 1.0f);
        const float strength = std::clamp((spot[i] + 1.0f) * 0.5f, 0.0f, 1.0f);
        scene.highlight[i] = p.spotGain * strength * h * h;
        // NaN defocus counts as in focus.
        const float v = std::isnan(defocus[i]) ? 0.0f : std::clamp(defocus[i], -1.0f, 1.0f);
        const float rho = v * p.radiusPerUnit;
        const int upper = static_cast<int>(std::upper_bound(radii.begin(), radii.end(), rho) - radii.begin());
        const int lower = std::clamp(upper - 1, 0, last - 1);
        const float span = radii[static_cast<size_t>(lower) + 1] - radii[static_cast<size_t>(lower)];
        scene.lowerLayer[i] = lower;
        scene.lowerShare[i] = std::clamp((radii[static_cast<size_t>(lower) + 1] - rho) / span, 0.0f, 1.0f);
    }
    return scene;
}

int run(const OperatorParams* params, const OperatorIo& io, const RunContext& context) {
    const auto& p = static_cast<const RenderParams&>(*params);
    const int threads = image_tensor::threadsFor(p.threads, context);
    const std::vector<float> radii = layerRadii(p.radiusPerUnit);
    const Scene scene = prepareScene(p, io, radii, threads);
    const int width = scene.width;
    const int height = scene.height;
    const size_t count = static_cast<size_t>(width) * height;

    std::vector<float> planes(count * kPlanes);
    std::vector<double> prefix(static_cast<size_t>(height) * kPlanes * (static_cast<size_t>(width) + 1));
    std::vector<float> sum(count * 3, 0.0f);
    std::vector<float> coverage(count, 0.0f);
    for (size_t layer = 0; layer < radii.size(); ++layer) {
        const Disc disc = discOf(static_cast<int>(std::fabs(radii[layer])));
        const Bounds b = fillLayer(scene, static_cast<int>(layer), disc, planes);
        if (b.x0 > b.x1) {
            continue;
        }
        parallelChunks(threads, b.y1 - b.y0 + 1, [&](int64_t begin, int64_t end) {
            prefixRows(planes, width, b.y0 + static_cast<int>(begin), b.y0 + static_cast<int>(end), prefix);
        });
        const int y0 = std::max(0, b.y0 - disc.radius);
        const int y1 = std::min(height - 1, b.y1 + disc.radius);
        parallelChunks(threads, y1 - y0 + 1, [&](int64_t begin, int64_t end) {
            blurAndComposite(planes, prefix, disc, b, width, y0 + static_cast<int>(begin),
                             y0 + static_cast<int>(end), sum, coverage);
        });
    }

    std::vector<float> out(count * 3);
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Every pixel lies in its own layer's disc, so its coverage is positive.
            const float value = coverage[i] > 0.0f ? sum[i * 3 + c] / coverage[i] : scene.colour[i * 3 + c];
            out[i * 3 + c] = std::clamp(value, 0.0f, 1.0f) * 2.0f - 1.0f;
        }
    }
    image_tensor::writeImage(io.outputs[0], out, threads);
    return KNRT_OK;
}

[[maybe_unused]] const bool kRegistered = registerOperator({"bokehRender", parse, run});

}  // namespace
}  // namespace knrt
