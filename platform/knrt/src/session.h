// A session: one runnable instance of a model, with a tensor of runtime
// memory for each input and output. It keeps the model alive on its own, so
// it stays runnable after the net unloads the model.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model.h"
#include "parallel.h"
#include "tensor.h"

namespace knrt {

class Net;

struct SessionSettings {
    int inferType = 1;
    int threads = 1;
    // Off: outputs have no runtime memory; each run writes into the host
    // tensors uploaded for them.
    bool allocateOutput = true;
    // On: runtime memory lives in shared-memory descriptors.
    bool sharedBuffers = false;
};

class Session {
public:
    static int create(Net* net, const std::string& name, std::shared_ptr<const Model> model,
                      const SessionSettings& settings, std::unique_ptr<Session>* out, std::string* why);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Net* net() const { return net_; }
    const std::string& name() const { return name_; }
    const std::shared_ptr<const Model>& model() const { return model_; }
    const SessionSettings& settings() const { return settings_; }

    // The session tensor of that name, or null.
    Tensor* input(const char* name) const;
    Tensor* output(const char* name) const;

    // Host to session: inputs (and outputs of a session that allocates them)
    // take a copy of the host data; an output without runtime memory takes
    // the host tensor as the target of the next run. An input from an ION
    // buffer in its own element order is read in place by the runs instead,
    // as an accelerator reads shared memory, until the input's next upload.
    int upload(Tensor& sessionTensor, const Tensor& host, std::string* why);
    // Session to host: copies the session tensor's data.
    int download(const Tensor& sessionTensor, Tensor& host, std::string* why) const;

    int run(std::string* why);
    // One run on the current inputs, into scratch outputs; marks the session warm.
    int warmup(std::string* why);
    int cooldown(std::string* why);

private:
    Session(Net* net, std::string name, std::shared_ptr<const Model> model, const SessionSettings& settings);
    int execute(std::string* why);
    // The host tensor an input is read from in place (null when it holds a
    // copy): KNRT_OK while it is alive and still fits, else a code with the
    // reason.
    static int inPlaceSource(const Tensor& in, const Tensor** source, std::string* why);
    // Points the views of inputs read in place at their host tensors.
    int bindInputs(std::string* why);
    // Every view back on the session's own memory.
    void resetViews();

    Net* net_;
    std::string name_;
    std::shared_ptr<const Model> model_;
    SessionSettings settings_;
    std::vector<std::unique_ptr<Tensor>> inputs_;
    std::vector<std::unique_ptr<Tensor>> outputs_;
    OperatorIo views_;  // reused by every run
    bool warm_ = false;
    WorkerThreads workers_;  // the operator's loops, kept from run to run
};

}  // namespace knrt
