/*
 * Loads a device library by its full vendor path, logging a failure in two steps before returning
 * null.
 */
#include "runtime/vendor_library.h"

#include <string>

#include "common/log.h"
#include "common/vendor_lib.h"

void* openVendorLibrary(const char* fileName, const char* functionLabel) {
    const std::string path = vendorLibraryPath(fileName);
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        LOGE(kNoClass, functionLabel, "dlopen(%s) failed!", path.c_str());
        // dlerror clears its message once read, so one call is kept; null must not reach %s.
        const char* reason = dlerror();
        LOGD(kNoClass, functionLabel, "%s", reason != nullptr ? reason : "");
    }
    return handle;
}
