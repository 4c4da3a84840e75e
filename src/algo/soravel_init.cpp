#include <cstdio>

#include "algo/soravel_algo.h"
#include "common/format_path.h"
#include "common/log.h"

namespace {
constexpr const char* kLabel = "SoravelAlgo";
constexpr const char* kConfigFileName = "Soravel.json";
}  // namespace

// This build has no configuration reader and no network runtime yet: init
// verifies that the configuration file is there and then reports that no
// network could be set up, so a handle never claims to be ready.
int32_t SoravelAlgo::init(const SorvInitParams& params) {
    LOGD(kLabel, "init", "configPath:%s", params.configPath);
    char path[kPathTextSize];
    formatPath(path, "%s/%s", params.configPath, kConfigFileName);
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        LOGE(kLabel, "getJsonData", "load json file '%s' failed! ret %d", path, SORV_STATUS_FILE);
        LOGE(kLabel, "init", "getJsonData failed ret:%d", SORV_STATUS_FILE);
        return SORV_STATUS_FILE;
    }
    std::fclose(file);
    LOGE(kLabel, "init", "networks of '%s' cannot be set up: no network runtime in this build", path);
    return SORV_STATUS_MISSING;
}
