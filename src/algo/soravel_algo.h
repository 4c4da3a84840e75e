// The algorithm object behind a handle: tuning values from the configuration,
// the platform flag, the abort flag, the handle's worker pool and the two
// network stages.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "algo/frame_images.h"
#include "algo/output_convert_focus.h"
#include "common/worker_pool.h"
#include "imageup/img_up_algo.h"
#include "imageup/tensor_resize.h"
#include "render/ai_render_algo.h"
#include "runtime/knrt_init_params.h"
#include "soravel.h"

class JsonReader;

// Dump folder of a host that names none.
inline constexpr const char* kDefaultDumpPath = "/data/vendor/camera/algo_dump/soravel";

class SoravelAlgo {
public:
    // Creates the handle's worker pool; the stages are created by create().
    SoravelAlgo();

    // Reads the intermediate-dump switch and creates both stages. Always 0.
    int32_t create(const SorvCreateParams& params);
    // Loads "Soravel.json" of params.configPath and sets up the render stage,
    // then the image-up stage. 0; 18 file not loaded; 2 value missing; 5 a
    // stage failed to initialise; 3, changing nothing, while a stage still
    // holds the network of an earlier init (uninit first).
    int32_t init(const SorvInitParams& params);
    // Reads the tuning values into this object and both networks' records,
    // model paths resolved in the configuration folder.
    int32_t getJsonData(const char* configPath, KnrtInitParams& arParams, KnrtInitParams& iuParams);
    // One network section ("ARNET" or "IUNET") into params.
    static int32_t createKnrtInitParams(const JsonReader& reader, const char* net, KnrtInitParams& params);

    // Renders one frame; writes the in-focus value (and, for depth input, the
    // degree of blur) back into params. 0, 3 abnormal frame, 4096 aborted, or
    // the code of the first failing step.
    int32_t process(SorvProcessParams& params);
    // Writes a padded working image when intermediate dumps are on. Always 0.
    int32_t dumpInterImage(const yenoImage& img, const char* name) const;
    // Both stages, always both; the result is the OR of theirs. Both also
    // free the kept working images.
    int32_t uninit();
    int32_t destroy();
    // Safe from any thread while a frame runs.
    int32_t requestAbort();

    int32_t degOfBl = 0;    // per frame
    int32_t degOfBlBm = 0;  // "degOfBlurBenchMark"
    int32_t degOfSpot = 0;  // "degOfSpot"
    bool fullResInFocus = false;  // "fullResInFocus", optional: in-focus detail at full resolution
    std::atomic<bool> abortEn{false};  // raised by sorvAbort, never lowered
    bool interDumpEnable = false;
    int32_t platmFlag = 0;  // 0 until a successful init, then 1 or 2
    std::optional<std::string> dumpPath;  // the host's dump folder, not defaulted
    PoolHolder poolHolder;                // destroyed after both stages

    // Quantisation of the two networks.
    double arInputScale = 0.0;
    double arOutputScale = 0.0;
    double iuInputScale = 0.0;
    double iuOutputScale = 0.0;
    int32_t arInputZeroPt = 0;
    int32_t arOutputZeroPt = 0;
    int32_t iuInputZeroPt = 0;
    int32_t iuOutputZeroPt = 0;

    AIRenderAlgo arAlgo;
    ImgUpAlgo iuAlgo;
    FrameImages mFrameImages;  // per-frame working images, kept between frames
    InFocusMap mInFocusMap;    // the tail's in-focus weights, kept between frames
    TensorRowResize mTailResize;  // the tail's resize plan, kept between frames
};
