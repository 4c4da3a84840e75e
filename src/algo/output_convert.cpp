#include "algo/output_convert.h"

#include <cstddef>

#include "algo/output_convert_rows.h"
#include "common/parallel_loop.h"
#include "image/image_format.h"

void convertOutput(WorkerPool* pool, const yenoImage& src16, yenoImage& dst8, double scale, int32_t zeroPoint) {
    const bool isSigned = src16.format == YENO_FMT_S16C3;
    if (dst8.format != YENO_FMT_R8G8B8 || (!isSigned && src16.format != YENO_FMT_R16G16B16)) {
        return;
    }
    if (src16.data[0] == nullptr || dst8.data[0] == nullptr || dst8.width < src16.width ||
        dst8.height < src16.height) {
        return;
    }
    const OutputCoeffs k = isSigned ? signedOutputCoeffs(scale) : unsignedOutputCoeffs(scale, zeroPoint);
    const auto row = isSigned ? outputRowS16 : outputRowU16;
    const int32_t samples = 3 * src16.width;
    const yenoImage src = src16;
    const yenoImage dst = dst8;
    // Each band reads and writes only its own rows.
    parallelFor(pool, src.height, [&](int32_t start, int32_t count, int32_t) {
        for (int32_t y = start; y < start + count; ++y) {
            row(src.data[0] + static_cast<ptrdiff_t>(y) * src.stride[0],
                dst.data[0] + static_cast<ptrdiff_t>(y) * dst.stride[0], samples, k);
        }
    });
}
