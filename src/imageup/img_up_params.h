// Records the image-up stage receives: its network and quantisation at init,
// the frame's images and tuning values per frame.
#pragma once

#include <climits>
#include <cstdint>

#include "runtime/knrt_init_params.h"
#include "soravel.h"

struct ImgUpInitParams {
    double arOutputScale = 0.0;  // render network's output
    double iuInputScale = 0.0;   // this network's inputs
    double iuOutputScale = 0.0;  // this network's output
    int32_t arOutputZeroPt = 0;
    int32_t iuInputZeroPt = 0;
    int32_t iuOutputZeroPt = 0;
    KnrtInitParams knrtParams;
};

// The first nine fields are those of the render stage's record, in the same order.
struct ImgUpProcParams {
    int32_t focDisp = 0;    // in-focus disparity (or depth)
    int32_t degOfSpot = 0;  // spot strength
    int32_t degOfBlBm = 0;  // degree-of-blur benchmark
    bool isDepth = false;   // dispImg holds depth
    int32_t degOfBl = 0;    // the frame's degree of blur
    yenoImage rgbImg{};     // the frame, "R8G8B8"
    yenoImage dispImg{};    // the disparity, "Gray"
    yenoImage dilDFImg{};   // dilated blur-radius map, "GrayS16", at the render network's size
    yenoImage outImg{};     // render network's output, tensor format
    yenoImage iuOutImg{};   // receives the result, tensor format, standard quantisation;
                            // without pixels the result stays in the stage (ImgUpAlgo::result)
    // The rows of rgbImg and of dispImg that anything reads after the call
    // (all by default); nor is result() read after the rows below them are
    // rewritten. Once level 1 has shrunk the frame, the levels keep images in
    // the rows below instead of in images of the stage's own.
    int32_t rgbRowsReadAfter = INT32_MAX;
    int32_t dispRowsReadAfter = INT32_MAX;
};
