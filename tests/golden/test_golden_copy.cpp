// Golden frames on copy networks on the vector target the CPU dispatches to.
#include "copy_runs.h"

namespace {

TEST(GoldenFrames, CopyNetworksMatchTheirRecordedChecksums) {
    const golden::Sums recorded = golden::readSums(golden::kCopySums);
    ASSERT_FALSE(recorded.empty()) << "no recorded sums in " << golden::kCopySums;
    std::set<std::string> rendered;
    for (const auto* runs : {&golden::largeRuns(), &golden::dumpedRuns()}) {
        const std::set<std::string> more =
            golden::renderAndCompare(*runs, driver_test::Networks::kCopy, recorded, "the chosen target");
        rendered.insert(more.begin(), more.end());
    }
    golden::expectEveryCaseRendered(recorded, rendered);
}

}  // namespace
