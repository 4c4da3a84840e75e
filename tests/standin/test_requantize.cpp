// The requantisation rule of the copy operator (and of the bokeh operators'
// outputs) against its plain statement, sample for sample: every value of
// the 8- and 16-bit input types, and dense random values plus the halves,
// their neighbours, the saturation bounds, NaN and infinities for the
// 32-bit ones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sample_buffer.h"
#include "standin_fixture.h"

namespace {

// Runs the copy operator between pairs of quantised or float32 tensors and compares each output
// sample with a slow, direct computation of the rule. A Case names the two sides; inputsFor makes
// the samples, sideJson writes matching descriptors, the net runs them, and expected computes the
// reference from the same input bytes. Samples travel as raw bytes and are interpreted by type
// code, so code, type name and descriptor of a Side must agree. For float32 sides the scale and
// zero point are ignored.
struct Side {
    const char* type;  // name in model files
    int code;
    double scale;
    int64_t zeroPoint;
};

struct Case {
    Side in;
    Side out;
};

bool isFloat(const Side& s) { return s.code == KNRT_TYPE_FLOAT32; }

// The default branch serves int32, and float32 as well, which has no saturation bounds of its own
// here.
double lowestOf(int code) {
    switch (code) {
        case KNRT_TYPE_UINT8:
        case KNRT_TYPE_UINT16:
            return 0.0;
        case KNRT_TYPE_INT8:
            return -128.0;
        case KNRT_TYPE_INT16:
            return -32768.0;
        default:
            return -2147483648.0;
    }
}

double highestOf(int code) {
    switch (code) {
        case KNRT_TYPE_UINT8:
            return 255.0;
        case KNRT_TYPE_INT8:
            return 127.0;
        case KNRT_TYPE_UINT16:
            return 65535.0;
        case KNRT_TYPE_INT16:
            return 32767.0;
        default:
            return 2147483647.0;
    }
}

// The rule as written: zpOut + round((in - zpIn) * (scaleIn / scaleOut)),
// halves away from zero (std::round), saturated; NaN gives zpOut; a float32
// output takes the product unrounded (out of float range: an infinity).
std::vector<uint8_t> expected(const Case& c, const std::vector<uint8_t>& input, size_t count) {
    // The scales are narrowed to float first and divided as doubles afterwards. This matters near
    // halves: 0.02 becomes about 0.0199999996, so 0.25 / 0.02 comes out slightly above 12.5.
    // Dividing the original doubles could round some samples the other way.
    const float inScale = isFloat(c.in) ? 1.0f : static_cast<float>(c.in.scale);
    const float outScale = isFloat(c.out) ? 1.0f : static_cast<float>(c.out.scale);
    const double ratio = static_cast<double>(inScale) / static_cast<double>(outScale);
    const double zpIn = isFloat(c.in) ? 0.0 : static_cast<double>(c.in.zeroPoint);
    const double zpOut = isFloat(c.out) ? 0.0 : static_cast<double>(c.out.zeroPoint);
    std::vector<uint8_t> out(count * bytesOf(c.out.code));
    for (size_t i = 0; i < count; ++i) {
        // From uint16 (scale 0.5, zero point 100) to int8 (scale 1, zero point -3), sample 103
        // gives 3 * 0.5 = 1.5, rounded to 2, stored as -1. Sample 97 gives -1.5, rounded to -2,
        // stored as -5.
        const double scaled = (load(input, i, c.in.code) - zpIn) * ratio;
        uint8_t* p = out.data() + i * bytesOf(c.out.code);
        if (isFloat(c.out)) {
            // Converting a double beyond float range is undefined, so infinities are chosen by
            // comparison. NaN fails both comparisons and passes through the cast as NaN.
            const double limit = std::numeric_limits<float>::max();
            const float v = scaled > limit    ? std::numeric_limits<float>::infinity()
                            : scaled < -limit ? -std::numeric_limits<float>::infinity()
                                              : static_cast<float>(scaled);
            std::memcpy(p, &v, 4);
            continue;
        }
        // NaN has to be replaced before the clamp and the integer cast, because converting it to
        // an integer is undefined.
        double v = std::isnan(scaled) ? zpOut : zpOut + std::round(scaled);
        // The clamp also turns infinities into the type's bounds, which keeps the cast below in
        // range.
        v = std::min(std::max(v, lowestOf(c.out.code)), highestOf(c.out.code));
        const auto whole = static_cast<int64_t>(v);
        std::memcpy(p, &whole, bytesOf(c.out.code));  // little-endian: the low bytes
    }
    return out;
}

// Writes 4 bytes per sample whatever the code, so it is meant for int32 and float32 alone;
// inputsFor handles narrower types itself. Integer values must already lie within the int32 range.
void storeAll(std::vector<uint8_t>& data, int code, const std::vector<double>& values) {
    data.resize(values.size() * bytesOf(code));
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t* p = data.data() + i * bytesOf(code);
        if (code == KNRT_TYPE_FLOAT32) {
            const auto v = static_cast<float>(values[i]);
            std::memcpy(p, &v, 4);
        } else {
            const auto v = static_cast<int32_t>(values[i]);
            std::memcpy(p, &v, 4);
        }
    }
}

// Inputs: every value of a type of at most 16 bits; otherwise random values
// over the range the output can take (and well beyond), with each sample's
// neighbours at the output's halves.
std::vector<uint8_t> inputsFor(const Case& c, size_t* count) {
    std::vector<uint8_t> data;
    // Small types are tested exhaustively: 256 samples for 8 bits, 65536 for 16 bits.
    if (bytesOf(c.in.code) <= 2) {
        std::vector<double> all;
        for (double v = lowestOf(c.in.code); v <= highestOf(c.in.code); v += 1.0) {
            all.push_back(v);
        }
        data.resize(all.size() * bytesOf(c.in.code));
        for (size_t i = 0; i < all.size(); ++i) {
            const auto whole = static_cast<int64_t>(all[i]);
            std::memcpy(data.data() + i * bytesOf(c.in.code), &whole, bytesOf(c.in.code));
        }
        *count = all.size();
        return data;
    }
    const double inScale = isFloat(c.in) ? 1.0 : c.in.scale;
    const double outScale = isFloat(c.out) ? 1.0 : c.out.scale;
    const double zpIn = isFloat(c.in) ? 0.0 : static_cast<double>(c.in.zeroPoint);
    // Reaches a quarter beyond the output's full width on both sides of zero, so saturation occurs
    // at both ends. For uint16 that is 65535 * 1.25 = 81918.75.
    const double span = (highestOf(c.out.code) - lowestOf(c.out.code)) * 1.25;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> anywhere(-span, span);
    std::uniform_int_distribution<int64_t> whole(static_cast<int64_t>(-span), static_cast<int64_t>(span));
    std::vector<double> values;
    for (int i = 0; i < 60000; ++i) {
        // Inverts the rule to find an input that lands on a half. From float32 to uint16 with
        // scale 0.5 and zero point 100, the whole number 3 gives 3.5 * 0.5 = 1.75; the operator
        // computes 3.5, rounds to 4 and stores 104.
        const double halfway = (static_cast<double>(whole(rng)) + 0.5) * outScale / inScale + zpIn;
        values.push_back(anywhere(rng) * outScale / inScale + zpIn);
        values.push_back(halfway);
        if (isFloat(c.in)) {
            const auto f = static_cast<float>(halfway);
            // The closest floats on either side of the half must round apart: just below 1.75 the
            // example above gives 103, not 104.
            values.push_back(std::nextafter(f, -std::numeric_limits<float>::infinity()));
            values.push_back(std::nextafter(f, std::numeric_limits<float>::infinity()));
        }
    }
    if (isFloat(c.in)) {
        // 0.49999997 catches rounding done by adding 0.5 in float, where the sum becomes 1. The
        // values around 1e-45 and 3.4e38 sit at the smallest and largest ends of float.
        for (double v : {0.0, -0.0, 0.5, -0.5, 0.49999997, -0.49999997, 1.5, -2.5, 1e-45, -1e-45, 3.4e38, -3.4e38,
                         static_cast<double>(std::numeric_limits<float>::infinity()),
                         -static_cast<double>(std::numeric_limits<float>::infinity()),
                         static_cast<double>(std::numeric_limits<float>::quiet_NaN())}) {
            values.push_back(v);
        }
    } else {
        for (double v : {-2147483648.0, 2147483647.0, 0.0, -1.0, 1.0}) {
            values.push_back(v);
        }
    }
    if (!isFloat(c.in)) {
        for (double& v : values) {
            // int32 inputs have to be whole and in range before storeAll casts them. Halves can
            // survive this: towards int16 with scale 0.25, whole number 0 gives 0.5 * 0.25 * 1024
            // - 5 = 123, and (123 + 5) / 256 is exactly 0.5 again.
            v = std::min(std::max(std::round(v), -2147483648.0), 2147483647.0);
        }
    }
    storeAll(data, c.in.code, values);
    *count = values.size();
    return data;
}

// The sample count becomes the batch dimension, one sample per row. Float32 sides get no scale or
// zero point, since descriptors refuse them for that type; 17 digits carry a double through the
// text unchanged.
std::string sideJson(const char* name, const Side& s, size_t count) {
    std::string extra;
    if (!isFloat(s)) {
        char text[96];
        std::snprintf(text, sizeof(text), "\"scale\": %.17g, \"zeroPoint\": %lld", s.scale,
                      static_cast<long long>(s.zeroPoint));
        extra = text;
    }
    return tensorJson(name, "[" + std::to_string(count) + ", 1, 1, 1]", s.type, extra);
}

class Requantisation : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { knrtStandinReset(); }
};

TEST_P(Requantisation, EverySampleFollowsTheRule) {
    const Case& c = GetParam();
    size_t count = 0;
    const std::vector<uint8_t> input = inputsFor(c, &count);
    const auto rows = static_cast<int>(count);
    // Four threads, so rows computed by different workers are checked too.
    LoadedNet n(modelJson(sideJson("in", c.in, count), sideJson("out", c.out, count)), 1, 4);
    HostTensor in(rows, 1, 1, 1, KNRT_FORMAT_NHWC, c.in.code);
    HostTensor out(rows, 1, 1, 1, KNRT_FORMAT_NHWC, c.out.code);
    std::memcpy(in.data<uint8_t>(), input.data(), input.size());
    ASSERT_EQ(knrtTensorUpload(knrtSessionGetInputTensor(n.session, "in"), in.handle), KNRT_OK);
    ASSERT_EQ(knrtSessionRun(n.session), KNRT_OK) << knrtStandinLastError();
    ASSERT_EQ(knrtTensorDownload(knrtSessionGetOutputTensor(n.session, "out"), out.handle), KNRT_OK);

    const std::vector<uint8_t> want = expected(c, input, count);
    const size_t width = bytesOf(c.out.code);
    size_t wrong = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* got = out.data<uint8_t>() + i * width;
        // NaN is compared by kind because its bit pattern may differ. Everything else must match
        // byte for byte.
        const bool same = isFloat(c.out) && std::isnan(load(want, i, c.out.code))
                              ? std::isnan(load(std::vector<uint8_t>(got, got + width), 0, c.out.code))
                              : std::memcmp(got, want.data() + i * width, width) == 0;
        // Each mismatch is counted but only the first five are printed, so a broken rule does not
        // flood the output with thousands of lines.
        if (!same && ++wrong <= 5) {
            ADD_FAILURE() << "sample " << i << " in " << load(input, i, c.in.code) << " out "
                          << load(std::vector<uint8_t>(got, got + width), 0, c.out.code) << " want "
                          << load(want, i, c.out.code);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// The sides differ in scale and zero point so that pairs exercise different ratios: kU16Half into
// kS8 has ratio 0.5 and puts each odd distance from 100 on a half.
const Side kU8{"uint8", KNRT_TYPE_UINT8, 0.02, 128};
const Side kS8{"int8", KNRT_TYPE_INT8, 1.0, -3};
const Side kU16{"uint16", KNRT_TYPE_UINT16, 3.051850947599719e-05, 32767};
const Side kU16Half{"uint16", KNRT_TYPE_UINT16, 0.5, 100};
const Side kS16{"int16", KNRT_TYPE_INT16, 3.0517578125e-05, 0};
const Side kS16Quarter{"int16", KNRT_TYPE_INT16, 0.25, 0};
const Side kS32{"int32", KNRT_TYPE_INT32, 1.0 / 1024, -5};
const Side kF32{"float32", KNRT_TYPE_FLOAT32, 1.0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, Requantisation,
    ::testing::Values(
        // Every 16-bit sample into 8 bits: ratios that land on halves of both signs, and saturation.
        Case{kU16Half, kS8}, Case{kU16, kU8}, Case{kS16Quarter, kU8},
        // The shipped quantisations into each other and into their own type shifted by a half.
        Case{kU16, kS16}, Case{kS16, kU16}, Case{kU16, kU16Half}, Case{kS16, kS16Quarter},
        // 8-bit inputs, a float32 output (unrounded).
        Case{kU8, kS16}, Case{kS8, kU16Half}, Case{kS16, kF32},
        // Real values and 32-bit samples: halves, their neighbours, NaN, infinities, saturation.
        Case{kF32, kU16}, Case{kF32, kS16}, Case{kF32, kS8}, Case{kF32, kS32}, Case{kS32, kS16Quarter},
        Case{kS32, kU8}, Case{kF32, kU16Half}));

}  // namespace
