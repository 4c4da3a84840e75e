// Golden frames with the in-focus detail at full resolution on, on copy
// networks: the checksums pin the weights and the blend of the frame's own
// colour into the tail, on the target the CPU chooses for every frame and on
// every other target for the smaller ones.
#include <hwy/targets.h>

#include "golden_frames.h"
#include "simd_targets.h"

namespace {

using golden::Config;
using golden::Run;

using golden::kNV12;
using golden::kNV21;
const std::string kSums = SORAVEL_GOLDEN_DIR "/in_focus_detail.sums";

// Frame-sized and smaller disparity (one of them a frame pixel a disparity
// pixel), depth, two focus and blur settings, an output image smaller than
// the frame and rows with padding.
const std::vector<Run>& smallerRuns() {
    static const std::vector<Run> table = {
        {Config::kPlatform1,
         false,
         {
             {"detail_p1_1920x1080_nv12_disp960x540_blur40_focus60", 1920, 1080, kNV12, 40.0f, 60, false, 960, 540},
             {"detail_p1_1282x722_nv21_blur100_out1001x601", 1282, 722, kNV21, 100.0f, 150, false, 0, 0, 1001, 601,
              3},
             // One disparity pixel a frame pixel: each pixel reads its own cell.
             {"detail_p1_640x480_nv21_blur100", 640, 480, kNV21, 100.0f, 150},
         },
         true},
        {Config::kPlatform2,
         false,
         {
             {"detail_p2_1282x722_nv21_depth_disp641x361", 1282, 722, kNV21, 8.0f, 0, true, 641, 361, 0, 0, 1},
         },
         true},
    };
    return table;
}

const std::vector<Run>& largeRuns() {
    static const std::vector<Run> table = {
        {Config::kPlatform1,
         false,
         {
             {"detail_p1_4000x3000_nv21_blur100", 4000, 3000, kNV21, 100.0f, 150},
             // The same handle at another size and setting: the kept grid is re-planned.
             {"detail_p1_1920x1080_nv21_blur250_focus200", 1920, 1080, kNV21, 250.0f, 200, false, 0, 0, 0, 0, 5},
         },
         true},
    };
    return table;
}

TEST(GoldenFrames, InFocusDetailMatchesItsRecordedChecksums) {
    const golden::Sums recorded = golden::readSums(kSums);
    ASSERT_FALSE(recorded.empty()) << "no recorded sums in " << kSums;
    std::set<std::string> rendered;
    for (const auto* runs : {&largeRuns(), &smallerRuns()}) {
        const std::set<std::string> more =
            golden::renderAndCompare(*runs, driver_test::Networks::kCopy, recorded, "the chosen target");
        rendered.insert(more.begin(), more.end());
    }
    golden::expectEveryCaseRendered(recorded, rendered);
}

TEST(GoldenFrames, InFocusDetailOnEveryVectorTarget) {
    const golden::Sums recorded = golden::readSums(kSums);
    ASSERT_FALSE(recorded.empty()) << "no recorded sums in " << kSums;
    const std::string chosen = hwy::TargetName(hwy::SupportedAndGeneratedTargets().front());
    forEachSimdTarget([&](const std::string& target) {
        if (target != chosen) {
            golden::renderAndCompare(smallerRuns(), driver_test::Networks::kCopy, recorded, target);
        }
    });
}

}  // namespace
