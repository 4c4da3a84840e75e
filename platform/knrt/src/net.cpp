/*
 * Holds a net's settings, its current model and the sessions made from them. Setters go through
 * one range check, and a load replaces the model only once it has succeeded. Creating a session
 * copies settings and shares the model, so later setter calls, loads or an unload leave existing
 * sessions as they were. The net owns its sessions; callers get raw pointers that last until
 * releaseSession or the net's destruction.
 */
#include "net.h"

#include <algorithm>

#include "handles.h"
#include "knrt.h"

namespace knrt {
namespace {

constexpr int kMinInferType = 1;
constexpr int kMaxInferType = 11;
constexpr int kMaxThreads = 64;
constexpr int kMaxPowerMode = 3;
constexpr int kMaxFrequencyHint = 100;

// Both bounds are inclusive, and *why is written only on failure: 65 threads gives "thread count
// 65 outside [0, 64]".
int checkRange(const char* what, int value, int min, int max, std::string* why) {
    if (value < min || value > max) {
        *why = std::string(what) + " " + std::to_string(value) + " outside [" + std::to_string(min) + ", " +
               std::to_string(max) + "]";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    return KNRT_OK;
}

}  // namespace

Net::Net() { handles::add(this); }

Net::~Net() {
    // Sessions were created with a pointer to this net, so they go first, while its handle is
    // still registered. Left to member destruction, they would outlive the handle entry.
    sessions_.clear();
    handles::remove(this);
}

int Net::setInferenceType(int type, std::string* why) {
    const int status = checkRange("inference type", type, kMinInferType, kMaxInferType, why);
    // A rejected value leaves the earlier setting in place; the other setters follow the same
    // pattern.
    inferType_ = status == KNRT_OK ? type : inferType_;
    return status;
}

int Net::setThreads(int threads, std::string* why) {
    const int status = checkRange("thread count", threads, 0, kMaxThreads, why);
    threads_ = status == KNRT_OK ? threads : threads_;
    return status;
}

int Net::setGpuFloat16(int enable, std::string* why) {
    const int status = checkRange("float16 switch", enable, 0, 1, why);
    gpuFloat16_ = status == KNRT_OK ? enable : gpuFloat16_;
    return status;
}

int Net::setAllocateOutput(int enable, std::string* why) {
    const int status = checkRange("allocate-output switch", enable, 0, 1, why);
    allocateOutput_ = status == KNRT_OK ? enable != 0 : allocateOutput_;
    return status;
}

int Net::setPowerMode(int mode, std::string* why) {
    const int status = checkRange("power mode", mode, 0, kMaxPowerMode, why);
    powerMode_ = status == KNRT_OK ? mode : powerMode_;
    return status;
}

int Net::setFrequencyHint(int hint, std::string* why) {
    const int status = checkRange("frequency hint", hint, 0, kMaxFrequencyHint, why);
    frequencyHint_ = status == KNRT_OK ? hint : frequencyHint_;
    return status;
}

int Net::setModelIndex(int index, std::string* why) {
    // With INT32_MAX as the upper bound, only negative indexes are refused here.
    const int status = checkRange("model index", index, 0, INT32_MAX, why);
    modelIndex_ = status == KNRT_OK ? index : modelIndex_;
    return status;
}

int Net::setRuntimeSharedBuffer(int enable, std::string* why) {
    const int status = checkRange("shared-buffer switch", enable, 0, 1, why);
    sharedBuffers_ = status == KNRT_OK ? enable != 0 : sharedBuffers_;
    return status;
}

int Net::loadFromPath(const char* path, std::string* why) {
    if (path == nullptr) {
        *why = "null path";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    // Loading into a local keeps the previous model usable when the load fails.
    std::shared_ptr<const Model> model;
    const int status = loadModelFile(path, modelIndex_, &model, why);
    if (status == KNRT_OK) {
        model_ = std::move(model);
    }
    return status;
}

int Net::loadFromMemory(const void* data, int size, std::string* why) {
    // The sign must be checked before the cast to size_t below, which would turn -1 into a huge
    // length.
    if (data == nullptr || size <= 0) {
        *why = "null or empty model buffer";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    std::shared_ptr<const Model> model;
    const int status = parseModel(static_cast<const char*>(data), static_cast<size_t>(size), modelIndex_, &model, why);
    if (status == KNRT_OK) {
        model_ = std::move(model);
    }
    return status;
}

int Net::unload(std::string* why) {
    if (model_ == nullptr) {
        *why = "no model loaded";
        return KNRT_ERR_STATE;
    }
    model_.reset();  // sessions keep their own reference
    return KNRT_OK;
}

Session* Net::addSession(const std::string& name, std::shared_ptr<const Model> model, const SessionSettings& settings,
                         int* status, std::string* why) {
    std::unique_ptr<Session> session;
    *status = Session::create(this, name, std::move(model), settings, &session, why);
    if (*status != KNRT_OK) {
        return nullptr;
    }
    // Only a fully created session is stored. The vector holds unique_ptrs, so when it grows the
    // sessions stay put and pointers handed out earlier remain valid.
    sessions_.push_back(std::move(session));
    return sessions_.back().get();
}

Session* Net::createSession(const std::string& name, int* status, std::string* why) {
    if (model_ == nullptr) {
        *why = "no model loaded";
        *status = KNRT_ERR_STATE;
        return nullptr;
    }
    SessionSettings settings;
    settings.inferType = inferType_;
    // The default of 0 threads becomes 1 here, so a session is given at least one.
    settings.threads = std::max(threads_, 1);
    settings.allocateOutput = allocateOutput_;
    settings.sharedBuffers = sharedBuffers_;
    return addSession(name, model_, settings, status, why);
}

Session* Net::clone(const Session& source, int* status, std::string* why) {
    // Takes model and settings from the source, not from this net, so cloning works even after
    // unload. The copy shares the source's name, and findSession keeps returning whichever was
    // added first.
    return addSession(source.name(), source.model(), source.settings(), status, why);
}

Session* Net::findSession(const std::string& name) const {
    for (const auto& s : sessions_) {
        if (s->name() == name) {
            return s.get();
        }
    }
    return nullptr;
}

int Net::releaseSession(Session* session, std::string* why) {
    // Compares addresses without dereferencing the argument, so a pointer this net doesn't own is
    // simply not found.
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
    if (it == sessions_.end()) {
        *why = "the session belongs to another net";
        return KNRT_ERR_INVALID_ARGUMENT;
    }
    // Destroys the session, leaving the caller's pointer dangling; the order of the rest, which
    // findSession relies on, is kept.
    sessions_.erase(it);
    return KNRT_OK;
}

}  // namespace knrt
