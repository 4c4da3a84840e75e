// The render network's model file (aiRender.knrt.json) as the runtime reads it.
#include "model_file_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runWithModelFile("aiRender.knrt.json", data, size);
    return 0;
}
