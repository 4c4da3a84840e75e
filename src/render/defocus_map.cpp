/*
 * Turns 8-bit disparity rows into 16-bit defocus and blur-radius rows by table lookup. Building a
 * mapper evaluates the blur formula once per disparity value and fills both tables, after which
 * they are only read, so bands can be mapped concurrently. Each band returns its largest radius,
 * which is merged into one shared atomic maximum. The row code tests neither sizes nor strides;
 * mapImagesMatch states what it relies on.
 */
#include "render/defocus_map.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "render/dilation_scatter.h"

#include "render/quant_rules.h"
#include "runtime/tensor_image.h"

namespace render {
namespace {

constexpr int32_t kLevels = DefocusMapper::kLevels;

// Integers of the device's 32-bit arithmetic: wrapping, and a zero divisor gives 0.
int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int32_t wrapDiv(int32_t a, int32_t b) {
    if (b == 0) {
        return 0;
    }
    // INT32_MIN / -1 is the only quotient outside 32 bits; it wraps to INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(a) / b));
}

double blurAmount(int32_t d, const DefocusInputs& in) {
    const double F = in.focDisp;
    const double Bl = in.degOfBl;
    const double Bm = in.degOfBlBm;
    const double offset = static_cast<double>(d) - F;
    // Depth input takes this formula whatever the platform flag is. With focDisp 0, d = 0 divides
    // zero by zero, and defocusValue turns that non-number into -1.
    if (in.isDepth) {
        return offset * 0.125 / F * Bl / Bm;
    }
    if (in.platmFlag == kPlatformUnsigned) {
        // Each integer division truncates, so the result moves in steps of 1/255. For d = 200,
        // focDisp = 100, degOfBl = 50 and degOfBlBm = 10: 100 * 50 / 10 = 500, 500 / 8 = 62,
        // giving 62/255, where the floating formula below would give 62.5/255.
        const int32_t t = wrapDiv(wrapMul(wrapSub(d, in.focDisp), in.degOfBl), in.degOfBlBm);
        return wrapDiv(t, 8) / 255.0;
    }
    return offset / 255.0 * Bl / Bm * 0.125;
}

using MapTables = DefocusMapper::Tables;

// Rows [y0, y1) of both maps; returns their largest radius. The tables are
// copied so that the byte stores into the maps cannot alias them.
int32_t mapBand(const yenoImage& disp, const MapTables& shared, yenoImage* defocus, yenoImage* radius, yenoImage* dil,
                int32_t y0, int32_t y1) {
    const MapTables tables = shared;
    // The disparity values of the rows are marked, not compared: the largest
    // radius is taken over the marked values at the end.
    bool present[kLevels] = {};
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* src = disp.data[0] + static_cast<int64_t>(y) * disp.stride[0];
        uint8_t* defocusRow = defocus->data[0] + static_cast<int64_t>(y) * defocus->stride[0];
        uint8_t* radiusRow = radius->data[0] + static_cast<int64_t>(y) * radius->stride[0];
        for (int32_t x = 0; x < disp.width; ++x) {
            const uint8_t d = src[x];
            std::memcpy(defocusRow + 2 * x, &tables.defocusOf[d], 2);
            std::memcpy(radiusRow + 2 * x, &tables.radiusOf[d], 2);
            present[d] = true;
        }
        if (dil != nullptr) {
            std::memcpy(dil->data[0] + static_cast<int64_t>(y) * dil->stride[0], radiusRow,
                        static_cast<size_t>(disp.width) * 2);
        }
    }
    int32_t largest = 0;
    for (int32_t d = 0; d < kLevels; ++d) {
        if (present[d]) {
            // The radius is a magnitude, so negative samples count too: -57 gives 5.
            largest = std::max(largest, scatterRadius(tables.radiusOf[d]));
        }
    }
    return largest;
}

}  // namespace

float defocusValue(int32_t d, const DefocusInputs& in) {
    return static_cast<float>(clampNum(blurAmount(d, in), -1.0, 1.0));
}

uint16_t defocusSample(float v, const DefocusInputs& in) {
    double sample = static_cast<double>(v) / in.scale;
    // The zero point is added before truncation, which matters for fractions: -0.5 + 10 gives 9,
    // while truncating first would give 10. A result beyond 16 bits wraps instead of saturating:
    // 70000 is stored as 4464.
    if (in.platmFlag == kPlatformUnsigned) {
        sample += in.zeroPt;
    }
    return low16(truncToInt32(sample));
}

int16_t radiusSample(float v, int32_t degOfBlBm) {
    // The product stays in single precision; widening it could change the truncated sample. With
    // degOfBlBm 20, v = 0.25 gives 50, a radius of 5 pixels.
    const float radius = static_cast<float>(degOfBlBm) * v * 10.0f;
    return static_cast<int16_t>(low16(truncToInt32(radius)));
}

DefocusMapper::DefocusMapper(const DefocusInputs& in) {
    for (int32_t d = 0; d < kLevels; ++d) {
        const float v = defocusValue(d, in);
        tables_.defocusOf[d] = defocusSample(v, in);
        tables_.radiusOf[d] = radiusSample(v, in.degOfBlBm);
    }
}

void DefocusMapper::mapRows(const yenoImage& disp, int32_t first, int32_t count, yenoImage* defocus,
                            yenoImage* radius, yenoImage* dil) {
    const int32_t bandLargest = mapBand(disp, tables_, defocus, radius, dil, first, first + count);
    int32_t seen = largest_.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this band's value is stored or another
    // band has published one at least as large. Relaxed order is enough because only the number
    // itself is shared.
    while (bandLargest > seen && !largest_.compare_exchange_weak(seen, bandLargest, std::memory_order_relaxed)) {
    }
}

int32_t writeDefocusMaps(WorkerPool* pool, const yenoImage& disp, const DefocusInputs& in, yenoImage* defocus,
                         yenoImage* radius) {
    DefocusMapper mapper(in);
    parallelFor(pool, disp.height, [&](int32_t start, int32_t count, int32_t) {
        mapper.mapRows(disp, start, count, defocus, radius);
    });
    // Read only after the parallel loop, when every band has merged its maximum.
    return mapper.largest();
}

bool mapImagesMatch(const yenoImage& disp, const yenoImage& defocus, const yenoImage& radius) {
    const int32_t w = disp.width;
    const int32_t h = disp.height;
    // Strides are in bytes, hence 2 * w for the 16-bit maps: a width of 640 needs at least 1280.
    return disp.data[0] != nullptr && defocus.data[0] != nullptr && radius.data[0] != nullptr && w >= 0 && h >= 0 &&
           disp.stride[0] >= w && defocus.width == w && defocus.height == h && defocus.stride[0] >= 2 * w &&
           radius.format == YENO_FMT_GRAY_S16 && radius.width == w && radius.height == h &&
           radius.stride[0] >= 2 * w;
}

}  // namespace render
