/*
 * Picks a folder and joins a library's file name to it. Device builds use the compiled-in folder
 * alone, while host builds try other places first. The resulting file is not checked for
 * existence, so a wrong path shows up when the caller opens it.
 */
#include "vendor_lib.h"

#if defined(SORAVEL_HOST_BUILD)
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#endif

#ifndef SORAVEL_VENDOR_LIB_DIR
#define SORAVEL_VENDOR_LIB_DIR "/vendor/lib64"
#endif

namespace {

#if defined(SORAVEL_HOST_BUILD)
bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The private folder beside the shared object (library or program) that holds
// this code; empty when there is none, as in the build tree.
std::string installedVendorDir() {
    Dl_info info;
    // Passing a function defined here makes dladdr name the object this code was linked into.
    if (dladdr(reinterpret_cast<const void*>(&vendorLibraryPath), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    const std::string object = info.dli_fname;
    const size_t slash = object.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // The slash is kept: "/opt/x/libs.so" gives "/opt/x/" plus the subfolder.
    std::string dir = object.substr(0, slash + 1) + SORAVEL_INSTALLED_VENDOR_SUBDIR;
    return isFolder(dir) ? dir : std::string();
}
#endif

std::string vendorLibraryDir() {
#if defined(SORAVEL_HOST_BUILD)
    if (const char* overrideDir = std::getenv("SORAVEL_VENDOR_LIB_DIR"); overrideDir != nullptr && *overrideDir) {
        return overrideDir;
    }
    if (std::string installed = installedVendorDir(); !installed.empty()) {
        return installed;
    }
#endif
    return SORAVEL_VENDOR_LIB_DIR;
}

}  // namespace

std::string vendorLibraryPath(const char* fileName) { return vendorLibraryDir() + "/" + fileName; }
