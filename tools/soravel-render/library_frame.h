// One frame through the library's exported functions, as a camera host
// drives it: create, init with the configuration folder, process, uninit,
// destroy.
#pragma once

#include <cstdint>
#include <string>

#include "disparity_prep.h"
#include "image_files.h"
#include "yuv_frame.h"

struct FrameRequest {
    const YuvFrame* frame;
    const DisparityMap* disparity;  // disparity, or depth with isDepth
    bool isDepth;
    int focus;
    float blur;
    std::string configDir;
    std::string dumpDir;  // empty: no dumps asked for
    int logLevel;
};

// What the library wrote back into the frame's record: the focus it used
// (0 becomes 1; a depth frame takes its largest depth) and, for a depth
// frame, the degree of blur rescaled by that depth.
struct LensUsed {
    int focus = 0;
    float blur = 0.0f;
};

// False with a message naming the failing call and its status.
bool renderWithLibrary(const FrameRequest& request, RgbImage* result, LensUsed* used, int64_t* processUs,
                       std::string* error);
