// The image-up network's model file (imgUp.knrt.json) as the runtime reads it.
#include "model_file_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runWithModelFile("imgUp.knrt.json", data, size);
    return 0;
}
