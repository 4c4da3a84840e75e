// The configuration document: the input becomes Soravel.json in a folder that
// also holds both shipped configurations' model files (under platform1/ and
// platform2/, which its model paths name), then a handle is created,
// initialised on it, renders a small frame and goes away.
#include "config_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ConfigFolder folder;
    folder.write("Soravel.json", data, size);
    runConfiguredHandle(folder.path());
    return 0;
}
