// The vector rows of the requantisation rule against the rule one sample at
// a time (Requantizer::apply), bit for bit, on every vector target: real
// values into each integer type and each integer type into real values, runs
// of every length up to a few vectors starting at odd offsets, with halves,
// their neighbours, saturation, NaN and infinities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "knrt.h"
#include "requantize.h"
#include "sample_buffer.h"
#include "simd_targets.h"

namespace {

using knrt::Requantizer;
using knrt::TensorDesc;

TensorDesc quantised(int type, float scale, int32_t zeroPoint) {
    TensorDesc desc;
    desc.type = type;
    desc.scale = scale;
    desc.zeroPoint = zeroPoint;
    return desc;
}

TensorDesc realValues() { return quantised(KNRT_TYPE_FLOAT32, 1.0f, 0); }

// Distinct quantisations: halves land on whole samples of both signs, zero
// points inside and at the edge of the range.
const TensorDesc kQuantisations[] = {
    quantised(KNRT_TYPE_UINT8, 0.02f, 128),       quantised(KNRT_TYPE_INT8, 1.0f, -3),
    quantised(KNRT_TYPE_UINT16, 3.0518509e-05f, 32767), quantised(KNRT_TYPE_UINT16, 0.5f, 100),
    quantised(KNRT_TYPE_INT16, 3.0517578e-05f, 0),      quantised(KNRT_TYPE_INT16_NATIVE, 0.25f, 7),
    quantised(KNRT_TYPE_INT32, 1.0f / 1024, -5),        quantised(KNRT_TYPE_UINT16, 1.0f, 0),
};

// Real values that reach every branch of the rule for this output.
std::vector<float> realInputs(const TensorDesc& out) {
    const double scale = out.scale;
    const double lo = static_cast<double>(knrt::typeMin(out.type)) - out.zeroPoint;
    const double hi = static_cast<double>(knrt::typeMax(out.type)) - out.zeroPoint;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> anywhere(lo * 1.25 - 2.0, hi * 1.25 + 2.0);
    std::uniform_int_distribution<int64_t> whole(static_cast<int64_t>(lo) - 2, static_cast<int64_t>(hi) + 2);
    std::vector<float> values;
    for (int i = 0; i < 4000; ++i) {
        const auto halfway = static_cast<float>((static_cast<double>(whole(rng)) + 0.5) * scale);
        values.push_back(static_cast<float>(anywhere(rng) * scale));
        values.push_back(halfway);
        values.push_back(std::nextafter(halfway, -std::numeric_limits<float>::infinity()));
        values.push_back(std::nextafter(halfway, std::numeric_limits<float>::infinity()));
    }
    for (const float v : {0.0f, -0.0f, 0.5f, -0.5f, 1e-45f, -1e-45f, 3.4e38f, -3.4e38f,
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()}) {
        values.push_back(v);
    }
    std::shuffle(values.begin(), values.end(), rng);
    return values;
}

// Every sample of an 8- or 16-bit type; random and extreme ones of int32.
std::vector<uint8_t> integerInputs(int type, size_t* count) {
    std::vector<int64_t> samples;
    if (type == KNRT_TYPE_INT32) {
        std::mt19937 rng(5);
        std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max());
        for (int i = 0; i < 20000; ++i) {
            samples.push_back(any(rng));
        }
        samples.push_back(std::numeric_limits<int32_t>::min());
        samples.push_back(std::numeric_limits<int32_t>::max());
    } else {
        for (int64_t v = knrt::typeMin(type); v <= knrt::typeMax(type); ++v) {
            samples.push_back(v);
        }
    }
    std::vector<uint8_t> data(samples.size() * bytesOf(type));
    for (size_t i = 0; i < samples.size(); ++i) {
        std::memcpy(data.data() + i * bytesOf(type), &samples[i], bytesOf(type));  // little-endian: the low bytes
    }
    *count = samples.size();
    return data;
}

// Runs [offset, offset + length) of every length up to a few vectors at odd
// offsets, then the whole buffer from offset 1: calls fn(offset, length,
// end), end the first sample beyond those worth checking (a short run writes
// nothing far beyond its end, or not at all if it is wrong everywhere).
template <class Fn>
void forRuns(size_t count, Fn fn) {
    for (size_t length = 0; length <= 37; ++length) {
        for (const size_t offset : {size_t{0}, size_t{1}, size_t{3}, size_t{7}}) {
            fn(offset, length, std::min(count, offset + length + 64));
        }
    }
    fn(1, count - 1, count);
}

TEST(RequantizeRows, RealValuesBecomeTheSamplesTheRuleGivesOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        for (const TensorDesc& out : kQuantisations) {
            const Requantizer rule(realValues(), out);
            const std::vector<float> in = realInputs(out);
            const size_t width = bytesOf(out.type);
            std::vector<uint8_t> got(in.size() * width);
            std::vector<uint8_t> want(in.size() * width);
            for (size_t i = 0; i < in.size(); ++i) {
                const auto sample = static_cast<int64_t>(rule.apply(in[i]));
                std::memcpy(want.data() + i * width, &sample, width);
            }
            size_t wrong = 0;
            forRuns(in.size(), [&](size_t offset, size_t length, size_t end) {
                std::fill(got.begin(), got.begin() + end * width, uint8_t{0xA5});
                rule.encodeRow(in.data() + offset, got.data() + offset * width, out.type,
                               static_cast<int64_t>(length));
                for (size_t i = 0; i < end; ++i) {
                    const bool inside = i >= offset && i < offset + length;
                    const bool same = inside ? std::memcmp(got.data() + i * width, want.data() + i * width, width) == 0
                                             : std::all_of(got.begin() + i * width, got.begin() + (i + 1) * width,
                                                           [](uint8_t b) { return b == 0xA5; });
                    if (!same && ++wrong <= 5) {
                        ADD_FAILURE() << target << " type " << out.type << " scale " << out.scale << " run "
                                      << offset << "+" << length << " sample " << i << " in " << in[i] << " got "
                                      << load(got, i, out.type) << " want " << load(want, i, out.type);
                    }
                }
            });
            EXPECT_EQ(wrong, 0u) << target;
        }
    });
}

TEST(RequantizeRows, SamplesBecomeTheRealValuesTheRuleGivesOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        for (const TensorDesc& in : kQuantisations) {
            const Requantizer rule(in, realValues());
            size_t count = 0;
            const std::vector<uint8_t> data = integerInputs(in.type, &count);
            std::vector<float> want(count);
            for (size_t i = 0; i < count; ++i) {
                want[i] = static_cast<float>(rule.apply(static_cast<double>(load(data, i, in.type))));
            }
            std::vector<float> got(count);
            size_t wrong = 0;
            forRuns(count, [&](size_t offset, size_t length, size_t end) {
                std::fill(got.begin(), got.begin() + end, -7.0f);
                rule.decodeRow(data.data() + offset * bytesOf(in.type), in.type, got.data() + offset,
                               static_cast<int64_t>(length));
                for (size_t i = 0; i < end; ++i) {
                    const float expected = i >= offset && i < offset + length ? want[i] : -7.0f;
                    if (std::memcmp(&got[i], &expected, sizeof(float)) != 0 && ++wrong <= 5) {
                        ADD_FAILURE() << target << " type " << in.type << " scale " << in.scale << " run " << offset
                                      << "+" << length << " sample " << load(data, i, in.type) << " got "
                                      << got[i] << " want " << expected;
                    }
                }
            });
            EXPECT_EQ(wrong, 0u) << target;
        }
    });
}

}  // namespace
