// Debug dumps as a host sees them in its dump folder: file names, the raw
// frame, the parameter document, the output, frame numbers around failed and
// aborted frames, and the padded working images with their mirrored rows.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "bmp_pixel_gap.h"
#include "driver_support.h"
#include "file_size_limit.h"

namespace {

using namespace driver_test;

constexpr const char* kDumpKey = "vendor.yeno.ulka.soravel.dump.enable";
constexpr const char* kInterDumpKey = "vendor.yeno.ulka.soravel.inter.dump.enable";

// The per-frame files of the folder by their part after the handle's
// "Soravel_<creation time>_<milliseconds>_" prefix; every such file must have
// that prefix.
std::map<std::string, std::string> frameFiles(const TempFolder& dir) {
    // "Soravel_" then digits and underscores of the shape ########_######_#...#_
    const auto prefixEnd = [](const std::string& file) -> size_t {
        const std::string lead = "Soravel_";
        if (file.compare(0, lead.size(), lead) != 0) {
            return 0;
        }
        size_t at = lead.size();
        for (const size_t digits : {8u, 6u, 0u}) {
            const size_t start = at;
            while (at < file.size() && std::isdigit(static_cast<unsigned char>(file[at])) != 0) {
                ++at;
            }
            const bool counted = digits == 0 ? at > start : at - start == digits;
            if (!counted || at >= file.size() || file[at] != '_') {
                return 0;
            }
            ++at;
        }
        return at;
    };
    std::map<std::string, std::string> files;
    std::string prefix;
    for (const std::string& file : dir.files()) {
        const size_t end = prefixEnd(file);
        if (end == 0) {
            continue;
        }
        EXPECT_TRUE(prefix.empty() || prefix == file.substr(0, end)) << file;
        prefix = file.substr(0, end);
        files[file.substr(end)] = dir.path() + "/" + file;
    }
    return files;
}

// A decoded BMP: width, height and channels as asked for.
struct Decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
};
Decoded decode(const std::string& path, int channels) {
    const std::vector<uint8_t> file = withoutPixelGap(fileBytes(path));
    Decoded d;
    int stored = 0;
    stbi_uc* data = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &d.w, &d.h, &stored, channels);
    EXPECT_NE(data, nullptr) << path << ": " << stbi_failure_reason();
    if (data != nullptr) {
        d.pixels.assign(data, data + static_cast<size_t>(d.w) * d.h * channels);
        stbi_image_free(data);
    }
    return d;
}

TEST(Dumps, FrameFilesParameterDocumentAndFrameNumbers) {
    PropertyScope props(std::map<std::string, std::string>{{kDumpKey, "1"}});
    TempFolder dumps("dumps");
    Handle handle(1, false, dumps.path().c_str());
    const ConfigCopy config(2, Networks::kCopy);
    ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK);

    // Frame 1: padded rows, focus 0 (recorded as the host passed it).
    HostFrame frame(400, 300, kNV21, 8);
    frame.params.focusDisparity = 0;
    frame.params.degreeOfBlur = 2.25f;
    ASSERT_EQ(handle.process(frame), SORV_STATUS_OK);
    std::map<std::string, std::string> files = frameFiles(dumps);
    std::vector<std::string> names;
    for (const auto& [name, path] : files) {
        names.push_back(name);
    }
    // The frame in place (its own stride), the disparity and output repacked.
    EXPECT_EQ(names, (std::vector<std::string>{"1_inDispImage_400x300.bmp", "1_inYuvImage_408x300.nv21",
                                               "1_param.json", "1_soravelImage_1200x300.bmp"}));

    // Raw planes: the pixels of every row, luma then chroma.
    std::vector<uint8_t> raw;
    for (int32_t y = 0; y < 300 + 150; ++y) {
        raw.insert(raw.end(), frame.yuv.begin() + y * frame.yStride, frame.yuv.begin() + y * frame.yStride + 400);
    }
    EXPECT_EQ(fileBytes(files["1_inYuvImage_408x300.nv21"]), raw);

    const Decoded output = decode(files["1_soravelImage_1200x300.bmp"], 3);
    ASSERT_EQ(output.w, 400);
    ASSERT_EQ(output.h, 300);
    for (int32_t y = 0; y < 300; ++y) {
        ASSERT_TRUE(std::equal(output.pixels.begin() + y * 1200, output.pixels.begin() + (y + 1) * 1200,
                               frame.out.begin() + y * frame.oStride))
            << y;
    }
    const Decoded disparity = decode(files["1_inDispImage_400x300.bmp"], 1);
    ASSERT_EQ(disparity.w, 400);
    for (int32_t y = 0; y < 300; ++y) {
        ASSERT_TRUE(std::equal(disparity.pixels.begin() + y * 400, disparity.pixels.begin() + (y + 1) * 400,
                               frame.disp.begin() + y * frame.dStride))
            << y;
    }

    // Members in the order written.
    cJSON* doc = cJSON_Parse(fileText(files["1_param.json"]).c_str());
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> members;
    std::function<void(const cJSON*, const std::string&)> walk = [&](const cJSON* node, const std::string& path) {
        for (const cJSON* child = node->child; child != nullptr; child = child->next) {
            const std::string full = path.empty() ? child->string : path + "." + child->string;
            if (cJSON_IsObject(child)) {
                walk(child, full);
            } else {
                members.push_back(full);
            }
        }
    };
    walk(doc, "");
    EXPECT_EQ(members, (std::vector<std::string>{
                           "image.yuv.imgName", "image.yuv.width", "image.yuv.height", "image.yuv.format",
                           "image.yuv.stride", "image.disp.imgName", "image.disp.width", "image.disp.height",
                           "image.disp.format", "image.disp.stride", "param.focusDisparity", "param.degreeOfBlur",
                           "param.isDepth"}));
    const auto item = [&](const char* group, const char* key) {
        return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc, group), key);
    };
    const cJSON* yuv = item("image", "yuv");
    const cJSON* disp = item("image", "disp");
    EXPECT_EQ(fs::path(files["1_inYuvImage_408x300.nv21"]).filename().string(),
              cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(yuv, "imgName")));
    EXPECT_EQ(fs::path(files["1_inDispImage_400x300.bmp"]).filename().string(),
              cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(disp, "imgName")));
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(yuv, "format")->valueint, kNV21);
    const cJSON* strides = cJSON_GetObjectItemCaseSensitive(disp, "stride");
    ASSERT_EQ(cJSON_GetArraySize(strides), 4);
    EXPECT_EQ(cJSON_GetArrayItem(strides, 0)->valueint, 408);  // the host's, not the repacked copy's
    EXPECT_EQ(item("param", "focusDisparity")->valueint, 0);
    EXPECT_EQ(item("param", "degreeOfBlur")->valuedouble, 2.25);
    EXPECT_EQ(item("param", "isDepth")->valueint, 0);
    cJSON_Delete(doc);

    // Frame 2 fails: its inputs and parameters are written, no output, and the
    // next frame takes the same number.
    HostFrame refused(641, 480, kNV21);
    EXPECT_EQ(handle.process(refused), SORV_STATUS_INVALID_PARAM);
    files = frameFiles(dumps);
    EXPECT_EQ(files.count("2_param.json"), 1u);
    EXPECT_EQ(files.count("2_inYuvImage_642x480.nv21"), 1u);
    EXPECT_EQ(files.count("2_inDispImage_648x480.bmp"), 1u);
    EXPECT_EQ(files.size(), 7u);
    HostFrame next(64, 48, kNV12);
    ASSERT_EQ(handle.process(next), SORV_STATUS_OK);
    files = frameFiles(dumps);
    EXPECT_EQ(files.count("2_inYuvImage_64x48.nv12"), 1u);
    EXPECT_EQ(files.count("2_soravelImage_192x48.bmp"), 1u);

    // Aborted frames are failures too: the number stops.
    ASSERT_EQ(sorvAbort(handle.get()), SORV_STATUS_OK);
    for (int i = 0; i < 2; ++i) {
        HostFrame aborted(64, 48, kNV21);
        EXPECT_EQ(handle.process(aborted), SORV_STATUS_ABORTED);
    }
    files = frameFiles(dumps);
    EXPECT_EQ(files.count("3_inYuvImage_64x48.nv21"), 1u);
    EXPECT_EQ(files.count("3_soravelImage_192x48.bmp"), 0u);
    EXPECT_EQ(files.count("4_param.json"), 0u);
}

// On a full disk (here a file-size limit below every image dump) each dump
// that does not fit is reported once with its file and reason and removed;
// the frame's result and picture are those of a frame without dumps.
TEST(Dumps, DumpsThatDoNotFitAreReportedRemovedAndChangeNoFrame) {
    const ConfigCopy config(1, Networks::kCopy);
    HostFrame frame(400, 300, kNV21, 8);
    {
        PropertyScope props(std::map<std::string, std::string>{{kDumpKey, "1"}});
        TempFolder dumps("dumps");
        Handle handle(1, false, dumps.path().c_str());
        ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK);
        LogCapture capture;
        {
            const FileSizeLimit limit(16384);
            ASSERT_EQ(handle.process(frame), SORV_STATUS_OK);
        }
        const std::map<std::string, std::string> files = frameFiles(dumps);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files.begin()->first, "1_param.json");  // a small document still fits
        cJSON* doc = cJSON_Parse(fileText(files.begin()->second).c_str());
        EXPECT_NE(doc, nullptr);
        cJSON_Delete(doc);
        const std::string& param = files.begin()->second;
        const std::string prefix = param.substr(0, param.size() - std::string("param.json").size());
        for (const std::string name :
             {"inYuvImage_408x300.nv21", "inDispImage_400x300.bmp", "soravelImage_1200x300.bmp"}) {
            EXPECT_EQ(capture.count("write " + prefix + name + " failed! error File too large\n"), 1u) << name;
        }
        EXPECT_EQ(capture.count("\n"), 3u) << capture.text();
    }
    HostFrame undumped(400, 300, kNV21, 8);
    Handle plain;
    ASSERT_EQ(plain.init(config.path()), SORV_STATUS_OK);
    ASSERT_EQ(plain.process(undumped), SORV_STATUS_OK);
    EXPECT_EQ(frame.out, undumped.out);
}

TEST(Dumps, OutputWhoseFormatCodeCannotBeRepackedIsNotWritten) {
    PropertyScope props(std::map<std::string, std::string>{{kDumpKey, "1"}});
    TempFolder dumps("dumps");
    Handle handle(1, false, dumps.path().c_str());
    const ConfigCopy config(1, Networks::kCopy);
    ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK);
    HostFrame frame(64, 48, kNV21);
    frame.params.soravelImage.format = kNV21;  // not examined by the frame
    ASSERT_EQ(handle.process(frame), SORV_STATUS_OK);
    const std::map<std::string, std::string> files = frameFiles(dumps);
    EXPECT_EQ(files.count("1_param.json"), 1u);
    // The copy of an NV21 image cannot be made: nothing is written rather than
    // a file of whatever the heap held.
    for (const auto& [name, path] : files) {
        EXPECT_EQ(name.find("soravelImage"), std::string::npos) << name;
    }
    EXPECT_NE(frame.out, std::vector<uint8_t>(frame.out.size(), 0xEE));
}

// Rows [from, to) of a decoded image hold rows mirror - r.
void expectMirroredRows(const Decoded& img, int channels, int from, int to, int mirror) {
    const size_t row = static_cast<size_t>(img.w) * channels;
    for (int r = from; r < to; ++r) {
        ASSERT_TRUE(std::equal(img.pixels.begin() + r * row, img.pixels.begin() + (r + 1) * row,
                               img.pixels.begin() + (mirror - r) * row))
            << "row " << r;
    }
}

TEST(Dumps, PaddedImagesMirrorTheFrameAndClearWhatNoMirrorReaches) {
    PropertyScope props(std::map<std::string, std::string>{{kInterDumpKey, "1"}});
    TempFolder dumps("inter");
    Handle handle(1, false, dumps.path().c_str());
    const ConfigCopy config(1, Networks::kCopy);
    ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK);
    const std::string rgbPadding = dumps.path() + "/soravel_400x400_rgbPadding.bmp";
    const std::string dispPadding = dumps.path() + "/soravel_400x400_dispPadding.bmp";

    HostFrame frame(400, 300, kNV21);
    ASSERT_EQ(handle.process(frame), SORV_STATUS_OK);
    const Decoded rgb = decode(rgbPadding, 3);
    ASSERT_EQ(rgb.w, 400);
    ASSERT_EQ(rgb.h, 400);
    // Rows 300 ... 399 from rows 298 down to 199.
    expectMirroredRows(rgb, 3, 300, 400, 598);
    const Decoded disp = decode(dispPadding, 1);
    ASSERT_EQ(disp.h, 400);
    expectMirroredRows(disp, 1, 300, 400, 598);
    for (int32_t x = 0; x < 400; ++x) {
        ASSERT_EQ(disp.pixels[static_cast<size_t>(299) * 400 + x], frame.disp[static_cast<size_t>(299) * 400 + x]);
    }

    HostFrame wide(400, 100, kNV12);
    ASSERT_EQ(handle.process(wide), SORV_STATUS_OK);
    const Decoded rgbWide = decode(rgbPadding, 3);
    ASSERT_EQ(rgbWide.h, 400);
    // Rows 100 ... 198 from rows 98 down to 0; the rows beyond are cleared.
    expectMirroredRows(rgbWide, 3, 100, 199, 198);
    const Decoded dispWide = decode(dispPadding, 1);
    expectMirroredRows(dispWide, 1, 100, 199, 198);
    for (size_t i = static_cast<size_t>(199) * 400 * 3; i < rgbWide.pixels.size(); ++i) {
        ASSERT_EQ(rgbWide.pixels[i], 0) << i;
    }
    for (size_t i = static_cast<size_t>(199) * 400; i < dispWide.pixels.size(); ++i) {
        ASSERT_EQ(dispWide.pixels[i], 0) << i;
    }

    // Columns likewise: 100 ... 198 from 98 down to 0, the rest cleared.
    HostFrame tall(100, 400, kNV21);
    ASSERT_EQ(handle.process(tall), SORV_STATUS_OK);
    const Decoded rgbTall = decode(rgbPadding, 3);
    ASSERT_EQ(rgbTall.w, 400);
    for (int32_t y = 0; y < 400; ++y) {
        const uint8_t* row = rgbTall.pixels.data() + static_cast<size_t>(y) * 400 * 3;
        for (int32_t x = 100; x < 400; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                ASSERT_EQ(row[3 * x + c], x < 199 ? row[3 * (198 - x) + c] : 0) << x << "," << y;
            }
        }
    }
}

// A disparity smaller than the frame is padded to a square of its own longer
// side, its rows mirrored below it.
TEST(Dumps, SmallerDisparityIsPaddedToItsOwnSquare) {
    PropertyScope props(std::map<std::string, std::string>{{kInterDumpKey, "1"}});
    TempFolder dumps("inter");
    Handle handle(1, false, dumps.path().c_str());
    const ConfigCopy config(2, Networks::kCopy);
    ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK);
    HostFrame frame(120, 90, kNV21);
    const auto value = [](int32_t x, int32_t y) { return (x * 3 + y * 7) % 250; };
    frame.useDisparity(60, 40, value);
    ASSERT_EQ(handle.process(frame), SORV_STATUS_OK);
    EXPECT_EQ(decode(dumps.path() + "/soravel_120x120_rgbPadding.bmp", 3).h, 120);
    const Decoded disp = decode(dumps.path() + "/soravel_60x60_dispPadding.bmp", 1);
    ASSERT_EQ(disp.w, 60);
    ASSERT_EQ(disp.h, 60);
    for (int32_t y = 0; y < 60; ++y) {
        // Rows 40 ... 59 from rows 38 down to 19.
        const int32_t from = y < 40 ? y : 78 - y;
        for (int32_t x = 0; x < 60; ++x) {
            ASSERT_EQ(disp.pixels[static_cast<size_t>(y) * 60 + x], value(x, from)) << x << "," << y;
        }
    }
}

}  // namespace
