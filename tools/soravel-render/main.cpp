// soravel-render: renders a shallow depth of field with libyeno_soravel from
// a photo and its disparity (or depth), or re-renders a dumped frame; see
// helpText() in options.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "compare_picture.h"
#include "disparity_prep.h"
#include "dump_replay.h"
#include "image_files.h"
#include "library_frame.h"
#include "options.h"
#include "stage_timing.h"
#include "yuv_frame.h"

namespace {

constexpr int kComparePanelSide = 640;

int fail(const std::string& message) {
    std::fprintf(stderr, "soravel-render: %s\n", message.c_str());
    return 1;
}

bool hasConfig(const std::string& dir) {
    struct stat st;
    return stat((dir + "/Soravel.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The shipped configuration: the copy the build puts next to this program,
// the installed one relative to an installed program, else the source tree's.
std::string defaultConfigDir() {
    char exe[4096];
    // readlink adds no terminator, so one byte of the buffer is held back for the one written
    // below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        // Cuts the program's own name off: /opt/tool/bin/render becomes /opt/tool/bin.
        dir = dir.substr(0, dir.rfind('/'));
        // The first candidate that really holds a Soravel.json wins, so the order of the list is
        // the order of preference.
        for (const std::string& candidate :
             {dir + "/config/platform1", dir + "/" SORAVEL_INSTALLED_CONFIG_DIR "/platform1"}) {
            if (hasConfig(candidate)) {
                return candidate;
            }
        }
    }
    // Returned without a check; main tests whichever folder it ends up with.
    return SORAVEL_SOURCE_CONFIG_DIR;
}

// Everything a render needs, filled either by prepareImage followed by prepareDisparity, or from a
// dump. A replay leaves imageWidth and imageHeight at 0, since only prepareDisparity reads them.
struct Prepared {
    YuvFrame frame;
    RgbImage input;  // what the frame shows, for the comparison
    int imageWidth = 0;  // the image file's own size, before an odd row or column was dropped
    int imageHeight = 0;
    DisparityMap disparity;
    int focus = 0;
};

// Fills the frame, its RGB view and the image file's own size. A width given with --size selects
// the raw branch, where the bytes are taken over as they are; other pictures are decoded, cropped
// to even sizes and converted to NV21.
bool prepareImage(const Options& o, Prepared* p, std::string* error) {
    if (o.rawWidth > 0) {
        std::vector<uint8_t> bytes;
        if (!readFileBytes(o.image, &bytes, error)) {
            return false;
        }
        // Luma takes width x height bytes and the two chroma channels a quarter of that each:
        // 640x480 gives 460800. Shorter and longer files are both refused, so later indexing by
        // width and height stays inside the buffer.
        const size_t expected = static_cast<size_t>(o.rawWidth) * o.rawHeight * 3 / 2;
        if (bytes.size() != expected) {
            *error = "'" + o.image + "' holds " + std::to_string(bytes.size()) + " bytes, a " +
                     std::to_string(o.rawWidth) + "x" + std::to_string(o.rawHeight) + " 4:2:0 frame has " +
                     std::to_string(expected);
            return false;
        }
        p->frame.width = o.rawWidth;
        p->frame.height = o.rawHeight;
        p->frame.order = o.nv12 ? ChromaOrder::UV : ChromaOrder::VU;
        p->frame.bytes = std::move(bytes);
        p->input = rgbFromYuv(p->frame);
        p->imageWidth = o.rawWidth;
        p->imageHeight = o.rawHeight;
        return true;
    }
    RgbImage photo;
    if (!readColourPicture(o.image, &photo, error)) {
        return false;
    }
    if (photo.width < 2 || photo.height < 2) {
        *error = "'" + o.image + "' is smaller than 2x2";
        return false;
    }
    p->imageWidth = photo.width;
    p->imageHeight = photo.height;
    // 4:2:0 frames have even sizes: drop an odd last row or column.
    const int w = photo.width & ~1;
    // Clearing the lowest bit rounds down to even: 3001 becomes 3000, and 3000 stays.
    const int h = photo.height & ~1;
    p->input.width = w;
    p->input.height = h;
    p->input.pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        // Source rows step by the photo's width and target rows by w, so a dropped column falls
        // off the end of each row. A 5x3 photo copies 12 of every 15 bytes, for 2 rows.
        std::copy_n(&photo.pixels[static_cast<size_t>(y) * photo.width * 3], w * 3,
                    &p->input.pixels[static_cast<size_t>(y) * w * 3]);
    }
    p->frame = yuvFromRgb(p->input, ChromaOrder::VU);
    return true;
}

// Must run after prepareImage, whose image size tells how to read a raw disparity and whose frame
// size the map is checked against. Also settles the focus, from --focus or from the map itself.
bool prepareDisparity(const Options& o, Prepared* p, std::string* error) {
    const bool depth = !o.depth.empty();
    const std::string& path = depth ? o.depth : o.disparity;
    GrayImage picture;
    // A raw disparity has the image's own size.
    if (!readGrayPicture(path, p->imageWidth, p->imageHeight, &picture, error)) {
        return false;
    }
    p->disparity = toEightBit(picture);
    // Only a map with the file's original size loses the same odd row or column as the image. For
    // a 4001x3000 photo, a 4001x3000 map is cropped to 4000x3000, while a smaller one stays whole
    // and is left to sizeMismatch.
    if (p->disparity.width == p->imageWidth && p->disparity.height == p->imageHeight) {
        cropTo(&p->disparity, p->frame.width, p->frame.height);  // as the image was
    }
    const std::string mismatch = sizeMismatch(p->frame.width, p->frame.height, p->disparity);
    if (!mismatch.empty()) {
        *error = "'" + path + "': " + mismatch;
        return false;
    }
    // Runs before the focus is picked, so focusAt reads the filled map. For depth the left side is
    // already false and the zeros stay.
    if (!depth && !fillUnknown(&p->disparity)) {
        *error = "'" + path + "' holds no known disparity (every pixel is 0)";
        return false;
    }
    if (o.focusGiven) {
        p->focus = o.focus;
        return true;
    }
    const int x = o.focusAtGiven ? o.focusX : p->frame.width / 2;
    const int y = o.focusAtGiven ? o.focusY : p->frame.height / 2;
    // The upper bounds are enough: parseOptions admits no negative coordinates, and the centre of
    // a frame at least 2x2 always lies inside it. The limits are those of the cropped frame, so a
    // pixel in a dropped column is refused.
    if (x >= p->frame.width || y >= p->frame.height) {
        *error = "--focus-at " + std::to_string(x) + "," + std::to_string(y) + " lies outside the " +
                 std::to_string(p->frame.width) + "x" + std::to_string(p->frame.height) + " image";
        return false;
    }
    p->focus = focusAt(p->disparity, p->frame.width, p->frame.height, x, y);
    return true;
}

// Prints without trailing zeros, so 120 comes out as "120" where std::to_string would give
// "120.000000".
std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parseOptions(argc, argv, &o, &error)) {
        return fail(error);
    }
    if (o.help) {
        std::fputs(helpText(), stdout);
        return 0;
    }
    const std::string configDir = o.config.empty() ? defaultConfigDir() : o.config;
    // Covers a folder named with --config as well as the default, before any picture is read.
    if (!hasConfig(configDir)) {
        return fail("no Soravel.json in the configuration folder '" + configDir + "'");
    }

    Prepared p;
    bool isDepth = !o.depth.empty();
    float blur = o.blur;
    std::string outputDump;
    // parseOptions refuses image, disparity, focus and blur options together with --replay, so the
    // two branches never mix their sources.
    if (!o.replay.empty()) {
        DumpedFrame dumped;
        if (!loadDumpedFrame(o.replay, &dumped, &error)) {
            return fail(error);
        }
        p.frame = std::move(dumped.frame);
        // The comparison needs an RGB input, which is converted back from the dumped frame.
        p.input = rgbFromYuv(p.frame);
        p.disparity = std::move(dumped.disparity);
        p.focus = dumped.focus;
        blur = dumped.blur;
        isDepth = dumped.isDepth;
        outputDump = dumped.outputDump;
    } else {
        if (!prepareImage(o, &p, &error) || !prepareDisparity(o, &p, &error)) {
            return fail(error);
        }
    }

    StageTiming timing;
    // Sets an environment variable for the profiler, so it comes before the library is created and
    // run.
    if (o.timing && !timing.start(&error)) {
        return fail(error);
    }
    // Holds bare pointers into p, which has to outlive the render. The values follow the order of
    // the fields in FrameRequest, so a field added there must be added here in the same place.
    const FrameRequest request{&p.frame, &p.disparity, isDepth, p.focus, blur, configDir, o.dumpDir, o.logLevel};
    RgbImage result;
    LensUsed used;
    int64_t processUs = 0;
    if (!renderWithLibrary(request, &result, &used, &processUs, &error)) {
        return fail(error);
    }
    if (!writePicture(o.out, result, &error)) {
        return fail(error);
    }
    // The focus and blur the library rendered with, which a depth frame
    // moves away from what was asked; the asked ones follow when they differ.
    std::string asked;
    // Exact comparison suits the float here: a blur the library left alone comes back unchanged.
    // An asked focus of 0 that comes back as 1 adds "asked focus 0" to the line.
    if (used.focus != p.focus || used.blur != blur) {
        asked = "; asked focus " + std::to_string(p.focus) + ", blur " + number(blur);
    }
    std::printf("result: %s (%dx%d, focus %d, blur %s%s%s)\n", o.out.c_str(), result.width, result.height, used.focus,
                number(used.blur).c_str(), isDepth ? ", depth" : "", asked.c_str());
    if (!o.compare.empty()) {
        const RgbImage disparity = disparityPicture(p.disparity);
        const std::string kind = isDepth ? "depth" : "disparity";
        const RgbImage picture = comparePicture({{&p.input, "input"},
                                                 {&disparity, kind + " (focus " + std::to_string(used.focus) + ")"},
                                                 {&result, "result (blur " + number(used.blur) + ")"}},
                                                kComparePanelSide);
        if (!writePicture(o.compare, picture, &error)) {
            return fail(error);
        }
        std::printf("comparison: %s\n", o.compare.c_str());
    }
    if (o.timing) {
        timing.report(stdout, processUs);
    }
    // Set only by a replay whose dump names an output. The check comes last, so the picture and
    // the comparison are already written when a difference ends the run with status 1.
    if (!outputDump.empty()) {
        RgbImage dumped;
        if (!readColourBmp(outputDump, &dumped, &error)) {
            return fail(error);
        }
        if (dumped.width != result.width || dumped.height != result.height || dumped.pixels != result.pixels) {
            return fail("the replayed frame differs from the dumped output '" + outputDump + "'");
        }
        std::printf("replay: identical to the dumped output %s\n", outputDump.c_str());
    }
    return 0;
}
