// The test-only control surface (sharebuf_standin_control.h).
#include "allocator_state.h"
#include "sharebuf_standin_control.h"
#include "support/report.h"

extern "C" {

// A null entry gives -1 without reaching arm(); a call that arm() refuses gives the same -1.
int32_t yenoStandinFailCall(const char* entry, int32_t code, int32_t nth, int32_t how) {
    return entry != nullptr && sharebuf::faults().arm(entry, code, nth, how) ? 0 : -1;
}

void yenoStandinReset(void) { sharebuf::faults().reset(); }

// A null entry is answered with -1 here, so callCount() is not handed a null name.
int32_t yenoStandinCallCount(const char* entry) {
    return entry != nullptr ? sharebuf::faults().callCount(entry) : -1;
}

int32_t yenoStandinLiveHandlers(void) { return sharebuf::liveHandlers(); }

int32_t yenoStandinLiveBuffers(void) { return sharebuf::liveBuffers(); }

const char* yenoStandinLastError(void) { return standin::lastError(); }

}  // extern "C"
