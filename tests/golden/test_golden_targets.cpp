// The dumped golden frames on copy networks with dispatch forced to each
// vector target compiled in and supported besides the one the CPU chooses
// (test_golden_copy renders on that one): the kernels are bit-exact, so
// every target renders the recorded checksums.
#include <hwy/targets.h>

#include "copy_runs.h"
#include "simd_targets.h"

namespace {

TEST(GoldenFrames, EveryVectorTargetMatchesTheRecordedChecksums) {
    const golden::Sums recorded = golden::readSums(golden::kCopySums);
    ASSERT_FALSE(recorded.empty()) << "no recorded sums in " << golden::kCopySums;
    // Best first: the target dispatch picks without forcing.
    const std::string chosen = hwy::TargetName(hwy::SupportedAndGeneratedTargets().front());
    forEachSimdTarget([&](const std::string& target) {
        if (target != chosen) {
            golden::renderAndCompare(golden::dumpedRuns(), driver_test::Networks::kCopy, recorded, target);
        }
    });
}

}  // namespace
