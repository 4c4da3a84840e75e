/*
 * Finds the shipped configuration folder by building a path from the loaded binary's own location.
 * That path is taken only if a regular Soravel.json lies in it; otherwise the compiled-in source
 * folder is returned, unchecked.
 */
#include "default_config.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

bool hasConfig(const std::string& dir) {
    struct stat st;
    return stat((dir + "/Soravel.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string defaultConfigDir() {
    Dl_info info;
    if (dladdr(reinterpret_cast<const void*>(&defaultConfigDir), &info) != 0 && info.dli_fname != nullptr) {
        const std::string module = info.dli_fname;
        const size_t slash = module.rfind('/');
        if (slash != std::string::npos) {
            // The slash is kept: a module at /a/b/m.so gives /a/b/ as prefix.
            const std::string installed = module.substr(0, slash + 1) + SORAVEL_INSTALLED_CONFIG_DIR "/platform1";
            if (hasConfig(installed)) {
                return installed;
            }
        }
    }
    return SORAVEL_SOURCE_CONFIG_DIR;
}
