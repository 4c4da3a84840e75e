// soravel-quality: renders the benchmark's scenes through the library's
// exported functions and reports how close each comes to the reference
// renderer, beside the Gaussian-blend baseline; writes a contact sheet per
// scene (input | library | reference | difference × 4).
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "compare_picture.h"
#include "config_text.h"
#include "library_frame.h"
#include "quality_measures.h"
#include "quality_scenes.h"
#include "reference_render.h"
#include "yuv_frame.h"

namespace {

// Longest-side value handed to comparePicture for the panels of a contact sheet; it changes only
// the sheets, not a measured number.
constexpr int kPanelSide = 480;
// Pixels by which a depth step is widened in rows and columns before the "depth edges" column is
// measured.
constexpr int kEdgeBand = 10;
constexpr int kDepthStep = 6;  // neighbouring disparities this far apart make a depth step

const char* kHelp =
    "usage: soravel-quality [--config DIR] [--full-res-in-focus 0|1] [--out DIR] [--only TEXT] [--threads N]\n"
    "  --config DIR   configuration folder (default: the source tree's config/platform1)\n"
    "  --full-res-in-focus 0|1\n"
    "                 the folder's \"fullResInFocus\" switch set to this value (in a copy of the folder)\n"
    "  --out DIR      where the contact sheets go (an existing folder; default: none written)\n"
    "  --only TEXT    only the scenes whose name contains TEXT\n"
    "  --full         also the library's and the reference's pictures at full size\n"
    "  --threads N    threads of the reference renderer (default: all CPUs)\n";

// Widens the bytes to floats on the same 0 to 255 scale, so the measures and the reference
// renderer can work on a library frame without any rescaling.
Picture toPicture(const RgbImage& img) {
    Picture p;
    p.width = img.width;
    p.height = img.height;
    p.rgb.assign(img.pixels.begin(), img.pixels.end());
    return p;
}

RgbImage toRgb(const Picture& p) {
    RgbImage img;
    img.width = p.width;
    img.height = p.height;
    img.pixels.resize(p.rgb.size());
    for (size_t i = 0; i < p.rgb.size(); ++i) {
        img.pixels[i] = static_cast<uint8_t>(std::clamp(std::lround(p.rgb[i]), 0L, 255L));
    }
    return img;
}

// Absolute difference per channel, four times enlarged so that small errors become visible: a
// difference of 10 shows as 40, and from 64 upwards it saturates at 255. The loop runs over the
// size of `a`, so both pictures must have the same dimensions.
RgbImage difference(const Picture& a, const Picture& b) {
    Picture d = a;
    for (size_t i = 0; i < d.rgb.size(); ++i) {
        d.rgb[i] = std::min(255.0f, 4.0f * std::fabs(a.rgb[i] - b.rgb[i]));
    }
    return toRgb(d);
}

// Fills only the benchmark and platform of `lens`; focus and blur are set later for each scene
// from what the library reports. On failure `lens` stays untouched and `error` holds the reason.
bool readLensConfig(const std::string& dir, LensSetting* lens, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(dir + "/Soravel.json", &bytes, error)) {
        return false;
    }
    // cJSON_Parse expects a C string, and the file's bytes carry no terminating zero of their own.
    bytes.push_back(0);
    cJSON* doc = cJSON_Parse(reinterpret_cast<const char*>(bytes.data()));
    // Broken JSON needs no branch of its own: cJSON returns null for a lookup in a null object and
    // says no to "is it a number" for null, so a failed parse ends in the same error as an absent
    // member.
    const cJSON* bm = cJSON_GetObjectItem(doc, "degOfBlurBenchMark");
    const cJSON* infer = cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "ARNET"), "inferType");
    const bool ok = cJSON_IsNumber(bm) && cJSON_IsNumber(infer);
    if (ok) {
        lens->benchmark = bm->valueint;
        // An inferType of 6 selects platform 1, and any other number selects platform 2.
        lens->platform = infer->valueint == 6 ? 1 : 2;
    } else {
        *error = dir + "/Soravel.json lacks degOfBlurBenchMark or ARNET.inferType";
    }
    // `bm` and `infer` point into the document, so it can be freed only after their values have
    // been copied out.
    cJSON_Delete(doc);
    return ok;
}

// A copy of the configuration folder in a temporary one, whose
// "fullResInFocus" is `value`: edited in the file's text (or added as its
// first member), so every other number keeps its digits.
bool configWithSwitch(const std::string& dir, const std::string& value, std::string* copy, std::string* error) {
    namespace fs = std::filesystem;
    std::vector<uint8_t> bytes;
    if (!readFileBytes(dir + "/Soravel.json", &bytes, error)) {
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    // When the member is not there to be edited, it is inserted right behind the first opening
    // brace, with a comma that separates it from the member that used to come first.
    if (!setMemberText(text, "fullResInFocus", value)) {
        text.insert(text.find('{') + 1, "\n  \"fullResInFocus\": " + value + ",");
    }
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/soravel-quality-config-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        *error = "cannot make a temporary folder";
        return false;
    }
    *copy = tmpl;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        fs::copy(entry.path(), fs::path(*copy) / entry.path().filename(), ec);
    }
    // Written after the loop on purpose: the loop has already put the unedited Soravel.json in the
    // copy, and truncating replaces it. Written first, the file would make fs::copy fail, because
    // by default it refuses an existing target.
    std::ofstream(*copy + "/Soravel.json", std::ios::trunc) << text;
    if (ec) {
        *error = "cannot copy " + dir + ": " + ec.message();
    }
    return !ec;
}

// Marks x0 to x1 - 1 and y0 to y1 - 1; the end coordinates are exclusive. Corners may lie outside
// the frame, as they can for a square grown by the blur radius, because the loops are clipped to
// the frame.
Mask rectangle(int w, int h, int x0, int y0, int x1, int y1) {
    Mask m(static_cast<size_t>(w) * h, 0);
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
            m[static_cast<size_t>(y) * w + x] = 1;
        }
    }
    return m;
}

// `a` is taken by value and edited as the result, so the caller's mask is unchanged. Both masks
// must be of the same size.
Mask minus(Mask a, const Mask& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = a[i] && !b[i];
    }
    return a;
}

// Mean and largest |luma difference| over a mask.
std::pair<double, double> lumaDelta(const Picture& a, const Picture& b, const Mask& m) {
    double sum = 0.0;
    double top = 0.0;
    int n = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        if (m[i]) {
            const double d = std::fabs(luma(&a.rgb[i * 3]) - luma(&b.rgb[i * 3]));
            sum += d;
            top = std::max(top, d);
            ++n;
        }
    }
    // An empty mask gives 0 for both figures, so callers that must tell "no pixels" from "no
    // difference" check count first.
    return {n > 0 ? sum / n : 0.0, top};
}

// The cream area at the left edge of the photograph: bright, with red and
// green at the top and blue well below, and the ground around it.
Mask creamArea(const Picture& in) {
    Mask m(static_cast<size_t>(in.width) * in.height, 0);
    for (int y = 0; y < in.height; ++y) {
        // Only the leftmost 100 columns are searched, so equally bright spots elsewhere in the
        // picture do not count.
        for (int x = 0; x < std::min(in.width, 100); ++x) {
            const float* p = in.at(x, y);
            // The upper limit on blue leaves out white clipped pixels, and the lower one leaves
            // out stronger yellows.
            m[static_cast<size_t>(y) * in.width + x] = p[0] >= 245 && p[1] >= 245 && p[2] >= 200 && p[2] < 240;
        }
    }
    // Growing by 15 pixels takes in the surroundings, where blur carries the bright colour
    // outwards; a mark in column 99 therefore reaches column 114.
    return dilate(m, in.width, in.height, 15);
}

// Formats with a chosen number of decimals, so fixed(3.14159, 2) gives "3.14"; snprintf cuts
// anything longer than the buffer instead of overrunning it.
std::string fixed(double v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

}  // namespace

// Reads the options, settles which configuration folder to use, builds the scenes and then handles
// them one at a time: library render, reference and baseline render with the same lens, measures,
// one table row, optional pictures. The table goes to stdout and messages about failures to
// stderr, so the table can be redirected on its own. The first failure ends the run with exit code
// 1.
int main(int argc, char** argv) {
    std::string config = SORAVEL_SOURCE_CONFIG_DIR;
    std::string outDir;
    std::string only;
    std::string inFocusSwitch;
    // hardware_concurrency may return 0 when the count is unknown, and the renderers need at least
    // one thread.
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool full = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // Handled before the check for a following value because it takes none; otherwise --full
        // as the last argument would be turned down.
        if (arg == "--full") {
            full = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "soravel-quality: '%s' needs a value\n%s", arg.c_str(), kHelp);
            return 1;
        }
        const std::string value = argv[++i];
        if (arg == "--config") {
            config = value;
        } else if (arg == "--full-res-in-focus") {
            if (value != "0" && value != "1") {
                std::fprintf(stderr, "soravel-quality: --full-res-in-focus takes 0 or 1, not '%s'\n", value.c_str());
                return 1;
            }
            inFocusSwitch = value;
        } else if (arg == "--out") {
            outDir = value;
        } else if (arg == "--only") {
            only = value;
        } else if (arg == "--threads") {
            // atoi gives 0 for text that is not a number, which the lower limit turns into one
            // thread, as it does for negative counts.
            threads = std::max(1, std::atoi(value.c_str()));
        } else {
            std::fprintf(stderr, "soravel-quality: unknown option '%s'\n%s", arg.c_str(), kHelp);
            return 1;
        }
    }
    std::string error;
    std::string configCopy;
    if (!inFocusSwitch.empty()) {
        if (!configWithSwitch(config, inFocusSwitch, &configCopy, &error)) {
            std::fprintf(stderr, "soravel-quality: %s\n", error.c_str());
            return 1;
        }
        // From here on the copy stands in for the folder, so the lens settings read below and the
        // library both see the switched configuration.
        config = configCopy;
    }
    // The copy goes when main returns, however it returns.
    struct RemoveCopy {
        const std::string& dir;
        ~RemoveCopy() {
            // The name is empty unless a copy was made, so a run without the switch removes
            // nothing, and the folder given with --config is not the one deleted.
            if (!dir.empty()) {
                // The error_code form reports a failed removal in `ec` instead of throwing it out
                // of a destructor.
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        }
    } removeCopy{configCopy};
    LensSetting base;
    std::vector<Scene> scenes;
    if (!readLensConfig(config, &base, &error) || !makeScenes(SORAVEL_SAMPLE_DIR, &scenes, &error)) {
        std::fprintf(stderr, "soravel-quality: %s\n", error.c_str());
        return 1;
    }
    // Header of a Markdown table with ten columns; the row printed at the end of the loop has to
    // keep the same number and order.
    std::printf("| scene | library dB | Gaussian dB | library SSIM | Gaussian SSIM | in focus | near | far | "
                "depth edges (Gaussian) | more |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Scene& s : scenes) {
        // Without --only the search text is empty and is found at position 0 of any name, so no
        // scene is skipped.
        if (s.name.find(only) == std::string::npos) {
            continue;
        }
        // The reference starts from the picture after its trip through 4:2:0 YUV, which is what
        // the library is given. Starting from the original RGB would charge the colour loss of
        // that conversion to the library.
        const YuvFrame frame = yuvFromRgb(s.picture, ChromaOrder::VU);
        const Picture input = toPicture(rgbFromYuv(frame));
        // The request points at `frame` and at the scene's disparity, so both have to outlive the
        // render call.
        const FrameRequest request{&frame, &s.disparity, s.isDepth, s.focus, s.blur, config, "", 1};
        RgbImage libraryOut;
        LensUsed used;
        int64_t us = 0;
        if (!renderWithLibrary(request, &libraryOut, &used, &us, &error)) {
            std::fprintf(stderr, "soravel-quality: %s: %s\n", s.name.c_str(), error.c_str());
            return 1;
        }
        const Picture library = toPicture(libraryOut);
        LensSetting lens = base;
        // Focus and blur are those the library says it used, not those of the scene, since it may
        // rescale them, as it does for depth frames. The reference then renders the same lens.
        lens.focus = used.focus;
        lens.blur = used.blur;
        lens.isDepth = s.isDepth;
        // A depth frame is turned into disparities below its largest depth,
        // the focus the library wrote back.
        std::vector<uint8_t> disparity = s.disparity.values;
        if (s.isDepth) {
            for (uint8_t& v : disparity) {
                // With a focus of 150, a depth of 30 becomes disparity 120 and a depth of 0
                // becomes 150, the nearest. This has to come before radiusMap and regionsOf, which
                // both expect larger values to be nearer.
                v = static_cast<uint8_t>(used.focus - v);
            }
        }
        const std::vector<float> radius = radiusMap(disparity, input.width, input.height, lens);
        // If no pixel has a blur radius, the right result is the input itself, so both renderers
        // are skipped and the library is measured against the untouched input.
        const bool sharp = std::all_of(radius.begin(), radius.end(), [](float r) { return r == 0.0f; });
        const Picture reference = sharp ? input : renderReference(input, radius, HighlightModel{}, threads);
        const Picture gaussian = sharp ? input : renderGaussianBlend(input, radius, threads);
        const Regions r = regionsOf(radius, disparity, input.width, input.height, kEdgeBand, kDepthStep);
        const auto regionDb = [&](const Mask& m) {
            // An empty region prints a dash, because psnr returns 0 for an empty mask and that
            // would read as a very bad score.
            return count(m) > 0 ? fixed(psnr(library, reference, m), 1) : std::string("-");
        };
        std::string more;
        switch (s.kind) {
            case SceneKind::Photo: {
                const Mask cream = creamArea(input);
                if (count(cream) > 0) {
                    const auto d = lumaDelta(library, reference, cream);
                    more = "cream area luma vs reference: mean " + fixed(d.first, 1) + ", max " + fixed(d.second, 1);
                }
                break;
            }
            case SceneKind::NearSquare:
            case SceneKind::FarSquare: {
                // Radii are signed, negative behind the focus, so the largest is sought by
                // magnitude: among 0 and -22 the pick is -22, and the outer fabs makes it 22.
                const float reach = std::fabs(*std::max_element(radius.begin(), radius.end(), [](float a, float b) {
                    return std::fabs(a) < std::fabs(b);
                }));
                const int w = input.width;
                const int h = input.height;
                const Mask square = rectangle(w, h, s.squareX0, s.squareY0, s.squareX1, s.squareY1);
                // Rounded up so that the ring covers the whole reach of the blur; a radius of 22.3
                // gives a ring 23 pixels wide.
                const int out = static_cast<int>(std::ceil(reach));
                // For a square from 300 to 500 and a reach of 22, the grown rectangle runs from
                // 278 to 522; taking the square away leaves only the pixels its blur can spill
                // into.
                const Mask ring = minus(rectangle(w, h, s.squareX0 - out, s.squareY0 - out, s.squareX1 + out,
                                                  s.squareY1 + out),
                                        square);
                more = "radius " + fixed(reach, 1) + " px; ring " + std::to_string(out) + " px outside " +
                       fixed(psnr(library, reference, ring), 1) + " dB (Gaussian " +
                       fixed(psnr(gaussian, reference, ring), 1) + "); square " +
                       fixed(psnr(library, reference, square), 1) + " dB";
                // Only the near square is blurred over a sharp background, which the spill measure
                // relies on; in the far scene the background is what blurs.
                if (s.kind == SceneKind::NearSquare) {
                    // The background makes the same trip through YUV as the picture, so that
                    // pixels the square did not reach match it and count as a share near 0.
                    const Picture bg = toPicture(rgbFromYuv(yuvFromRgb(s.background, ChromaOrder::VU)));
                    const SquareSpill a = squareSpill(library, bg, s.squareColour, s.squareX0, s.squareY0,
                                                      s.squareX1, s.squareY1);
                    const SquareSpill b = squareSpill(reference, bg, s.squareColour, s.squareX0, s.squareY0,
                                                      s.squareX1, s.squareY1);
                    more += "; spill " + fixed(a.spill, 0) + " px (reference " + fixed(b.spill, 0) +
                            "); corner roundness " + fixed(a.roundness, 2) + " (reference " +
                            fixed(b.roundness, 2) + ", square 1)";
                }
                break;
            }
            case SceneKind::Points: {
                double lib = 0.0;
                double ref = 0.0;
                // Points lie 80 pixels apart, so windows reaching 30 pixels each way do not
                // overlap. The sums are divided by the number of points further down.
                for (const auto& p : s.points) {
                    lib += discRadius(library, p.first, p.second, 30);
                    ref += discRadius(reference, p.first, p.second, 30);
                }
                const Mask patch = rectangle(input.width, input.height, s.patchX0, s.patchY0, s.patchX1, s.patchY1);
                const auto d = lumaDelta(library, reference, patch);
                more = "highlight disc radius " + fixed(lib / s.points.size(), 1) + " px (reference " +
                       fixed(ref / s.points.size(), 1) + "); bright patch luma vs reference: mean " +
                       fixed(d.first, 1) + ", max " + fixed(d.second, 1);
                break;
            }
            case SceneKind::InFocus:
                // Measured against the input and not the reference: a scene in focus should keep
                // its detail, so 100 % means as much as the input had.
                more = "detail kept " + fixed(100.0 * detailRatio(library, input, r.all), 0) + " %";
                break;
            case SceneKind::Texture:
                // One radius speaks for the whole frame, since a texture scene has the same
                // disparity at each pixel.
                more = "radius " + fixed(radius[0], 2) + " px; detail kept " +
                       fixed(100.0 * detailRatio(library, reference, r.all), 0) + " % of the reference's (Gaussian " +
                       fixed(100.0 * detailRatio(gaussian, reference, r.all), 0) + " %)";
                break;
        }
        // The baseline's figure stands in brackets behind the library's; scenes at a single
        // disparity have no depth step and print a dash.
        const std::string edges = count(r.edges) > 0 ? regionDb(r.edges) + " (" +
                                                           fixed(psnr(gaussian, reference, r.edges), 1) + ")"
                                                     : std::string("-");
        // The strings behind the c_str() calls are temporaries that live until the end of this
        // statement, so the pointers stay valid while printf runs.
        std::printf("| %s (focus %d, blur %g) | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", s.name.c_str(),
                    used.focus, static_cast<double>(used.blur), fixed(psnr(library, reference, r.all), 1).c_str(),
                    fixed(psnr(gaussian, reference, r.all), 1).c_str(), fixed(ssim(library, reference, r.all), 3).c_str(),
                    fixed(ssim(gaussian, reference, r.all), 3).c_str(), regionDb(r.inFocus).c_str(),
                    regionDb(r.nearer).c_str(), regionDb(r.farther).c_str(), edges.c_str(), more.c_str());
        // Shows each row as soon as it is ready, since the next scene may take long, and keeps
        // finished rows if a later one fails.
        std::fflush(stdout);
        if (!outDir.empty()) {
            const RgbImage in = toRgb(input);
            const RgbImage ref = toRgb(reference);
            const RgbImage diff = difference(library, reference);
            // The panels are passed as pointers to local pictures, so those have to stay alive
            // until the sheet is composed.
            const RgbImage sheet = comparePicture(
                {{&in, "input"}, {&libraryOut, "library"}, {&ref, "reference"}, {&diff, "difference x4"}}, kPanelSide);
            // The chain stops at the first write that fails, so `error` keeps that write's
            // message; without --full the two large pictures are skipped and count as success.
            const bool written = writePicture(outDir + "/" + s.name + ".png", sheet, &error) &&
                                 (!full || (writePicture(outDir + "/" + s.name + "-library.png", libraryOut, &error) &&
                                            writePicture(outDir + "/" + s.name + "-reference.png", ref, &error)));
            if (!written) {
                std::fprintf(stderr, "soravel-quality: %s\n", error.c_str());
                return 1;
            }
        }
    }
    return 0;
}
