#include "vendor_lib.h"

#include <cstdlib>

#ifndef SORAVEL_VENDOR_LIB_DIR
#define SORAVEL_VENDOR_LIB_DIR "/vendor/lib64"
#endif

std::string vendorLibraryPath(const char* fileName) {
    std::string dir = SORAVEL_VENDOR_LIB_DIR;
#if defined(SORAVEL_HOST_BUILD)
    if (const char* overrideDir = std::getenv("SORAVEL_VENDOR_LIB_DIR"); overrideDir != nullptr && *overrideDir) {
        dir = overrideDir;
    }
#endif
    return dir + "/" + fileName;
}
