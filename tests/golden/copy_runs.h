// The frames of the golden checksums on copy networks, where each network
// hands back its colour input: the checksums pin the library's own work
// (conversion, padding, the render stage's maps and quantisation, the
// image-up levels, tiles, fusion and merge, the output conversion and copy)
// whatever the operators do.
#pragma once

#include <string>
#include <vector>

#include "golden_frames.h"

namespace golden {

inline const char* const kCopySums = SORAVEL_GOLDEN_DIR "/copy_networks.sums";

// Frames with their intermediate dumps: the smaller and odd disparity and
// output images, depth input, a tall and a wide frame, distinct quantisations.
inline const std::vector<Run>& dumpedRuns() {
    static const std::vector<Run> table = {
        {Config::kPlatform2, true,
         {
             {"p2_1282x722_nv21_disp641x361_out1001x601", 1282, 722, kNV21, 100.0f, 150, false, 641, 361, 1001, 601,
              3},
             {"p2_482x854_nv12_depth", 482, 854, kNV12, 6.0f, 0, true},
         }},
        {Config::kDistinctQuant, true,
         {
             {"quant_1282x722_nv12_blur10", 1282, 722, kNV12, 10.0f, 150, false, 0, 0, 0, 0, 1},
             {"quant_1000x300_nv21_depth_disp500x150_out640x200", 1000, 300, kNV21, 3.0f, 0, true, 500, 150, 640,
              200},
         }},
    };
    return table;
}

// Larger frames, output only.
inline const std::vector<Run>& largeRuns() {
    static const std::vector<Run> table = {
        {Config::kPlatform1, false,
         {
             {"p1_4000x3000_nv21_blur100", 4000, 3000, kNV21, 100.0f, 150},
             {"p1_1920x1080_nv12_blur40_focus60", 1920, 1080, kNV12, 40.0f, 60},
             // The same size again: what the previous frame left must not show.
             {"p1_1920x1080_nv12_blur250_focus0", 1920, 1080, kNV12, 250.0f, 0, false, 0, 0, 0, 0, 5},
         }},
        {Config::kPlatform2, false,
         {
             {"p2_1920x1080_nv21_blur0", 1920, 1080, kNV21, 0.0f, 230},
         }},
    };
    return table;
}

}  // namespace golden
