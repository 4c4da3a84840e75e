/*
 * Builds the fixed list of test scenes, each a picture with its disparity or depth map, a focus
 * and a blur strength. Photograph scenes come from two sample files; the others are drawn in code,
 * so their geometry and colours are known exactly and can be measured. makeScenes loads and crops
 * the samples first, because the focus values and the depth map are derived from the cropped
 * disparity, and then appends the scenes in a fixed order. Larger disparities are nearer, and a
 * scene whose focus equals its disparity is in focus.
 */
#include "quality_scenes.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Fine texture: pixel noise over a few oriented gratings, around `mean` with
// an amplitude of about `spread`.
RgbImage texture(int w, int h, const float mean[3], float spread, unsigned seed) {
    RgbImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(static_cast<size_t>(w) * h * 3);
    // Seeded by the caller, so a scene gets the same noise on each run and figures can be compared
    // between runs.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The three weights add up to 1, and the noise per channel adds at most 0.3, so values
            // stay within 1.3 times `spread` of the mean. A mean of 120 with a spread of 40 stays
            // between 68 and 172, clear of clipping.
            const float g = 0.35f * std::sin(0.9f * x + 0.4f * y) + 0.25f * std::sin(0.3f * x - 1.3f * y) +
                            0.4f * noise(rng);
            for (int c = 0; c < 3; ++c) {
                const float v = mean[c] + spread * (g + 0.3f * noise(rng));
                img.pixels[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    return img;
}

DisparityMap flat(int w, int h, int value) {
    return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, static_cast<uint8_t>(value))};
}

// A picture at one disparity everywhere.
Scene flatScene(const std::string& name, SceneKind kind, RgbImage picture, int disparity, int focus, float blur) {
    Scene s;
    s.name = name;
    s.kind = kind;
    // Takes its size from `picture`, so it comes before the picture is moved into the scene.
    s.disparity = flat(picture.width, picture.height, disparity);
    s.picture = std::move(picture);
    s.focus = focus;
    s.blur = blur;
    return s;
}

Scene squareScene(bool nearBlurred) {
    constexpr int kW = 800;
    constexpr int kH = 600;
    constexpr float kBg[3] = {110, 125, 140};
    constexpr float kSq[3] = {200, 70, 50};
    Scene s;
    s.name = nearBlurred ? "square-near-blurred" : "square-far-blurred";
    s.kind = nearBlurred ? SceneKind::NearSquare : SceneKind::FarSquare;
    // Kept in the scene without the square, because the spill measure needs the bare background to
    // compare with.
    s.background = texture(kW, kH, kBg, 45.0f, 3);
    // Drawn at full frame size so that the copy below can use one index for both pictures. Its low
    // spread keeps the square nearly uniform, as the measure by mean colour needs.
    const RgbImage square = texture(kW, kH, kSq, 8.0f, 5);
    s.picture = s.background;
    // Background at 100 and square at 200, so focusing on 100 blurs the square in front and
    // focusing on 200 blurs the background behind it.
    s.disparity = flat(kW, kH, 100);
    s.squareX0 = 300;
    s.squareY0 = 200;
    s.squareX1 = 500;
    s.squareY1 = 400;
    std::copy_n(kSq, 3, s.squareColour);
    for (int y = s.squareY0; y < s.squareY1; ++y) {
        for (int x = s.squareX0; x < s.squareX1; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            std::copy_n(&square.pixels[i * 3], 3, &s.picture.pixels[i * 3]);
            s.disparity.values[i] = 200;
        }
    }
    // Radius 22 px at this size: degree 144 at the network side.
    s.focus = nearBlurred ? 100 : 200;
    s.blur = 59.4f;
    return s;
}

Scene pointScene() {
    constexpr int kW = 800;
    constexpr int kH = 600;
    constexpr float kDark[3] = {25, 28, 34};
    Scene s;
    s.name = "points-and-bright-patch";
    s.kind = SceneKind::Points;
    s.picture = texture(kW, kH, kDark, 6.0f, 11);
    s.disparity = flat(kW, kH, 60);
    // Points of at least two render pixels (7 px at 800), so that they stay
    // clipped at 256 × 256.
    constexpr int kSide = 7;
    for (int y = 60; y + kSide < kH - 40; y += 80) {
        // Gives five columns, starting at 60 and ending at 380, and seven rows, all to the left of
        // the bright patch that begins at 560.
        for (int x = 60; x + kSide < 440; x += 80) {
            for (int dy = 0; dy < kSide; ++dy) {
                for (int dx = 0; dx < kSide; ++dx) {
                    std::fill_n(&s.picture.pixels[(static_cast<size_t>(y + dy) * kW + x + dx) * 3], 3, 255);
                }
            }
            // Stores the middle pixel of the 7 × 7 point, so the first one is (63, 63); the radius
            // measure is centred there.
            s.points.emplace_back(x + kSide / 2, y + kSide / 2);
        }
    }
    // A cream area, bright but not clipped in blue.
    s.patchX0 = 560;
    s.patchY0 = 180;
    s.patchX1 = 720;
    s.patchY1 = 420;
    for (int y = s.patchY0; y < s.patchY1; ++y) {
        for (int x = s.patchX0; x < s.patchX1; ++x) {
            uint8_t* p = &s.picture.pixels[(static_cast<size_t>(y) * kW + x) * 3];
            p[0] = 255;
            p[1] = 255;
            p[2] = 225;
        }
    }
    // Background radius about 12 px (degree 56).
    s.focus = 200;
    s.blur = 23.1f;
    return s;
}

}  // namespace

bool makeScenes(const std::string& sampleDir, std::vector<Scene>* scenes, std::string* error) {
    RgbImage photo;
    GrayImage grey;
    if (!readColourPicture(sampleDir + "/aloe_left.jpg", &photo, error) ||
        !readGrayPicture(sampleDir + "/aloe_disparity.png", 0, 0, &grey, error)) {
        return false;
    }
    DisparityMap disparity = toEightBit(grey);
    // Gaps are filled before anything is derived from the values. The sizes must agree because
    // picture and map are addressed with the same pixel positions.
    if (!fillUnknown(&disparity) || disparity.width != photo.width || disparity.height != photo.height) {
        *error = "the Aloe disparity does not fit its photograph";
        return false;
    }
    // 4:2:0 frames have even sizes.
    const int w = photo.width & ~1;
    const int h = photo.height & ~1;
    RgbImage aloe;
    aloe.width = w;
    aloe.height = h;
    for (int y = 0; y < h; ++y) {
        // Copied row by row, since the rows of the photograph may be one pixel longer than those
        // kept.
        aloe.pixels.insert(aloe.pixels.end(), &photo.pixels[static_cast<size_t>(y) * photo.width * 3],
                           &photo.pixels[static_cast<size_t>(y) * photo.width * 3] + w * 3);
    }
    cropTo(&disparity, w, h);
    // A sorted copy gives the extremes and percentiles without disturbing the map itself.
    std::vector<uint8_t> sorted = disparity.values;
    std::sort(sorted.begin(), sorted.end());
    const int farthest = sorted.front();
    const int nearest = sorted.back();
    // Tenth and 97th percentiles instead of the extremes, so a few stray pixels do not set the
    // focus; of 1000 values these are the ones at index 100 and 970.
    const int background = sorted[sorted.size() / 10];
    const int nearLeaf = sorted[sorted.size() * 97 / 100];
    const struct {
        const char* name;
        int focus;
    } focuses[] = {{"pot", 115}, {"background", background}, {"near", nearLeaf}};
    for (const auto& f : focuses) {
        for (float blur : {30.0f, 80.0f, 120.0f, 200.0f, 400.0f}) {
            Scene s;
            s.name = "aloe-" + std::string(f.name) + "-" + std::to_string(f.focus) + "-b" +
                     std::to_string(static_cast<int>(blur));
            s.picture = aloe;
            s.disparity = disparity;
            s.focus = f.focus;
            s.blur = blur;
            scenes->push_back(std::move(s));
        }
    }
    // Depth: 0 on the nearest leaf, where a depth frame is focused; the host's
    // blur is chosen so that the library's rescaled one is 80, 200, 400.
    DisparityMap depth = disparity;
    for (uint8_t& v : depth.values) {
        // Cannot go below zero, as `nearest` is the largest value in the map. With a nearest value
        // of 210, disparity 60 becomes depth 150.
        v = static_cast<uint8_t>(nearest - v);
    }
    const int deepest = nearest - farthest;
    for (float used : {80.0f, 200.0f, 400.0f}) {
        Scene s;
        s.name = "aloe-depth-b" + std::to_string(static_cast<int>(used));
        s.picture = aloe;
        s.disparity = depth;
        s.isDepth = true;
        s.focus = 0;
        // With a deepest value of 150, the blur passed for a target of 80 is 1.875; a smaller
        // number here means a stronger blur.
        s.blur = static_cast<float>(deepest) / used;
        scenes->push_back(std::move(s));
    }
    scenes->push_back(squareScene(true));
    scenes->push_back(squareScene(false));
    scenes->push_back(pointScene());
    {
        Scene s;
        s.name = "aloe-in-focus-b0.01";
        s.kind = SceneKind::InFocus;
        s.picture = aloe;
        s.disparity = disparity;
        s.focus = 115;
        // Keeps the photograph's depth steps but asks for next to no blur, unlike the flat scenes
        // below, which are sharp because focus and disparity are both 128.
        s.blur = 0.01f;
        scenes->push_back(std::move(s));
    }
    constexpr float kGrey[3] = {120, 128, 110};
    for (const auto& size : {std::pair<int, int>{1282, 1110}, std::pair<int, int>{4000, 3000}}) {
        scenes->push_back(flatScene("texture-in-focus-" + std::to_string(size.first) + "x" +
                                        std::to_string(size.second),
                                    SceneKind::InFocus, texture(size.first, size.second, kGrey, 40.0f, 17), 128, 128,
                                    120.0f));
    }
    RgbImage ramp;
    ramp.width = 1282;
    ramp.height = 1110;
    for (int y = 0; y < ramp.height; ++y) {
        for (int x = 0; x < ramp.width; ++x) {
            // Red rises to the right, green rises downwards and blue falls as red rises; at x =
            // 640 red is 127 and blue 128. Smooth ramps reveal banding and rounding that a texture
            // would hide.
            ramp.pixels.push_back(static_cast<uint8_t>(x * 255 / (ramp.width - 1)));
            ramp.pixels.push_back(static_cast<uint8_t>(y * 255 / (ramp.height - 1)));
            ramp.pixels.push_back(static_cast<uint8_t>(255 - x * 255 / (ramp.width - 1)));
        }
    }
    scenes->push_back(flatScene("ramp-in-focus", SceneKind::InFocus, std::move(ramp), 128, 128, 120.0f));
    // Radius 3.06 px (degree 40 at 800 × 600).
    scenes->push_back(
        flatScene("texture-radius-3", SceneKind::Texture, texture(800, 600, kGrey, 40.0f, 23), 150, 100, 16.5f));
    return true;
}
