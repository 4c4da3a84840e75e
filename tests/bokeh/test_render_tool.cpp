// The command-line renderer as a user runs it: refused command lines and
// inputs, replay of a dumped frame, and the shipped sample.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_measures.h"
#include "synthetic_scene.h"
#include "temp_folder.h"
#include "yuv_frame.h"

namespace {

namespace fs = std::filesystem;

// Runs the built renderer as a separate process and judges it by its exit code, its two output
// streams and the files it leaves. A test first writes its inputs into its own TempFolder, or
// takes the sample pair, then hands runTool the argument list and gets back a ToolRun. Runs in one
// folder share the captured stream files and any output path used again, so they must follow one
// another, and a check that a file is absent needs a path that no earlier run wrote.
struct ToolRun {
    // -1 stands for a command that did not end by a normal exit, so it passes neither a check for
    // 0 nor one for 1.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads in binary, so two pictures can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Single quotes keep the shell from splitting or expanding a path or argument. The text itself
// must hold no single quote, which would end the quoting early.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Blocks until the tool has ended. The streams go through files in the folder because std::system
// returns only a status; the next run overwrites them, so they are read back here.
ToolRun runTool(const TempFolder& dir, const std::vector<std::string>& args) {
    std::string command = quoted(SORAVEL_RENDER_TOOL);
    for (const std::string& a : args) {
        command += " " + quoted(a);
    }
    const std::string out = dir.path() + "/stdout.txt";
    const std::string err = dir.path() + "/stderr.txt";
    command += " >" + quoted(out) + " 2>" + quoted(err);
    ToolRun r;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code: on Linux an exit code of 1 arrives as
    // 256 and has to be unpacked.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readText(out);
    r.err = readText(err);
    return r;
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// a following runTool opens it.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// An 8-bit grey BMP, bottom row first, rows padded to four bytes.
void writeGreyBmp(const std::string& path, int w, int h, uint8_t value) {
    // Rounds up to a multiple of four: a width of 10 gives 13 / 4 * 4 = 12 bytes, a width of 160
    // stays 160.
    const int rowBytes = (w + 3) / 4 * 4;
    // The pixels start after 14 bytes of file header, 40 of info header and a palette of 256 * 4
    // bytes, 1078 in all; a 10x10 picture takes 1078 + 12 * 10 = 1198 bytes.
    std::vector<uint8_t> b(1078 + static_cast<size_t>(rowBytes) * h, 0);
    // BMP numbers are little-endian and some lie at offsets not divisible by four, such as 2 and
    // 10, so they are stored byte by byte.
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 1078);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height is what declares the rows as bottom row first.
    put32(22, static_cast<uint32_t>(h));
    // One plane and, below, 8 bits per pixel: both are 16-bit fields whose high bytes stay zero
    // from the fill.
    b[26] = 1;
    b[28] = 8;
    // Entry i is the grey i, so a decoder gives back the stored index as the grey value. The
    // fourth byte of an entry stays zero.
    for (int i = 0; i < 256; ++i) {
        b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<uint8_t>(i);
    }
    std::fill(b.begin() + 1078, b.end(), value);
    writeBytes(path, b);
}

// A small scene as a raw NV21 frame and raw disparity in the folder.
struct RawScene {
    // Both sides must be even, because NV21 holds one chroma pair for 2x2 pixels; the frame is 160
    // * 120 * 3 / 2 = 28800 bytes.
    int width = 160;
    int height = 120;
    std::string frame;
    std::string disparity;
};

// Neither file carries its dimensions, so a command line that uses the frame must also pass --size
// with this width and height.
RawScene writeRawScene(const TempFolder& dir) {
    RawScene raw;
    const SyntheticScene s = makeScene(raw.width, raw.height);
    RgbImage rgb;
    rgb.width = s.width;
    rgb.height = s.height;
    rgb.pixels = s.rgb;
    raw.frame = dir.path() + "/scene.nv21";
    raw.disparity = dir.path() + "/scene.disp";
    // NV21 stores V before U in its chroma plane, hence the VU order.
    writeBytes(raw.frame, yuvFromRgb(rgb, ChromaOrder::VU).bytes);
    writeBytes(raw.disparity, s.disparity);
    return raw;
}

// The cases share one output path. Since no refused run may create it, the check after a run
// points at the case that did.
TEST(RenderTool, RefusesBadCommandLinesAndInputsWithOneMessage) {
    TempFolder dir("render-tool");
    const RawScene raw = writeRawScene(dir);
    const std::string out = dir.path() + "/out.png";
    const std::string size = std::to_string(raw.width) + "x" + std::to_string(raw.height);
    const std::string shortFrame = dir.path() + "/short.nv21";
    // Far short of the 28800 bytes that the size given with it calls for.
    writeBytes(shortFrame, std::vector<uint8_t>(100, 16));
    const std::string tiny = dir.path() + "/tiny.bmp";
    // Square, so it matches neither the frame's 160x120 nor its 4:3 proportions.
    writeGreyBmp(tiny, 10, 10, 80);
    const std::string unknown = dir.path() + "/unknown.bmp";
    // The size fits the frame, but zero marks an unknown disparity, so the picture holds nothing
    // to render with.
    writeGreyBmp(unknown, raw.width, raw.height, 0);
    // Complete but for the disparity or depth, so a case built on it fails only through what it
    // adds or leaves out.
    const std::string base[] = {"--image", raw.frame, "--size", size, "--out", out};
    const auto withBase = [&](std::vector<std::string> extra) {
        std::vector<std::string> args(std::begin(base), std::end(base));
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // A message is a part of the expected error text, not the whole. The p.json of the last case
    // is never written: the clash of options has to be reported rather than a file that cannot be
    // opened. Likewise "-2" must be taken as the value of --blur, not as an option.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "--out is required"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {withBase({"--disparity"}), "--disparity needs a value"},
        {withBase({}), "exactly one of --disparity and --depth"},
        {withBase({"--disparity", raw.disparity, "--depth", raw.disparity}), "exactly one of --disparity and --depth"},
        {withBase({"--disparity", raw.disparity, "--focus", "300"}), "--focus needs a whole number from 0 to 255"},
        {withBase({"--disparity", raw.disparity, "--focus", "9", "--focus-at", "1,1"}), "at most one of --focus"},
        {withBase({"--disparity", raw.disparity, "--blur", "-2"}), "--blur needs a number above 0"},
        {withBase({"--disparity", raw.disparity, "--compare", dir.path() + "/c.bmp"}), "must name .png, .jpg or .jpeg"},
        {{"--image", raw.frame, "--size", "161x120", "--disparity", raw.disparity, "--out", out}, "both even"},
        {withBase({"--disparity", raw.disparity, "--config", dir.path() + "/none"}), "no Soravel.json"},
        {withBase({"--disparity", dir.path() + "/missing.png"}), "cannot open"},
        {{"--image", shortFrame, "--size", size, "--disparity", raw.disparity, "--out", out}, "holds 100 bytes"},
        {withBase({"--disparity", tiny}), "must have the image's size or proportions"},
        {withBase({"--disparity", unknown}), "holds no known disparity"},
        {withBase({"--disparity", raw.disparity, "--focus-at", "500,5"}), "lies outside"},
        {{"--image", dir.path() + "/scene.disp", "--disparity", raw.disparity, "--out", out}, "neither JPEG nor PNG"},
        {{"--replay", dir.path() + "/missing.json", "--out", out}, "cannot open"},
        {{"--replay", dir.path() + "/p.json", "--image", raw.frame, "--out", out}, "--replay takes the frame"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Searching backwards from position 0 can match only there, so this tests that the text
        // starts with the prefix.
        EXPECT_EQ(r.err.rfind("soravel-render: ", 0), 0u) << r.err;
        // One newline means one line: no usage text or second error may follow the message.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.message;
    }
    // Help that was asked for is no error: it goes to standard output with exit code 0.
    const ToolRun help = runTool(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Zero marks an unknown disparity"), std::string::npos);
}

// The focus and degree of blur printed are those the library rendered with
// and wrote back: a depth frame is focused on its largest depth (230 in the
// scene) with the blur rescaled by it (230 / 4), and a focus of 0 becomes 1;
// what was asked follows when it differs.
TEST(RenderTool, PrintsTheFocusAndBlurTheLibraryUsed) {
    TempFolder dir("render-tool");
    const RawScene raw = writeRawScene(dir);
    const std::string out = dir.path() + "/out.png";
    // The line is what follows the output path in the printed result. The last case ends with a
    // newline straight after the bracket, so an "asked" part printed without need would fail it.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--depth", raw.disparity, "--focus", "150", "--blur", "4"},
         "(160x120, focus 230, blur 57.5, depth; asked focus 150, blur 4)"},
        {{"--disparity", raw.disparity, "--focus", "0", "--blur", "20"},
         "(160x120, focus 1, blur 20; asked focus 0, blur 20)"},
        {{"--disparity", raw.disparity, "--focus", "150", "--blur", "20"}, "(160x120, focus 150, blur 20)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--image", raw.frame, "--size", "160x120", "--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = runTool(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("result: " + out + " " + c.line), std::string::npos) << r.out;
    }
}

// The steps build on each other: render with a dump, replay it unchanged, then alter the dumped
// output, and last the parameter file, which is rewritten for each range case.
TEST(RenderTool, ReplayOfADumpedFrameReproducesItsOutput) {
    TempFolder dir("render-tool");
    const RawScene raw = writeRawScene(dir);
    const std::string dumps = dir.path() + "/dumps";
    fs::create_directory(dumps);
    const std::string first = dir.path() + "/first.png";
    const ToolRun rendered = runTool(dir, {"--image", raw.frame, "--size", "160x120", "--disparity", raw.disparity,
                                       "--focus", "150", "--blur", "20", "--dump", dumps, "--out", first});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    std::string param;
    std::string output;
    // The directory is read in no set order and the full names are not known here, so the two
    // files are picked by fixed parts of their names.
    for (const auto& entry : fs::directory_iterator(dumps)) {
        const std::string name = entry.path().filename().string();
        // The suffix is 11 characters long; the size check comes first because the unsigned
        // subtraction would wrap for a shorter name.
        if (name.size() > 11 && name.compare(name.size() - 11, 11, "_param.json") == 0) {
            param = entry.path().string();
        }
        if (name.find("_soravelImage_") != std::string::npos) {
            output = entry.path().string();
        }
    }
    ASSERT_FALSE(param.empty());
    ASSERT_FALSE(output.empty());

    const std::string second = dir.path() + "/second.png";
    // Only the parameter file is named; the message expected below shows that the tool also found
    // the dumped output and compared with it.
    const ToolRun replayed = runTool(dir, {"--replay", param, "--out", second});
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_NE(replayed.out.find("replay: identical to the dumped output"), std::string::npos) << replayed.out;
    EXPECT_EQ(readText(second), readText(first));

    // A dumped output that differs by one byte is reported, not matched.
    std::string bytes = readText(output);
    // Flipping one bit changes the byte whatever its value, and the length stays the same, so only
    // a comparison of the contents can notice it.
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x40);
    std::ofstream(output, std::ios::binary) << bytes;
    const ToolRun changed = runTool(dir, {"--replay", param, "--out", second});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.err.find("differs from the dumped output"), std::string::npos) << changed.err;

    // A path of its own, since second.png already exists and could not show that a refused replay
    // writes nothing.
    const std::string third = dir.path() + "/third.png";

    // Numbers beyond what the host's ints and float can hold are refused by name.
    const std::string document = readText(param);
    // A null group puts the member directly under "param", otherwise it lies under "image" and the
    // group. The format is 2^32 + 18, which would wrap to a harmless-looking 18 if cut to 32 bits;
    // 1e39 fits a double but exceeds the largest float, about 3.4e38.
    const struct {
        const char* group;
        const char* member;
        const char* key;
        double value;
    } ranges[] = {{"yuv", "width", "image.yuv.width", 1e300},
                  {"yuv", "format", "image.yuv.format", 4294967314.0},
                  {"disp", "width", "image.disp.width", -3e9},
                  {nullptr, "focusDisparity", "param.focusDisparity", 1e20},
                  {nullptr, "degreeOfBlur", "param.degreeOfBlur", 1e39}};
    for (const auto& c : ranges) {
        // Parsed afresh from the untouched text, so a case has just its own number out of range.
        cJSON* root = cJSON_Parse(document.c_str());
        ASSERT_NE(root, nullptr);
        cJSON* parent = c.group != nullptr
                            ? cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "image"), c.group)
                            : cJSON_GetObjectItemCaseSensitive(root, "param");
        // The tree takes over the new number and frees the one it replaces, so deleting the root
        // below releases both.
        cJSON_ReplaceItemInObjectCaseSensitive(parent, c.member, cJSON_CreateNumber(c.value));
        // The printed text is an allocation apart from the tree and has to be freed on its own.
        char* text = cJSON_Print(root);
        std::ofstream(param, std::ios::binary | std::ios::trunc) << text;
        cJSON_free(text);
        cJSON_Delete(root);
        const ToolRun refused = runTool(dir, {"--replay", param, "--out", third});
        EXPECT_EQ(refused.status, 1) << c.key;
        EXPECT_NE(refused.err.find(std::string(c.key) + " lies outside the range of its type"), std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(third)) << c.key;
    }
}

// Interleaved samples, row by row. The channel count is not kept; it is the one the caller passed
// to load.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// stb_image converts to the requested channel count, while n only receives the file's own. A
// failed load is recorded as a test failure but does not stop the test, and pixels stays empty.
Picture load(const std::string& path, int channels) {
    Picture p;
    int n = 0;
    stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &n, channels);
    EXPECT_NE(data, nullptr) << path;
    if (data != nullptr) {
        p.pixels.assign(data, data + static_cast<size_t>(p.width) * p.height * channels);
        stbi_image_free(data);
    }
    return p;
}

// Pixels whose whole neighbourhood of half-size `margin` satisfies `keep`.
std::vector<bool> erodedMask(const Picture& disparity, int margin, bool (*keep)(int value, int focus), int focus) {
    const int w = disparity.width;
    const int h = disparity.height;
    std::vector<bool> mask(static_cast<size_t>(w) * h, false);
    // Pixels closer than margin to a border stay false, which also keeps the window inside the
    // picture: a margin of 12 reads 25x25 values.
    for (int y = margin; y < h - margin; ++y) {
        for (int x = margin; x < w - margin; ++x) {
            bool all = true;
            // Both loops test the flag, so the window is left at the first value that fails.
            for (int dy = -margin; dy <= margin && all; ++dy) {
                for (int dx = -margin; dx <= margin && all; ++dx) {
                    all = keep(disparity.pixels[static_cast<size_t>(y + dy) * w + x + dx], focus);
                }
            }
            mask[static_cast<size_t>(y) * w + x] = all;
        }
    }
    return mask;
}

TEST(RenderTool, ShippedSampleKeepsItsFocusAndBlursItsBackground) {
    TempFolder dir("render-tool");
    const std::string samples = SORAVEL_SAMPLE_DIR;
    const std::string out = dir.path() + "/aloe.png";
    const std::string compare = dir.path() + "/aloe-compare.png";
    const ToolRun r = runTool(dir, {"--image", samples + "/aloe_left.jpg", "--disparity", samples + "/aloe_disparity.png",
                                "--focus-at", "830,880", "--out", out, "--compare", compare, "--timing"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("iuAlgo.process"), std::string::npos) << r.out;
    // --focus-at names a point, not a value, so the focus is taken from what the tool printed. The
    // 6 added below is the length of "focus "; atoi stops at the first character after the digits.
    const size_t at = r.out.find("focus ");
    ASSERT_NE(at, std::string::npos);
    const int focus = std::atoi(r.out.c_str() + at + 6);

    const Picture input = load(samples + "/aloe_left.jpg", 3);
    const Picture output = load(out, 3);
    // The masks made from this are indexed with the photo's width, so the disparity must match the
    // photo pixel for pixel.
    const Picture disparity = load(samples + "/aloe_disparity.png", 1);
    ASSERT_EQ(output.width, input.width);
    ASSERT_EQ(output.height, input.height);
    EXPECT_GT(load(compare, 3).width, 3 * 320);

    const FloatImage in = floatImage(input.pixels, input.width, input.height);
    const FloatImage res = floatImage(output.pixels, output.width, output.height);
    // The margins keep clear of depth edges, where blur from one side reaches the other. For a
    // focus of 150 the sharp mask takes values 147 to 153, the far one 1 to 119; zero is left out
    // because it is unknown, not distant.
    const std::vector<bool> sharp =
        erodedMask(disparity, 6, [](int d, int f) { return std::abs(d - f) <= 3; }, focus);
    const std::vector<bool> far = erodedMask(disparity, 12, [](int d, int f) { return d > 0 && d < f - 30; }, focus);
    double error = 0.0;
    double energyIn = 0.0;
    double energyOut = 0.0;
    int sharpCount = 0;
    int farCount = 0;
    // The outermost pixels are skipped because the Laplacian reads all four neighbours.
    for (int y = 1; y < in.height - 1; ++y) {
        for (int x = 1; x < in.width - 1; ++x) {
            const size_t i = static_cast<size_t>(y) * in.width + x;
            for (int c = 0; c < 3; ++c) {
                if (sharp[i]) {
                    const double d = in.at(x, y, c) - res.at(x, y, c);
                    error += d * d;
                }
                if (far[i]) {
                    // Zero on flat colour and large on fine texture, so its squared sum shrinks as
                    // detail is blurred away.
                    const auto lap = [&](const FloatImage& img) {
                        return 4.0 * img.at(x, y, c) - img.at(x - 1, y, c) - img.at(x + 1, y, c) -
                               img.at(x, y - 1, c) - img.at(x, y + 1, c);
                    };
                    energyIn += lap(in) * lap(in);
                    energyOut += lap(res) * lap(res);
                }
            }
            // Counts pixels, not samples; the ratio below therefore multiplies by 3 for the
            // channels.
            sharpCount += sharp[i] ? 1 : 0;
            farCount += far[i] ? 1 : 0;
        }
    }
    // The counts are checked first because the figures below mean nothing over an empty mask. With
    // a peak of 1, 30 dB is a mean squared error of 0.001.
    ASSERT_GT(sharpCount, 1000);
    ASSERT_GT(farCount, 10000);
    // The pot in focus passes only the resampling to the working size and
    // back (and two JPEG decoders): well above 30 dB; the background falls
    // far below.
    EXPECT_GT(10.0 * std::log10(3.0 * sharpCount / error), 30.0);
    // Both sums run over the same pixels and channels, so their ratio needs no division by the
    // count.
    EXPECT_LT(energyOut / energyIn, 0.5);
}

}  // namespace
