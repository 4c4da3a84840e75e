// Vector paths of the in-focus rows, dispatched per CPU. The weights use a
// separate multiply and add, as the scalar rule does (the file is built
// without contraction), so every target gives the same weights.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "algo/output_convert_focus_rows.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "algo/output_convert_focus_rows.h"

#ifndef SORAVEL_OUTPUT_CONVERT_FOCUS_ROWS_RULES
#define SORAVEL_OUTPUT_CONVERT_FOCUS_ROWS_RULES

#include <algorithm>

namespace focus {

inline void weightFrom(const float* cells, const int32_t* at, const float* rest, const float* frac, int32_t x,
                       int32_t count, uint16_t* weights) {
    for (; x < count; ++x) {
        const float w = cells[at[x]] * rest[x] + cells[at[x] + 1] * frac[x];
        // Weights lie in [0, 1]: adding one half and truncating rounds to nearest.
        weights[x] = static_cast<uint16_t>(std::min(std::max(w, 0.0f), 1.0f) * static_cast<float>(kWeightOne) + 0.5f);
    }
}

inline void channelSumsFrom(const uint8_t* v, int32_t i, int32_t count, int32_t* p) {
    for (; i < count; ++i) {
        p[i + 3] = p[i] + v[i];
    }
}

inline void discMeansFrom(const DiscSpan* spans, int32_t spanCount, float area, int32_t i, int32_t count,
                          uint8_t* out) {
    for (; i < count; ++i) {
        float sum = 0.0f;
        for (int32_t k = 0; k < spanCount; ++k) {
            const DiscSpan& s = spans[k];
            sum += static_cast<float>(s.to[i] - s.from[i]) + s.lastShare * static_cast<float>(s.right[i]) -
                   s.firstShare * static_cast<float>(s.left[i]);
        }
        out[i] = meanByte(sum, area);
    }
}

inline void restoreFrom(const uint8_t* full, uint8_t* out, const uint16_t* weights, int32_t i, int32_t bytes) {
    for (; i < bytes; ++i) {
        out[i] = restoreSample(out[i], full[i], weights[i / 3]);
    }
}

}  // namespace focus

#endif  // SORAVEL_OUTPUT_CONVERT_FOCUS_ROWS_RULES

HWY_BEFORE_NAMESPACE();
namespace focus {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// Single-lane vectors cannot pair the pixels: the scalar rules do every one.
int32_t WeightVector(const float*, int32_t, const int32_t*, const float*, const float*, int32_t, uint16_t*) { return 0; }
int32_t RestoreVector(const uint8_t*, uint8_t*, const uint16_t*, int32_t) { return 0; }
int32_t DiscMeansVector(const DiscSpan*, int32_t, float, int32_t, uint8_t*) { return 0; }
int32_t ChannelSumsVector(const uint8_t*, int32_t, int32_t*) { return 0; }
#else

// Returns the samples done in whole vector steps. Within a step each lane
// adds the lanes 3, 6, 12, ... before it (those of its channel), then the
// previous step's last sum of its channel: lane j of a step follows lane
// N - 3 + j % 3 of the step before, N lanes apart.
int32_t ChannelSumsVector(const uint8_t* v, int32_t count, int32_t* p) {
    const hn::ScalableTag<int32_t> di;
    const hn::Rebind<uint8_t, decltype(di)> d8;
    const int32_t step = static_cast<int32_t>(hn::Lanes(di));
    if (step < 4) {
        return 0;
    }
    HWY_ALIGN int32_t follows[HWY_MAX_BYTES / sizeof(int32_t)];
    for (int32_t j = 0; j < step; ++j) {
        follows[j] = step - 3 + j % 3;
    }
    const auto carryLanes = hn::IndicesFromVec(di, hn::Load(di, follows));
    const auto lane = hn::Iota(di, 0);
    auto last = hn::Zero(di);
    int32_t i = 0;
    for (; i + step <= count; i += step) {
        auto sums = hn::PromoteTo(di, hn::LoadU(d8, v + i));
        for (int32_t back = 3; back < step; back *= 2) {
            const auto from = hn::IndicesFromVec(di, hn::Max(hn::Sub(lane, hn::Set(di, back)), hn::Zero(di)));
            sums = hn::Add(sums, hn::IfThenElseZero(hn::Gt(lane, hn::Set(di, back - 1)), hn::TableLookupLanes(sums, from)));
        }
        last = hn::Add(sums, hn::TableLookupLanes(last, carryLanes));
        hn::StoreU(last, di, p + 3 + i);
    }
    return i;
}

// Returns the samples done in whole vector steps: each step's sums stay in
// registers over all the spans, two steps at a time where they fit (each
// span's ends and shares read once for both).
int32_t DiscMeansVector(const DiscSpan* spans, int32_t spanCount, float area, int32_t count, uint8_t* out) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    using VF = hn::Vec<decltype(df)>;
    const int32_t step = static_cast<int32_t>(hn::Lanes(df));
    const auto areaV = hn::Set(df, area);
    const auto half = hn::Set(df, 0.5f);
    const auto top = hn::Set(df, 255.0f);
    const auto shareOf = [&](const DiscSpan& s, VF first, VF last, int32_t at) {
        const auto whole = hn::ConvertTo(df, hn::Sub(hn::LoadU(di, s.to + at), hn::LoadU(di, s.from + at)));
        const auto right = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, s.right + at)));
        const auto left = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, s.left + at)));
        return hn::Sub(hn::Add(whole, hn::Mul(last, right)), hn::Mul(first, left));
    };
    const auto store = [&](VF sum, int32_t at) {
        const auto mean = hn::Min(hn::Add(hn::Div(sum, areaV), half), top);
        hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(di, mean)), d8, out + at);
    };
    int32_t i = 0;
    for (; i + 2 * step <= count; i += 2 * step) {
        auto sum0 = hn::Zero(df);
        auto sum1 = hn::Zero(df);
        for (int32_t k = 0; k < spanCount; ++k) {
            const DiscSpan& s = spans[k];
            const auto first = hn::Set(df, s.firstShare);
            const auto last = hn::Set(df, s.lastShare);
            sum0 = hn::Add(sum0, shareOf(s, first, last, i));
            sum1 = hn::Add(sum1, shareOf(s, first, last, i + step));
        }
        store(sum0, i);
        store(sum1, i + step);
    }
    for (; i + step <= count; i += step) {
        auto sum = hn::Zero(df);
        for (int32_t k = 0; k < spanCount; ++k) {
            const DiscSpan& s = spans[k];
            sum = hn::Add(sum, shareOf(s, hn::Set(df, s.firstShare), hn::Set(df, s.lastShare), i));
        }
        store(sum, i);
    }
    return i;
}

// Returns the pixels done in whole vector steps. Where a step's pixels take
// their first cells among the vector of cells from the step's first pixel's,
// both cells of each come from lookups in that vector and the next one; else
// they are gathered.
int32_t WeightVector(const float* cells, int32_t cellCount, const int32_t* at, const float* rest, const float* frac,
                     int32_t count, uint16_t* weights) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint16_t, decltype(df)> d16;
    const int32_t step = static_cast<int32_t>(hn::Lanes(df));
    const auto zero = hn::Zero(df);
    const auto one = hn::Set(df, 1.0f);
    const auto full = hn::Set(df, static_cast<float>(kWeightOne));
    const auto half = hn::Set(df, 0.5f);
    int32_t x = 0;
    for (; x + step <= count; x += step) {
        const auto index = hn::LoadU(di, at + x);
        const int32_t first = at[x];
        const auto within = hn::Sub(index, hn::Set(di, first));
        hn::Vec<decltype(df)> left, right;
        if (first + step < cellCount &&
            hn::AllTrue(di, hn::And(hn::Gt(within, hn::Set(di, -1)), hn::Lt(within, hn::Set(di, step))))) {
            const auto lanes = hn::IndicesFromVec(df, within);
            left = hn::TableLookupLanes(hn::LoadU(df, cells + first), lanes);
            right = hn::TableLookupLanes(hn::LoadU(df, cells + first + 1), lanes);
        } else {
            left = hn::GatherIndex(df, cells, index);
            right = hn::GatherIndex(df, cells + 1, index);
        }
        const auto w = hn::Add(hn::Mul(left, hn::LoadU(df, rest + x)), hn::Mul(right, hn::LoadU(df, frac + x)));
        const auto q = hn::Add(hn::Mul(hn::Min(hn::Max(w, zero), one), full), half);
        hn::StoreU(hn::DemoteTo(d16, hn::ConvertTo(di, q)), d16, weights + x);
    }
    return x;
}

// Returns the bytes done in whole vector steps (whole pixels). Each 16-bit
// lane holds an even and an odd pixel's sample; the weights of the even and
// the odd pixels come apart in the same way.
int32_t RestoreVector(const uint8_t* full, uint8_t* out, const uint16_t* weights, int32_t bytes) {
    const hn::ScalableTag<uint8_t> d8;
    const hn::RepartitionToWide<decltype(d8)> d16;
    using V16 = hn::Vec<decltype(d16)>;
    const int32_t step = static_cast<int32_t>(hn::Lanes(d8));
    const int32_t pixels = bytes / 3;
    const V16 lowByte = hn::Set(d16, 0xFF);
    const V16 one = hn::Set(d16, static_cast<uint16_t>(kWeightOne));
    const V16 rounding = hn::Set(d16, static_cast<uint16_t>(kWeightOne / 2));
    const auto blend = [&](V16 r, V16 f, V16 w) {
        return hn::ShiftRight<8>(hn::Add(hn::Add(hn::Mul(w, f), hn::Mul(hn::Sub(one, w), r)), rounding));
    };
    const auto channel = [&](hn::Vec<decltype(d8)> r8, hn::Vec<decltype(d8)> f8, V16 wEven, V16 wOdd) {
        const V16 r = hn::BitCast(d16, r8);
        const V16 f = hn::BitCast(d16, f8);
        const V16 even = blend(hn::And(r, lowByte), hn::And(f, lowByte), wEven);
        const V16 odd = blend(hn::ShiftRight<8>(r), hn::ShiftRight<8>(f), wOdd);
        return hn::BitCast(d8, hn::Or(even, hn::ShiftLeft<8>(odd)));
    };
    int32_t p = 0;
    for (; p + step <= pixels; p += step) {
        hn::Vec<decltype(d8)> f0, f1, f2, r0, r1, r2;
        V16 wEven, wOdd;
        hn::LoadInterleaved2(d16, weights + p, wEven, wOdd);
        // Pixels of weight 0 keep the result as it stands; those of full
        // weight take the frame's colour as it stands.
        if (hn::AllTrue(d16, hn::Eq(hn::Or(wEven, wOdd), hn::Zero(d16)))) {
            continue;
        }
        if (hn::AllTrue(d16, hn::Eq(hn::And(wEven, wOdd), one))) {
            for (int32_t k = 0; k < 3; ++k) {
                hn::StoreU(hn::LoadU(d8, full + 3 * p + k * step), d8, out + 3 * p + k * step);
            }
            continue;
        }
        hn::LoadInterleaved3(d8, full + 3 * p, f0, f1, f2);
        hn::LoadInterleaved3(d8, out + 3 * p, r0, r1, r2);
        hn::StoreInterleaved3(channel(r0, f0, wEven, wOdd), channel(r1, f1, wEven, wOdd),
                              channel(r2, f2, wEven, wOdd), d8, out + 3 * p);
    }
    return 3 * p;
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace focus
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace focus {
HWY_EXPORT(WeightVector);
HWY_EXPORT(RestoreVector);
HWY_EXPORT(DiscMeansVector);
HWY_EXPORT(ChannelSumsVector);

void weightRow(const float* cells, int32_t cellCount, const int32_t* at, const float* rest, const float* frac,
               int32_t count, uint16_t* weights) {
    weightFrom(cells, at, rest, frac,
               HWY_DYNAMIC_DISPATCH(WeightVector)(cells, cellCount, at, rest, frac, count, weights), count, weights);
}

void weightRowC(const float* cells, int32_t, const int32_t* at, const float* rest, const float* frac, int32_t count,
                uint16_t* weights) {
    weightFrom(cells, at, rest, frac, 0, count, weights);
}

void channelSums(const uint8_t* v, int32_t count, int32_t* p) {
    p[0] = p[1] = p[2] = 0;
    channelSumsFrom(v, HWY_DYNAMIC_DISPATCH(ChannelSumsVector)(v, count, p), count, p);
}

void channelSumsC(const uint8_t* v, int32_t count, int32_t* p) {
    p[0] = p[1] = p[2] = 0;
    channelSumsFrom(v, 0, count, p);
}

void discMeans(const DiscSpan* spans, int32_t spanCount, float area, int32_t count, uint8_t* out) {
    discMeansFrom(spans, spanCount, area, HWY_DYNAMIC_DISPATCH(DiscMeansVector)(spans, spanCount, area, count, out),
                  count, out);
}

void discMeansC(const DiscSpan* spans, int32_t spanCount, float area, int32_t count, uint8_t* out) {
    discMeansFrom(spans, spanCount, area, 0, count, out);
}

namespace {
// The bytes the vector path blends (dispatched from within the namespace, as
// a single static target requires).
int32_t restoreVector(const uint8_t* full, uint8_t* out, const uint16_t* weights, int32_t bytes) {
    return HWY_DYNAMIC_DISPATCH(RestoreVector)(full, out, weights, bytes);
}
}  // namespace

}  // namespace focus

void restoreRow(const uint8_t* full, uint8_t* out, const uint16_t* weights, int32_t bytes) {
    focus::restoreFrom(full, out, weights, focus::restoreVector(full, out, weights, bytes), bytes);
}

void restoreRowC(const uint8_t* full, uint8_t* out, const uint16_t* weights, int32_t bytes) {
    focus::restoreFrom(full, out, weights, 0, bytes);
}

#endif  // HWY_ONCE
