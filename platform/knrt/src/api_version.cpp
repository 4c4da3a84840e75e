// Version entries.
#include "entry.h"
#include "knrt.h"
#include "report.h"

namespace {

// Repeats the numbers of kMajor, kMinor and kPatch as text. Neither is derived from the other, so
// they must be changed together.
constexpr const char* kVersionText = "1.0.0 (CPU)";

#ifndef KNRT_STANDIN_WITHOUT_CHECK_VERSION
constexpr int kMajor = 1;
constexpr int kMinor = 0;
constexpr int kPatch = 0;

// Reads "MAJOR.MINOR" or "MAJOR.MINOR.PATCH" (decimal numbers, nothing else).
bool parseVersion(const char* text, int* major, int* minor, int* patch) {
    if (text == nullptr) {
        return false;
    }
    int* fields[] = {major, minor, patch};
    // Counts the fields read so far. The patch is preset to 0 because it may be absent: "1.2"
    // reads as 1.2.0.
    int count = 0;
    *patch = 0;
    while (count < 3) {
        // Each field must start with a digit, which refuses signs, spaces and empty fields such as
        // those in "1..2" or "1.".
        if (*text < '0' || *text > '9') {
            return false;
        }
        long value = 0;
        // The limit is tested before each multiplication, so value never exceeds 10000009 and fits
        // even a 32-bit long.
        while (*text >= '0' && *text <= '9' && value <= 1000000) {
            value = value * 10 + (*text++ - '0');
        }
        if (value > 1000000) {
            return false;
        }
        *fields[count++] = static_cast<int>(value);
        if (*text != '.' || count == 3) {
            break;
        }
        ++text;
    }
    return *text == '\0' && count >= 2;
}

#endif

}  // namespace

extern "C" {

const char* knrtGetVersion(void) {
    knrt::countCall(__func__);
    return kVersionText;
}

#ifndef KNRT_STANDIN_WITHOUT_CHECK_VERSION
// Compatible when the major numbers agree and this runtime is at least as new.
int32_t knrtCheckVersion(const char* version) {
    int code = 0;
    if (knrt::injectedFailure(__func__, &code)) {
        return code;
    }
    int major = 0;
    int minor = 0;
    int patch = 0;
    if (!parseVersion(version, &major, &minor, &patch)) {
        return knrt::fail(__func__, KNRT_ERR_INVALID_ARGUMENT, "\"%s\" is not a version MAJOR.MINOR[.PATCH]",
                          version != nullptr ? version : "(null)");
    }
    // With the runtime at 1.0.0, "1.0" and "1.0.0" pass, "1.0.1" and "1.1" are too new, and "0.9"
    // and "2.0" have another major number.
    const bool compatible = major == kMajor && (minor < kMinor || (minor == kMinor && patch <= kPatch));
    if (!compatible) {
        // `version` can be printed without a null check because parseVersion refuses null.
        return knrt::fail(__func__, KNRT_ERR_UNSUPPORTED, "runtime %d.%d.%d cannot serve version %s", kMajor, kMinor,
                          kPatch, version);
    }
    return KNRT_OK;
}
#endif

int32_t knrtBuildOpenclKernels(const char* cacheDir) {
    int code = 0;
    if (knrt::injectedFailure(__func__, &code)) {
        return code;
    }
    return knrt::fail(__func__, KNRT_ERR_UNSUPPORTED, "no OpenCL kernels on the CPU back end (cache %s)",
                      cacheDir != nullptr ? cacheDir : "(null)");
}

}  // extern "C"
