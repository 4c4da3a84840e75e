// Net entries.
#include <new>
#include <string>

#include "entry.h"
#include "knrt.h"
#include "net.h"
#include "report.h"

using knrt::Net;
using knrt::Session;

namespace {

// The shared shape of the entries that act on a net and report a status, once
// the call has been counted.
template <typename Action>
int32_t actOnNet(const char* entry, KnrtNet handle, Action action) {
    // A handle that does not resolve ends the call here, so an action can take its net by
    // reference and needs no null check.
    Net* net = knrt::netOf(handle, entry);
    if (net == nullptr) {
        return KNRT_ERR_INVALID_HANDLE;
    }
    std::string why;
    // The action fills why while the arguments of finish are being evaluated, in no fixed order.
    // This relies on finish taking why by reference: a copy could be made before the action has
    // written to it.
    return knrt::finish(entry, action(*net, &why), why);
}

template <typename Action>
int32_t onNet(const char* entry, KnrtNet handle, Action action) {
    int code = 0;
    // An injected failure comes before the handle is looked at: its code is returned even for a
    // null handle, and the net stays untouched.
    if (knrt::injectedFailure(entry, &code)) {
        return code;
    }
    return actOnNet(entry, handle, action);
}

// The integer setters, whose argument the call records.
int32_t setNet(const char* entry, KnrtNet handle, int32_t value, int (Net::*setter)(int, std::string*)) {
    int code = 0;
    if (knrt::injectedFailure(entry, value, &code)) {
        return code;
    }
    // Capturing by reference is enough, because actOnNet runs the lambda before setNet returns.
    return actOnNet(entry, handle, [&](Net& net, std::string* why) { return (net.*setter)(value, why); });
}

}  // namespace

extern "C" {

KnrtNet knrtNetCreate(void) {
    int code = 0;
    // The entry returns a pointer, so the injected code is dropped and the caller sees only null.
    if (knrt::injectedFailure(__func__, &code)) {
        return nullptr;
    }
    // The nothrow form turns a failed allocation into null, which is recorded below and then
    // returned, instead of an exception crossing the C interface.
    Net* net = new (std::nothrow) Net;
    if (net == nullptr) {
        knrt::fail(__func__, KNRT_ERR_NO_MEMORY, "out of memory");
    }
    return net;
}

// The call is only counted, with no injected failure, since a void entry has no result to carry
// one. Deleting null does nothing, so a handle that resolves to null frees nothing.
void knrtNetDestroy(KnrtNet handle) {
    knrt::countCall(__func__);
    delete knrt::netOf(handle, __func__);  // its sessions and their tensors go with it
}

int32_t knrtNetSetAllocateOutput(KnrtNet net, int32_t enable) {
    // __func__ has to be written in each entry: inside setNet it would name the helper instead.
    return setNet(__func__, net, enable, &Net::setAllocateOutput);
}

int32_t knrtNetSetInferenceType(KnrtNet net, int32_t inferType) {
    return setNet(__func__, net, inferType, &Net::setInferenceType);
}

int32_t knrtNetSetThreadsNum(KnrtNet net, int32_t threadsNum) {
    return setNet(__func__, net, threadsNum, &Net::setThreads);
}

int32_t knrtNetSetGpuFloat16(KnrtNet net, int32_t enable) { return setNet(__func__, net, enable, &Net::setGpuFloat16); }

int32_t knrtNetSetPowerMode(KnrtNet net, int32_t powerMode) {
    return setNet(__func__, net, powerMode, &Net::setPowerMode);
}

int32_t knrtNetSetFrequencyHint(KnrtNet net, int32_t frequencyHint) {
    return setNet(__func__, net, frequencyHint, &Net::setFrequencyHint);
}

#ifndef KNRT_STANDIN_WITHOUT_MODEL_INDEX
// With the macro defined this symbol does not exist, so a caller that links to it directly fails
// to link.
int32_t knrtNetSetModelIndex(KnrtNet net, int32_t modelIndex) {
    return setNet(__func__, net, modelIndex, &Net::setModelIndex);
}
#endif

int32_t knrtNetSetRuntimeSharedBuffer(KnrtNet net, int32_t enable) {
    return setNet(__func__, net, enable, &Net::setRuntimeSharedBuffer);
}

int32_t knrtNetLoadModelFromMemory(KnrtNet net, const void* model, int32_t size) {
    return onNet(__func__, net, [&](Net& n, std::string* why) { return n.loadFromMemory(model, size, why); });
}

int32_t knrtNetLoadModelFromPath(KnrtNet net, const char* path) {
    return onNet(__func__, net, [&](Net& n, std::string* why) { return n.loadFromPath(path, why); });
}

int32_t knrtNetUnloadModel(KnrtNet net) {
    return onNet(__func__, net, [](Net& n, std::string* why) { return n.unload(why); });
}

// The net keeps ownership of the session: the pointer returned is not the caller's to delete and
// dies with the net at the latest.
KnrtSession knrtNetCreateSession(KnrtNet handle, const char* name) {
    int code = 0;
    if (knrt::injectedFailure(__func__, &code)) {
        return nullptr;
    }
    Net* net = knrt::netOf(handle, __func__);
    if (net == nullptr) {
        return nullptr;
    }
    if (name == nullptr) {
        knrt::fail(__func__, KNRT_ERR_INVALID_ARGUMENT, "null session name");
        return nullptr;
    }
    std::string why;
    int status = KNRT_OK;
    Session* session = net->createSession(name, &status, &why);
    // Reached on success as well as on failure; the status finish returns is dropped, because the
    // session pointer is the result.
    knrt::finish(__func__, status, why);
    return session;
}

KnrtSession knrtNetGetSession(KnrtNet handle, const char* name) {
    int code = 0;
    if (knrt::injectedFailure(__func__, &code)) {
        return nullptr;
    }
    Net* net = knrt::netOf(handle, __func__);
    if (net == nullptr) {
        return nullptr;
    }
    // A null name counts as not found here, whereas knrtNetCreateSession reports it as an invalid
    // argument.
    Session* session = name != nullptr ? net->findSession(name) : nullptr;
    if (session == nullptr) {
        // The substitute text is needed because passing null for %s is undefined in printf-style
        // formatting.
        knrt::fail(__func__, KNRT_ERR_NOT_FOUND, "no session \"%s\"", name != nullptr ? name : "(null)");
    }
    return session;
}

int32_t knrtNetReleaseSession(KnrtNet netHandle, KnrtSession sessionHandle) {
    int code = 0;
    if (knrt::injectedFailure(__func__, &code)) {
        return code;
    }
    Net* net = knrt::netOf(netHandle, __func__);
    // The session is resolved only once the net has been, so the single null test below covers
    // both handles and net can be dereferenced after it.
    Session* session = net != nullptr ? knrt::sessionOf(sessionHandle, __func__) : nullptr;
    if (session == nullptr) {
        return KNRT_ERR_INVALID_HANDLE;
    }
    std::string why;
    return knrt::finish(__func__, net->releaseSession(session, &why), why);
}

}  // extern "C"
