// The dumped golden frames on copy networks with dispatch forced to every
// vector target compiled in and supported: the kernels are bit-exact, so
// every target renders the recorded checksums.
#include "copy_runs.h"
#include "simd_targets.h"

namespace {

TEST(GoldenFrames, EveryVectorTargetMatchesTheRecordedChecksums) {
    const golden::Sums recorded = golden::readSums(golden::kCopySums);
    ASSERT_FALSE(recorded.empty()) << "no recorded sums in " << golden::kCopySums;
    forEachSimdTarget([&](const std::string& target) {
        golden::renderAndCompare(golden::dumpedRuns(), driver_test::Networks::kCopy, recorded, target);
    });
}

}  // namespace
