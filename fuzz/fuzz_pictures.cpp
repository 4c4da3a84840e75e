// The renderer's picture readers on arbitrary file contents: the first byte
// chooses the colour reader (JPEG, PNG), the grey reader (PNG, BMP, raw of a
// size from the next two bytes) or the colour BMP reader of dumped outputs.
#include <vector>

#include "fuzz_input.h"
#include "image_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t reader = in.take<uint8_t>() % 3;
    const int rawWidth = in.take<uint8_t>();
    const int rawHeight = in.take<uint8_t>();
    const std::vector<uint8_t> bytes(in.rest(), in.rest() + in.restSize());
    std::string why;
    if (reader == 1) {
        GrayImage grey;
        if (decodeGrayPicture(bytes, rawWidth, rawHeight, &grey, &why) &&
            grey.samples.size() != static_cast<size_t>(grey.width) * grey.height) {
            __builtin_trap();  // a decoded picture holds width x height samples
        }
        return 0;
    }
    RgbImage colour;
    const bool ok = reader == 0 ? decodeColourPicture(bytes, &colour, &why) : decodeColourBmp(bytes, &colour, &why);
    if (ok && colour.pixels.size() != static_cast<size_t>(colour.width) * colour.height * 3) {
        __builtin_trap();
    }
    return 0;
}
