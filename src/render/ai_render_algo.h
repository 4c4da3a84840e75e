// Render stage: runs the render network at 256 x 256 on the colour frame, the
// defocus map and the spot-strength plane, and hands its output and dilated
// blur-radius map to the image-up stage.
#pragma once

#include <cstdint>
#include <vector>

#include "common/worker_pool.h"
#include "soravel.h"

class AIRenderAlgo {
public:
    // Keeps the dump settings and the pool for the frame loops; the dump
    // folder text must outlive the stage. Always 0.
    int32_t create(const char* dumpFolder, bool dumpOn, WorkerPool* workerPool);
    // Releases the network's runtime objects; the tensor images dangle afterwards.
    int32_t uninit();
    int32_t destroy();

    const char* dumpPath = nullptr;  // not owned
    bool dumpEnable = false;
    int32_t platmFlag = 0;
    WorkerPool* pool = nullptr;  // not owned
    double arInputScale = 0.0;
    double arOutputScale = 0.0;
    int32_t arInputZeroPt = 0;
    int32_t arOutputZeroPt = 0;
    yenoImage mOBuffImg{};
    std::vector<yenoImage> mIBuffImg;  // in the order of the configuration's input nodes
};
