// Defocus and blur-radius maps of the render stage. Each disparity byte d
// gives a signed amount of blur v in [-1, 1] (single precision); the defocus
// map holds v quantised for the network, the blur-radius map ten times the
// blur radius in pixels (degOfBlBm x v x 10). Both depend on d alone, so a
// frame is mapped through two 256-entry tables.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/worker_pool.h"
#include "soravel.h"

namespace render {

struct DefocusInputs {
    int32_t focDisp = 1;    // F: disparity (or depth) in focus
    int32_t degOfBlBm = 0;  // Bm: degree-of-blur benchmark
    int32_t degOfBl = 0;    // Bl: degree of blur of the frame
    bool isDepth = false;
    int32_t platmFlag = 0;  // 1 unsigned samples with zero point, 2 signed
    double scale = 0.0;     // quantisation of the defocus tensor
    int32_t zeroPt = 0;
};

// v for disparity d: the formula of the platform (and isDepth) in double
// precision, limited to [-1, 1] (a non-number gives -1), rounded to float.
float defocusValue(int32_t d, const DefocusInputs& in);
// Defocus sample: low 16 bits of trunc(v / scale + zeroPt) (flag 1) or of
// trunc(v / scale) (flag 2), double precision.
uint16_t defocusSample(float v, const DefocusInputs& in);
// Blur-radius sample: low 16 bits of trunc(Bm x v x 10) in single precision.
int16_t radiusSample(float v, int32_t degOfBlBm);

// The defocus map (one 16-bit sample per pixel) and the blur-radius map
// (GrayS16) of disp (Gray); the three images have disp's size and their own
// strides. The platform flag must be 1 or 2.
class DefocusMapper {
public:
    explicit DefocusMapper(const DefocusInputs& in);
    // Rows [first, first + count) of both maps; any participant, any order,
    // each row once. With dil (disp's size, GrayS16), each blur-radius row is
    // copied there as well, while it is in the cache.
    void mapRows(const yenoImage& disp, int32_t first, int32_t count, yenoImage* defocus, yenoImage* radius,
                 yenoImage* dil = nullptr);
    // The largest radius (largestRadius) of the rows mapped so far.
    int32_t largest() const { return largest_.load(std::memory_order_relaxed); }

    static constexpr int32_t kLevels = 256;
    struct Tables {
        uint16_t defocusOf[kLevels];
        int16_t radiusOf[kLevels];
    };

private:
    Tables tables_;
    std::atomic<int32_t> largest_{0};
};

// Both maps of every pixel of disp in row bands on the pool. Returns the
// largest radius of the blur-radius map (largestRadius).
int32_t writeDefocusMaps(WorkerPool* pool, const yenoImage& disp, const DefocusInputs& in, yenoImage* defocus,
                         yenoImage* radius);

// The images a frame's maps are written into fit disp: same width and height,
// rows long enough, the blur-radius map GrayS16.
bool mapImagesMatch(const yenoImage& disp, const yenoImage& defocus, const yenoImage& radius);

}  // namespace render
