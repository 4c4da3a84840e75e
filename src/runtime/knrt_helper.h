// Runs one neural network on the device runtime: loads the model, creates and
// warms up a session and maps every configured tensor to a buffer the stages
// read and write in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/knrt_init_params.h"
#include "runtime/knrt_tensor.h"

class KNRTHelperImpl;

class KNRTHelper {
public:
    KNRTHelper();
    KNRTHelper(const KNRTHelper&) = delete;
    KNRTHelper& operator=(const KNRTHelper&) = delete;
    ~KNRTHelper();

    // 0; 2 unknown inference type, runtime not loaded, net or session not
    // created, tensor map failed; 3 already initialised; 4 model index set but
    // not supported by the runtime; 5 no allocator handle; or the runtime's
    // code. A failed init keeps what it created until deinit.
    int32_t init(const KnrtInitParams& params);
    // buffType 0 looks among the inputs, any other value among the outputs.
    // 0, 3 when the name is not there, 6 before init.
    int32_t getBuff(const std::string& name, int32_t buffType, KnrtBuff& buff) const;
    // One run on the current input buffers. 0, the runtime's code, 2 when
    // init did not complete, 6 before init.
    int32_t run();
    // Releases everything. 0, or 6 when there is nothing to release.
    int32_t deinit();
    // Between an init (successful or not) and the deinit that releases it.
    bool initialised() const { return mImpl != nullptr; }

private:
    std::unique_ptr<KNRTHelperImpl> mImpl;
};
