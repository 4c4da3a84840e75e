// Render stage: runs the render network at 256 x 256 on the colour frame, the
// defocus map and the spot-strength plane, and hands its output and dilated
// blur-radius map to the image-up stage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/worker_pool.h"
#include "image/kept_image.h"
#include "render/ai_render_params.h"
#include "render/defocus_map.h"
#include "runtime/knrt_helper.h"
#include "soravel.h"

class AIRenderAlgo {
public:
    // Keeps the dump settings and the pool for the frame loops; the dump
    // folder text must outlive the stage. Always 0.
    int32_t create(const char* dumpFolder, bool dumpOn, WorkerPool* workerPool);
    // Loads the network and maps its tensors to images; called once. 0, or the
    // code of the first tensor that cannot be mapped (3 for an inference type
    // other than 6 and 7, or a configuration without an output node).
    int32_t init(const AIRenderInitParams& params);
    // Renders one frame at the network's size into params.outImg and leaves the
    // dilated blur-radius map in params.dilDFImg. 0; 2 when the stage holds no
    // network; 3 for an invalid record or platform; the OR of the resize and
    // fill statuses; 5 out of memory; or the run's code (outImg not written).
    int32_t process(const AIRenderProcParams& params);
    // Releases the network's runtime objects and forgets the tensor images.
    // 0, or the helper's code (6 when nothing was initialised).
    int32_t uninit();
    int32_t destroy();

    // With dumpEnable: writes img, brought back to bytes by zeroPt and scale,
    // to "<dumpPath>/aiRender_<w>x<h>_<name>.bmp". Failures are only logged.
    void dumpBuffImage(yenoImage img, const char* name, int32_t zeroPt, double scale) const;
    // From disp (Gray, the defocus tensor's size): writes the defocus tensor
    // image and the dilated blur-radius map into params.dilDFImg (GrayS16, same
    // size). 0; 3 for a platform flag other than 1 and 2 or images that do not
    // match; 5 out of memory.
    int32_t preProcessDispImg(const yenoImage& disp, yenoImage& defocus, const AIRenderProcParams& params,
                              int32_t platFlag);
    // What preProcessDispImg does after the maps: from the blur-radius map
    // and its largest radius, the dilated map into dil (which holds the map
    // already where mapCopied, as DefocusMapper::mapRows copies it); start is
    // when the preparation began, for its log line. 0.
    int32_t dilateRadius(const yenoImage& radius, yenoImage& dil, int32_t radiusMax, int64_t start,
                         bool mapCopied = false);
    // The maps' inputs of the frame for the platform flag.
    render::DefocusInputs defocusInputsOf(const AIRenderProcParams& params, int32_t platFlag) const;

    const char* dumpPath = nullptr;  // not owned
    bool dumpEnable = false;
    int32_t platmFlag = 0;
    WorkerPool* pool = nullptr;  // not owned
    double arInputScale = 0.0;
    double arOutputScale = 0.0;
    int32_t arInputZeroPt = 0;
    int32_t arOutputZeroPt = 0;
    KNRTHelper knrtHelper;
    yenoImage mOBuffImg{};
    std::vector<yenoImage> mIBuffImg;  // in the order of the configuration's input nodes
    // process's working images at the network's size, kept from frame to
    // frame: the shrunk colour and disparity and the blur-radius map.
    struct WorkStore {
        KeptImage rgb, disp, radius;
        void release();
    };
    WorkStore mWork;

private:
    // The record's images fit the tensors: dilDFImg GrayS16 of the defocus
    // tensor's size, outImg with the output tensor's rows and stride.
    bool frameImagesFit(const AIRenderProcParams& params) const;
};
