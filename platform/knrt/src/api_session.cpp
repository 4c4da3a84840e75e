// Session entries.
#include <string>

#include "entry.h"
#include "knrt.h"
#include "net.h"
#include "report.h"
#include "session.h"

using knrt::Session;
using knrt::Tensor;

namespace {

// The shared shape of the entries that act on a session and report a status.
int32_t onSession(const char* entry, KnrtSession handle, int (Session::*action)(std::string*)) {
    // Serves only as the out slot of injectedFailure; it holds a result only when that call
    // returns true.
    int code = 0;
    // Comes before the handle lookup, so an armed failure is reported even for a null or dead
    // handle, and the session is left untouched.
    if (knrt::injectedFailure(entry, &code)) {
        return code;
    }
    Session* session = knrt::sessionOf(handle, entry);
    if (session == nullptr) {
        return KNRT_ERR_INVALID_HANDLE;
    }
    std::string why;
    // finish takes `why` by reference, so it sees the text the action wrote, whatever order the
    // arguments are evaluated in.
    return knrt::finish(entry, (session->*action)(&why), why);
}

// These entries return a handle and have no status, so each failure path yields null and the
// reason goes only to fail.
KnrtTensor sessionTensor(const char* entry, KnrtSession handle, const char* name, bool input) {
    int code = 0;
    if (knrt::injectedFailure(entry, &code)) {
        return nullptr;
    }
    Session* session = knrt::sessionOf(handle, entry);
    if (session == nullptr) {
        return nullptr;
    }
    // A null name is caught before the lookup and joins the not-found case, so neither input() nor
    // output() is called with null.
    Tensor* tensor = name == nullptr ? nullptr : input ? session->input(name) : session->output(name);
    if (tensor == nullptr) {
        knrt::fail(entry, KNRT_ERR_NOT_FOUND, "the model has no %s \"%s\"", input ? "input" : "output",
                   name != nullptr ? name : "(null)");
    }
    return tensor;
}

}  // namespace

extern "C" {

KnrtSession knrtSessionClone(KnrtSession handle) {
    int code = 0;
    if (knrt::injectedFailure(__func__, &code)) {
        return nullptr;
    }
    Session* source = knrt::sessionOf(handle, __func__);
    if (source == nullptr) {
        return nullptr;
    }
    std::string why;
    int status = KNRT_OK;
    Session* copy = source->net()->clone(*source, &status, &why);
    // Called for its logging alone: the status is dropped because this entry can return only a
    // handle.
    knrt::finish(__func__, status, why);
    return copy;
}

int32_t knrtSessionWarmup(KnrtSession session) { return onSession(__func__, session, &Session::warmup); }

int32_t knrtSessionCooldown(KnrtSession session) { return onSession(__func__, session, &Session::cooldown); }

int32_t knrtSessionRun(KnrtSession session) { return onSession(__func__, session, &Session::run); }

KnrtTensor knrtSessionGetInputTensor(KnrtSession session, const char* name) {
    return sessionTensor(__func__, session, name, true);
}

KnrtTensor knrtSessionGetOutputTensor(KnrtSession session, const char* name) {
    return sessionTensor(__func__, session, name, false);
}

}  // extern "C"
