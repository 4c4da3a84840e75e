// The bokeh operators' rows in vector lanes; the pixels left over go by the
// plain rules. No products are fused (the runtime is built with
// -ffp-contract=off and the vector forms ask for none), so every value
// equals the plain rule's.

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for the targets being built, with
// HWY_NAMESPACE naming a different namespace on each pass. The lane functions are therefore
// compiled once per target, while the part under HWY_ONCE, with the public row functions, is
// compiled a single time. The name must stay in step with the file's own.
#define HWY_TARGET_INCLUDE "bokeh_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "bokeh_rows.h"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace knrt {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Returns how many pixels were done.
int64_t AddDiscLanes(double* HWY_RESTRICT sum, const double* HWY_RESTRICT right, const double* HWY_RESTRICT left,
                     const float* HWY_RESTRICT outRight, const float* HWY_RESTRICT outLeft, float edge,
                     int64_t count) {
    const hn::ScalableTag<double> d;
    // Rebind keeps the lane count and changes the lane type, so one x steps the double sums and
    // the float edges together.
    const hn::Rebind<float, decltype(d)> df;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    int64_t x = 0;
    // The test is made once for the row. When edge is zero, negative or NaN, the other branch runs
    // and outRight and outLeft are not read.
    if (edge > 0.0f) {
        const auto e = hn::Set(df, edge);
        for (; x + lanes <= count; x += lanes) {
            // The difference of the running sums is taken first and then added to sum. Regrouping
            // these additions would round differently and break the match with the plain rule.
            auto v = hn::Add(hn::LoadU(d, sum + x), hn::Sub(hn::LoadU(d, right + x), hn::LoadU(d, left + x)));
            // The edge product is made and rounded in float, and only then widened. Multiplying in
            // double would keep more bits and give another result.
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
    // x is a whole multiple of the lane count and may be 0 for a short row; the plain rule goes on
    // from exactly this pixel.
    return x;
}

// Returns how many pixels were done. The counts are gathered at an index
// that is 0 wherever the radius lies outside [front, back) (or is NaN).
int64_t LayerShareLanes(const LayerCounts& c, const float* HWY_RESTRICT radius, int64_t count,
                        int* HWY_RESTRICT lowerLayer, float* HWY_RESTRICT lowerShare) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    // There must be at least two layers. With one, last would be 0 and the lower index below would
    // come out as -1, outside radii.
    const auto front = hn::Set(d, c.radii[0]);
    const auto back = hn::Set(d, c.radii[c.layers - 1]);
    const auto zero = hn::Zero(d);
    const auto one = hn::Set(d, 1.0f);
    const auto all = hn::Set(di, c.layers);
    const auto none = hn::Zero(di);
    const auto first = hn::Set(di, 1);
    const auto last = hn::Set(di, c.layers - 1);
    int64_t x = 0;
    for (; x + lanes <= count; x += lanes) {
        const auto rho = hn::LoadU(d, radius + x);
        // A NaN radius fails both this test and the next, so it is treated like a radius in front
        // of the first layer.
        const auto within = hn::Ge(rho, front);
        const auto beyond = hn::Ge(rho, back);
        // Lanes outside the range are zeroed before the conversion, so no wild float becomes an
        // index. With a front radius of 2, a radius of 5.7 is floored to 5 and reads below[3];
        // below needs an entry for each whole step from front up to back.
        const auto at = hn::ConvertTo(di, hn::IfThenElseZero(hn::AndNot(beyond, within), hn::Sub(hn::Floor(rho), front)));
        const auto counted = hn::GatherIndex(di, c.below, at);
        // At or beyond the last radius the count is all layers, in front of the first it is 0, and
        // between them it is the gathered one.
        const auto upper = hn::IfThenElse(hn::RebindMask(di, within),
                                          hn::IfThenElse(hn::RebindMask(di, beyond), all, counted), none);
        // upper - 1 within [0, layers - 2]: upper within [1, layers - 1].
        const auto next = hn::Min(hn::Max(upper, first), last);
        // With 4 layers, an upper of 0 to 4 gives a next of 1 to 3 and a lower of 0 to 2, so both
        // gathers from radii stay in bounds.
        const auto lower = hn::Sub(next, first);
        const auto high = hn::GatherIndex(d, c.radii, next);
        // The lower layer's share falls linearly from 1 at its own radius to 0 at the next one's:
        // between radii 4 and 8, a radius of 5 gives (8 - 5) / (8 - 4) = 0.75. Neighbouring radii
        // must differ, or the divisor is zero.
        const auto share = hn::Div(hn::Sub(high, rho), hn::Sub(high, hn::GatherIndex(d, c.radii, lower)));
        hn::StoreU(lower, di, lowerLayer + x);
        // Radii in front of the first layer give a share above 1 and those past the last a
        // negative one; the clamp puts them wholly in the end layer. A NaN share fails both
        // comparisons and is stored as it is.
        hn::StoreU(hn::IfThenElse(hn::Lt(share, zero), zero, hn::IfThenElse(hn::Lt(one, share), one, share)), d,
                   lowerShare + x);
    }
    return x;
}

// Returns how many pixels were done.
int64_t HighlightLanes(const float* HWY_RESTRICT own, const float* HWY_RESTRICT spot,
                       const uint8_t* HWY_RESTRICT formed, float threshold, float gain, int64_t count,
                       float* HWY_RESTRICT highlight) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<uint8_t, decltype(d)> du8;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const auto zero = hn::Zero(d);
    const auto one = hn::Set(d, 1.0f);
    const auto half = hn::Set(d, 0.5f);
    const auto top = hn::Set(d, threshold);
    // The threshold has to lie below 1 to keep this divisor positive.
    const auto range = hn::Set(d, 1.0f - threshold);
    const auto boost = hn::Set(d, gain);
    // The clamp is spelled out as two comparisons so that NaN has one outcome on all targets: it
    // passes through. Min and Max instructions differ in that case.
    const auto clamped = [&](hn::Vec<decltype(d)> v) {
        return hn::IfThenElse(hn::Lt(v, zero), zero, hn::IfThenElse(hn::Lt(one, v), one, v));
    };
    int64_t x = 0;
    for (; x + lanes <= count; x += lanes) {
        // The bytes are widened to 32 bits first, because a mask can only be rebound between lanes
        // of equal size. Any nonzero byte counts as formed.
        const auto mine = hn::RebindMask(d, hn::Ne(hn::PromoteTo(di, hn::LoadU(du8, formed + x)), hn::Zero(di)));
        hn::Vec<decltype(d)> red, green, blue;
        hn::LoadInterleaved3(d, own + x * 3, red, green, blue);
        // This maps spot from [-1, 1] to [0, 1]: -1 gives 0, 0 gives 0.5 and 1 gives 1. Values
        // outside are clamped.
        const auto strength = clamped(hn::Mul(hn::Add(hn::LoadU(d, spot + x), one), half));
        // The darkest channel decides, so a strongly coloured pixel such as (1, 0.2, 0.2) counts
        // as 0.2 and gets no highlight at a threshold of 0.8.
        auto lowest = hn::IfThenElse(hn::Lt(green, red), green, red);
        lowest = hn::IfThenElse(hn::Lt(blue, lowest), blue, lowest);
        const auto h = clamped(hn::Div(hn::Sub(lowest, top), range));
        // Squaring h makes the highlight rise gently from the threshold. With a threshold of 0.8
        // and a lowest channel of 0.9, h is 0.5; a gain of 4 and a strength of 0.5 then give 4 *
        // 0.5 * 0.5 * 0.5 = 0.5.
        const auto weight = hn::Mul(hn::Mul(hn::Mul(boost, strength), h), h);
        hn::StoreU(hn::IfThenElseZero(mine, weight), d, highlight + x);
    }
    return x;
}

// The own share (ownShare) of a vector of pixels of the row.
template <class D>
hn::Vec<D> OwnShares(D d, const OwnRow& r, int64_t x) {
    const hn::RebindToSigned<D> di;
    const hn::Rebind<uint8_t, D> du8;
    const auto wanted = hn::RebindMask(d, hn::Ne(hn::PromoteTo(di, hn::LoadU(du8, r.wanted + x)), hn::Zero(di)));
    // Coverage must be above zero as well as wanted. PictureLanes relies on this, since it divides
    // by coverage wherever the own share is positive.
    const auto formed = hn::And(wanted, hn::Gt(hn::LoadU(d, r.coverage + x), hn::Zero(d)));
    // What take leaves of 1 is the own share; pixels that are not formed get exactly 0.
    return hn::IfThenElseZero(formed, hn::Sub(hn::Set(d, 1.0f), hn::LoadU(d, r.take + x)));
}

// Returns how many pixels were done.
int64_t PictureLanes(const OwnRow& r, int64_t count, float* HWY_RESTRICT picture) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    int64_t x = 0;
    for (; x + lanes <= count; x += lanes) {
        // A take of 1 or more also fails this test, so such a pixel keeps its own colour even if
        // it has coverage.
        const auto discs = hn::Gt(OwnShares(d, r, x), hn::Zero(d));
        const auto coverage = hn::LoadU(d, r.coverage + x);
        hn::Vec<decltype(d)> red, green, blue, ownRed, ownGreen, ownBlue;
        hn::LoadInterleaved3(d, r.sum + x * 3, red, green, blue);
        hn::LoadInterleaved3(d, r.colour + x * 3, ownRed, ownGreen, ownBlue);
        // All lanes are divided, also those with zero coverage, but the select drops those
        // quotients, so no infinity or NaN from them reaches picture.
        hn::StoreInterleaved3(hn::IfThenElse(discs, hn::Div(red, coverage), ownRed),
                              hn::IfThenElse(discs, hn::Div(green, coverage), ownGreen),
                              hn::IfThenElse(discs, hn::Div(blue, coverage), ownBlue), d, picture + x * 3);
    }
    return x;
}

// Returns how many pixels were done.
int64_t BlendLanes(const OwnRow& r, const float* HWY_RESTRICT picture, const float* HWY_RESTRICT lower, int64_t count,
                   float* HWY_RESTRICT value) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const auto one = hn::Set(d, 1.0f);
    int64_t x = 0;
    for (; x + lanes <= count; x += lanes) {
        const auto own = OwnShares(d, r, x);
        // The two weights add up to 1: an own share of 0.25 over values 0.8 and 0.4 gives 0.25 *
        // 0.8 + 0.75 * 0.4 = 0.5.
        const auto rest = hn::Sub(one, own);
        hn::Vec<decltype(d)> red, green, blue, lowRed, lowGreen, lowBlue;
        hn::LoadInterleaved3(d, picture + x * 3, red, green, blue);
        hn::LoadInterleaved3(d, lower + x * 3, lowRed, lowGreen, lowBlue);
        // Both products are formed even when one weight is 0. A non-finite picture value would
        // therefore still turn the result into NaN at a pixel with no own share.
        hn::StoreInterleaved3(hn::Add(hn::Mul(own, red), hn::Mul(rest, lowRed)),
                              hn::Add(hn::Mul(own, green), hn::Mul(rest, lowGreen)),
                              hn::Add(hn::Mul(own, blue), hn::Mul(rest, lowBlue)), d, value + x * 3);
    }
    return x;
}

// Returns how many pixels were done.
int64_t LayerPlaneLanes(const int* HWY_RESTRICT lowerLayer, const float* HWY_RESTRICT lowerShare,
                        const float* HWY_RESTRICT highlight, const float* HWY_RESTRICT colour, int layer, float boost,
                        int64_t count, const LayerPlanes& out) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const auto one = hn::Set(d, 1.0f);
    const auto boosted = hn::Set(d, boost);
    const auto own = hn::Set(di, layer);
    const auto below = hn::Set(di, layer - 1);  // lower + 1 == layer
    int64_t x = 0;
    for (; x + lanes <= count; x += lanes) {
        const auto lower = hn::LoadU(di, lowerLayer + x);
        const auto lowerPart = hn::LoadU(d, lowerShare + x);
        // A pixel is split between two neighbouring layers. With a lowerLayer of 2 and a
        // lowerShare of 0.75, the call for layer 2 stores 0.75, the call for layer 3 stores 0.25,
        // and calls for other layers store 0.
        const auto upperPart = hn::IfThenElseZero(hn::RebindMask(d, hn::Eq(lower, below)), hn::Sub(one, lowerPart));
        const auto share = hn::IfThenElse(hn::RebindMask(d, hn::Eq(lower, own)), lowerPart, upperPart);
        // Highlights raise the weight but not the coverage stored below: a share of 0.5 with a
        // highlight of 0.5 and a boost of 4 weighs 0.5 * (1 + 2) = 1.5.
        const auto weight = hn::Mul(share, hn::Add(one, hn::Mul(hn::LoadU(d, highlight + x), boosted)));
        hn::Vec<decltype(d)> red, green, blue;
        hn::LoadInterleaved3(d, colour + x * 3, red, green, blue);
        hn::StoreU(share, d, out.coverage + x);
        hn::StoreU(weight, d, out.weight + x);
        // The colours are stored multiplied by the weight, so a reader has to divide by the weight
        // to get a colour back, as CompositeLanes does with its sums.
        hn::StoreU(hn::Mul(weight, red), d, out.colour[0] + x);
        hn::StoreU(hn::Mul(weight, green), d, out.colour[1] + x);
        hn::StoreU(hn::Mul(weight, blue), d, out.colour[2] + x);
    }
    return x;
}

// Returns how many pixels were done. The masks are taken in float lanes (the
// weight's test through a 0 / 1 value, since masks move only between lanes of
// one size), and a pixel that does not take the layer keeps its values.
int64_t CompositeLanes(const LayerSums& sums, const uint8_t* HWY_RESTRICT wanted, float invArea, float minCoverage,
                       int64_t count, float* HWY_RESTRICT transmit, float* HWY_RESTRICT sum) {
    const hn::ScalableTag<double> d;
    // The float, int and byte tags all follow the double lane count, so one vector of each type
    // covers the same pixels.
    const hn::Rebind<float, decltype(d)> df;
    const hn::Rebind<int32_t, decltype(d)> di;
    const hn::Rebind<uint8_t, decltype(d)> du8;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const auto one = hn::Set(df, 1.0f);
    const auto least = hn::Set(df, minCoverage);
    const auto inverseArea = hn::Set(df, invArea);
    int64_t x = 0;
    for (; x + lanes <= count; x += lanes) {
        // The coverage is rounded to float before it is scaled; scaling in double first could
        // change the last bit.
        const auto alpha = hn::Mul(hn::DemoteTo(df, hn::LoadU(d, sums.coverage + x)), inverseArea);
        const auto open = hn::LoadU(df, transmit + x);
        const auto weight = hn::LoadU(d, sums.weight + x);
        // The weight is tested as a double, before any narrowing. A tiny positive weight such as
        // 1e-60 would become 0 as a float and wrongly fail.
        const auto positive = hn::DemoteTo(df, hn::IfThenElseZero(hn::Gt(weight, hn::Zero(d)), hn::Set(d, 1.0)));
        auto shows = hn::And(hn::And(hn::Ge(open, least), hn::Ge(alpha, least)), hn::Gt(positive, hn::Zero(df)));
        // A null wanted means that no pixel is masked out.
        if (wanted != nullptr) {
            const auto marked = hn::PromoteTo(di, hn::LoadU(du8, wanted + x));
            shows = hn::And(shows, hn::RebindMask(df, hn::Ne(marked, hn::Zero(di))));
        }
        // The layer takes its alpha's part of the light still open: with open 0.5 and alpha 0.4,
        // seen is 0.2 and 0.3 stays for the next call. Capping alpha at 1 keeps transmit from
        // going below zero. The order of the calls matters, since each layer only gets what
        // earlier ones left.
        const auto seen = hn::Mul(open, hn::IfThenElse(hn::Lt(one, alpha), one, alpha));
        hn::Vec<decltype(df)> red, green, blue;
        hn::LoadInterleaved3(df, sum + x * 3, red, green, blue);
        const auto take = [&](int c, hn::Vec<decltype(df)> v) {
            // The division is done in double and then narrowed. Lanes with zero weight give a
            // meaningless quotient here, which the select on shows discards.
            const auto colour = hn::DemoteTo(df, hn::Div(hn::LoadU(d, sums.colour[c] + x), weight));
            return hn::IfThenElse(shows, hn::Add(v, hn::Mul(seen, colour)), v);
        };
        hn::StoreInterleaved3(take(0, red), take(1, green), take(2, blue), df, sum + x * 3);
        // The update uses the open value loaded at the top, the same one that weighted all three
        // channels.
        hn::StoreU(hn::IfThenElse(shows, hn::Sub(open, seen), open), df, transmit + x);
    }
    return x;
}

// Returns how many pixels were done.
int64_t GuidedLanes(const GuidedTap (&taps)[kGuidedTaps], const float* HWY_RESTRICT own, float invSigma,
                    int64_t count, float* HWY_RESTRICT out) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const auto one = hn::Set(d, 1.0f);
    const auto inverseSigma = hn::Set(d, invSigma);
    int64_t x = 0;
    for (; x + lanes <= count; x += lanes) {
        const auto ownRadius = hn::LoadU(d, own + x);
        auto sum0 = hn::Zero(d);
        auto sum1 = hn::Zero(d);
        auto sum2 = hn::Zero(d);
        auto total = hn::Zero(d);
        // The taps are summed in array order; float addition depends on the order, so changing it
        // would change the results.
        for (const GuidedTap& tap : taps) {
            const auto apart = hn::Mul(hn::Sub(hn::LoadU(d, tap.radius + x), ownRadius), inverseSigma);
            const auto bilinear = hn::Mul(hn::Set(d, tap.rowWeight), hn::LoadU(d, tap.columnWeight + x));
            // A tap counts less the further its radius is from the pixel's own. At a scaled
            // difference of 1 its bilinear weight is halved, at 3 it falls to a tenth.
            const auto weight = hn::Div(bilinear, hn::Add(one, hn::Mul(apart, apart)));
            sum0 = hn::Add(sum0, hn::Mul(weight, hn::LoadU(d, tap.colour[0] + x)));
            sum1 = hn::Add(sum1, hn::Mul(weight, hn::LoadU(d, tap.colour[1] + x)));
            sum2 = hn::Add(sum2, hn::Mul(weight, hn::LoadU(d, tap.colour[2] + x)));
            total = hn::Add(total, weight);
        }
        // The weights no longer add up to 1, so the sums are scaled back by their total, which
        // must not be zero. One reciprocal times three sums rounds differently from three
        // divisions, so the form has to stay as it is.
        const auto inv = hn::Div(one, total);
        hn::StoreInterleaved3(hn::Mul(sum0, inv), hn::Mul(sum1, inv), hn::Mul(sum2, inv), d, out + x * 3);
    }
    return x;
}

// Returns how many pixels were done. Each row's vector of the column before
// is kept: the next column's left sums and, for the row below, its above-left
// ones. With three channels a vector's fourth lane runs on into the next
// pixel's first channel and is stored there, where the next column (or the
// caller, after the last column done) writes the true sum.
template <int C>
int64_t SummedAreaLanes(const float* const* HWY_RESTRICT v, double* const* HWY_RESTRICT row, int64_t width) {
    // The cap at four lanes makes one vector hold one pixel's channels, even on targets with wider
    // registers.
    const hn::CappedTag<double, 4> d;
    const hn::Rebind<float, decltype(d)> df;
    // With three channels the last pixel's fourth lane would run past the rows.
    const int64_t done = C == 4 ? width : width - 1;
    // Targets with fewer than four double lanes do nothing here, and the returned 0 leaves all
    // columns to the caller.
    if (hn::Lanes(d) < 4 || done <= 0) {
        return 0;
    }
    using V = hn::Vec<decltype(d)>;
    constexpr int kRows = kSummedRowsTogether;
    V before[kRows + 1];
    // before[0] starts with column 0 of the finished row above. The new rows start from zero, so
    // their column 0 is taken as zero and is not written here.
    before[0] = hn::LoadU(d, row[0]);
    for (int j = 1; j <= kRows; ++j) {
        before[j] = hn::Zero(d);
    }
    for (int64_t x = 0; x < done; ++x) {
        const size_t s = static_cast<size_t>(x) * C;
        // The table has one column more than the picture: pixel x goes into column x + 1, hence
        // the extra C.
        V above = hn::LoadU(d, row[0] + s + C);
        V aboveLeft = before[0];
        before[0] = above;
        for (int j = 0; j < kRows; ++j) {
            const V value = hn::PromoteTo(d, hn::LoadU(df, v[j] + s));
            // The sum is the value plus the sums to the left and above, less the corner counted
            // twice. For pixels 1, 2 over 3, 5 the last one gives 5 + 4 + 3 - 1 = 11.
            const V sum = hn::Sub(hn::Add(hn::Add(value, before[j + 1]), above), aboveLeft);
            hn::StoreU(sum, d, row[j + 1] + s + C);
            // The old left sum must be saved before it is overwritten, because it is the
            // above-left sum of the row below. The new sum then serves as that row's above, so the
            // finished rows are never read back from memory.
            aboveLeft = before[j + 1];
            before[j + 1] = sum;
            above = sum;
        }
    }
    return done;
}

// The export macro takes a plain function name, so each channel count gets a wrapper of its own
// around the template.
int64_t SummedAreaLanes3(const float* const* v, double* const* row, int64_t width) {
    return SummedAreaLanes<3>(v, row, width);
}
int64_t SummedAreaLanes4(const float* const* v, double* const* row, int64_t width) {
    return SummedAreaLanes<4>(v, row, width);
}

}  // namespace HWY_NAMESPACE
}  // namespace knrt
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace knrt {

// This builds the table of per-target versions from which HWY_DYNAMIC_DISPATCH picks one for the
// running processor. It must stand in the namespace that encloses HWY_NAMESPACE.
HWY_EXPORT(AddDiscLanes);

// The lanes take pixels [0, done) and the plain rule [done, count): with 4 lanes and a count of
// 10, the plain rule does pixels 8 and 9. As sum is updated in place, the two ranges must not
// overlap. It must also not share memory with the inputs, which the lanes declare as restricted.
void addDiscRow(double* sum, const double* right, const double* left, const float* outRight, const float* outLeft,
                float edge, int64_t count) {
    const int64_t done = HWY_DYNAMIC_DISPATCH(AddDiscLanes)(sum, right, left, outRight, outLeft, edge, count);
    addDiscRowPlain(sum, right, left, outRight, outLeft, edge, done, count);
}

HWY_EXPORT(LayerShareLanes);

// Both parts write lowerLayer and lowerShare in the form that layerPlanes reads.
void layerSharesRow(const LayerCounts& c, const float* radius, int64_t count, int* lowerLayer, float* lowerShare) {
    const int64_t done = HWY_DYNAMIC_DISPATCH(LayerShareLanes)(c, radius, count, lowerLayer, lowerShare);
    layerSharesPlain(c, radius, done, count, lowerLayer, lowerShare);
}

HWY_EXPORT(HighlightLanes);

void sceneRow(const float* own, const float* lower, const float* spot, const uint8_t* formed, float threshold,
              float gain, int64_t count, float* colour, float* highlight) {
    // The colour by runs of pixels formed or not: each run one copy.
    for (int64_t x = 0; x < count;) {
        const uint8_t kind = formed[x];
        int64_t end = x + 1;
        // Runs are split by equal bytes, not by zero and nonzero, so a change from 1 to 2 only
        // costs an extra copy from the same source.
        while (end < count && formed[end] == kind) {
            ++end;
        }
        const float* from = kind != 0 ? own : lower;
        std::copy(from + x * 3, from + end * 3, colour + x * 3);
        x = end;
    }
    // The highlight is computed from own and not from the merged colour. The two agree where
    // formed is set, and elsewhere the highlight is 0.
    const int64_t done = HWY_DYNAMIC_DISPATCH(HighlightLanes)(own, spot, formed, threshold, gain, count, highlight);
    highlightRowPlain(own, spot, formed, threshold, gain, done, count, highlight);
}

HWY_EXPORT(PictureLanes);

void pictureRow(const OwnRow& r, int64_t count, float* picture) {
    const int64_t done = HWY_DYNAMIC_DISPATCH(PictureLanes)(r, count, picture);
    pictureRowPlain(r, done, count, picture);
}

HWY_EXPORT(BlendLanes);

// The own share is worked out again from r, so r must still hold the same wanted, coverage and
// take values as when the picture was made.
void blendRow(const OwnRow& r, const float* picture, const float* lower, int64_t count, float* value) {
    const int64_t done = HWY_DYNAMIC_DISPATCH(BlendLanes)(r, picture, lower, count, value);
    blendRowPlain(r, picture, lower, done, count, value);
}

HWY_EXPORT(LayerPlaneLanes);

// One call fills the planes of a single layer, and a pixel's shares add up to 1 only over the
// calls for both of its layers.
void layerPlanes(const int* lowerLayer, const float* lowerShare, const float* highlight, const float* colour,
                 int layer, float boost, int64_t count, const LayerPlanes& out) {
    const int64_t done =
        HWY_DYNAMIC_DISPATCH(LayerPlaneLanes)(lowerLayer, lowerShare, highlight, colour, layer, boost, count, out);
    layerPlanesPlain(lowerLayer, lowerShare, highlight, colour, layer, boost, done, count, out);
}

HWY_EXPORT(CompositeLanes);

// transmit and sum are both read and updated, so they must be set up before the first layer and
// carried from one layer to the next.
void compositeLayerRow(const LayerSums& sums, const uint8_t* wanted, float invArea, float minCoverage, int64_t count,
                       float* transmit, float* sum) {
    const int64_t done = HWY_DYNAMIC_DISPATCH(CompositeLanes)(sums, wanted, invArea, minCoverage, count, transmit, sum);
    compositeLayerRowPlain(sums, wanted, invArea, minCoverage, done, count, transmit, sum);
}

HWY_EXPORT(SummedAreaLanes3);
HWY_EXPORT(SummedAreaLanes4);

// Unlike the other row functions, this one leaves the remainder to its caller, which must finish
// the columns from the returned count on. That can be all of them, and with three channels it is
// at least the last one. Any channel count other than 4 is handled as 3.
int64_t summedAreaColumns(const float* const* v, double* const* row, int channels, int64_t width) {
    return channels == 4 ? HWY_DYNAMIC_DISPATCH(SummedAreaLanes4)(v, row, width)
                         : HWY_DYNAMIC_DISPATCH(SummedAreaLanes3)(v, row, width);
}

HWY_EXPORT(GuidedLanes);

// The tap pointers and own are indexed by the same x, so the tap rows must already be lined up
// with the output pixels.
void guidedRow(const GuidedTap (&taps)[kGuidedTaps], const float* own, float invSigma, int64_t count, float* out) {
    const int64_t done = HWY_DYNAMIC_DISPATCH(GuidedLanes)(taps, own, invSigma, count, out);
    guidedRowPlain(taps, own, invSigma, done, count, out);
}

}  // namespace knrt

#endif  // HWY_ONCE
