// Image-up stage: raises the render stage's result to the output size in
// three doubling levels, one network run per overlapping tile.
#pragma once

#include <cstdint>
#include <vector>

#include "common/worker_pool.h"
#include "soravel.h"

class ImgUpAlgo {
public:
    // Keeps the dump settings and the pool for the stage's loops; the dump
    // folder text must outlive the stage.
    void create(const char* dumpFolder, bool dumpOn, WorkerPool* workerPool);
    // Releases the network's runtime objects; the tensor images dangle afterwards.
    int32_t uninit();
    int32_t destroy();

    // Tiling is fixed by the network, not by the configuration.
    int32_t blockW = 512;  // tile size: the network's input and output size
    int32_t blockH = 512;
    int32_t overlap = 36;  // pixels shared by neighbouring tiles
    int32_t fuseStart = 0;  // tile rows/columns [fuseStart, fuseEnd) blend with what is there
    int32_t fuseEnd = 24;
    const char* dumpPath = nullptr;  // not owned
    bool dumpEnable = false;
    int32_t platmFlag = 0;
    WorkerPool* pool = nullptr;  // not owned
    double arOutputScale = 0.0;
    double iuInputScale = 0.0;
    double iuOutputScale = 0.0;
    int32_t arOutputZeroPt = 0;
    int32_t iuInputZeroPt = 0;
    int32_t iuOutputZeroPt = 0;
    yenoImage mOBuffImg{};
    std::vector<yenoImage> mIBuffImg;  // colour, defocus, background, spot strength
};
