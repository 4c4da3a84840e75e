// A net: its settings, the model it loaded and the sessions it made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model.h"
#include "session.h"

namespace knrt {

class Net {
public:
    Net();
    ~Net();
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // Each setter checks its value (KNRT_ERR_INVALID_ARGUMENT with *why
    // otherwise). Settings apply to sessions created afterwards; the model
    // index applies to the next load.
    int setInferenceType(int type, std::string* why);
    int setThreads(int threads, std::string* why);
    int setGpuFloat16(int enable, std::string* why);
    int setAllocateOutput(int enable, std::string* why);
    int setPowerMode(int mode, std::string* why);
    int setFrequencyHint(int hint, std::string* why);
    int setModelIndex(int index, std::string* why);
    int setRuntimeSharedBuffer(int enable, std::string* why);

    int loadFromPath(const char* path, std::string* why);
    int loadFromMemory(const void* data, int size, std::string* why);
    int unload(std::string* why);

    Session* createSession(const std::string& name, int* status, std::string* why);
    Session* clone(const Session& source, int* status, std::string* why);
    // The oldest live session of that name, or null.
    Session* findSession(const std::string& name) const;
    int releaseSession(Session* session, std::string* why);

private:
    Session* addSession(const std::string& name, std::shared_ptr<const Model> model, const SessionSettings& settings,
                        int* status, std::string* why);

    int inferType_ = 1;
    int threads_ = 0;
    int gpuFloat16_ = 0;
    int powerMode_ = 2;
    int frequencyHint_ = 100;
    int modelIndex_ = 0;
    bool allocateOutput_ = true;
    bool sharedBuffers_ = false;
    std::shared_ptr<const Model> model_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace knrt
