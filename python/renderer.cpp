/*
 * Takes one library handle through its life: the constructor creates and initialises it, render()
 * describes the caller's planes in a parameter block and runs one frame, and close() uninitialises
 * and destroys it. A status other than SORV_STATUS_OK becomes a LibraryError with the lines a
 * LogCapture kept during the call. One mutex serialises frames and a second guards the handle
 * between abort() and close(), so an abort gets through while a frame runs.
 */
#include "renderer.h"

#include "log_capture.h"
#include "soravel.h"
#include "status_text.h"

namespace {

constexpr int32_t kFormatNv12 = 17;
constexpr int32_t kFormatNv21 = 18;
constexpr int32_t kFormatGray = 9;
constexpr int32_t kFormatRgb = 2;

std::string describe(const std::string& call, int32_t status, const std::string& libraryLines) {
    std::string text = call + " failed with status " + std::to_string(status) + " (" + statusText(status) + ")";
    return libraryLines.empty() ? text : text + ":\n" + libraryLines;
}

}  // namespace

LibraryError::LibraryError(const std::string& call, int32_t status, const std::string& libraryLines)
    : std::runtime_error(describe(call, status, libraryLines)),
      call_(call),
      status_(status),
      libraryLines_(libraryLines) {}

Renderer::Renderer(const std::string& configDir, int logLevel) {
    LogCapture capture;
    SorvCreateParams create{};
    create.logLevel = logLevel;
    void* handle = sorvCreate(&create);
    if (handle == nullptr) {
        throw std::runtime_error("sorvCreate returned no handle");
    }
    const SorvInitParams init{configDir.c_str()};
    const int32_t status = sorvInit(handle, &init);
    if (status != SORV_STATUS_OK) {
        // The text is taken before the clean-up calls, so lines they log do not mix in. The handle
        // must be given back here, because the destructor does not run for an object whose
        // constructor throws.
        const std::string lines = capture.text();
        sorvUninit(handle);
        sorvDestory(handle);
        throw LibraryError("sorvInit", status, lines);
    }
    handle_ = handle;
}

Renderer::~Renderer() { close(); }

void Renderer::render(const FrameInput& f, uint8_t* rgb) {
    std::lock_guard<std::mutex> frameLock(frameMutex_);
    // frameMutex_ alone is enough for reading handle_, since close() needs it too; handleMutex_
    // stays free for abort() during the frame.
    if (handle_ == nullptr) {
        throw std::invalid_argument("the renderer is closed");
    }
    SorvProcessParams p{};
    p.focusDisparity = f.focus;
    p.isDepth = f.isDepth;
    p.degreeOfBlur = f.blur;
    p.inYuvImage.format = f.nv12 ? kFormatNv12 : kFormatNv21;
    p.inYuvImage.width = f.width;
    p.inYuvImage.height = f.height;
    p.inYuvImage.data[0] = const_cast<uint8_t*>(f.luma);
    p.inYuvImage.data[1] = const_cast<uint8_t*>(f.chroma);
    p.inYuvImage.stride[0] = f.width;
    // Interleaved chroma has half as many samples across but two bytes for each, so its rows are
    // as long as the luma rows.
    p.inYuvImage.stride[1] = f.width;
    p.inDispImage.format = kFormatGray;
    p.inDispImage.width = f.disparity->width;
    p.inDispImage.height = f.disparity->height;
    p.inDispImage.data[0] = const_cast<uint8_t*>(f.disparity->values.data());
    p.inDispImage.stride[0] = f.disparity->width;
    p.soravelImage.format = kFormatRgb;
    p.soravelImage.width = f.width;
    p.soravelImage.height = f.height;
    p.soravelImage.data[0] = rgb;
    p.soravelImage.stride[0] = f.width * 3;
    LogCapture capture;
    const int32_t status = sorvProcess(handle_, &p);
    if (status != SORV_STATUS_OK) {
        throw LibraryError("sorvProcess", status, capture.text());
    }
}

void Renderer::abort() {
    std::lock_guard<std::mutex> handleLock(handleMutex_);
    if (handle_ != nullptr) {
        sorvAbort(handle_);
    }
}

void Renderer::close() {
    // The frame lock comes first: taken the other way round, close() would hold handleMutex_ while
    // waiting for the frame, and an abort() meant to end that frame would wait as well.
    std::lock_guard<std::mutex> frameLock(frameMutex_);
    std::lock_guard<std::mutex> handleLock(handleMutex_);
    if (handle_ != nullptr) {
        sorvUninit(handle_);
        sorvDestory(handle_);
        handle_ = nullptr;
    }
}

bool Renderer::closed() const {
    std::lock_guard<std::mutex> handleLock(handleMutex_);
    return handle_ == nullptr;
}
