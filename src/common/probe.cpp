/*
 * Forwards section marks to a profiler library opened at run time. Each probe goes through
 * probes(), whose first call opens the library and fills a table of function pointers that later
 * calls just read. A null pointer there means do nothing, which covers a missing library, a
 * missing symbol and the time after exit cleanup alike.
 */
#include "probe.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/vendor_lib.h"

namespace {

using SectionBeginFn = void (*)(const char*);
using SectionResetFn = void (*)(const char*);
using SectionEndFn = void (*)();
using AttachThreadsFn = void (*)(const int32_t*, int32_t);

// Built once, read-only afterwards.
struct ProbeTable {
    void* handle = nullptr;
    SectionBeginFn sectionBegin = nullptr;
    SectionResetFn sectionReset = nullptr;
    SectionEndFn sectionEnd = nullptr;
    AttachThreadsFn attachThreads = nullptr;
};

ProbeTable gProbes;
// Counts as done even when opening fails, so a missing library is neither searched for nor
// reported again.
std::once_flag gProbesOnce;

// At process exit; probes called after it (from late destructors) stay inert.
void closeProfiler() {
    void* handle = gProbes.handle;
    // Cleared before the unload so that no pointer into unmapped code remains in the table.
    gProbes = ProbeTable{};
    dlclose(handle);
}

template <typename Fn>
Fn lookUp(void* handle, const char* symbol) {
    return reinterpret_cast<Fn>(dlsym(handle, symbol));
}

const ProbeTable& probes() {
    std::call_once(gProbesOnce, [] {
        const std::string path = vendorLibraryPath(kProfilerLibName);
        void* handle = dlopen(path.c_str(), RTLD_LAZY);
        if (handle == nullptr) {
            const char* reason = dlerror();
            std::puts(reason != nullptr ? reason : path.c_str());
            return;
        }
        gProbes.handle = handle;
        gProbes.sectionBegin = lookUp<SectionBeginFn>(handle, "PerfProbeSectionBegin");
        gProbes.sectionReset = lookUp<SectionResetFn>(handle, "PerfProbeSectionReset");
        gProbes.sectionEnd = lookUp<SectionEndFn>(handle, "PerfProbeSectionEnd");
        gProbes.attachThreads = lookUp<AttachThreadsFn>(handle, "PerfProbeAttachThreads");
        // Registered only after a successful open, so closeProfiler has a real handle to close.
        std::atexit(closeProfiler);
    });
    return gProbes;
}

}  // namespace

void probeBegin(const char* name) {
    if (const auto fn = probes().sectionBegin) {
        fn(name);
    }
}

void probeReset(const char* name) {
    if (const auto fn = probes().sectionReset) {
        fn(name);
    }
}

void probeEnd() {
    if (const auto fn = probes().sectionEnd) {
        fn();
    }
}

void probeAttachThreads(const int32_t* ids, int32_t count) {
    if (const auto fn = probes().attachThreads) {
        fn(ids, count);
    }
}
