// The test-only control surface (standin_control.h).
#include "standin_control.h"

#include <cstring>
#include <string_view>

#include "entry.h"
#include "handles.h"
#include "report.h"

extern "C" {

// Returns 0 once the fault is armed and -1 if it is refused, be it for a null name, one of the
// three names below, or arm's own refusal.
int32_t knrtStandinFailCall(const char* entry, int32_t code, int32_t nth) {
    if (entry == nullptr) {
        return -1;
    }
    const std::string_view name(entry);
    if (name == "knrtGetVersion" || name == "knrtNetDestroy" || name == "knrtTensorDestroy") {
        return -1;
    }
    return knrt::faults().arm(name, code, nth) ? 0 : -1;
}

void knrtStandinReset(void) { knrt::faults().reset(); }

int32_t knrtStandinCallCount(const char* entry) { return entry != nullptr ? knrt::faults().callCount(entry) : -1; }

// The caller's value is written only on success; on -1 it keeps what it held.
int32_t knrtStandinLastIntArg(const char* entry, int32_t* value) {
    int recorded = 0;
    if (entry == nullptr || value == nullptr || !knrt::faults().lastIntArg(entry, &recorded)) {
        return -1;
    }
    *value = recorded;
    return 0;
}

// Kinds are matched exactly, case included. An unknown or null kind gives -1, which a caller can
// tell from 0 live objects.
int32_t knrtStandinLiveObjects(const char* kind) {
    if (kind == nullptr) {
        return -1;
    }
    if (std::strcmp(kind, "net") == 0) {
        return knrt::handles::liveNets();
    }
    if (std::strcmp(kind, "session") == 0) {
        return knrt::handles::liveSessions();
    }
    if (std::strcmp(kind, "hostTensor") == 0) {
        return knrt::handles::liveHostTensors();
    }
    return -1;
}

const char* knrtStandinLastError(void) { return knrt::lastError(); }

}  // extern "C"
