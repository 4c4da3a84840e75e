// Python module "soravel": numpy arrays in, numpy arrays out, through the
// library's exported functions. Inputs are checked here and prepared as
// soravel-render prepares them (the same RGB to NV21 rule, the same filling of
// unknown disparities and the same focus rules), so a frame renders to the
// same pixels as with soravel-render.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "default_config.h"
#include "disparity_prep.h"
#include "image_files.h"
#include "renderer.h"
#include "soravel.h"
#include "yuv_frame.h"

namespace py = pybind11;

namespace {

constexpr float kDefaultBlur = 120.0f;  // soravel-render's default

// Walks from the last axis outwards, comparing each stride with the bytes the inner axes fill: a 4
// x 6 x 3 uint8 array needs strides 18, 3 and 1. An axis of length 1 may have any stride, since it
// is never stepped along.
bool isCContiguous(const py::buffer_info& info) {
    py::ssize_t expected = info.itemsize;
    for (py::ssize_t d = info.ndim - 1; d >= 0; --d) {
        if (info.shape[d] > 1 && info.strides[d] != expected) {
            return false;
        }
        expected *= info.shape[d];
    }
    return true;
}

// Written as Python writes tuples: one axis gives "(5,)", two give "(4, 6)".
std::string shapeText(const py::buffer_info& info) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < info.ndim; ++d) {
        text += (d > 0 ? ", " : "") + std::to_string(info.shape[d]);
    }
    return text + (info.ndim == 1 ? ",)" : ")");
}

// Both the sample size and the format code must match, so int8 is not taken for uint8 although
// both are one byte wide.
template <typename T>
bool holds(const py::buffer_info& info) {
    return info.itemsize == static_cast<py::ssize_t>(sizeof(T)) && info.format == py::format_descriptor<T>::format();
}

// A C-contiguous buffer of the given element type.
py::buffer_info contiguous(const py::buffer& object, const char* name, bool allowUint16) {
    // The returned buffer_info holds the Python buffer view, which keeps the samples valid after
    // this function returns.
    py::buffer_info info = object.request();
    if (!holds<uint8_t>(info) && !(allowUint16 && holds<uint16_t>(info))) {
        throw py::type_error(std::string(name) + " must hold uint8" + (allowUint16 ? " or uint16" : "") +
                             " samples, not format '" + info.format + "'");
    }
    if (!isCContiguous(info)) {
        throw py::value_error(std::string(name) + " must be C-contiguous (numpy.ascontiguousarray makes a copy)");
    }
    return info;
}

// What the caller handed in, checked; read only once the GIL is released.
struct FrameRequest {
    // Owning the view matters here: prepare() and the library read this memory directly when the
    // image is a YUV frame.
    py::buffer_info image;
    bool isYuv = false;
    bool nv12 = false;
    // For RGB input these may be odd; prepare() needs them to step through the source rows and to
    // recognise a map of the same full size.
    int imageWidth = 0;  // the image's own size, before an odd row or column is dropped
    int imageHeight = 0;
    py::buffer_info map;
    bool isDepth = false;
    std::optional<int> focus;
    std::optional<std::pair<int, int>> focusAt;
    float blur = kDefaultBlur;
};

// Accepts two layouts, told apart by whether size is given: without it an H x W x 3 RGB array,
// with it a flat 4:2:0 frame. Throws before the frame fields are set if the input does not fit.
void checkImage(const py::buffer& image, const std::optional<std::pair<int, int>>& size, const std::string& yuvFormat,
                FrameRequest* rq) {
    rq->image = contiguous(image, "image", false);
    const py::buffer_info& info = rq->image;
    if (!size) {
        if (info.ndim != 3 || info.shape[2] != 3) {
            throw py::value_error("image must be an H x W x 3 RGB array, not of shape " + shapeText(info) +
                                  " (a YUV frame needs size=(width, height))");
        }
        // At least 2 each way, so that dropping an odd row or column never leaves an empty frame:
        // 3 becomes 2, but 1 would become 0. The upper limit also keeps the casts to int below in
        // range.
        if (info.shape[0] < 2 || info.shape[1] < 2 || info.shape[0] > 1000000 || info.shape[1] > 1000000) {
            throw py::value_error("image of shape " + shapeText(info) + " is too small or too large");
        }
        rq->imageHeight = static_cast<int>(info.shape[0]);
        rq->imageWidth = static_cast<int>(info.shape[1]);
        return;
    }
    const auto [width, height] = *size;
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || width > 1000000 || height > 1000000) {
        throw py::value_error("size must be an even (width, height) of at least 2, not (" + std::to_string(width) +
                              ", " + std::to_string(height) + ")");
    }
    if (yuvFormat != "nv21" && yuvFormat != "nv12") {
        throw py::value_error("yuv_format must be 'nv21' or 'nv12', not '" + yuvFormat + "'");
    }
    // Full-size luma plus half as much chroma: 640x480 needs 307200 + 153600 = 460800 bytes. The
    // cast comes first because the product of two sides near the limit does not fit an int. Only
    // the total is compared, so the buffer may have any number of axes.
    const py::ssize_t expected = static_cast<py::ssize_t>(width) * height * 3 / 2;
    if (info.size != expected) {
        throw py::value_error("a " + std::to_string(width) + "x" + std::to_string(height) + " 4:2:0 frame has " +
                              std::to_string(expected) + " bytes, the image holds " + std::to_string(info.size));
    }
    rq->isYuv = true;
    rq->nv12 = yuvFormat == "nv12";
    rq->imageWidth = width;
    rq->imageHeight = height;
}

void checkMap(const py::object& disparity, const py::object& depth, FrameRequest* rq) {
    // The two sides are equal both when neither map is given and when both are, so one test
    // refuses either case.
    if (disparity.is_none() == depth.is_none()) {
        throw py::value_error("give exactly one of disparity and depth");
    }
    rq->isDepth = !depth.is_none();
    const char* name = rq->isDepth ? "depth" : "disparity";
    // Turning the object into a py::buffer raises a TypeError if it offers no buffer. Unlike the
    // image, a map may hold uint16.
    rq->map = contiguous(rq->isDepth ? depth : disparity, name, true);
    if (rq->map.ndim != 2 || rq->map.shape[0] < 1 || rq->map.shape[1] < 1 || rq->map.shape[0] > 1000000 ||
        rq->map.shape[1] > 1000000) {
        throw py::value_error(std::string(name) + " must be an H x W array, not of shape " + shapeText(rq->map));
    }
}

// Checks what can be judged from the arguments alone. Whether focus_at lies inside the frame is
// left to prepare(), which knows the size after an odd row or column is dropped.
void checkFocus(const std::optional<int>& focus, const std::optional<std::pair<int, int>>& focusAt,
                FrameRequest* rq) {
    if (focus && focusAt) {
        throw py::value_error("give focus or focus_at, not both");
    }
    if (focus && (*focus < 0 || *focus > 255)) {
        throw py::value_error("focus must lie in 0..255, not " + std::to_string(*focus));
    }
    if (focusAt && (focusAt->first < 0 || focusAt->second < 0)) {
        throw py::value_error("focus_at must be a pixel (x, y) of the image");
    }
    rq->focus = focus;
    rq->focusAt = focusAt;
}

// The frame and map as soravel-render makes them from the same pictures.
struct Prepared {
    YuvFrame converted;  // RGB input only
    // Points into converted and map, or into the caller's buffer, so prepare() fills the struct in
    // place: the input of a copy would still point at the original's map.
    FrameInput input;
    DisparityMap map;
};

// Runs without the GIL, so it may only read raw samples through the views and must not touch
// Python objects. The errors it throws are plain C++ exceptions here and become Python ones once
// the GIL is held again.
void prepare(const FrameRequest& rq, Prepared* p) {
    const uint8_t* image = static_cast<const uint8_t*>(rq.image.ptr);
    FrameInput& in = p->input;
    if (rq.isYuv) {
        in.width = rq.imageWidth;
        in.height = rq.imageHeight;
        in.nv12 = rq.nv12;
        in.luma = image;
        // The chroma plane follows the luma plane directly: at 640x480 it starts at byte 307200.
        // Nothing is copied for a YUV frame.
        in.chroma = image + static_cast<size_t>(in.width) * in.height;
    } else {
        // 4:2:0 frames have even sizes: an odd last row or column is dropped.
        RgbImage rgb;
        // Clearing the lowest bit rounds down to an even number: 641 becomes 640, 640 stays.
        rgb.width = rq.imageWidth & ~1;
        rgb.height = rq.imageHeight & ~1;
        rgb.pixels.resize(static_cast<size_t>(rgb.width) * rgb.height * 3);
        for (int y = 0; y < rgb.height; ++y) {
            // Source rows are stepped by the full width and target rows by the even one: for a
            // width of 641, 1920 of each 1923 bytes are copied.
            std::copy_n(image + static_cast<size_t>(y) * rq.imageWidth * 3, static_cast<size_t>(rgb.width) * 3,
                        &rgb.pixels[static_cast<size_t>(y) * rgb.width * 3]);
        }
        p->converted = yuvFromRgb(rgb, ChromaOrder::VU);
        in.width = rgb.width;
        in.height = rgb.height;
        in.luma = p->converted.luma();
        in.chroma = p->converted.chroma();
    }

    GrayImage picture;
    picture.height = static_cast<int>(rq.map.shape[0]);
    picture.width = static_cast<int>(rq.map.shape[1]);
    // checkMap() lets only uint8 and uint16 through, so whatever is not uint8 is 16 bits wide.
    picture.bits = holds<uint8_t>(rq.map) ? 8 : 16;
    picture.samples.resize(static_cast<size_t>(rq.map.size));
    if (picture.bits == 8) {
        std::copy_n(static_cast<const uint8_t*>(rq.map.ptr), picture.samples.size(), picture.samples.begin());
    } else {
        std::copy_n(static_cast<const uint16_t*>(rq.map.ptr), picture.samples.size(), picture.samples.begin());
    }
    // Converted before the crop, so the largest value that scales a 16-bit map is sought in the
    // whole map, including a row or column that is dropped next.
    p->map = toEightBit(picture);
    // A map as large as the uncropped image loses the same last row or column: 641x481 becomes
    // 640x480 for both. A map of another size, say 320x240, stays whole and is judged by
    // sizeMismatch().
    if (p->map.width == rq.imageWidth && p->map.height == rq.imageHeight) {
        cropTo(&p->map, in.width, in.height);  // as the image was
    }
    if (const std::string mismatch = sizeMismatch(in.width, in.height, p->map); !mismatch.empty()) {
        throw py::value_error(mismatch);
    }
    // For depth the test stops before fillUnknown(), so zero stays an ordinary depth value.
    // Filling comes before the focus is read, so focusAt() works on the filled map.
    if (!rq.isDepth && !fillUnknown(&p->map)) {
        throw py::value_error("the disparity holds no known value (every pixel is 0)");
    }
    if (rq.focus) {
        in.focus = *rq.focus;
    } else {
        // Without focus or focus_at the centre is used: (320, 240) in a 640x480 frame.
        const int x = rq.focusAt ? rq.focusAt->first : in.width / 2;
        const int y = rq.focusAt ? rq.focusAt->second : in.height / 2;
        // Compared with the even frame size, so x = 640 is refused for an image 641 wide. Negative
        // values were already refused by checkFocus().
        if (x >= in.width || y >= in.height) {
            throw py::value_error("focus_at (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the " +
                                  std::to_string(in.width) + "x" + std::to_string(in.height) + " frame");
        }
        // The frame size goes along because x and y are frame pixels, while the map may have fewer
        // pixels than the frame.
        in.focus = focusAt(p->map, in.width, in.height, x, y);
    }
    in.disparity = &p->map;
    in.isDepth = rq.isDepth;
    in.blur = rq.blur;
}

// Checks all arguments and allocates the result while the GIL is held, then prepares and renders
// without it. A failed check or frame leaves by exception, and the result array is dropped.
py::array_t<uint8_t> render(Renderer& renderer, const py::buffer& image, const py::object& disparity,
                            const py::object& depth, std::optional<int> focus,
                            std::optional<std::pair<int, int>> focusAt, float blur,
                            std::optional<std::pair<int, int>> size, const std::string& yuvFormat) {
    // Declared outside the block below so that the buffer views are released with the GIL held
    // again, as Python requires.
    FrameRequest rq;
    checkImage(image, size, yuvFormat, &rq);
    checkMap(disparity, depth, &rq);
    checkFocus(focus, focusAt, &rq);
    rq.blur = blur;
    // Must come out the same as the frame size prepare() sets, because the library writes rows of
    // width * 3 bytes into an array allocated from these values: an RGB image of 641x481 gives 480
    // x 640 x 3.
    const int width = rq.isYuv ? rq.imageWidth : rq.imageWidth & ~1;
    const int height = rq.isYuv ? rq.imageHeight : rq.imageHeight & ~1;
    py::array_t<uint8_t> result({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width),
                                 static_cast<py::ssize_t>(3)});
    // Fetched while the GIL is still held; after that only the bare pointer is used, and no other
    // Python code knows the array yet.
    uint8_t* pixels = result.mutable_data();
    {
        // Other Python threads run from here on, which is what lets one of them call abort() on
        // this frame. The GIL is taken back at the end of the block, also when an exception passes
        // through.
        py::gil_scoped_release released;
        Prepared p;
        prepare(rq, &p);
        renderer.render(p.input, pixels);
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(soravel, m) {
    m.doc() = "Synthetic shallow depth of field (bokeh) with libyeno_soravel.";
    const SorvVersion version = sorvGetVersion();
    m.attr("__version__") = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                            std::to_string(version.patch);
    m.attr("version_text") = version.versionText;

    // Static because the translator below captures nothing and runs long after this function has
    // returned. With RuntimeError as its base, an existing handler for RuntimeError catches it
    // too.
    static py::exception<LibraryError> error(m, "SoravelError", PyExc_RuntimeError);
    error.doc() = "A library call failed: .code is its status, .message the lines the library logged about it, "
                  ".call the function.";
    // Only LibraryError is caught; anything else leaves the lambda again and pybind11 tries its
    // other translators, which turn the std::invalid_argument of a closed renderer into a
    // ValueError.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const LibraryError& e) {
            // The instance is made by hand, since the three attributes have to be set on it before
            // it is raised.
            py::object instance = py::reinterpret_borrow<py::object>(error)(e.what());
            instance.attr("code") = e.status();
            instance.attr("message") = e.libraryLines();
            instance.attr("call") = e.call();
            PyErr_SetObject(error.ptr(), instance.ptr());
        }
    });

    m.def("default_config", &defaultConfigDir,
          "The shipped configuration folder used when a Renderer is given none (platform1).");

    py::class_<Renderer>(m, "Renderer",
                         "One library handle: created and initialised with a configuration folder, closed by "
                         "close(), at the end of a with block or when collected.")
        .def(py::init([](std::optional<std::string> config, int logLevel) {
                 const std::string dir = config ? *config : defaultConfigDir();
                 // The folder is already a C++ string, so creation and initialisation need no
                 // Python object and other threads can run meanwhile. If the constructor throws,
                 // the GIL is back before the error is translated.
                 py::gil_scoped_release released;
                 return std::make_unique<Renderer>(dir, logLevel);
             }),
             py::arg("config") = py::none(), py::arg("log_level") = 1,
             "config: folder with Soravel.json and the model files (default: default_config()); log_level: "
             "0-5, process-wide (the library's own rule), 1 shows errors.")
        .def("render", &render, py::arg("image"), py::arg("disparity") = py::none(), py::arg("depth") = py::none(),
             py::arg("focus") = py::none(), py::arg("focus_at") = py::none(), py::arg("blur") = kDefaultBlur,
             py::arg("size") = py::none(), py::arg("yuv_format") = "nv21",
             R"(Renders one frame and returns it as an H x W x 3 uint8 RGB array.

image: an H x W x 3 uint8 RGB array (odd sizes lose their last row or column),
  or, with size=(width, height), an NV21 (or yuv_format="nv12") frame of
  width * height * 3 / 2 bytes in any C-contiguous uint8 buffer.
disparity or depth (exactly one): an H x W uint8 or uint16 array of the
  image's size or proportions; uint16 is scaled so that its largest value
  becomes 255. Zero disparity marks unknown pixels, filled from the farther
  of their known neighbours in the row.
focus: the disparity (0-255) that stays sharp; or focus_at=(x, y): the median
  disparity around that image pixel; neither: around the centre.
blur: the degree of blur handed to the library.
Raises SoravelError when the library refuses the frame, ValueError or
TypeError for input it cannot take. The GIL is released during the frame.)")
        .def("abort", &Renderer::abort, py::call_guard<py::gil_scoped_release>(),
             "From any thread: the running frame and every later one fail with code 4096.")
        .def("close", &Renderer::close, py::call_guard<py::gil_scoped_release>(),
             "Waits for a running frame and releases the handle.")
        .def_property_readonly("closed", &Renderer::closed)
        .def("__enter__", [](Renderer& r) -> Renderer& { return r; }, py::return_value_policy::reference)
        .def("__exit__", [](Renderer& r, const py::args&) {
            // close() may wait for a frame on another thread; holding the GIL meanwhile would stop
            // all Python threads, including one about to call abort(). Nothing is returned, so an
            // exception raised in the with block carries on.
            py::gil_scoped_release released;
            r.close();
        });
}
