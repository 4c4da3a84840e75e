// Helpers for the stand-in tests: model descriptors, file descriptors count,
// and a loaded net with one session.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "knrt.h"
#include "open_descriptors.h"
#include "standin_control.h"

// One tensor entry of a descriptor.
inline std::string tensorJson(const std::string& name, const std::string& shape, const std::string& type,
                              const std::string& extra = "") {
    return "{\"name\": \"" + name + "\", \"shape\": " + shape + ", \"type\": \"" + type + "\"" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

// A descriptor holding one model of the given tensors, run by `op`.
inline std::string modelJson(const std::string& inputs, const std::string& outputs, const std::string& op = "copy") {
    return "{\"format\": \"knrt-model\", \"version\": 1, \"models\": [{\"inputs\": [" + inputs +
           "], \"outputs\": [" + outputs + "], \"operator\": {\"name\": \"" + op + "\"}}]}";
}

// A net with a loaded model and one session; released at the end.
class LoadedNet {
public:
    explicit LoadedNet(const std::string& descriptor, int allocateOutput = 1, int threads = 0) {
        net = knrtNetCreate();
        EXPECT_NE(net, nullptr);
        EXPECT_EQ(knrtNetSetAllocateOutput(net, allocateOutput), KNRT_OK);
        EXPECT_EQ(knrtNetSetThreadsNum(net, threads), KNRT_OK);
        EXPECT_EQ(knrtNetLoadModelFromMemory(net, descriptor.data(), static_cast<int32_t>(descriptor.size())), KNRT_OK)
            << knrtStandinLastError();
        session = knrtNetCreateSession(net, "test");
        EXPECT_NE(session, nullptr) << knrtStandinLastError();
    }
    ~LoadedNet() {
        knrtNetReleaseSession(net, session);
        knrtNetDestroy(net);
    }
    LoadedNet(const LoadedNet&) = delete;
    LoadedNet& operator=(const LoadedNet&) = delete;

    KnrtNet net = nullptr;
    KnrtSession session = nullptr;
};

// Host tensor released at the end.
struct HostTensor {
    HostTensor(int b, int h, int w, int c, int format, int type, int alloc = 1)
        : handle(knrtTensorCreate(b, h, w, c, format, type, alloc)) {}
    ~HostTensor() {
        if (handle != nullptr) {
            knrtTensorDestroy(handle);
        }
    }
    HostTensor(const HostTensor&) = delete;
    HostTensor& operator=(const HostTensor&) = delete;
    template <typename T>
    T* data() const {
        return static_cast<T*>(knrtTensorGetHostBuffer(handle));
    }
    KnrtTensor handle;
};
