// What the configuration and model-file targets share: a private copy of the
// shipped configuration folders (platform1/, platform2/), files of which are
// replaced by the fuzz input, then a handle's whole life on one folder with
// one small frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ConfigFolder {
public:
    // Copies the shipped configuration folders into a fresh folder.
    ConfigFolder();
    ~ConfigFolder();
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

    const std::string& path() const { return path_; }
    // Replaces (or adds) the file `name`, relative to the folder, with the given bytes.
    void write(const std::string& name, const uint8_t* data, size_t size) const;

private:
    std::string path_;
};

// sorvCreate, sorvInit on the folder, one 64 x 48 NV21 frame when the init
// succeeded, sorvUninit, sorvDestory. Every call's result is the library's
// to choose; the point is that none of them crashes, leaks or reads outside
// the buffers. The log level comes from SORAVEL_FUZZ_LOG_LEVEL (default 5, so
// that every log line's arguments are formatted).
void runConfiguredHandle(const std::string& configFolder);

// The log level the fuzz targets create their handles with.
int32_t fuzzLogLevel();
