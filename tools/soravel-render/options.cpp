/*
 * Turns the command line into an Options record, or into one message saying why it cannot run. A
 * single pass from left to right stores each value, and numbers are checked as they are read; when
 * an option is repeated, the last value wins. Rules that involve several options wait until the
 * pass is over, because options may come in any order. Empty strings, a raw width of 0 and the
 * given flags stand for options that were not used.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "image_files.h"

// The defaults quoted in this text are typed by hand, so a change to kDefaultBlur, to the log
// level in Options or to the folder search in main.cpp has to be repeated here.
const char* helpText() {
    return R"(soravel-render: renders a synthetic shallow depth of field with libyeno_soravel,
driving it through its exported functions as a camera host does.

Usage:
  soravel-render --image FILE (--disparity FILE | --depth FILE) --out FILE [options]
  soravel-render --replay PARAMFILE --out FILE [--config DIR] [--compare FILE] [--timing]

Inputs:
  --image FILE        the photo: JPEG or PNG (odd sizes lose their last row or column:
                      the camera frame is 4:2:0), or a raw NV21/NV12 frame with --size
  --size WxH          the image is a raw 4:2:0 frame of that (even) size
  --yuv-format F      nv21 (default; also chosen by a .nv21 name) or nv12 (or a .nv12 name)
  --disparity FILE    disparity, larger is nearer: 8- or 16-bit grey PNG, 8-bit BMP, or raw
                      (the image's width x height bytes, or twice that for 16-bit little-endian).
                      16-bit pictures are scaled so that their largest value becomes 255.
                      Zero marks an unknown disparity: each run of zeros in a row is filled with
                      the smaller (farther) of the known values at its ends, rows without any
                      known value from the nearest row that has one.
                      The disparity must have the image's size or proportions.
  --depth FILE        depth instead of disparity (same file kinds; zeros are kept); the library
                      then focuses on the largest depth and rescales the blur itself

Rendering:
  --focus VALUE       disparity (0-255, after 16-bit scaling) that stays sharp
  --focus-at X,Y      focus on the median disparity around image pixel (X,Y)
                      (default: around the centre of the image)
  --blur VALUE        degree of blur handed to the library (default 120; larger blurs more)
  --config DIR        folder with Soravel.json and the model files (default: the shipped
                      config/platform1, looked up next to this program, in the installed
                      share/soravel/config, then in the source tree)

Outputs:
  --out FILE          the rendered picture, PNG or JPEG by extension
  --compare FILE      input, disparity and result side by side, labelled (PNG or JPEG)
  --timing            per-stage times of the frame from the host profiler
  --dump DIR          let the library dump the frame's inputs, output and parameters into DIR
                      (an existing folder); --replay re-renders from those files
  --replay PARAMFILE  re-render a frame from the library's dump: the parameter document
                      (Soravel_..._param.json) with the frame and disparity beside it; the
                      result is checked byte for byte against the dumped output when it is there
  --log-level N       library log level 0-5 (default 1: errors)
  --help              this text

Exit status: 0 when the picture was written, 1 on any error (one message on standard error).
)";
}

namespace {

// Reads a whole decimal number within lo to hi and leaves *value untouched on failure. Leading
// blanks and a plus sign pass, as strtol allows them.
bool parseInt(const char* text, long lo, long hi, int* value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // errno catches numbers too large for long, end == text catches text without digits, and *end
    // catches leftovers such as the x in "12x". The range test also makes the cast to int
    // lossless.
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Splits at the first separator, so "640x480" gives 640 and 480, while "640x480x2" fails on its
// second part "480x2". *a may already be written when the second number fails; the caller gives up
// on the whole command line then.
bool parsePair(const char* text, char separator, int* a, int* b) {
    const char* split = std::strchr(text, separator);
    if (split == nullptr) {
        return false;
    }
    // The first number needs a copy that ends at the separator, because parseInt rejects anything
    // after the digits; the second already ends with the argument.
    const std::string first(text, split);
    return parseInt(first.c_str(), 0, 1000000, a) && parseInt(split + 1, 0, 1000000, b);
}

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The length test comes first, since a shorter name would put the pointer before the start of
    // the string. Case is ignored, so FRAME.NV12 matches ".nv12".
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options* o, std::string* error) {
    // Records that --blur was used at all, which the replay check and the default at the end both
    // need.
    bool blurGiven = false;
    std::string yuvFormat;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o->help = true;
            // Leaves before the checks for required options, so --help works alone; arguments
            // after it are not read.
            return true;
        }
        if (arg == "--timing") {
            o->timing = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Options that take plain text share one path through their target's address. Null means
        // the option is numeric, or unknown.
        std::string* text = arg == "--image"       ? &o->image
                            : arg == "--disparity" ? &o->disparity
                            : arg == "--depth"     ? &o->depth
                            : arg == "--out"       ? &o->out
                            : arg == "--compare"   ? &o->compare
                            : arg == "--config"    ? &o->config
                            : arg == "--replay"    ? &o->replay
                            : arg == "--dump"      ? &o->dumpDir
                            : arg == "--yuv-format" ? &yuvFormat
                                                   : nullptr;
        const bool takesValue = text != nullptr || arg == "--size" || arg == "--focus" || arg == "--focus-at" ||
                                arg == "--blur" || arg == "--log-level";
        // Tested before the value, so a mistyped option at the end of the line is called unknown
        // and not short of a value.
        if (!takesValue) {
            *error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
        // An empty value is refused too, because the checks after the loop read an empty string as
        // an option not given.
        if (value == nullptr || *value == '\0') {
            *error = arg + " needs a value";
            return false;
        }
        ++i;
        if (text != nullptr) {
            *text = value;
        } else if (arg == "--size") {
            // Zero is refused along with odd sizes, so a rawWidth of 0 keeps meaning that --size
            // was not used. 640x480 passes, 641x480 does not.
            if (!parsePair(value, 'x', &o->rawWidth, &o->rawHeight) || o->rawWidth < 2 || o->rawHeight < 2 ||
                o->rawWidth % 2 != 0 || o->rawHeight % 2 != 0) {
                *error = "--size needs WIDTHxHEIGHT, both even and at least 2, not '" + std::string(value) + "'";
                return false;
            }
        } else if (arg == "--focus") {
            if (!parseInt(value, 0, 255, &o->focus)) {
                *error = "--focus needs a whole number from 0 to 255, not '" + std::string(value) + "'";
                return false;
            }
            o->focusGiven = true;
        } else if (arg == "--focus-at") {
            if (!parsePair(value, ',', &o->focusX, &o->focusY)) {
                *error = "--focus-at needs X,Y in image pixels, not '" + std::string(value) + "'";
                return false;
            }
            o->focusAtGiven = true;
        } else if (arg == "--blur") {
            char* end = nullptr;
            const double b = std::strtod(value, &end);
            // strtod also accepts "inf" and "nan", and a nan would slip through both range
            // comparisons, since each is false for it; isfinite stops it.
            if (end == value || *end != '\0' || !std::isfinite(b) || b <= 0.0 || b > 100000.0) {
                *error = "--blur needs a number above 0, not '" + std::string(value) + "'";
                return false;
            }
            o->blur = static_cast<float>(b);
            blurGiven = true;
        } else if (!parseInt(value, 0, 5, &o->logLevel)) {
            *error = "--log-level needs 0 to 5, not '" + std::string(value) + "'";
            return false;
        }
    }

    if (o->out.empty()) {
        *error = "--out is required (see --help)";
        return false;
    }
    // Checked here, so a wrong extension is reported before time is spent on rendering.
    if (!isWritablePictureName(o->out) || (!o->compare.empty() && !isWritablePictureName(o->compare))) {
        *error = "--out and --compare must name .png, .jpg or .jpeg files";
        return false;
    }
    // A replay takes its inputs from the dump, so it leaves before --image and the disparity are
    // demanded. o->blur then stays at 0, and main uses the dumped value.
    if (!o->replay.empty()) {
        if (!o->image.empty() || !o->disparity.empty() || !o->depth.empty() || o->focusGiven || o->focusAtGiven ||
            blurGiven || o->rawWidth != 0 || !yuvFormat.empty() || !o->dumpDir.empty()) {
            *error = "--replay takes the frame, disparity, focus and blur from the dump; give only --out, "
                     "--config, --compare, --timing and --log-level with it";
            return false;
        }
        return true;
    }
    if (o->image.empty()) {
        *error = "--image is required (see --help)";
        return false;
    }
    // The two sides are equal both when neither option is given and when both are, so one test
    // refuses either case.
    if (o->disparity.empty() == o->depth.empty()) {
        *error = "give exactly one of --disparity and --depth";
        return false;
    }
    if (o->focusGiven && o->focusAtGiven) {
        *error = "give at most one of --focus and --focus-at";
        return false;
    }
    if (!yuvFormat.empty() && yuvFormat != "nv21" && yuvFormat != "nv12") {
        *error = "--yuv-format is nv21 or nv12, not '" + yuvFormat + "'";
        return false;
    }
    if (!yuvFormat.empty() && o->rawWidth == 0) {
        *error = "--yuv-format applies to raw frames: give --size too";
        return false;
    }
    // An explicit format beats the file name: --yuv-format nv21 with frame.nv12 is read as NV21. A
    // .nv21 name needs no test, since that layout is what false means.
    o->nv12 = yuvFormat == "nv12" || (yuvFormat.empty() && endsWith(o->image, ".nv12"));
    if (!blurGiven) {
        o->blur = kDefaultBlur;
    }
    return true;
}
