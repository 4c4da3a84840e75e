// Golden frames on the shipped operators: the checksums pin the frames as the
// shipped model files render them.
#include "golden_frames.h"

namespace {

using golden::Config;
using golden::Run;

using golden::kNV12;
using golden::kNV21;
const std::string kSums = SORAVEL_GOLDEN_DIR "/shipped_operators.sums";

// The table is built on the first call, when the test body runs, so it does not depend on the
// order in which static objects of other source files are initialised. It then lives until the
// process ends, which keeps the returned reference valid.
const std::vector<Run>& runs() {
    static const std::vector<Run> table = {
        {Config::kPlatform1, true,
         {
             {"p1_1282x722_nv21_disp641x361_blur100", 1282, 722, kNV21, 100.0f, 150, false, 641, 361, 0, 0, 3},
         }},
        {Config::kPlatform2, false,
         {
             {"p2_1920x1080_nv12_depth", 1920, 1080, kNV12, 8.0f, 0, true},
             {"p2_640x480_nv21_blur250_focus60", 640, 480, kNV21, 250.0f, 60},
         }},
        {Config::kDistinctQuant, false,
         {
             {"quant_800x600_nv12_out640x480", 800, 600, kNV12, 40.0f, 150, false, 0, 0, 640, 480, 2},
         }},
    };
    return table;
}

TEST(GoldenFrames, ShippedOperatorsMatchTheirRecordedChecksums) {
    const golden::Sums recorded = golden::readSums(kSums);
    ASSERT_FALSE(recorded.empty()) << "no recorded sums in " << kSums;
    // A single table gives a single set of rendered cases, so the result goes straight into the
    // completeness check with nothing to merge first.
    golden::expectEveryCaseRendered(
        recorded, golden::renderAndCompare(runs(), driver_test::Networks::kShipped, recorded, "the chosen target"));
}

}  // namespace
