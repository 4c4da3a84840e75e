// "copy": output i receives input i, moved into the output's layout, element
// type and quantisation by the requantisation rule (requantize.h). Input and
// output i have the same dimensions; inputs beyond the last output are read by
// nothing, so a network of several inputs and one output can be stood in for.
// The operator takes no parameters.
#include <cjson/cJSON.h>

#include "knrt.h"
#include "layout_copy.h"
#include "operator.h"
#include "parallel.h"
#include "requantize.h"

namespace knrt {
namespace {

bool parse(const cJSON* params, const ModelIo& io, ParsedParams* parsed, std::string* error) {
    if (params != nullptr && params->child != nullptr) {
        *error = "takes no parameters";
        return false;
    }
    if (io.outputs.empty() || io.inputs.size() < io.outputs.size()) {
        *error = "needs at most as many outputs as inputs, at least one (" + std::to_string(io.inputs.size()) +
                 " inputs, " + std::to_string(io.outputs.size()) + " outputs)";
        return false;
    }
    for (size_t i = 0; i < io.outputs.size(); ++i) {
        if (!(io.inputs[i].shape == io.outputs[i].shape)) {
            *error = "input \"" + io.inputs[i].name + "\" and output \"" + io.outputs[i].name +
                     "\" differ in dimensions";
            return false;
        }
    }
    parsed->reset();
    return true;
}

void requantizeRows(const TensorView& in, const TensorView& out, const Requantizer& rq, int64_t rowBegin,
                    int64_t rowEnd) {
    const TensorShape& s = in.desc->shape;
    for (int64_t row = rowBegin; row < rowEnd; ++row) {
        const int64_t b = row / s.height;
        const int64_t h = row % s.height;
        const int64_t inRow = b * in.strides.batch + h * in.strides.height;
        const int64_t outRow = b * out.strides.batch + h * out.strides.height;
        for (int64_t w = 0; w < s.width; ++w) {
            for (int64_t c = 0; c < s.channel; ++c) {
                const double sample = loadSample(in.data, inRow + w * in.strides.width + c * in.strides.channel,
                                                 in.desc->type);
                storeSample(out.data, outRow + w * out.strides.width + c * out.strides.channel, out.desc->type,
                            rq.apply(sample));
            }
        }
    }
}

int run(const OperatorParams*, const OperatorIo& io, const RunContext& context) {
    for (size_t i = 0; i < io.outputs.size(); ++i) {
        const TensorView& in = io.inputs[i];
        const TensorView& out = io.outputs[i];
        const Requantizer rq(*in.desc, *out.desc);
        if (rq.keepsSamples()) {
            copyElements(*in.desc, in.data, *out.desc, out.data);
            continue;
        }
        const int64_t rows = static_cast<int64_t>(in.desc->shape.batch) * in.desc->shape.height;
        parallelChunks(context.threads, rows,
                       [&](int64_t begin, int64_t end) { requantizeRows(in, out, rq, begin, end); });
    }
    return KNRT_OK;
}

[[maybe_unused]] const bool kRegistered = registerOperator({"copy", parse, run});

}  // namespace
}  // namespace knrt
