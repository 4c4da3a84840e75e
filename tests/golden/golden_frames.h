// Golden frames: a table of frames rendered through the exported functions,
// each pinned by a checksum of the host's output image and, with intermediate
// dumps on, of every file the frame left in the dump folder. The recorded
// checksums live in a text file beside the tests, one "<case> <file> <sum>"
// line each; a mismatch names the case and the file and prints the lines the
// code now produces, ready to be recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config_text.h"
#include "driver_support.h"
#include "file_contents.h"
#include "log_capture.h"
#include "soravel.h"
#include "temp_folder.h"

namespace golden {

using driver_test::ConfigCopy;
using driver_test::Networks;
using driver_test::kNV12;
using driver_test::kNV21;

// FNV-1a over 64-bit little-endian words, then the remaining bytes: every
// byte and its position count, and the sum is the same on every host.
inline uint64_t checksum(const uint8_t* data, size_t size) {
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t sum = 14695981039346656037ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word = 0;
        for (int b = 7; b >= 0; --b) {
            word = (word << 8) | data[i + b];
        }
        sum = (sum ^ word) * kPrime;
    }
    for (; i < size; ++i) {
        sum = (sum ^ data[i]) * kPrime;
    }
    return sum;
}

inline std::string hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, v);
    return text;
}

// Configurations a run is set up with: the two shipped folders, and the
// unsigned one with a different scale and zero point for every network input
// and output, in "Soravel.json" and in the model files alike.
enum class Config { kPlatform1, kPlatform2, kDistinctQuant };

struct Quant {
    double scale;
    int32_t zeroPt;
};
inline constexpr Quant kArIn{1.0 / 30000, 32000};
inline constexpr Quant kArOut{1.0 / 31000, 33000};
inline constexpr Quant kIuIn{1.0 / 29000, 31500};
inline constexpr Quant kIuOut{1.0 / 32000, 32500};

// Sets the number of a top-level member of a JSON file in the file's text.
inline void setNumber(const std::string& file, const std::string& key, const char* number) {
    std::string text = fileText(file);
    ASSERT_TRUE(setMemberText(text, key, number)) << key << " in " << file;
    std::ofstream(file) << text;
}

inline std::unique_ptr<ConfigCopy> makeConfig(Config config, Networks networks, bool inFocusDetail = false) {
    auto copy = std::make_unique<ConfigCopy>(config == Config::kPlatform2 ? 2 : 1, networks);
    if (config == Config::kDistinctQuant) {
        copy->setQuantisation("ar", true, kArIn.scale, kArIn.zeroPt);
        copy->setQuantisation("ar", false, kArOut.scale, kArOut.zeroPt);
        copy->setQuantisation("iu", true, kIuIn.scale, kIuIn.zeroPt);
        copy->setQuantisation("iu", false, kIuOut.scale, kIuOut.zeroPt);
        copy->save();
    }
    // The frames pin the stages and the operators: the in-focus detail at full
    // resolution, which would put the frame's own colour back over them, is
    // off unless a run pins the detail itself. The value is edited in the
    // file's text, since saving the document would print the scales with
    // fewer digits.
    setNumber(copy->file(), "fullResInFocus", inFocusDetail ? "1" : "0");
    return copy;
}

// One frame of a run. Sizes of 0 take the camera frame's.
struct Frame {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t format;  // 17 NV12, 18 NV21
    float degreeOfBlur;
    int32_t focusDisparity;
    bool isDepth = false;
    int32_t dispWidth = 0;
    int32_t dispHeight = 0;
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    int32_t pad = 0;  // bytes after every row of each host image
};

// Frames rendered one after the other on one handle, so that later frames
// meet what earlier ones of the same or another size left behind.
struct Run {
    Config config;
    bool dumps;  // intermediate dumps into a folder of the run's own
    std::vector<Frame> frames;
    bool inFocusDetail = false;  // "fullResInFocus" on
};

inline uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// The scene's disparity at (x, y) of a w x h image: a far background, an
// in-focus subject and a near object. Integer arithmetic only, so that every
// host makes the same images.
inline uint8_t sceneDisparity(int64_t x, int64_t y, int64_t w, int64_t h) {
    // Within 0.15 of (0.2, 0.75) in coordinates relative to the sides.
    const int64_t dx = (20 * x - 4 * w) * h;
    const int64_t dy = (20 * y - 15 * h) * w;
    if (dx * dx + dy * dy < 9 * w * w * h * h) {
        return 230;
    }
    if (20 * x >= 7 * w && 10 * x < 7 * w && 4 * y >= h && 4 * y < 3 * h) {
        return 150;
    }
    return static_cast<uint8_t>(50 + 20 * x / w);
}

// The host's images of one frame: textured colour with bright points on a
// dark patch, the disparity (or depth) at its own size, an output image
// prefilled with a marker.
struct HostImages {
    explicit HostImages(const Frame& f)
        : w(f.width), h(f.height), dw(f.dispWidth > 0 ? f.dispWidth : w), dh(f.dispHeight > 0 ? f.dispHeight : h),
          ow(f.outWidth > 0 ? f.outWidth : w), oh(f.outHeight > 0 ? f.outHeight : h), yStride((w + 1) / 2 * 2 + f.pad),
          dStride(dw + f.pad), oStride(3 * ow + f.pad) {
        yuv.resize(static_cast<size_t>(yStride) * (h + (h + 1) / 2));
        disp.resize(static_cast<size_t>(dStride) * dh);
        out.assign(static_cast<size_t>(oStride) * oh, 0xEE);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                int32_t luma = 40 + 150 * (x + y) / (w + h) + static_cast<int32_t>(mix(x * 7919u + y * 104729u) & 31) - 16;
                if (sceneDisparity(x, y, w, h) == 150) {
                    luma += ((x / 2 + y / 3) % 2 == 0) ? 40 : -40;
                }
                // Bright points on a dark patch at the upper left.
                if (10 * x < 3 * w && 5 * y < 2 * h) {
                    const bool point = (x % 37) < 3 && (y % 29) < 3;
                    luma = point ? 252 : 20 + (luma & 7);
                }
                yuv[static_cast<size_t>(y) * yStride + x] = static_cast<uint8_t>(std::clamp(luma, 0, 255));
            }
        }
        uint8_t* chroma = yuv.data() + static_cast<size_t>(yStride) * h;
        for (int32_t y = 0; y < (h + 1) / 2; ++y) {
            for (int32_t x = 0; x + 1 < yStride; x += 2) {
                chroma[static_cast<size_t>(y) * yStride + x] = static_cast<uint8_t>(80 + 96 * y / ((h + 1) / 2));
                chroma[static_cast<size_t>(y) * yStride + x + 1] = static_cast<uint8_t>(176 - 96 * x / (w + 1));
            }
        }
        for (int32_t y = 0; y < dh; ++y) {
            for (int32_t x = 0; x < dw; ++x) {
                const uint8_t d = sceneDisparity(x, y, dw, dh);
                disp[static_cast<size_t>(y) * dStride + x] = f.isDepth ? static_cast<uint8_t>(250 - d) : d;
            }
        }
        params.focusDisparity = f.focusDisparity;
        params.isDepth = f.isDepth;
        params.degreeOfBlur = f.degreeOfBlur;
        params.inYuvImage = yenoImage{f.format, w, h, {yuv.data(), chroma}, {yStride, yStride}};
        params.inDispImage = yenoImage{driver_test::kGray, dw, dh, {disp.data()}, {dStride}};
        params.soravelImage = yenoImage{driver_test::kRGB, ow, oh, {out.data()}, {oStride}};
    }

    int32_t w, h, dw, dh, ow, oh, yStride, dStride, oStride;
    std::vector<uint8_t> yuv, disp, out;
    SorvProcessParams params{};
};

inline uint32_t littleEndian(const std::vector<uint8_t>& bytes, size_t at, int count) {
    uint32_t v = 0;
    for (int b = count - 1; b >= 0; --b) {
        v = (v << 8) | bytes[at + b];
    }
    return v;
}

// A dump file's checksum. In a BMP the bytes that pad each row to four bytes
// are copied from the working image's row as they stand, past its pixels,
// where nothing is ever written: only the header and the pixel bytes of each
// row count.
inline uint64_t fileChecksum(const std::vector<uint8_t>& bytes) {
    constexpr size_t kInfoEnd = 54;
    if (bytes.size() < kInfoEnd || bytes[0] != 'B' || bytes[1] != 'M') {
        return checksum(bytes.data(), bytes.size());
    }
    const size_t offBits = littleEndian(bytes, 10, 4);
    const size_t width = littleEndian(bytes, 18, 4);
    const size_t height = littleEndian(bytes, 22, 4);
    const size_t bits = littleEndian(bytes, 28, 2);
    const size_t pixelBytes = width * bits / 8;
    const size_t lineBytes = (bits * width + 31) / 32 * 4;
    if (offBits > bytes.size() || lineBytes * height != bytes.size() - offBits) {
        return checksum(bytes.data(), bytes.size());
    }
    std::vector<uint8_t> counted(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(offBits));
    for (size_t r = 0; r < height; ++r) {
        const auto row = bytes.begin() + static_cast<ptrdiff_t>(offBits + r * lineBytes);
        counted.insert(counted.end(), row, row + static_cast<ptrdiff_t>(pixelBytes));
    }
    return checksum(counted.data(), counted.size());
}

// "<case> <file>" -> checksum, from a file of recorded lines ('#' starts a comment).
using Sums = std::map<std::string, std::string>;

inline Sums readSums(const std::string& path) {
    Sums sums;
    std::istringstream in(fileText(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, file, sum;
        if (line.empty() || line[0] == '#' || !(fields >> name >> file >> sum)) {
            continue;
        }
        sums[name + " " + file] = sum;
    }
    return sums;
}

// What one frame produced: the output image's bytes (row padding included,
// since the output copy writes into it) and every dump file's bytes.
inline Sums frameSums(const Frame& f, const HostImages& images, const TempFolder* dumps) {
    Sums sums;
    const std::string name = f.name;
    sums[name + " output"] = hex(checksum(images.out.data(), images.out.size()));
    if (dumps != nullptr) {
        for (const std::string& file : dumps->files()) {
            sums[name + " " + file] = hex(fileChecksum(fileBytes(dumps->path() + "/" + file)));
            std::remove((dumps->path() + "/" + file).c_str());
        }
    }
    return sums;
}

// Renders every frame of the runs on the networks given and compares what
// each produced with the recorded sums; `target` names the vector target the
// frames ran on in the messages. Returns the names of the rendered cases.
inline std::set<std::string> renderAndCompare(const std::vector<Run>& runs, Networks networks, const Sums& recorded,
                                              const std::string& target) {
    std::set<std::string> rendered;
    for (const Run& run : runs) {
        const std::unique_ptr<ConfigCopy> config = makeConfig(run.config, networks, run.inFocusDetail);
        std::unique_ptr<TempFolder> dumps;
        std::unique_ptr<PropertyScope> props;
        if (run.dumps) {
            dumps = std::make_unique<TempFolder>("golden_dumps");
            props = std::make_unique<PropertyScope>(
                std::map<std::string, std::string>{{"vendor.yeno.ulka.soravel.inter.dump.enable", "1"}});
        }
        driver_test::Handle handle(1, false, dumps ? dumps->path().c_str() : nullptr);
        EXPECT_EQ(handle.init(config->path()), SORV_STATUS_OK);
        for (const Frame& f : run.frames) {
            HostImages images(f);
            EXPECT_EQ(sorvProcess(handle.get(), &images.params), SORV_STATUS_OK) << f.name << " on " << target;
            const Sums sums = frameSums(f, images, dumps.get());
            std::string lines;
            bool same = true;
            for (const auto& [key, sum] : sums) {
                lines += key + " " + sum + "\n";
                const auto it = recorded.find(key);
                if (it == recorded.end() || it->second != sum) {
                    same = false;
                    ADD_FAILURE() << "case/file " << key << " on " << target << ": checksum " << sum << ", recorded "
                                  << (it == recorded.end() ? std::string("none") : it->second);
                }
            }
            const std::string prefix = std::string(f.name) + " ";
            for (auto it = recorded.lower_bound(prefix); it != recorded.end() && it->first.rfind(prefix, 0) == 0; ++it) {
                if (sums.count(it->first) == 0) {
                    same = false;
                    ADD_FAILURE() << "case/file " << it->first << " on " << target << ": recorded but not produced";
                }
            }
            if (!same) {
                std::printf("lines of case %s as the code now renders it on %s:\n%s", f.name, target.c_str(),
                            lines.c_str());
            }
            rendered.insert(f.name);
        }
    }
    return rendered;
}

// Every case of the recorded file is one a run renders.
inline void expectEveryCaseRendered(const Sums& recorded, const std::set<std::string>& rendered) {
    for (const auto& [key, sum] : recorded) {
        const std::string name = key.substr(0, key.find(' '));
        EXPECT_EQ(rendered.count(name), 1u) << "recorded case " << name << " is not rendered by any run";
    }
}

}  // namespace golden
