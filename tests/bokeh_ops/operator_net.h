// Runs one bokeh operator through the runtime's entry points: a model of the
// operator's tensors in one of the two sample quantisations, host tensors
// filled from real values, one run, the output read back as real values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "knrt.h"
#include "standin_control.h"

// A tensor quantisation of the two platforms' models.
struct Quantisation {
    // Also becomes part of a test's name through quantisationName, so it must hold only letters,
    // digits or underscores.
    const char* name;
    // The sample type for the model text; knrtType names the same type for host tensors, and the
    // two must agree.
    const char* type;
    int knrtType;
    // A real value is (sample - zeroPoint) * scale.
    double scale;
    int32_t zeroPoint;
};

// Sample 0 stands for -1, 32767 for 0 and 65534 for 1; the signed form reaches the same values
// from -32767 to 32767, with the same step.
inline const Quantisation kUnsigned16{"unsigned", "uint16", KNRT_TYPE_UINT16, 1.0 / 32767.0, 32767};
inline const Quantisation kSigned16{"signed", "int16", KNRT_TYPE_INT16, 1.0 / 32767.0, 0};

// One image-like tensor: rows, columns, channels.
struct TensorSpec {
    // Both written into the model and used to look the tensor up in the session.
    std::string name;
    int width;
    int height;
    int channels;
};

// The shape is written as height, 1, width, channels, the order in which OperatorNet creates its
// host tensors.
inline std::string tensorEntry(const TensorSpec& t, const Quantisation& q) {
    char scale[40];
    // 17 significant digits bring a double back exactly; std::to_string would cut 1/32767 to
    // 0.000031.
    std::snprintf(scale, sizeof scale, "%.17g", q.scale);
    return "{\"name\": \"" + t.name + "\", \"shape\": [" + std::to_string(t.height) + ", 1, " +
           std::to_string(t.width) + ", " + std::to_string(t.channels) + "], \"type\": \"" + q.type +
           "\", \"scale\": " + scale + ", \"zeroPoint\": " + std::to_string(q.zeroPoint) + "}";
}

// Names and params go in unescaped, so params must already be a JSON object as text.
inline std::string operatorModel(const std::vector<TensorSpec>& inputs, const TensorSpec& output,
                                 const Quantisation& q, const std::string& op, const std::string& params) {
    std::string in;
    for (const TensorSpec& t : inputs) {
        in += (in.empty() ? "" : ", ") + tensorEntry(t, q);
    }
    return "{\"format\": \"knrt-model\", \"version\": 1, \"models\": [{\"inputs\": [" + in + "], \"outputs\": [" +
           tensorEntry(output, q) + "], \"operator\": {\"name\": \"" + op + "\", \"params\": " + params + "}}]}";
}

// Load result of a descriptor, for refusals.
inline int32_t loadStatus(const std::string& descriptor) {
    // No session is created, so a refusal has to come from loading itself.
    KnrtNet net = knrtNetCreate();
    const int32_t status = knrtNetLoadModelFromMemory(net, descriptor.data(), static_cast<int32_t>(descriptor.size()));
    knrtNetDestroy(net);
    return status;
}

// The constructor sets the thread count, loads the model and opens the session, in that order. A
// test then fills the inputs with setInput and calls run. Failures are recorded with EXPECT, since
// ASSERT cannot be used in a constructor or in a method that returns a value.
class OperatorNet {
public:
    OperatorNet(const std::vector<TensorSpec>& inputs, const TensorSpec& output, const Quantisation& q,
                const std::string& op, const std::string& params, int threads = 0)
        : inputs_(inputs), output_(output), q_(q) {
        net_ = knrtNetCreate();
        EXPECT_EQ(knrtNetSetThreadsNum(net_, threads), KNRT_OK);
        const std::string model = operatorModel(inputs, output, q, op, params);
        EXPECT_EQ(knrtNetLoadModelFromMemory(net_, model.data(), static_cast<int32_t>(model.size())), KNRT_OK)
            << knrtStandinLastError();
        session_ = knrtNetCreateSession(net_, "bokeh");
        EXPECT_NE(session_, nullptr) << knrtStandinLastError();
    }
    ~OperatorNet() {
        // The session belongs to the net, so it is released first.
        knrtNetReleaseSession(net_, session_);
        knrtNetDestroy(net_);
    }
    // A copy would release the same session and net a second time.
    OperatorNet(const OperatorNet&) = delete;
    OperatorNet& operator=(const OperatorNet&) = delete;

    // Quantises real values into input `index` (interleaved, row by row).
    void setInput(size_t index, const std::vector<float>& values) {
        const TensorSpec& t = inputs_.at(index);
        // On a wrong count this leaves only setInput; the calling test goes on with the input not
        // set.
        ASSERT_EQ(values.size(), static_cast<size_t>(t.width) * t.height * t.channels);
        KnrtTensor host = knrtTensorCreate(t.height, 1, t.width, t.channels, KNRT_FORMAT_NHWC, q_.knrtType, 1);
        ASSERT_NE(host, nullptr);
        void* data = knrtTensorGetHostBuffer(host);
        for (size_t i = 0; i < values.size(); ++i) {
            const int64_t sample = quantise(values[i]);
            // quantise has already clamped to the type's range, so the cast cannot wrap.
            if (q_.knrtType == KNRT_TYPE_UINT16) {
                static_cast<uint16_t*>(data)[i] = static_cast<uint16_t>(sample);
            } else {
                static_cast<int16_t*>(data)[i] = static_cast<int16_t>(sample);
            }
        }
        EXPECT_EQ(knrtTensorUpload(knrtSessionGetInputTensor(session_, t.name.c_str()), host), KNRT_OK);
        knrtTensorDestroy(host);
    }

    // One run; the output as real values.
    std::vector<float> run() {
        std::vector<float> values;
        EXPECT_EQ(knrtSessionRun(session_), KNRT_OK) << knrtStandinLastError();
        const TensorSpec& t = output_;
        KnrtTensor host = knrtTensorCreate(t.height, 1, t.width, t.channels, KNRT_FORMAT_NHWC, q_.knrtType, 1);
        EXPECT_EQ(knrtTensorDownload(knrtSessionGetOutputTensor(session_, t.name.c_str()), host), KNRT_OK);
        const void* data = knrtTensorGetHostBuffer(host);
        values.resize(static_cast<size_t>(t.width) * t.height * t.channels);
        for (size_t i = 0; i < values.size(); ++i) {
            const double sample = q_.knrtType == KNRT_TYPE_UINT16 ? static_cast<const uint16_t*>(data)[i]
                                                                   : static_cast<const int16_t*>(data)[i];
            // Uses the scale narrowed to float, as quantise does, so both directions agree on the
            // step.
            values[i] = static_cast<float>((sample - q_.zeroPoint) * static_cast<float>(q_.scale));
        }
        knrtTensorDestroy(host);
        return values;
    }

private:
    // A value of 1 gives 32767 steps, stored as 65534 unsigned or 32767 signed; -2 is clamped to 0
    // or -32768.
    int64_t quantise(float v) const {
        const double lo = q_.knrtType == KNRT_TYPE_UINT16 ? 0.0 : -32768.0;
        const double hi = q_.knrtType == KNRT_TYPE_UINT16 ? 65535.0 : 32767.0;
        // Rounding comes before the zero point is added, so halves round away from real zero alike
        // in both types.
        const double s = q_.zeroPoint + std::round(v / static_cast<double>(static_cast<float>(q_.scale)));
        return static_cast<int64_t>(std::clamp(s, lo, hi));
    }

    std::vector<TensorSpec> inputs_;
    TensorSpec output_;
    Quantisation q_;
    KnrtNet net_ = nullptr;
    KnrtSession session_ = nullptr;
};

// One quantisation step of the sample models, as a real value.
inline constexpr float kSampleStep = 1.0f / 32767.0f;

// Test names of parameterised cases.
inline std::string quantisationName(const ::testing::TestParamInfo<Quantisation>& param) {
    return param.param.name;
}
