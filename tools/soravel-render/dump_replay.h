// --replay: a frame as the library dumped it. The parameter document names
// the frame's and the disparity's dump files (found beside it) and holds the
// focus, the blur and the depth switch the host passed.
#pragma once

#include <string>

#include "disparity_prep.h"
#include "yuv_frame.h"

struct DumpedFrame {
    YuvFrame frame;
    DisparityMap disparity;
    int focus = 0;
    float blur = 0.0f;
    bool isDepth = false;
    std::string outputDump;  // the frame's dumped output beside it, empty when there is none
};

bool loadDumpedFrame(const std::string& paramPath, DumpedFrame* dumped, std::string* error);
