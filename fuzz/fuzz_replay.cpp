// soravel-render's replay document: the input is the parameter document of a
// dumped frame, read from a folder that holds a small frame dump (8 x 4 NV21),
// its disparity (8-bit BMP) and the frame's output dump (24-bit BMP) under the
// names the library gives them.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dump_replay.h"
#include "image_files.h"

namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 4;

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A bottom-up BMP of 8 bits with a grey palette or of 24 bits.
std::vector<uint8_t> bmp(int bits) {
    const uint32_t rowBytes = (static_cast<uint32_t>(bits) * kWidth + 31) / 32 * 4;
    const uint32_t offBits = 14 + 40 + 1024;
    std::vector<uint8_t> b{'B', 'M'};
    put32(b, offBits + rowBytes * kHeight);
    put32(b, 0);
    put32(b, offBits);
    for (uint32_t v : {40u, static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight)}) {
        put32(b, v);
    }
    put16(b, 1);
    put16(b, static_cast<uint32_t>(bits));
    for (int i = 0; i < 6; ++i) {
        put32(b, i == 1 ? rowBytes * kHeight : 0);
    }
    for (uint32_t i = 0; i < 256; ++i) {
        put32(b, i | i << 8 | i << 16);
    }
    for (uint32_t i = 0; i < rowBytes * kHeight; ++i) {
        b.push_back(static_cast<uint8_t>(i * 7));
    }
    return b;
}

struct DumpFolder {
    DumpFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/soravel_fuzz_replay_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path = pattern;
        const std::string prefix = path + "/Soravel_20250101_120000_1_";
        write(prefix + "inYuvImage_8x4.nv21", std::vector<uint8_t>(kWidth * kHeight * 3 / 2, 100));
        write(prefix + "inDispImage_8x4.bmp", bmp(8));
        write(prefix + "soravelImage_24x4.bmp", bmp(24));
        document = path + "/Soravel_20250101_120000_1_param.json";
    }
    ~DumpFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    static void write(const std::string& file, const std::vector<uint8_t>& bytes) {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    std::string path;
    std::string document;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const DumpFolder folder;
    DumpFolder::write(folder.document, std::vector<uint8_t>(data, data + size));
    DumpedFrame frame;
    std::string error;
    if (loadDumpedFrame(folder.document, &frame, &error) &&
        (frame.frame.bytes.size() != static_cast<size_t>(frame.frame.width) * frame.frame.height * 3 / 2 ||
         frame.disparity.values.size() != static_cast<size_t>(frame.disparity.width) * frame.disparity.height)) {
        __builtin_trap();  // an accepted document gives images of the sizes it names
    }
    if (!frame.outputDump.empty()) {
        RgbImage output;
        readColourBmp(frame.outputDump, &output, &error);
    }
    return 0;
}
