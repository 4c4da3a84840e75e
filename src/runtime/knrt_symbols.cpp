#include "runtime/knrt_symbols.h"

#include <cstdlib>
#include <mutex>

#include "common/log.h"
#include "common/vendor_lib.h"
#include "runtime/vendor_library.h"

namespace {

// Constant-initialised and trivially destructible, so it outlives every
// at-exit handler that may still look at it.
KnrtSymbols gKnrt;
std::once_flag gKnrtOnce;

constexpr const char* kLoadLabel = "parse";

// Leaves the table empty: nothing can reach a closed library through it.
void closeKnrt() {
    if (gKnrt.handle != nullptr) {
        dlclose(gKnrt.handle);
    }
    gKnrt = KnrtSymbols{};
}

// Stores one entry; false stops the load (a required entry is missing).
template <typename Fn>
bool bindEntry(Fn& slot, const char* name, bool required) {
    slot = resolveEntry<Fn>(gKnrt.handle, name);
    if (slot != nullptr) {
        return true;
    }
    if (required) {
        return false;
    }
    LOGW(kNoClass, kLoadLabel, "dlsym(%s) failed!", name);
    return true;
}

void loadKnrt() {
    gKnrt = KnrtSymbols{};
    gKnrt.handle = openVendorLibrary(kRuntimeLibName, kLoadLabel);
    if (gKnrt.handle == nullptr) {
        return;
    }
#define KNRT_BIND_ENTRY(name, required, result, params) \
    if (!bindEntry(gKnrt.name, #name, required)) {      \
        closeKnrt();                                    \
        return;                                         \
    }
    KNRT_ENTRIES(KNRT_BIND_ENTRY)
#undef KNRT_BIND_ENTRY
    gKnrt.loaded = true;
    std::atexit(closeKnrt);
}

}  // namespace

const KnrtSymbols& KnrtSymbols::instance() {
    std::call_once(gKnrtOnce, loadKnrt);
    return gKnrt;
}
