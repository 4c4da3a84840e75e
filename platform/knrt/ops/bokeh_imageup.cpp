// "bokehImageUp": the image-up network's job by classical means, once per
// tile. Inputs: the tile's colour at the level's resolution (three channels,
// real values in [-1, 1]), its signed defocus plane (one channel; |v| ×
// radiusPerUnit is the blur radius in the tile's pixels, positive in front of
// the focus plane), the lower level's result for the tile at half the size in
// each direction (three channels) and the spot-strength plane (one channel).
// Output: the restored tile (three channels, the colour input's size).
//
// A pixel keeps the tile's own colour where it is sharp and takes the lower
// level, up-sampled, where it is blurred: the lower level already holds the
// blur, and a blur of a few pixels at this resolution is what its up-sampling
// gives anyway. The pixel's blur is the larger of its own radius and the
// radius of any nearer pixel whose disc covers it (found on blocks of 4 × 4),
// so a blurred foreground keeps spreading over a sharp background while a
// blurred background never reaches over a nearer sharp edge. Between
// sharpRadius and blurRadius the two are blended with a smooth step.
//
// The up-sampling is bilinear (pixel centres aligned, edges repeated), with
// each of the four lower-level taps held back by 1 / (1 + (Δ / depthSigma)²),
// Δ the difference between the tap's mean radius and the pixel's own signed
// radius, so that a sharp subject's colour does not smear into the blurred
// background beside it, nor the background into it.
//
// The spot plane is checked for its size but not read: the bokeh discs are
// formed at the render level and arrive in the lower level's result.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "image_tensor.h"

namespace knrt {
namespace {

using image_tensor::ImageSize;

constexpr double kMaxRadiusPerUnit = 64.0;
// Farthest reach of the cover search, in blocks: a nearer disc
// larger than this at the tile's resolution is also caught by the stage's own
// fusion of the lower level.
constexpr int kMaxReach = 16;

struct ImageUpParams : OperatorParams {
    float radiusPerUnit = 0.0f;
    float sharpRadius = 0.0f;
    float blurRadius = 0.0f;
    float depthSigma = 0.0f;
    int threads = 1;
};

bool parse(const cJSON* params, const ModelIo& io, ParsedParams* parsed, std::string* error) {
    using namespace image_tensor;
    double radius = 0.0;
    double sharp = 0.0;
    double blur = 0.0;
    double sigma = 0.0;
    int threads = 1;
    if (!onlyMembers(params, {"radiusPerUnit", "sharpRadius", "blurRadius", "depthSigma", "threads"}, error) ||
        !numberIn(params, "radiusPerUnit", 1.0, kMaxRadiusPerUnit, &radius, error) ||
        !numberIn(params, "sharpRadius", 0.0, 16.0, &sharp, error) ||
        !numberIn(params, "blurRadius", 0.0, 32.0, &blur, error) ||
        !numberIn(params, "depthSigma", 0.01, 64.0, &sigma, error) ||
        !threadCountIn(params, &threads, error)) {
        return false;
    }
    if (!(sharp < blur)) {
        *error = "params: sharpRadius must be below blurRadius";
        return false;
    }
    if (io.inputs.size() != 4 || io.outputs.size() != 1) {
        *error = "needs four inputs (colour, defocus, lower level, spot strength) and one output";
        return false;
    }
    const ImageSize colour = imageSize(io.inputs[0]);
    const ImageSize plane{colour.width, colour.height, 1};
    const ImageSize lower{colour.width / 2, colour.height / 2, 3};
    if (colour.channels != 3 || colour.width % 2 != 0 || colour.height % 2 != 0 ||
        !sameSize(imageSize(io.inputs[1]), plane) || !sameSize(imageSize(io.inputs[2]), lower) ||
        !sameSize(imageSize(io.inputs[3]), plane) || !sameSize(imageSize(io.outputs[0]), colour)) {
        *error = "needs a three-channel colour input of even size, a one-channel defocus plane of its size, a "
                 "three-channel lower level of half its size, a one-channel spot plane of its size and an output "
                 "like the colour input (" +
                 sizeText(colour) + ", " + sizeText(imageSize(io.inputs[1])) + ", " +
                 sizeText(imageSize(io.inputs[2])) + ", " + sizeText(imageSize(io.inputs[3])) + " -> " +
                 sizeText(imageSize(io.outputs[0])) + ")";
        return false;
    }
    auto p = std::make_shared<ImageUpParams>();
    p->radiusPerUnit = static_cast<float>(radius);
    p->sharpRadius = static_cast<float>(sharp);
    p->blurRadius = static_cast<float>(blur);
    p->depthSigma = static_cast<float>(sigma);
    p->threads = threads;
    *parsed = p;
    return true;
}

// Mean signed radius of each 2 × 2 block: guides the up-sampling.
struct HalfRadius {
    int width = 0;
    int height = 0;
    std::vector<float> mean;
};

HalfRadius halveRadius(const std::vector<float>& radius, int width, int height) {
    HalfRadius half;
    half.width = width / 2;
    half.height = height / 2;
    half.mean.resize(static_cast<size_t>(half.width) * half.height);
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            const size_t top = static_cast<size_t>(2 * y) * width + 2 * x;
            half.mean[static_cast<size_t>(y) * half.width + x] =
                0.25f * (radius[top] + radius[top + 1] + radius[top + width] + radius[top + width + 1]);
        }
    }
    return half;
}

// The nearer discs that cover each pixel, found on blocks of kBlock × kBlock
// pixels: a blend mask needs no finer outline, and the search is then cheap.
constexpr int kBlock = 4;

struct Cover {
    int width = 0;  // in blocks
    int height = 0;
    // Largest signed radius among the discs that reach the block, lowest()
    // where none does.
    std::vector<float> radius;

    float at(int x, int y) const { return radius[static_cast<size_t>(y / kBlock) * width + x / kBlock]; }
};

struct Offset {
    int dx, dy;
    float reach;  // radius, in the tile's pixels, a disc needs to cover this offset
};

void coverRows(const std::vector<float>& nearest, const std::vector<Offset>& offsets, Cover& cover, int rowBegin,
               int rowEnd) {
    for (int y = rowBegin; y < rowEnd; ++y) {
        for (int x = 0; x < cover.width; ++x) {
            float best = std::numeric_limits<float>::lowest();
            for (const Offset& o : offsets) {
                const int sx = x + o.dx;
                const int sy = y + o.dy;
                if (sx < 0 || sy < 0 || sx >= cover.width || sy >= cover.height) {
                    continue;
                }
                const float r = nearest[static_cast<size_t>(sy) * cover.width + sx];
                if (r >= o.reach && r > best) {
                    best = r;
                }
            }
            cover.radius[static_cast<size_t>(y) * cover.width + x] = best;
        }
    }
}

Cover nearerCover(const std::vector<float>& radius, int width, int height, const ImageUpParams& p, int threads) {
    Cover cover;
    cover.width = (width + kBlock - 1) / kBlock;
    cover.height = (height + kBlock - 1) / kBlock;
    cover.radius.assign(static_cast<size_t>(cover.width) * cover.height, std::numeric_limits<float>::lowest());
    // Nearest content of each block.
    std::vector<float> nearest(cover.radius.size(), std::numeric_limits<float>::lowest());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float& n = nearest[static_cast<size_t>(y / kBlock) * cover.width + x / kBlock];
            n = std::max(n, radius[static_cast<size_t>(y) * width + x]);
        }
    }
    const float largest = *std::max_element(nearest.begin(), nearest.end());
    if (largest <= p.sharpRadius) {
        return cover;  // nothing nearer is blurred enough to matter
    }
    const int reach = std::min(kMaxReach, static_cast<int>(std::ceil(largest / kBlock)));
    std::vector<Offset> offsets;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const float distance = std::sqrt(static_cast<float>(dx * dx + dy * dy));
            if (distance <= static_cast<float>(reach)) {
                offsets.push_back({dx, dy, kBlock * distance});
            }
        }
    }
    parallelChunks(threads, cover.height, [&](int64_t begin, int64_t end) {
        coverRows(nearest, offsets, cover, static_cast<int>(begin), static_cast<int>(end));
    });
    return cover;
}

// Bilinear taps of a doubling up-sample, pixel centres aligned.
struct Taps {
    std::vector<int> first;
    std::vector<float> secondWeight;
};

Taps doublingTaps(int outSize, int inSize) {
    Taps taps;
    for (int i = 0; i < outSize; ++i) {
        const float at = (static_cast<float>(i) + 0.5f) * 0.5f - 0.5f;
        const float base = std::floor(at);
        const int i0 = static_cast<int>(base);
        const float w = at - base;
        // Before the first centre both taps are the edge pixel.
        taps.first.push_back(std::clamp(i0, 0, inSize - 1));
        taps.secondWeight.push_back(i0 < 0 ? 0.0f : (i0 + 1 >= inSize ? 0.0f : w));
    }
    return taps;
}

float smoothStep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

struct Tile {
    int width = 0;
    int height = 0;
    std::vector<float> colour;
    std::vector<float> radius;  // signed, in the tile's pixels
    std::vector<float> lower;
    HalfRadius half;
    Cover cover;
    Taps rows;
    Taps columns;
};

void restoreRows(const Tile& t, const ImageUpParams& p, int rowBegin, int rowEnd, std::vector<float>& out) {
    const float invSigma = 1.0f / p.depthSigma;
    const int halfWidth = t.half.width;
    for (int y = rowBegin; y < rowEnd; ++y) {
        const int ty0 = t.rows.first[static_cast<size_t>(y)];
        const float wy1 = t.rows.secondWeight[static_cast<size_t>(y)];
        const int ty1 = wy1 > 0.0f ? ty0 + 1 : ty0;
        for (int x = 0; x < t.width; ++x) {
            const size_t i = static_cast<size_t>(y) * t.width + x;
            const float own = t.radius[i];
            const float blur = std::max(std::fabs(own), t.cover.at(x, y));
            const float detail = 1.0f - smoothStep(p.sharpRadius, p.blurRadius, blur);
            float* o = &out[i * 3];
            const float* c = &t.colour[i * 3];
            if (detail >= 1.0f) {
                o[0] = c[0];
                o[1] = c[1];
                o[2] = c[2];
                continue;
            }
            const int tx0 = t.columns.first[static_cast<size_t>(x)];
            const float wx1 = t.columns.secondWeight[static_cast<size_t>(x)];
            const int tx1 = wx1 > 0.0f ? tx0 + 1 : tx0;
            const int ys[2] = {ty0, ty1};
            const int xs[2] = {tx0, tx1};
            const float wys[2] = {1.0f - wy1, wy1};
            const float wxs[2] = {1.0f - wx1, wx1};
            float acc[3] = {0.0f, 0.0f, 0.0f};
            float total = 0.0f;
            for (int a = 0; a < 2; ++a) {
                for (int b = 0; b < 2; ++b) {
                    const size_t tap = static_cast<size_t>(ys[a]) * halfWidth + xs[b];
                    const float d = (t.half.mean[tap] - own) * invSigma;
                    const float w = wys[a] * wxs[b] / (1.0f + d * d);
                    acc[0] += w * t.lower[tap * 3];
                    acc[1] += w * t.lower[tap * 3 + 1];
                    acc[2] += w * t.lower[tap * 3 + 2];
                    total += w;
                }
            }
            // The bilinear weights sum to one and each range weight is
            // positive, so total > 0.
            const float inv = 1.0f / total;
            for (int k = 0; k < 3; ++k) {
                o[k] = detail * c[k] + (1.0f - detail) * acc[k] * inv;
            }
        }
    }
}

int run(const OperatorParams* params, const OperatorIo& io, const RunContext& context) {
    const auto& p = static_cast<const ImageUpParams&>(*params);
    const int threads = image_tensor::threadsFor(p.threads, context);
    const ImageSize size = image_tensor::imageSize(*io.inputs[0].desc);
    Tile t;
    t.width = size.width;
    t.height = size.height;
    t.colour = image_tensor::readImage(io.inputs[0], threads);
    t.radius = image_tensor::readImage(io.inputs[1], threads);
    t.lower = image_tensor::readImage(io.inputs[2], threads);
    for (float& r : t.radius) {
        r = std::isnan(r) ? 0.0f : std::clamp(r * p.radiusPerUnit, -1e4f, 1e4f);
    }
    t.half = halveRadius(t.radius, t.width, t.height);
    t.cover = nearerCover(t.radius, t.width, t.height, p, threads);
    t.rows = doublingTaps(t.height, t.half.height);
    t.columns = doublingTaps(t.width, t.half.width);

    std::vector<float> out(t.colour.size());
    parallelChunks(threads, t.height, [&](int64_t begin, int64_t end) {
        restoreRows(t, p, static_cast<int>(begin), static_cast<int>(end), out);
    });
    image_tensor::writeImage(io.outputs[0], out, threads);
    return KNRT_OK;
}

[[maybe_unused]] const bool kRegistered = registerOperator({"bokehImageUp", parse, run});

}  // namespace
}  // namespace knrt
