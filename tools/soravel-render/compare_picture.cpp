/*
 * Builds one labelled strip from several pictures and turns a disparity map into a grey picture
 * that can serve as one of them. The first panel fixes a common size, each picture is resampled to
 * it, and the pixels are copied row by row into a canvas already filled with the background.
 * Labels go into a band above the panels.
 */
#include "compare_picture.h"

#include <algorithm>

#include "bitmap_font.h"

namespace {

constexpr int kMargin = 8;
constexpr int kLabelScale = 2;
// The scaled glyph height with a margin above and below: 7 × 2 + 16 = 30 rows.
constexpr int kLabelBand = kGlyphHeight * kLabelScale + 2 * kMargin;
constexpr uint8_t kBackground[3] = {32, 32, 32};
constexpr uint8_t kText[3] = {235, 235, 235};

// Area average when shrinking, nearest pixel when enlarging.
RgbImage resample(const RgbImage& src, int width, int height) {
    RgbImage dst;
    dst.width = width;
    dst.height = height;
    dst.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const int sy0 = static_cast<int>(static_cast<long long>(y) * src.height / height);
        // Each target row averages the source rows up to where the next one starts: 10 rows shrunk
        // to 3 give 0–3, 3–6 and 6–10. When enlarging, that range can be empty, so at least one
        // row is taken, which repeats the nearest pixel and keeps the divisor above zero.
        const int sy1 = std::max(sy0 + 1, static_cast<int>(static_cast<long long>(y + 1) * src.height / height));
        for (int x = 0; x < width; ++x) {
            const int sx0 = static_cast<int>(static_cast<long long>(x) * src.width / width);
            const int sx1 = std::max(sx0 + 1, static_cast<int>(static_cast<long long>(x + 1) * src.width / width));
            unsigned sum[3] = {0, 0, 0};
            for (int sy = sy0; sy < sy1; ++sy) {
                for (int sx = sx0; sx < sx1; ++sx) {
                    const uint8_t* p = &src.pixels[(static_cast<size_t>(sy) * src.width + sx) * 3];
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const unsigned n = static_cast<unsigned>((sy1 - sy0) * (sx1 - sx0));
            uint8_t* d = &dst.pixels[(static_cast<size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                // Adding half the count rounds to nearest instead of down: a sum of 5 over 2
                // pixels gives 3.
                d[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
            }
        }
    }
    return dst;
}

}  // namespace

// Needs at least one panel, and a first image that is not empty, since its longer side is a
// divisor. Later images of other proportions are stretched to the first one's shape.
RgbImage comparePicture(const std::vector<Panel>& panels, int maxPanelSide) {
    const RgbImage& first = *panels.front().image;
    const int longer = std::max(first.width, first.height);
    const int side = std::min(longer, maxPanelSide);
    // At a limit of 1000, a 4000 × 3000 image gives 1000 × 750. A very thin image would round to
    // 0, hence the minimum of 1.
    const int panelW = std::max(1, static_cast<int>(static_cast<long long>(first.width) * side / longer));
    const int panelH = std::max(1, static_cast<int>(static_cast<long long>(first.height) * side / longer));
    const int count = static_cast<int>(panels.size());

    RgbImage out;
    // One margin before each panel and one after the last: three panels of 100 make 300 + 32 =
    // 332.
    out.width = count * panelW + (count + 1) * kMargin;
    out.height = kLabelBand + panelH + kMargin;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        out.pixels[i] = kBackground[i % 3];
    }
    for (int p = 0; p < count; ++p) {
        const RgbImage scaled = resample(*panels[static_cast<size_t>(p)].image, panelW, panelH);
        const int left = kMargin + p * (panelW + kMargin);
        for (int y = 0; y < panelH; ++y) {
            std::copy_n(&scaled.pixels[static_cast<size_t>(y) * panelW * 3], panelW * 3,
                        &out.pixels[(static_cast<size_t>(kLabelBand + y) * out.width + left) * 3]);
        }
        drawText(&out, left, kMargin, panels[static_cast<size_t>(p)].label, kLabelScale, kText);
    }
    return out;
}

RgbImage disparityPicture(const DisparityMap& map) {
    const auto [lo, hi] = std::minmax_element(map.values.begin(), map.values.end());
    // For an empty map the iterators point past the end and must not be read.
    const int low = map.values.empty() ? 0 : *lo;
    // At least 1, so a map of one constant value comes out black instead of dividing by zero.
    const int range = map.values.empty() ? 1 : std::max(1, *hi - low);
    RgbImage picture;
    picture.width = map.width;
    picture.height = map.height;
    picture.pixels.resize(map.values.size() * 3);
    for (size_t i = 0; i < map.values.size(); ++i) {
        // With values from 50 to 150, 100 becomes 50 × 255 / 100 = 127.
        const uint8_t v = static_cast<uint8_t>((map.values[i] - low) * 255 / range);
        picture.pixels[i * 3] = picture.pixels[i * 3 + 1] = picture.pixels[i * 3 + 2] = v;
    }
    return picture;
}
