/*
 * Builds sessions, moves samples between host and session tensors, and runs the model's operator
 * over one set of views that every run reuses. An upload either copies the host samples or binds
 * the host tensor as a target to be used in place. Before the operator starts, the views of bound
 * tensors are pointed at host memory, and afterwards they go back to the session's own. Bindings
 * are checked again at each use, because a host tensor can change or disappear after its upload.
 * An output without runtime memory needs a new upload before each run.
 */
#include "session.h"

#include <utility>

#include "handles.h"
#include "knrt.h"
#include "layout_copy.h"

namespace knrt {
namespace {

// Appends one tensor per descriptor in the same order, which lets tensors and views share an
// index. Without `withMemory` the storage stays empty, and the rest of the code takes that as the
// mark of an output written in place. After a failure the tensors made so far remain in the
// vector, so the caller has to discard it.
int makeTensors(Session* session, const std::vector<TensorDesc>& descs, TensorRole role, bool withMemory,
                bool shared, std::vector<std::unique_ptr<Tensor>>* tensors, std::string* why) {
    for (const TensorDesc& desc : descs) {
        auto tensor = std::make_unique<Tensor>(role, desc, session);
        if (withMemory) {
            const auto bytes = static_cast<size_t>(tensor->sizeInBytes());
            TensorStorage memory;
            std::string detail;
            const int status =
                shared ? TensorStorage::shared(bytes, &memory, &detail) : TensorStorage::heap(bytes, &memory);
            if (status != KNRT_OK) {
                *why = "no memory for tensor \"" + desc.name + "\" " + detail;
                return status;
            }
            tensor->storage() = std::move(memory);
        }
        tensors->push_back(std::move(tensor));
    }
    return KNRT_OK;
}

// Linear search in model order, so the first of two equal names wins. `name` must not be null, as
// it is compared with a std::string.
Tensor* byName(const std::vector<std::unique_ptr<Tensor>>& tensors, const char* name) {
    for (const auto& t : tensors) {
        if (t->desc().name == name) {
            return t.get();
        }
    }
    return nullptr;
}

}  // namespace

Session::Session(Net* net, std::string name, std::shared_ptr<const Model> model, const SessionSettings& settings)
    : net_(net), name_(std::move(name)), model_(std::move(model)), settings_(settings) {
    handles::add(this);
}

// The body runs before the members are destroyed, so the session leaves the handle registry while
// its tensors and workers still exist.
Session::~Session() { handles::remove(this); }

int Session::create(Net* net, const std::string& name, std::shared_ptr<const Model> model,
                    const SessionSettings& settings, std::unique_ptr<Session>* out, std::string* why) {
    // The constructor is private, so make_unique cannot reach it. Ownership from here on means
    // that an early return destroys the partly built session, and `*out` is set only on success.
    std::unique_ptr<Session> s(new Session(net, name, std::move(model), settings));
    int status = makeTensors(s.get(), s->model_->io.inputs, TensorRole::SessionInput, true, settings.sharedBuffers,
                             &s->inputs_, why);
    if (status == KNRT_OK) {
        status = makeTensors(s.get(), s->model_->io.outputs, TensorRole::SessionOutput, settings.allocateOutput,
                             settings.sharedBuffers, &s->outputs_, why);
    }
    if (status != KNRT_OK) {
        return status;
    }
    // Views keep the address of each tensor's descriptor. That address stays valid because the
    // tensors are separate heap objects that do not move with the vector.
    for (const auto& t : s->inputs_) {
        s->views_.inputs.push_back(TensorView{&t->desc(), t->strides(), t->storage().data()});
    }
    for (const auto& t : s->outputs_) {
        s->views_.outputs.push_back(TensorView{&t->desc(), t->strides(), t->storage().data()});
    }
    *out = std::move(s);
    return KNRT_OK;
}

Tensor* Session::input(const char* name) const { return byName(inputs_, name); }
Tensor* Session::output(const char* name) const { return byName(outputs_, name); }

int Session::upload(Tensor& sessionTensor, const Tensor& host, std::string* why) {
    const int status = checkPair(sessionTensor, host, why);
    if (status != KNRT_OK) {
        return status;
    }
    if (sessionTensor.storage().empty()) {
        if (!sameElementOrder(sessionTensor.desc().format, host.desc().format)) {
            *why = "output \"" + sessionTensor.desc().name + "\" is written in place and needs a host tensor of its layout";
            return KNRT_ERR_MISMATCH;
        }
        // Only the address and serial are recorded, so the host tensor must still exist when the
        // run writes into it.
        sessionTensor.bindTarget(&host);
        return KNRT_OK;
    }
    if (sessionTensor.role() == TensorRole::SessionInput && host.storage().isIon() &&
        sameElementOrder(sessionTensor.desc().format, host.desc().format)) {
        sessionTensor.bindTarget(&host);
        return KNRT_OK;
    }
    // Drops an earlier in-place binding; otherwise later runs would go on reading the old host
    // tensor instead of this copy.
    sessionTensor.clearTarget();
    copyElements(host.desc(), host.storage().data(), sessionTensor.desc(), sessionTensor.storage().data());
    return KNRT_OK;
}

int Session::download(const Tensor& sessionTensor, Tensor& host, std::string* why) const {
    const int status = checkPair(sessionTensor, host, why);
    if (status != KNRT_OK) {
        return status;
    }
    if (sessionTensor.storage().empty()) {
        *why = "output \"" + sessionTensor.desc().name + "\" has no runtime memory: runs write it into its upload";
        return KNRT_ERR_STATE;
    }
    // An input read in place holds what its host tensor holds.
    const Tensor* source = nullptr;
    const int bound = inPlaceSource(sessionTensor, &source, why);
    if (bound != KNRT_OK) {
        return bound;
    }
    // The source is null for outputs and for inputs that hold a copy, so the session's own memory
    // is read then.
    if (source != nullptr) {
        copyElements(source->desc(), source->storage().data(), host.desc(), host.storage().data());
    } else {
        copyElements(sessionTensor.desc(), sessionTensor.storage().data(), host.desc(), host.storage().data());
    }
    return KNRT_OK;
}

int Session::execute(std::string* why) {
    RunContext context;
    context.threads = settings_.threads;
    // Makes the session's workers the ones parallelChunks finds on this thread until the return.
    // For example, a loop of 100 items asking for 4 threads gets up to 3 workers beside the caller
    // and min(100, 4 * 4) = 16 chunks.
    const WorkerScope scope(&workers_);
    const int status = model_->op->run(model_->params.get(), views_, context);
    if (status != KNRT_OK) {
        *why = "operator \"" + std::string(model_->op->name) + "\" failed";
    }
    return status;
}

int Session::inPlaceSource(const Tensor& in, const Tensor** source, std::string* why) {
    *source = in.role() == TensorRole::SessionInput ? in.target() : nullptr;
    if (*source == nullptr) {
        return KNRT_OK;
    }
    // Must precede any dereference of the source. The serial goes with the address because a later
    // tensor could occupy the same place.
    if (!handles::tensorAlive(*source, in.targetSerial())) {
        *why = "the host tensor uploaded for input \"" + in.desc().name + "\" is gone";
        return KNRT_ERR_STATE;
    }
    int status = checkPair(in, **source, why);
    if (status == KNRT_OK && !sameElementOrder(in.desc().format, (*source)->desc().format)) {
        *why = "the host tensor uploaded for input \"" + in.desc().name + "\" changed its layout";
        status = KNRT_ERR_MISMATCH;
    }
    return status;
}

// Stops at the first failing input and leaves earlier views redirected, so callers must reach
// resetViews on failure too.
int Session::bindInputs(std::string* why) {
    int status = KNRT_OK;
    for (size_t i = 0; i < inputs_.size() && status == KNRT_OK; ++i) {
        const Tensor* source = nullptr;
        status = inPlaceSource(*inputs_[i], &source, why);
        if (status == KNRT_OK && source != nullptr) {
            views_.inputs[i].data = source->storage().data();
        }
    }
    return status;
}

void Session::resetViews() {
    for (size_t i = 0; i < inputs_.size(); ++i) {
        views_.inputs[i].data = inputs_[i]->storage().data();
    }
    for (size_t i = 0; i < outputs_.size(); ++i) {
        views_.outputs[i].data = outputs_[i]->storage().data();
    }
}

int Session::run(std::string* why) {
    int status = bindInputs(why);
    for (size_t i = 0; i < outputs_.size() && status == KNRT_OK; ++i) {
        Tensor& out = *outputs_[i];
        if (!out.storage().empty()) {
            continue;
        }
        // The target was checked at upload; it must still be alive and fit.
        const Tensor* target = out.target();
        // Liveness is tested first, since checkPair reads through the target.
        if (target == nullptr || !handles::tensorAlive(target, out.targetSerial())) {
            *why = "no host tensor uploaded for output \"" + out.desc().name + "\" since the last run";
            status = KNRT_ERR_STATE;
        } else if ((status = checkPair(out, *target, why)) == KNRT_OK &&
                   !sameElementOrder(out.desc().format, target->desc().format)) {
            *why = "the host tensor uploaded for output \"" + out.desc().name + "\" changed its layout";
            status = KNRT_ERR_MISMATCH;
        }
        if (status == KNRT_OK) {
            views_.outputs[i].data = target->storage().data();
        }
    }
    if (status == KNRT_OK) {
        status = execute(why);
    }
    // Inputs read in place stay bound for later runs; outputs need an upload per run.
    for (const auto& out : outputs_) {
        // This happens after a failed run as well, so a retry needs its output uploads again.
        out->clearTarget();
    }
    resetViews();
    return status;
}

// Outputs that have runtime memory are overwritten as in a normal run. Targets uploaded for the
// others are neither written nor cleared, so they still serve the next run.
int Session::warmup(std::string* why) {
    // Outputs without runtime memory get scratch memory for this one run.
    std::vector<TensorStorage> scratch;
    int status = bindInputs(why);
    for (size_t i = 0; i < outputs_.size() && status == KNRT_OK; ++i) {
        if (!outputs_[i]->storage().empty()) {
            continue;
        }
        TensorStorage memory;
        status = TensorStorage::heap(static_cast<size_t>(outputs_[i]->sizeInBytes()), &memory);
        if (status != KNRT_OK) {
            *why = "no memory for the warm-up";
        } else {
            views_.outputs[i].data = memory.data();
            // Keeps the memory allocated until the function returns, which is after the operator
            // has written to it and the views have been reset.
            scratch.push_back(std::move(memory));
        }
    }
    if (status == KNRT_OK) {
        status = execute(why);
    }
    resetViews();
    // A failed warm-up does not cool a session that was already warm.
    warm_ = warm_ || status == KNRT_OK;
    return status;
}

// Only the flag changes: worker threads and tensor memory stay, and run does not look at it. A
// second call in a row fails with KNRT_ERR_STATE.
int Session::cooldown(std::string* why) {
    if (!warm_) {
        *why = "the session is not warm";
        return KNRT_ERR_STATE;
    }
    warm_ = false;
    return KNRT_OK;
}

}  // namespace knrt
