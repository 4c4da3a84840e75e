// The frame parameters of sorvProcess on initialised handles of both shipped
// configurations: sizes (small, empty, negative and huge), strides (short,
// negative), formats, missing planes, focus, depth switch, blur (NaN and
// infinities included), disparity and output sizes. Every plane is a heap
// block of exactly the size its record declares (stride x rows), so a read or
// write past it is a sanitizer report.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "config_session.h"
#include "fuzz_input.h"
#include "soravel.h"

namespace {

constexpr int32_t kFormats[] = {18, 17, 9, 2, 1, 0, 19, 22, 24, 0x1004, 0x4001, -1};
constexpr int32_t kHugeSides[] = {65536, 32767, 4097, std::numeric_limits<int32_t>::max(),
                                  std::numeric_limits<int32_t>::min()};
constexpr float kBlurs[] = {1.0f,
                            0.0f,
                            -1.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(),
                            1e30f};
// Planes larger than this are not allocated (the record keeps its sizes and gets no pixels).
constexpr int64_t kMaxPlaneBytes = 16 << 20;

struct Handles {
    Handles() {
        for (int i = 0; i < 2; ++i) {
            SorvCreateParams create{fuzzLogLevel(), false, nullptr};
            handle[i] = sorvCreate(&create);
            const std::string config = std::string(SORAVEL_CONFIG_ROOT) + (i == 0 ? "/platform1" : "/platform2");
            const SorvInitParams init{config.c_str()};
            if (handle[i] == nullptr || sorvInit(handle[i], &init) != SORV_STATUS_OK) {
                std::abort();  // the shipped configurations must load
            }
        }
    }
    void* handle[2] = {};
};

int32_t side(FuzzInput& in) {
    switch (in.take<uint8_t>() % 8) {
        case 0:
            return in.range(-3, 5);
        case 1:
            return in.pick(kHugeSides);
        default:
            return in.range(0, 72);
    }
}

// Bytes a row of the format's first plane needs (1 for unknown formats).
int32_t rowBytes(int32_t format, int32_t width) {
    const int64_t perPixel = format == 2 || format == 1 ? 3 : format == 22 || format == 24 ? 2
                             : format == 0x1004 || format == 0x4001                       ? 6
                                                                                          : 1;
    const int64_t bytes = perPixel * width;
    return bytes > std::numeric_limits<int32_t>::max() || bytes < std::numeric_limits<int32_t>::min()
               ? width
               : static_cast<int32_t>(bytes);
}

int32_t stride(FuzzInput& in, int32_t needed) {
    switch (in.take<uint8_t>() % 8) {
        case 0:
            return in.take<int32_t>();
        case 1:
            return needed - in.range(1, 8);  // short
        case 2:
            return needed + in.range(1, 64);  // padded
        default:
            return needed;
    }
}

// The planes of one image, owned here, each exactly stride x rows bytes.
class Planes {
public:
    void add(yenoImage& img, int plane, int64_t rows, bool present, FuzzInput& in) {
        const int64_t bytes = static_cast<int64_t>(img.stride[plane]) * rows;
        if (!present || bytes <= 0 || bytes > kMaxPlaneBytes) {
            img.data[plane] = nullptr;
            return;
        }
        blocks_.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(bytes)));
        uint8_t* block = blocks_.back().get();
        const uint8_t* pattern = in.rest();
        const size_t patternSize = in.restSize();
        for (int64_t i = 0; i < bytes; ++i) {
            block[i] = patternSize > 0 ? pattern[i % patternSize] : static_cast<uint8_t>(i);
        }
        img.data[plane] = block;
    }

private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

// One image record: format, sizes, strides and planes; `chroma` adds the
// half-height second plane of the 4:2:0 formats.
yenoImage image(FuzzInput& in, Planes& planes, int32_t defaultFormat, int32_t width, int32_t height, bool chroma) {
    yenoImage img{};
    img.format = in.flag() ? in.pick(kFormats) : defaultFormat;
    img.width = in.flag() ? side(in) : width;
    img.height = in.flag() ? side(in) : height;
    img.stride[0] = stride(in, rowBytes(img.format, img.width));
    const uint8_t present = in.take<uint8_t>();
    planes.add(img, 0, img.height, (present & 3) != 0, in);
    if (chroma) {
        img.stride[1] = in.flag() ? stride(in, img.width) : img.stride[0];
        planes.add(img, 1, img.height / 2, (present & 12) != 0, in);
    }
    return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Handles handles;
    FuzzInput in(data, size);
    void* handle = handles.handle[in.take<uint8_t>() & 1];

    const int32_t width = side(in);
    const int32_t height = side(in);
    SorvProcessParams frame{};
    frame.focusDisparity = in.flag() ? in.take<int32_t>() : in.range(0, 255);
    frame.isDepth = in.flag();
    frame.degreeOfBlur = in.flag() ? in.take<float>() : in.pick(kBlurs);
    const int32_t dispWidth = in.flag() ? side(in) : width;
    const int32_t dispHeight = in.flag() ? side(in) : height;

    Planes planes;
    frame.inYuvImage = image(in, planes, in.flag() ? 17 : 18, width, height, true);
    frame.inDispImage = image(in, planes, 9, dispWidth, dispHeight, false);
    frame.soravelImage = image(in, planes, 2, width, height, false);
    sorvProcess(handle, &frame);
    return 0;
}
