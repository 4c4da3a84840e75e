/*
 * Sets up a temporary configuration tree and drives one library handle through its life on it. The
 * constructor copies the shipped folders once; callers then overwrite single files through write
 * and hand a folder to runConfiguredHandle, which builds a fresh handle on each call. State
 * therefore passes between runs through the files on disk, not through the handle.
 */
#include "config_session.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "soravel.h"

namespace {

constexpr int32_t kFrameWidth = 64;
constexpr int32_t kFrameHeight = 48;

std::string freshFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
    // that ends in them.
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/soravel_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

}  // namespace

ConfigFolder::ConfigFolder() : path_(freshFolder()) {
    for (const char* platform : {"platform1", "platform2"}) {
        std::filesystem::copy(std::string(SORAVEL_CONFIG_ROOT) + "/" + platform, path_ + "/" + platform);
    }
}

ConfigFolder::~ConfigFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without a filesystem exception, which must not leave
    // a destructor.
    std::filesystem::remove_all(path_, ignored);
}

void ConfigFolder::write(const std::string& name, const uint8_t* data, size_t size) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

int32_t fuzzLogLevel() {
    const char* level = std::getenv("SORAVEL_FUZZ_LOG_LEVEL");
    return level != nullptr ? std::atoi(level) : 5;
}

void runConfiguredHandle(const std::string& configFolder) {
    SorvCreateParams create{fuzzLogLevel(), false, nullptr};
    void* handle = sorvCreate(&create);
    if (handle == nullptr) {
        std::abort();  // creation reads no file: it has no reason to fail here
    }
    const SorvInitParams init{configFolder.c_str()};
    if (sorvInit(handle, &init) == SORV_STATUS_OK) {
        // A plain grey frame with a ramp of disparities: exact sizes, packed rows.
        std::vector<uint8_t> yuv(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3 / 2, 128);
        std::vector<uint8_t> disparity(static_cast<size_t>(kFrameWidth) * kFrameHeight);
        for (size_t i = 0; i < disparity.size(); ++i) {
            // The cast wraps at 256, so with 64 pixels a row the ramp repeats every four rows.
            disparity[i] = static_cast<uint8_t>(i);
        }
        std::vector<uint8_t> out(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3);
        SorvProcessParams frame{};
        frame.focusDisparity = 100;
        frame.degreeOfBlur = 1.0f;
        // The second plane starts at byte 64 * 48 = 3072 and has 24 rows of 64 bytes, ending at
        // 4608, the vector's size.
        frame.inYuvImage = {18, kFrameWidth, kFrameHeight, {yuv.data(), yuv.data() + kFrameWidth * kFrameHeight},
                            {kFrameWidth, kFrameWidth}};
        frame.inDispImage = {9, kFrameWidth, kFrameHeight, {disparity.data()}, {kFrameWidth}};
        frame.soravelImage = {2, kFrameWidth, kFrameHeight, {out.data()}, {kFrameWidth * 3}};
        sorvProcess(handle, &frame);
    }
    // Also reached when sorvInit fails, so both paths end the handle the same way.
    sorvUninit(handle);
    sorvDestory(handle);
}
