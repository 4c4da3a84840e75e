// "bokehRender": the render network's job by classical means. From the colour
// image (three channels, real values in [-1, 1]), the signed defocus map
// (one channel; |v| × radiusPerUnit is the blur radius in pixels, positive in
// front of the focus plane, negative behind it) and the spot-strength plane
// (one channel, (v + 1) / 2 in [0, 1]) it renders the shallow depth of field
// into the output (three channels, same size).
//
// Every pixel is spread over a disc of its own radius, by depth layers
// composited back to front (layered_blur.h): an in-focus subject keeps its
// edges and covers whatever farther layers spread towards it, a blurred
// nearer layer spreads its soft edge over what lies behind, and the holes
// nearer pixels leave in farther layers take the farther layer's own colour.
// The discs are the lens's circles of confusion, their outline at the radius
// itself: at this resolution half a pixel more would widen every blurred
// object's spread by several pixels of the frame.
//
// Highlights: a pixel whose every channel lies above spotThreshold gets the
// weight 1 + 4 × spotGain × spot × h² × (disc area − 1) within its layer, h
// its smallest channel above the threshold as a share of the rest of the
// range (four times the image-up's boost, see kHighlightScale).
// A small clipped highlight thus keeps a share of its brightness over its
// whole disc (a bokeh ball) that grows with the spot strength, while a
// uniformly bright area, and any bright area of some colour, stays as it is.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "image_tensor.h"
#include "layered_blur.h"

namespace knrt {
namespace {

using image_tensor::ImageSize;

constexpr double kMaxRadiusPerUnit = 64.0;
// The render is the lower level of the image-up's first level, which forms
// discs up to its formRadius at twice this resolution. There a clipped point
// covers four times the pixels, so with the same boost its disc is brighter
// against what lies around; weighing a highlight four times as much here
// keeps its disc as bright where that level hands its discs over to the
// render.
constexpr float kHighlightScale = 4.0f;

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

// The scene in the layers' terms: colour in [0, 1], radius in pixels and
// highlight weight per pixel.
struct Scene {
    int width = 0;
    int height = 0;
    std::vector<float> colour;
    std::vector<float> radius;
    std::vector<float> highlight;
};

Scene prepareScene(const RenderParams& p, const OperatorIo& io, int threads) {
    const ImageSize size = image_tensor::imageSize(*io.inputs[0].desc);
    Scene scene;
    scene.width = size.width;
    scene.height = size.height;
    scene.colour = image_tensor::readImage(io.inputs[0], threads);
    scene.radius = image_tensor::readImage(io.inputs[1], threads);
    const std::vector<float> spot = image_tensor::readImage(io.inputs[2], threads);
    scene.highlight.resize(scene.radius.size());
    for (size_t i = 0; i < scene.radius.size(); ++i) {
        float* c = &scene.colour[i * 3];
        for (int k = 0; k < 3; ++k) {
            c[k] = std::clamp((c[k] + 1.0f) * 0.5f, 0.0f, 1.0f);
        }
        const float strength = std::clamp((spot[i] + 1.0f) * 0.5f, 0.0f, 1.0f);
        scene.highlight[i] = kHighlightScale * layered::highlight(c, p.spotThreshold, p.spotGain, strength);
        // NaN defocus counts as in focus.
        const float v = std::isnan(scene.radius[i]) ? 0.0f : std::clamp(scene.radius[i], -1.0f, 1.0f);
        scene.radius[i] = v * p.radiusPerUnit;
    }
    return scene;
}

int run(const OperatorParams* params, const OperatorIo& io, const RunContext& context) {
    const auto& p = static_cast<const RenderParams&>(*params);
    const int threads = image_tensor::threadsFor(p.threads, context);
    const Scene scene = prepareScene(p, io, threads);
    static thread_local layered::Composite kept;
    layered::Composite& composite = kept;
    layered::composite(
        {scene.width, scene.height, scene.colour.data(), scene.radius.data(), scene.highlight.data()},
        layered::layerRadii(p.radiusPerUnit), threads, composite);
    const size_t count = scene.radius.size();
    std::vector<float> out(count * 3);
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Every pixel lies in its own layer's disc, so its coverage is positive.
            const float value = composite.coverage[i] > 0.0f ? composite.sum[i * 3 + c] / composite.coverage[i]
                                                             : scene.colour[i * 3 + c];
            out[i * 3 + c] = std::clamp(value, 0.0f, 1.0f) * 2.0f - 1.0f;
        }
    }
    image_tensor::writeImage(io.outputs[0], out, threads);
    return KNRT_OK;
}

[[maybe_unused]] const bool kRegistered = registerOperator({"bokehRender", parse, run});

}  // namespace
}  // namespace knrt
