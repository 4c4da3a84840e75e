// One library handle behind the Python module's Renderer: created and
// initialised with a configuration folder, one frame at a time, aborted from
// any thread, uninitialised and destroyed once.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "disparity_prep.h"

// A library call that did not return success: its status and the warning and
// error lines the library logged on the calling thread during the call.
class LibraryError : public std::runtime_error {
public:
    LibraryError(const std::string& call, int32_t status, const std::string& libraryLines);
    const std::string& call() const { return call_; }
    int32_t status() const { return status_; }
    const std::string& libraryLines() const { return libraryLines_; }

private:
    std::string call_;
    int32_t status_;
    std::string libraryLines_;
};

// One 4:2:0 frame ready for the library, its planes rows of `width` bytes.
struct FrameInput {
    const uint8_t* luma = nullptr;
    const uint8_t* chroma = nullptr;
    int width = 0;
    int height = 0;
    bool nv12 = false;
    const DisparityMap* disparity = nullptr;  // disparity, or depth with isDepth
    bool isDepth = false;
    int focus = 0;
    float blur = 0.0f;
};

class Renderer {
public:
    // Throws LibraryError when the library refuses the configuration.
    Renderer(const std::string& configDir, int logLevel);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Writes width × height packed RGB pixels to `rgb`. Throws LibraryError
    // on a failed frame, std::invalid_argument once closed.
    void render(const FrameInput& frame, uint8_t* rgb);
    // Callable from any thread, also during a frame: that frame and every
    // later one of this renderer fail with the abort status.
    void abort();
    // Waits for a running frame, then releases the handle; later calls do nothing.
    void close();
    bool closed() const;

private:
    std::mutex frameMutex_;           // one frame at a time; close waits for it
    mutable std::mutex handleMutex_;  // handle_ between abort and close
    void* handle_ = nullptr;          // changed only with both mutexes held
};
