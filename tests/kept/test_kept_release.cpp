// The algorithm object keeps its frame and level images between frames,
// re-plans them for a frame of another size and frees them at uninit and
// destroy.
#include "algo/soravel_algo.h"
#include "golden_frames.h"

namespace {

using golden::Config;
using golden::Frame;
using golden::HostImages;

const Frame kFirst{"first", 1282, 722, golden::kNV21, 50.0f, 150};
const Frame kTall{"tall", 482, 854, golden::kNV12, 50.0f, 150};

std::vector<size_t> keptCapacities(const SoravelAlgo& algo) {
    const FrameImages& f = algo.mFrameImages;
    const ImgUpAlgo::LevelStore& l = algo.iuAlgo.mLevels;
    std::vector<size_t> c;
    for (const KeptImage* img : {&f.rgbPad, &f.dispPad, &f.arOut, &f.dilDF, &l.lowerFrame, &l.rgb, &l.disp, &l.inBk,
                                 &l.fusMask, &l.acc[0], &l.acc[1]}) {
        c.push_back(img->capacity());
    }
    return c;
}

bool allFreed(const std::vector<size_t>& c) {
    return std::all_of(c.begin(), c.end(), [](size_t v) { return v == 0; });
}

// With the in-focus detail on, which reads the padded frame in the tail, the
// stage keeps all its images itself.
class KeptRelease : public ::testing::Test {
protected:
    explicit KeptRelease(bool inFocusDetail = true)
        : config(golden::makeConfig(Config::kPlatform1, driver_test::Networks::kCopy, inFocusDetail)) {}
    void SetUp() override {
        const SorvCreateParams create{1, false, nullptr};
        ASSERT_EQ(algo.create(create), SORV_STATUS_OK);
        initialise();
    }
    void initialise() {
        const SorvInitParams init{config->path().c_str()};
        ASSERT_EQ(algo.init(init), SORV_STATUS_OK);
    }
    void render(const Frame& f) {
        HostImages images(f);
        ASSERT_EQ(algo.process(images.params), SORV_STATUS_OK) << f.name;
    }

    std::unique_ptr<driver_test::ConfigCopy> config;
    SoravelAlgo algo;
};

TEST_F(KeptRelease, FramesOfOneSizeKeepTheirImagesAndAnotherSizeReplansThem) {
    render(kFirst);
    const std::vector<size_t> first = keptCapacities(algo);
    EXPECT_TRUE(std::none_of(first.begin(), first.end(), [](size_t v) { return v == 0; }));
    // The hard marks of the fusion mask live in the level result's block, and
    // the dilated map at the level's size is only held for a dump.
    EXPECT_EQ(algo.iuAlgo.mLevels.hardMask.capacity(), 0u);
    EXPECT_EQ(algo.iuAlgo.mLevels.dilRz.capacity(), 0u);
    const uint8_t* rgbPad = algo.mFrameImages.rgbPad.get(1282, 1282, 2).data[0];
    render(kFirst);
    EXPECT_EQ(keptCapacities(algo), first);
    EXPECT_EQ(algo.mFrameImages.rgbPad.get(1282, 1282, 2).data[0], rgbPad);

    // A smaller frame re-plans the frame's images to its own size; the
    // stage's images do not depend on the frame size.
    render(kTall);
    const std::vector<size_t> tall = keptCapacities(algo);
    EXPECT_EQ(tall[0], algo.mFrameImages.rgbPad.capacity());
    EXPECT_LT(tall[0], first[0]) << "rgbPad planned for the 854 x 854 frame";
    EXPECT_LT(tall[1], first[1]) << "dispPad planned for the 854 x 854 frame";
    EXPECT_EQ(std::vector<size_t>(tall.begin() + 4, tall.end()), std::vector<size_t>(first.begin() + 4, first.end()));
    algo.uninit();
    algo.destroy();
}

// Without the detail nothing reads the padded images after the stage: the
// levels keep in them what fits, and the stage's own images grow only for
// what a frame's images cannot hold.
class KeptReleaseLending : public KeptRelease {
protected:
    KeptReleaseLending() : KeptRelease(false) {}
};

TEST_F(KeptReleaseLending, TheLevelsKeepInThePaddedImagesWhatFits) {
    // The last level's side, and its fusion mask's bytes.
    constexpr size_t kSide = 1940;
    constexpr size_t kMaskBytes = kSide * kSide;
    const ImgUpAlgo::LevelStore& levels = algo.iuAlgo.mLevels;
    render(kFirst);
    const std::vector<size_t> first = keptCapacities(algo);
    // The 1282 x 1282 colour holds the last level's mask (3.8 MB of 4.9) but
    // not its background (5.6 MB) nor its result; the levels' colour and
    // disparity, made while the frame is read, are the stage's own.
    EXPECT_LT(levels.fusMask.capacity(), kMaskBytes);
    EXPECT_GE(levels.inBk.capacity(), kSide * kSide / 4 * 6);
    EXPECT_GE(levels.acc[1].capacity(), kSide * kSide * 6);
    EXPECT_GE(levels.rgb.capacity(), kSide * kSide * 3);
    render(kFirst);
    EXPECT_EQ(keptCapacities(algo), first);
    // The 854 x 854 colour no longer holds the mask: the lower levels'
    // colour and disparity (4.9 MB), done by then, hold it; not the
    // background.
    render(kTall);
    EXPECT_LT(levels.fusMask.capacity(), kMaskBytes);
    EXPECT_GE(levels.inBk.capacity(), kSide * kSide / 4 * 6);
    algo.uninit();
    algo.destroy();
}

TEST_F(KeptRelease, UninitAndDestroyFreeEveryKeptImage) {
    render(kFirst);
    EXPECT_EQ(algo.uninit(), SORV_STATUS_OK);
    EXPECT_TRUE(allFreed(keptCapacities(algo)));
    initialise();
    render(kTall);
    EXPECT_FALSE(allFreed(keptCapacities(algo)));
    EXPECT_EQ(algo.destroy(), SORV_STATUS_OK);
    EXPECT_TRUE(allFreed(keptCapacities(algo)));
}

}  // namespace
