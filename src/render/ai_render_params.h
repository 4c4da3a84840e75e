// Records of the render stage: what init and process receive.
#pragma once

#include <cstdint>

#include "runtime/knrt_init_params.h"
#include "soravel.h"

struct AIRenderInitParams {
    double arInputScale = 0.0;  // quantisation of the network's inputs
    double arOutputScale = 0.0;  // and of its output
    int32_t arInputZeroPt = 0;
    int32_t arOutputZeroPt = 0;
    KnrtInitParams knrtParams;  // the render network
};

// Built by the frame driver for one frame.
struct AIRenderProcParams {
    int32_t focDisp = 1;     // disparity (or depth) in focus; at least 1
    int32_t degOfSpot = 0;   // spot strength, 0 to 255
    int32_t degOfBlBm = 0;   // degree-of-blur benchmark from the configuration
    bool isDepth = false;    // dispImg holds depth
    int32_t degOfBl = 0;     // degree of blur of this frame
    yenoImage rgbImg{};      // the frame, R8G8B8
    yenoImage dispImg{};     // the disparity, Gray
    yenoImage dilDFImg{};    // GrayS16 of the network's size: receives the dilated blur-radius map
    yenoImage outImg{};      // receives the network output (at least the output tensor's rows and stride)
};
