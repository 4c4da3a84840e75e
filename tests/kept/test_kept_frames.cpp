// The handle's kept working images as a host sees them: frames of one size
// after another, of another size in between, on two handles in turn, and
// after a frame whose images could not be allocated, all render the outputs
// recorded for them.
#include "copy_runs.h"

namespace {

using golden::Config;
using golden::Frame;
using golden::HostImages;

const Frame& recordedFrame(const char* name) {
    for (const auto* runs : {&golden::dumpedRuns(), &golden::largeRuns()}) {
        for (const golden::Run& run : *runs) {
            for (const Frame& f : run.frames) {
                if (std::string(f.name) == name) {
                    return f;
                }
            }
        }
    }
    throw std::runtime_error(std::string("no recorded frame ") + name);
}

// A handle on copy networks of one configuration.
struct CopyHandle {
    explicit CopyHandle(Config config) : folder(golden::makeConfig(config, driver_test::Networks::kCopy)) {
        EXPECT_EQ(handle.init(folder->path()), SORV_STATUS_OK);
    }
    // Renders the recorded frame and checks its output against the record.
    void expectRecorded(const char* name) {
        HostImages images(recordedFrame(name));
        ASSERT_EQ(sorvProcess(handle.get(), &images.params), SORV_STATUS_OK) << name;
        EXPECT_EQ(golden::hex(golden::checksum(images.out.data(), images.out.size())), recorded.at(std::string(name) + " output"))
            << name;
    }

    std::unique_ptr<driver_test::ConfigCopy> folder;
    driver_test::Handle handle;
    golden::Sums recorded = golden::readSums(golden::kCopySums);
};

TEST(KeptFrames, TwoHandlesInTurnWithSizesChangingRenderTheirRecordedOutputs) {
    CopyHandle a(Config::kPlatform2);
    CopyHandle b(Config::kDistinctQuant);
    a.expectRecorded("p2_1282x722_nv21_disp641x361_out1001x601");
    b.expectRecorded("quant_1282x722_nv12_blur10");
    a.expectRecorded("p2_482x854_nv12_depth");
    b.expectRecorded("quant_1000x300_nv21_depth_disp500x150_out640x200");
    a.expectRecorded("p2_1282x722_nv21_disp641x361_out1001x601");
    b.expectRecorded("quant_1282x722_nv12_blur10");
}

TEST(KeptFrames, AFrameWhoseImagesCannotBeAllocatedGives5AndTheNextFrameRenders) {
    CopyHandle a(Config::kPlatform2);
    a.expectRecorded("p2_482x854_nv12_depth");
    // The padded frame of 27000 x 27000 R8G8B8 exceeds what an image may hold.
    const Frame wide{"wide", 27000, 4, golden::kNV21, 4.0f, 100};
    HostImages images(wide);
    LogCapture log;
    EXPECT_EQ(sorvProcess(a.handle.get(), &images.params), SORV_STATUS_NO_MEMORY);
    EXPECT_TRUE(log.contains("working image allocation failed, w_h:27000,27000 format:2\n")) << log.text();
    EXPECT_TRUE(log.contains("algo->process fail ret:5\n")) << log.text();
    a.expectRecorded("p2_482x854_nv12_depth");
    a.expectRecorded("p2_1282x722_nv21_disp641x361_out1001x601");
}

}  // namespace
