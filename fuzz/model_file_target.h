// One model file of the host runtime replaced by the fuzz input, in both
// shipped configurations (the unsigned and the signed tensor platform), each
// then run through a handle's whole life with a small frame.
#pragma once

#include "config_session.h"

inline void runWithModelFile(const char* modelFile, const uint8_t* data, size_t size) {
    static const ConfigFolder folder;
    for (const char* platform : {"platform1", "platform2"}) {
        const std::string config = std::string(platform) + "/";
        folder.write(config + modelFile, data, size);
        runConfiguredHandle(folder.path() + "/" + platform);
    }
}
