/*
 * Fills one process-wide table of allocator functions from a library opened at run time. The first
 * instance() call performs the load under a once flag, and concurrent callers wait for it. Every
 * caller gets the same table.
 */
#include "runtime/sharemem_symbols.h"

#include <cstdlib>
#include <mutex>

#include "common/vendor_lib.h"
#include "runtime/vendor_library.h"

namespace {

// Constant-initialised and trivially destructible, so it outlives every
// at-exit handler that may still look at it.
ShareMemSymbols gShareMem;
std::once_flag gShareMemOnce;

void closeShareMem() {
    if (gShareMem.handle != nullptr) {
        dlclose(gShareMem.handle);
    }
    gShareMem = ShareMemSymbols{};
}

void loadShareMem() {
    gShareMem = ShareMemSymbols{};
    gShareMem.handle = openVendorLibrary(kShareBufLibName, "ShareMemSymbols");
    if (gShareMem.handle == nullptr) {
        return;
    }
// The return leaves loadShareMem itself, so one missing entry discards those already bound.
#define SHAREMEM_BIND_ENTRY(name, result, params)                                     \
    gShareMem.name = resolveEntry<decltype(gShareMem.name)>(gShareMem.handle, #name); \
    if (gShareMem.name == nullptr) {                                                  \
        closeShareMem();                                                              \
        return;                                                                       \
    }
    SHAREMEM_ENTRIES(SHAREMEM_BIND_ENTRY)
#undef SHAREMEM_BIND_ENTRY
    gShareMem.loaded = true;
    // Registered only after full success, since a failed load leaves nothing open.
    std::atexit(closeShareMem);
}

}  // namespace

const ShareMemSymbols& ShareMemSymbols::instance() {
    std::call_once(gShareMemOnce, loadShareMem);
    return gShareMem;
}
