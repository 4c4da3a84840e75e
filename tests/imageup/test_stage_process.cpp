// Whole frames through the image-up stage with the copy model: the result
// follows the frame, the worker pool changes nothing, failures leave the
// output alone, dumps are named per level, and frames the tiles do not fit
// are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/worker_pool.h"
#include "imageup/img_up_plan.h"
#include "profile_record.h"
#include "stage_fixture.h"
#include "temp_folder.h"

namespace {

#if defined(SORAVEL_TEST_EMULATED)
constexpr int32_t kProcessTile = 128;
#else
constexpr int32_t kProcessTile = 512;
#endif

// Whole frames: the level sizes follow the tile size.
class StageProcess : public StageTest {
protected:
    StageProcess() : StageTest(kProcessTile) {}
    int32_t renderSize() const { return tile / 2; }
    // Working size of a level for a render output of half the tile.
    int32_t area(int32_t level) const {
        LevelPlan plan;
        EXPECT_TRUE(planLevel(level, renderSize(), renderSize(), stage.overlap, &plan));
        return plan.procImgW;
    }
};

// 8-bit colour of a standard-quantised sample.
double colourOf(const Platform& p, int32_t q) {
    const int32_t zeroPt = p.flag == 1 ? 32767 : 0;
    return (q - zeroPt) / 32767.0 * 127.5 + 127.5;
}

// The render output holding colour c in the standard quantisation.
int32_t standardOf(const Platform& p, double c) {
    return static_cast<int32_t>(std::lround((c / 127.5 - 1.0) * 32767.0)) + (p.flag == 1 ? 32767 : 0);
}

TEST_P(StageProcess, ConstantFrameComesBackConstant) {
    Frame frame(platform, 300, renderSize());
    frame.rgb.fill([](int32_t, int32_t, int32_t) { return 128; });
    frame.disp.fill([](int32_t, int32_t, int32_t) { return 100; });
    // Large radii on the left half: the merge takes the lower level there.
    const int32_t half = renderSize() / 2;
    frame.dilDF.fill([&](int32_t x, int32_t, int32_t) { return x < half ? 500 : 0; });
    frame.out.fill([&](int32_t, int32_t, int32_t) { return standardOf(platform, 128.0); });
    ASSERT_EQ(stage.process(frame.params), SORV_STATUS_OK);
    for (int32_t y = 0; y < 300; ++y) {
        for (int32_t x = 0; x < 300; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                ASSERT_NEAR(colourOf(platform, frame.result.at(x, y, c)), 128.0, 0.02) << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(frame.result.paddingIntact());
}

// A frame of gradients, restored by the copy network and merged with a lower
// level that holds the same gradients.
void fillGradients(Frame& frame, const Platform& p) {
    const int32_t size = frame.rgb.img.width;
    const double scale = (size - 1.0) / (frame.out.img.width - 1.0);
    auto colour = [size](double x, double y, int32_t c) {
        return c == 0 ? 255.0 * x / (size - 1) : (c == 1 ? 255.0 * y / (size - 1) : 60.0);
    };
    frame.rgb.fill([&](int32_t x, int32_t y, int32_t c) { return static_cast<int32_t>(std::lround(colour(x, y, c))); });
    frame.disp.fill([](int32_t x, int32_t, int32_t) { return x % 256; });
    frame.dilDF.fill([](int32_t x, int32_t y, int32_t) { return (x * 7 + y * 3) % 200 - 100; });
    frame.out.fill([&](int32_t x, int32_t y, int32_t c) { return standardOf(p, colour(x * scale, y * scale, c)); });
}

TEST_P(StageProcess, ResultFollowsTheFrame) {
    constexpr int32_t kSize = 300;
    Frame frame(platform, kSize, renderSize());
    fillGradients(frame, platform);
    ASSERT_EQ(stage.process(frame.params), SORV_STATUS_OK);
    double worst = 0.0;
    for (int32_t y = 0; y < kSize; ++y) {
        for (int32_t x = 0; x < kSize; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                worst = std::max(worst, std::fabs(colourOf(platform, frame.result.at(x, y, c)) - frame.rgb.at(x, y, c)));
            }
        }
    }
    // Three resizes of a linear ramp; the edges are held by the interpolation.
    EXPECT_LT(worst, 2.5);
}

TEST_P(StageProcess, PoolGivesTheSameResult) {
    constexpr int32_t kSize = 200;
    Frame alone(platform, kSize, renderSize()), shared(platform, kSize, renderSize());
    fillGradients(alone, platform);
    fillGradients(shared, platform);
    ASSERT_EQ(stage.process(alone.params), SORV_STATUS_OK);
    WorkerPool* pool = createWorkerPool(4, false, "iuTest", 0);
    ASSERT_NE(pool, nullptr);
    stage.pool = pool;
    const int32_t ret = stage.process(shared.params);
    stage.pool = nullptr;
    destroyWorkerPool(pool);
    ASSERT_EQ(ret, SORV_STATUS_OK);
    EXPECT_EQ(alone.result.bytes, shared.result.bytes);
    // The render output is re-quantised in place alike.
    EXPECT_EQ(alone.out.bytes, shared.out.bytes);
}

// Without dumps the tile passes merge the rows they leave final; with them
// the merge runs after the tiles. Both give the same bytes, on a pool and on
// the caller alone.
TEST_P(StageProcess, MergeInTheTilePassesGivesTheBytesOfTheMergeAfterThem) {
    TempFolder folder("iumerge");
    stage.dumpPath = folder.path().c_str();
    WorkerPool* pool = createWorkerPool(4, false, "iuTest", 0);
    ASSERT_NE(pool, nullptr);
    for (WorkerPool* participants : {pool, static_cast<WorkerPool*>(nullptr)}) {
        stage.pool = participants;
        Frame inPasses(platform, 150, renderSize()), after(platform, 150, renderSize());
        fillGradients(inPasses, platform);
        fillGradients(after, platform);
        stage.dumpEnable = false;
        EXPECT_EQ(stage.process(inPasses.params), SORV_STATUS_OK);
        stage.dumpEnable = true;
        EXPECT_EQ(stage.process(after.params), SORV_STATUS_OK);
        EXPECT_EQ(inPasses.result.bytes, after.result.bytes) << (participants != nullptr ? "pool" : "caller");
    }
    stage.dumpEnable = false;
    stage.pool = nullptr;
    destroyWorkerPool(pool);
}

// Names of the probe sections of a record, each checked to be outermost and closed.
std::vector<std::string> sectionNames(const ProfileRecordFile& record) {
    std::vector<std::string> names;
    for (const ProfileSection& section : record.sections()) {
        EXPECT_EQ(section.depth, 0) << section.name;
        EXPECT_TRUE(section.closed) << section.name;
        names.push_back(section.name);
    }
    return names;
}

const std::vector<std::string> kLevelSections = {"allocate", "resize", "FusionMask", "process", "merge"};

TEST_P(StageProcess, FailingRunLeavesTheOutputAlone) {
    Frame frame(platform, 64, renderSize());
    fillGradients(frame, platform);
    const std::vector<uint8_t> before = frame.result.bytes;
    RuntimeFaults faults;
    ASSERT_NE(faults.failCall, nullptr);
    faults.reset();
    // Level 1 runs once; the third run is level 2's second tile.
    ASSERT_EQ(faults.failCall("knrtSessionRun", -11, 3), 0);
    {
        ProfileRecordFile record;
        LogCapture log;
        EXPECT_EQ(stage.process(frame.params), -11);
        faults.reset();
        EXPECT_TRUE(log.contains("knrtHelper.run failed! ret -11"));
        // The sections opened are closed on the way out.
        std::vector<std::string> expected = kLevelSections;
        expected.insert(expected.end(), kLevelSections.begin(), kLevelSections.end() - 1);
        EXPECT_EQ(sectionNames(record), expected);
    }
    EXPECT_EQ(frame.result.bytes, before);
    // The stage recovers with the next frame.
    EXPECT_EQ(stage.process(frame.params), SORV_STATUS_OK);
    EXPECT_NE(frame.result.bytes, before);
}

// One frame with every trace on: dumps named per level, the tiles in row
// order in the verbose log, the probe sections of the steps.
TEST_P(StageProcess, FrameTraces) {
    TempFolder folder("iudump");
    stage.dumpPath = folder.path().c_str();
    stage.dumpEnable = true;
    Frame frame(platform, 64, renderSize());
    fillGradients(frame, platform);
    std::string text;
    std::vector<std::string> sections;
    {
        ProfileRecordFile record;
        LogLevelScope verbose(5);
        LogCapture log;
        ASSERT_EQ(stage.process(frame.params), SORV_STATUS_OK);
        text = log.text();
        sections = sectionNames(record);
    }
    stage.dumpEnable = false;

    std::vector<std::string> expectedSections;
    for (int32_t n = 0; n < 3; ++n) {
        expectedSections.insert(expectedSections.end(), kLevelSections.begin(), kLevelSections.end());
    }
    expectedSections.push_back("output");
    EXPECT_EQ(sections, expectedSections);

    const std::string level3 = "multiple:8, imgW:" + std::to_string(4 * tile) + ", imgH:" + std::to_string(4 * tile) +
                               ", blockNum:4, procImgW:" + std::to_string(area(3)) +
                               ", procImgH:" + std::to_string(area(3));
    EXPECT_NE(text.find(level3), std::string::npos) << level3;
    // Level 2 in row order, then level 3's last tile row.
    auto tileLine = [&](int32_t r, int32_t c) {
        return "blockRow:" + std::to_string(r) + ", blockCol:" + std::to_string(c) +
               ", rowStart:" + std::to_string(tileOrigin(r, tile, stage.overlap)) +
               ", colStart:" + std::to_string(tileOrigin(c, tile, stage.overlap));
    };
    const std::string order[] = {tileLine(0, 0), tileLine(0, 1), tileLine(1, 0), tileLine(1, 1), tileLine(3, 2),
                                 tileLine(3, 3)};
    size_t at = text.find("multiple:4");
    for (const std::string& line : order) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }

    std::set<std::string> expected;
    auto sizeText = [](int32_t side) { return std::to_string(side) + "x" + std::to_string(side); };
    for (int32_t level = 1; level <= 3; ++level) {
        const std::string size = sizeText(area(level));
        const std::string index = "_" + std::to_string(level) + ".bmp";
        for (const char* name : {"dilDFRzImg", "fusMaskImg", "rgbImg", "dispImg", "outImg00", "outImg"}) {
            expected.insert("imgUp_" + size + "_" + name + index);
        }
        expected.insert("imgUp_" + sizeText(area(level) / 2) + "_inBkImg" + index);
    }
    // The source of every re-quantisation: the render output, then the lower levels.
    for (const int32_t side : {renderSize(), area(1), area(2)}) {
        expected.insert("imgUp_" + sizeText(side) + "_resizeSrc_0.bmp");
    }
    EXPECT_EQ(folder.files(), expected);
    for (const std::string& name : expected) {
        struct stat info {};
        EXPECT_EQ(stat((folder.path() + "/" + name).c_str(), &info), 0) << name;
        EXPECT_GT(info.st_size, 54) << name;
    }
}

TEST_P(StageProcess, FramesTheTilesDoNotFitAreRefused) {
    LogCapture log;
    {
        // A render output below half the tile size: level 1's tile would read
        // past the working images.
        Frame frame(platform, 64, tile / 4);
        const std::vector<uint8_t> before = frame.result.bytes;
        EXPECT_EQ(stage.process(frame.params), SORV_STATUS_INVALID_PARAM);
        const std::string line = "level 1 tile rowStart:0, colStart:0 outside the " + std::to_string(tile / 2) + "x" +
                                 std::to_string(tile / 2) + " working images";
        EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(frame.result.bytes, before);
    }
    {
        // A one-pixel frame cannot be interpolated.
        Frame frame(platform, 1, renderSize());
        EXPECT_EQ(stage.process(frame.params), SORV_STATUS_INVALID_PARAM);
        EXPECT_TRUE(log.contains("resize rgb/disp img failed! ret 3"));
    }
    {
        // A render output in another format: level 1's background cannot be
        // made from it, and the frame stops there.
        Frame frame(platform, 64, renderSize());
        const std::vector<uint8_t> before = frame.result.bytes;
        frame.params.outImg.format = platform.flag == 1 ? YENO_FMT_S16C3 : YENO_FMT_R16G16B16;
        EXPECT_EQ(stage.process(frame.params), SORV_STATUS_INVALID_PARAM);
        EXPECT_TRUE(log.contains("resize rgb/disp img failed! ret 3"));
        EXPECT_TRUE(log.contains("n :1, resize/copy inBkImg failed! ret 3"));
        EXPECT_FALSE(log.contains("larger than its working images"));
        EXPECT_EQ(frame.result.bytes, before);
    }
    {
        // An output image in another format.
        Frame frame(platform, 64, renderSize());
        frame.params.iuOutImg.format = platform.flag == 1 ? YENO_FMT_S16C3 : YENO_FMT_R16G16B16;
        EXPECT_EQ(stage.process(frame.params), SORV_STATUS_INVALID_PARAM);
        EXPECT_TRUE(log.contains("resize iunet outImg failed! ret 3"));
    }
}

TEST_P(StageProcess, NetworkOfAnotherTileSizeIsRefused) {
    CopyModel narrow(platform, tile, tile / 2);
    ImgUpAlgo other;
    other.create(nullptr, false, nullptr);
    other.blockW = other.blockH = tile;
    ASSERT_EQ(other.init(initParamsOf(platform, narrow.path())), SORV_STATUS_OK);
    Frame frame(platform, 64, renderSize());
    LogCapture log;
    EXPECT_EQ(other.process(frame.params), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(log.contains("network tensors do not fit the tiles"));
    EXPECT_EQ(other.uninit(), SORV_STATUS_OK);
    // Without a network at all.
    EXPECT_EQ(other.process(frame.params), SORV_STATUS_INVALID_PARAM);
}

INSTANTIATE_TEST_SUITE_P(Platforms, StageProcess, testing::Values(1, 2), platformName);

// A caller that lends its frame images: once level 1 has shrunk them, each
// level keeps in one of them what fits (its background, fusion mask and
// result; the colour's block for the odd levels, the disparity's for the
// even ones), the rest in the stage's images, and the result is the one of a
// stage that keeps everything itself.
class StageLending : public StageTest {
protected:
    StageLending() : StageTest(128) {}
};

// The bytes of the network inputs the stage's last tile left.
std::vector<std::vector<uint8_t>> tileInputs(const ImgUpAlgo& stage) {
    std::vector<std::vector<uint8_t>> inputs;
    for (const yenoImage& img : stage.mIBuffImg) {
        inputs.emplace_back(img.data[0], img.data[0] + static_cast<size_t>(img.stride[0]) * img.height);
    }
    return inputs;
}

// The stage's idle blocks are every kept image but the one holding the
// result: filling them all leaves the result as it was.
void expectIdleBlocksSpareTheResult(const ImgUpAlgo& stage) {
    const yenoImage& result = stage.result();
    ASSERT_NE(result.data[0], nullptr);
    const std::vector<uint8_t> before(result.data[0],
                                      result.data[0] + static_cast<size_t>(result.stride[0]) * result.height);
    size_t kept = 0;
    bool resultKept = false;
    const ImgUpAlgo::LevelStore& l = stage.mLevels;
    for (const KeptImage* img : {&l.lowerFrame, &l.rgb, &l.disp, &l.inBk, &l.dilRz, &l.fusMask, &l.hardMask, &l.acc[0],
                                 &l.acc[1]}) {
        kept += img->capacity() > 0;
        resultKept |= img->contains(result.data[0]);
    }
    std::vector<LentBlock> idle = stage.idleBlocks();
    EXPECT_EQ(idle.size(), kept - (resultKept ? 1 : 0));
    for (LentBlock& block : idle) {
        // All of it but what the 64-byte boundary may skip.
        const size_t bytes = block.left() - std::min<size_t>(block.left(), 63);
        uint8_t* at = block.takeBytes(bytes);
        ASSERT_NE(at, nullptr);
        std::fill_n(at, bytes, uint8_t{0x5A});
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), result.data[0]));
}

TEST_P(StageLending, LentFrameImagesGiveTheBytesOfKeptOnes) {
    LevelPlan last, middle;
    ASSERT_TRUE(planLevel(3, tile / 2, tile / 2, stage.overlap, &last));
    ASSERT_TRUE(planLevel(2, tile / 2, tile / 2, stage.overlap, &middle));
    const size_t side = static_cast<size_t>(last.procImgW);
    const size_t middleSide = static_cast<size_t>(middle.procImgW);
    const size_t bytesPerPixel = static_cast<size_t>(getBytesPerPixel(platform.colourFormat));
    constexpr int32_t kAll = INT32_MAX;
    struct Case {
        int32_t frameSides;  // in last-level sides
        int32_t frameHalves;
        // The frame's rows the caller reads after the stage: from the end
        // (negative), or all.
        int32_t rgbRowsRead, dispRowsRead;
        bool resultLent;  // the first and last levels' results, in the colour's block
        bool lowerLent;   // the middle level's, in the disparity's (or the colour's)
        // The last level's background and fusion mask, in the colour's block
        // or, once they are done, in the lower levels' colour and disparity
        // (which hold the background of these tiles but not the mask too).
        bool backgroundLent, maskLent;
    };
    const Case cases[] = {
        {2, 0, 0, 0, true, true, true, true},
        {1, 0, 0, 0, false, false, true, true},
        {0, 1, 0, 0, false, false, true, false},
        // The last rows of the colour hold the last level's background and
        // mask but not its result; the disparity is read whole, so the
        // middle level takes the colour's rows beside the first level's
        // result: here too few for its own result.
        {2, 0, -200, kAll, false, false, true, true},
        // Enough for the middle level's result too, and beside it the last
        // level's background and mask.
        {2, 0, -300, kAll, false, true, true, true},
        // The last rows of the disparity hold the middle level's images.
        {2, 0, kAll, -520, false, true, true, false},
    };
    for (const Case& c : cases) {
        const int32_t size = last.procImgW * c.frameSides + last.procImgW / 2 * c.frameHalves;
        const int32_t rgbRead = c.rgbRowsRead < 0 ? size + c.rgbRowsRead : c.rgbRowsRead;
        const int32_t dispRead = c.dispRowsRead < 0 ? size + c.dispRowsRead : c.dispRowsRead;
        SCOPED_TRACE(std::to_string(size) + ", rows read " + std::to_string(rgbRead) + " " + std::to_string(dispRead));
        ImgUpAlgo lending;
        lending.create(nullptr, false, nullptr);
        lending.blockW = lending.blockH = tile;
        ASSERT_EQ(lending.init(initParamsOf(platform, model.path())), SORV_STATUS_OK);
        Frame lent(platform, size, tile / 2), kept(platform, size, tile / 2);
        fillGradients(lent, platform);
        fillGradients(kept, platform);
        lent.params.rgbRowsReadAfter = rgbRead;
        lent.params.dispRowsReadAfter = dispRead;
        ASSERT_EQ(lending.process(lent.params), SORV_STATUS_OK);
        expectIdleBlocksSpareTheResult(lending);
        // The copy network passes on only the colour: the disparity shows in
        // the tiles' inputs.
        const std::vector<std::vector<uint8_t>> lentInputs = tileInputs(lending);
        // Nothing written past the lent blocks, nor in the rows read.
        EXPECT_EQ(lent.rgb.bytes.back(), kPadByte);
        EXPECT_EQ(lent.disp.bytes.back(), kPadByte);
        const auto readBytes = [](const TestImage& img, int32_t rows) {
            return static_cast<ptrdiff_t>(img.img.stride[0]) * std::min(rows, img.img.height);
        };
        EXPECT_TRUE(std::equal(lent.rgb.bytes.begin(), lent.rgb.bytes.begin() + readBytes(lent.rgb, rgbRead),
                               kept.rgb.bytes.begin()));
        EXPECT_TRUE(std::equal(lent.disp.bytes.begin(), lent.disp.bytes.begin() + readBytes(lent.disp, dispRead),
                               kept.disp.bytes.begin()));
        // The stage's own images were not made for what the frame held.
        const ImgUpAlgo::LevelStore& store = lending.mLevels;
        // Level 1's result lives in the colour's block too (the tile's size
        // is a small part of it): the stage made no image for either.
        EXPECT_EQ(store.acc[1].capacity() == 0, c.resultLent);
        EXPECT_EQ(store.acc[0].capacity() < middleSide * middleSide * bytesPerPixel, c.lowerLent);
        EXPECT_EQ(store.inBk.capacity() < side * side / 4 * bytesPerPixel, c.backgroundLent);
        EXPECT_EQ(store.fusMask.capacity() < side * side, c.maskLent);
        // The same stage keeping everything itself gives the same bytes.
        ASSERT_EQ(lending.process(kept.params), SORV_STATUS_OK);
        expectIdleBlocksSpareTheResult(lending);
        EXPECT_EQ(lent.result.bytes, kept.result.bytes);
        EXPECT_EQ(lent.out.bytes, kept.out.bytes);
        EXPECT_EQ(lentInputs, tileInputs(lending));
        EXPECT_GE(store.acc[1].capacity(), side * side * bytesPerPixel);
        EXPECT_EQ(lending.uninit(), SORV_STATUS_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Platforms, StageLending, testing::Values(1, 2), platformName);

TEST(StageInit, InferenceTypeSelectsThePlatform) {
    LogLevelScope level(1);
    const Platform p = platformOf(1);
    CopyModel model(p);
    ImgUpInitParams params = initParamsOf(p, model.path());
    params.knrtParams.inferType = 5;
    ImgUpAlgo stage;
    LogCapture log;
    EXPECT_EQ(stage.init(params), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(log.contains("platform is 0 not support"));
    stage.uninit();
}

}  // namespace
