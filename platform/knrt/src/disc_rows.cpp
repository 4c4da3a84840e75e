// A disc row's sums in vector lanes; the lanes left over go by the plain
// rule. No products are fused (the runtime is built with -ffp-contract=off
// and the vector form asks for none), so every sum equals the plain rule's.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "disc_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "disc_rows.h"

HWY_BEFORE_NAMESPACE();
namespace knrt {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Returns how many pixels were done.
int64_t AddDiscLanes(double* HWY_RESTRICT sum, const double* HWY_RESTRICT right, const double* HWY_RESTRICT left,
                     const float* HWY_RESTRICT outRight, const float* HWY_RESTRICT outLeft, float edge,
                     int64_t count) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> df;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    int64_t x = 0;
    if (edge > 0.0f) {
        const auto e = hn::Set(df, edge);
        for (; x + lanes <= count; x += lanes) {
            auto v = hn::Add(hn::LoadU(d, sum + x), hn::Sub(hn::LoadU(d, right + x), hn::LoadU(d, left + x)));
            v = hn::Add(v, hn::PromoteTo(d, hn::Mul(e, hn::LoadU(df, outRight + x))));
            v = hn::Add(v, hn::PromoteTo(d, hn::Mul(e, hn::LoadU(df, outLeft + x))));
            hn::StoreU(v, d, sum + x);
        }
    } else {
        for (; x + lanes <= count; x += lanes) {
            const auto full = hn::Sub(hn::LoadU(d, right + x), hn::LoadU(d, left + x));
            hn::StoreU(hn::Add(hn::LoadU(d, sum + x), full), d, sum + x);
        }
    }
    return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace knrt
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace knrt {

HWY_EXPORT(AddDiscLanes);

void addDiscRow(double* sum, const double* right, const double* left, const float* outRight, const float* outLeft,
                float edge, int64_t count) {
    const int64_t done = HWY_DYNAMIC_DISPATCH(AddDiscLanes)(sum, right, left, outRight, outLeft, edge, count);
    addDiscRowPlain(sum, right, left, outRight, outLeft, edge, done, count);
}

}  // namespace knrt

#endif  // HWY_ONCE
