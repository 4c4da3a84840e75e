/*
 * Converts between RGB pictures and 4:2:0 frames in both chroma orders. One direction averages the
 * colour of each 2x2 block into a single chroma pair, the other gives that pair back to all four
 * pixels, so fine colour detail is lost on a round trip while luma keeps full resolution.
 */
#include "yuv_frame.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds, then limits: 254.6 gives 255 and -3.2 gives 0. The bounds are long because lround
// returns long and clamp takes one type.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

YuvFrame yuvFromRgb(const RgbImage& rgb, ChromaOrder order) {
    YuvFrame f;
    f.width = rgb.width;
    f.height = rgb.height;
    f.order = order;
    f.bytes.resize(static_cast<size_t>(f.width) * f.height * 3 / 2);
    // Steps over whole 2x2 blocks and reads row y + 1 and column x + 1, which is why both sizes
    // must be even.
    for (int y = 0; y < f.height; y += 2) {
        uint8_t* chroma = f.chroma() + static_cast<size_t>(y / 2) * f.width;
        for (int x = 0; x < f.width; x += 2) {
            double cb = 0.0;
            double cr = 0.0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = &rgb.pixels[(static_cast<size_t>(y + dy) * rgb.width + x + dx) * 3];
                    const double r = p[0];
                    const double g = p[1];
                    const double b = p[2];
                    f.luma()[static_cast<size_t>(y + dy) * f.width + x + dx] = toByte(0.299 * r + 0.587 * g + 0.114 * b);
                    cb += -0.168736 * r - 0.331264 * g + 0.5 * b + 128.0;
                    cr += 0.5 * r - 0.418688 * g - 0.081312 * b + 128.0;
                }
            }
            // The sum holds four samples, each with its 128 offset, so dividing by 4 gives the
            // mean with the offset intact.
            const uint8_t u = toByte(cb / 4.0);
            const uint8_t v = toByte(cr / 4.0);
            chroma[x] = order == ChromaOrder::VU ? v : u;
            chroma[x + 1] = order == ChromaOrder::VU ? u : v;
        }
    }
    return f;
}

RgbImage rgbFromYuv(const YuvFrame& f) {
    RgbImage rgb;
    rgb.width = f.width;
    rgb.height = f.height;
    rgb.pixels.resize(static_cast<size_t>(f.width) * f.height * 3);
    for (int y = 0; y < f.height; ++y) {
        // Two luma rows share one chroma row: rows 4 and 5 both read row 2.
        const uint8_t* chroma = f.chroma() + static_cast<size_t>(y / 2) * f.width;
        for (int x = 0; x < f.width; ++x) {
            // Pixels 4 and 5 both use the pair that starts at byte 4.
            const int pair = x & ~1;
            const double u = (f.order == ChromaOrder::VU ? chroma[pair + 1] : chroma[pair]) - 128.0;
            const double v = (f.order == ChromaOrder::VU ? chroma[pair] : chroma[pair + 1]) - 128.0;
            const double luma = f.luma()[static_cast<size_t>(y) * f.width + x];
            uint8_t* p = &rgb.pixels[(static_cast<size_t>(y) * f.width + x) * 3];
            p[0] = toByte(luma + 1.402 * v);
            p[1] = toByte(luma - 0.344136 * u - 0.714136 * v);
            p[2] = toByte(luma + 1.772 * u);
        }
    }
    return rgb;
}
