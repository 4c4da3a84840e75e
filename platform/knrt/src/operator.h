// Operators: what a model runs. Each operator is one source file in ops/ that
// registers itself with a name, a parameter parser and a run function:
//
//   namespace {
//   bool parse(const cJSON* params, const knrt::ModelIo& io, knrt::ParsedParams* parsed, std::string* error);
//   int run(const knrt::OperatorParams* params, const knrt::OperatorIo& io, const knrt::RunContext& context);
//   [[maybe_unused]] const bool kRegistered = knrt::registerOperator({"name", parse, run});
//   }
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tensor_desc.h"

struct cJSON;

namespace knrt {

// The model's tensors, as its descriptor gives them.
struct ModelIo {
    std::vector<TensorDesc> inputs;
    std::vector<TensorDesc> outputs;
};

// An operator's parsed parameters; each operator derives its own.
struct OperatorParams {
    virtual ~OperatorParams() = default;
};
using ParsedParams = std::shared_ptr<const OperatorParams>;

// A tensor's data during a run, laid out as its description says.
struct TensorView {
    const TensorDesc* desc = nullptr;
    TensorStrides strides;
    void* data = nullptr;
};

struct OperatorIo {
    std::vector<TensorView> inputs;   // in the model's input order
    std::vector<TensorView> outputs;  // in the model's output order
};

struct RunContext {
    int threads = 1;  // threads the operator may use, the caller's included
};

struct OperatorDef {
    const char* name;
    // Checks the "params" object (null when the model has none) against the
    // model's tensors and keeps what the run needs in *parsed (which may stay
    // null). False with *error set when the model is not one this operator runs.
    bool (*parse)(const cJSON* params, const ModelIo& io, ParsedParams* parsed, std::string* error);
    // One inference over tensors that match what parse accepted. KNRT_OK or a
    // KNRT_ERR_ code. Must not write outside the output views.
    int (*run)(const OperatorParams* params, const OperatorIo& io, const RunContext& context);
};

// Adds an operator; false (and nothing added) when the name is taken.
bool registerOperator(const OperatorDef& def);
// The operator of that name, or null.
const OperatorDef* findOperator(const std::string& name);

}  // namespace knrt
