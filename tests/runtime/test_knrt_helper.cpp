// Inference helper on the stand-in runtime and allocator of the vendor folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/knrt_helper.h"
#include "runtime_test_support.h"

namespace {

// Runs KNRTHelper through init, getBuff, run and deinit on a model whose two outputs copy its two
// inputs. The fixture builds that model once and resets the runtime and allocator controls around
// each test, and params() turns an inference type into the matching init arguments. Tests then
// compare return codes, captured log lines, call counts and live-object counts, some after making
// a chosen call fail with kFault. Helpers are locals of the test bodies, so they are gone when
// TearDown expects nothing alive.
constexpr int32_t kFault = -33;
constexpr int kRows = 4;
constexpr int kWidth = 6;

// Both builders ask the helper to provide the memory (the true flag); they differ only in the
// memory type.
NodeCfg hostNode(const std::string& name) { return {name, true, kMemTypeHost}; }
NodeCfg ionNode(const std::string& name) { return {name, true, kMemTypeShareBuffer}; }

// "[class] function message" as the helper writes it.
std::string helperLine(const char* function, const std::string& message) {
    // The padded prefix takes 31 characters for names within their widths: 12 for the class in
    // brackets, 15 for the function and a space. "init" is thus followed by 12 spaces before the
    // message. The widths are minimums, so a longer name would shift the text and not be cut.
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "[%-12s] %-15s ", "KNRTHelper", function);
    return prefix + message;
}

// Fixture shared by all helper tests. The model is static and lives for the whole suite, while the
// controls, log level and log capture are members and so are fresh for each test.
class HelperTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Colour-like tensor in the runtime's native layout and element type,
        // and a one-channel tensor with a zero point.
        const ModelTensor rgb{"ar_rgb", kRows, 1, kWidth, 3, "int16_native", "native", 1.0 / 32768, 0};
        // Zero point 7 and a different scale keep this tensor apart from the colour one, so a
        // mixed-up or defaulted quantisation field shows in BuffDescribesTheHostTensors.
        const ModelTensor mask{"ar_mask", kRows, 1, kWidth, 1, "uint16", "nhwc", 1.0 / 65535, 7};
        // The outputs start as copies of the inputs, so shape, scale and zero point agree. Only
        // the colour output also changes type and layout, which pairs a native input with a plain
        // int16 nhwc output.
        ModelTensor rgbOut = rgb;
        rgbOut.name = "ar_out";
        rgbOut.type = "int16";
        rgbOut.layout = "nhwc";
        ModelTensor maskOut = mask;
        maskOut.name = "ar_mask_out";
        // The order of the two lists pairs each output with its input: ar_rgb goes to ar_out and
        // ar_mask to ar_mask_out, the pairs expectCopyRun checks.
        model_ = new CopyModelFile({rgb, mask}, {rgbOut, maskOut});
    }
    static void TearDownTestSuite() {
        delete model_;
        model_ = nullptr;
    }

    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs without both
    // symbol tables loaded and both controls available.
    void SetUp() override {
        ASSERT_TRUE(KnrtSymbols::instance().loaded);
        ASSERT_TRUE(ShareMemSymbols::instance().loaded);
        ASSERT_TRUE(runtime_.available());
        ASSERT_TRUE(shareBuf_.available());
        runtime_.reset();
        // Call counts start from zero for each test, which the exact callCount comparisons depend
        // on.
        shareBuf_.reset();
    }

    // Whatever a test did, nothing of the runtime or the allocator outlives
    // its helpers.
    void TearDown() override {
        runtime_.reset();
        shareBuf_.reset();
        // Each kind is counted separately, so a leak names the object that was left behind.
        EXPECT_EQ(runtime_.liveObjects("net"), 0);
        EXPECT_EQ(runtime_.liveObjects("session"), 0);
        EXPECT_EQ(runtime_.liveObjects("hostTensor"), 0);
        EXPECT_EQ(shareBuf_.liveBuffers(), 0);
        EXPECT_EQ(shareBuf_.liveHandlers(), 0);
    }

    // Inputs and outputs are listed in a fixed order, and ion switches all four nodes together.
    // NodeMemoryKindSelectsTheAllocation relies on ar_mask_out being the last output.
    static KnrtInitParams params(int32_t inferType, bool ion = false) {
        auto node = ion ? ionNode : hostNode;
        return copyNetParams(model_->path(), inferType, {node("ar_rgb"), node("ar_mask")},
                             {node("ar_out"), node("ar_mask_out")});
    }

    // Hides the free function of the same name, so the call inside needs the leading :: to reach
    // the one that takes name pairs.
    static void expectCopyRun(KNRTHelper& helper, int seed) {
        ::expectCopyRun(helper, {{"ar_rgb", "ar_out"}, {"ar_mask", "ar_mask_out"}}, seed);
    }

    static CopyModelFile* model_;
    RuntimeControl runtime_;
    ShareBufControl shareBuf_;
    LogLevelScope level_{2};
    LogCapture log_;
};

CopyModelFile* HelperTest::model_ = nullptr;

TEST_F(HelperTest, UnknownInferenceTypesLeaveTheHelperEmpty) {
    // 0 and 12 sit next to 1 and 11, the lowest and highest types that other tests start
    // successfully.
    for (const int32_t type : {0, 12, -1}) {
        log_.clear();
        KNRTHelper helper;
        EXPECT_EQ(helper.init(params(type)), 2) << type;
        EXPECT_TRUE(log_.contains(helperLine("init", "Unknown inference type " + std::to_string(type)))) << log_.text();
        // The type is rejected before the runtime is asked for a net.
        EXPECT_EQ(runtime_.callCount("knrtNetCreate"), 0);
        KnrtBuff buff;
        // 6 is the code for a helper without an implementation. A known type whose init fails
        // later behaves differently: there run gives 2 and deinit gives 0.
        EXPECT_EQ(helper.getBuff("ar_rgb", 0, buff), 6);
    }
}

TEST_F(HelperTest, InferenceTypeChoosesTheVariant) {
    // One row per inference type, with the setter calls and per-frame tensor traffic expected of
    // it.
    struct Case {
        int32_t type;
        int32_t gpuFloat16;
        // A negative index means not set; 0 is already a real index, as the row for type 9 shows.
        int32_t modelIndex;
        const char* setter;  // the one net setter of the variant that runs first
        int32_t setterArg;
        int unloads;  // model unloaded after warm-up
        int uploadsPerRun;
        int downloadsPerRun;
    };
    // The rows fall into three groups. Types 1, 4 and 10 set the thread count, type 5 sets the
    // float16 switch, and types 6, 9 and 11 set output allocation. The last group makes four
    // uploads and no download per run, the others two of each. A gpuFloat16 of 9 must reach the
    // runtime as 1, so the value is reduced to a flag.
    const Case cases[] = {
        {1, 0, -1, "knrtNetSetThreadsNum", 3, 1, 2, 2},    {4, 0, -1, "knrtNetSetThreadsNum", 3, 1, 2, 2},
        {10, 0, -1, "knrtNetSetThreadsNum", 3, 1, 2, 2},   {5, 9, -1, "knrtNetSetGpuFloat16", 1, 0, 2, 2},
        {5, 0, -1, "knrtNetSetGpuFloat16", 0, 0, 2, 2},    {6, 0, -1, "knrtNetSetAllocateOutput", 0, 1, 4, 0},
        {9, 0, 0, "knrtNetSetAllocateOutput", 0, 1, 4, 0}, {11, 0, -1, "knrtNetSetAllocateOutput", 0, 1, 4, 0},
    };
    // Lists the setters of every group, so that a call belonging to another variant is caught as
    // well as an absent one.
    const char* setters[] = {"knrtNetSetThreadsNum", "knrtNetSetGpuFloat16",    "knrtNetSetAllocateOutput",
                             "knrtNetSetPowerMode",  "knrtNetSetFrequencyHint", "knrtNetSetModelIndex"};
    for (const Case& c : cases) {
        SCOPED_TRACE("inferType " + std::to_string(c.type));
        // Counts are compared exactly for each type, so those of the previous row have to go
        // first.
        runtime_.reset();
        KnrtInitParams p = params(c.type);
        // All options are filled in for every type, which shows that a variant passes on its own
        // and ignores the rest. The 3 is the setterArg of the thread-count rows.
        p.threadsNum = 3;
        p.gpuFloat16 = c.gpuFloat16;
        p.powerMode = 3;
        p.frequencyHint = 55;
        p.modelIndex = c.modelIndex;
        KNRTHelper helper;
        ASSERT_EQ(helper.init(p), 0) << log_.text();
        EXPECT_EQ(runtime_.lastArg("knrtNetSetInferenceType"), c.type);
        EXPECT_EQ(runtime_.lastArg(c.setter), c.setterArg);
        // The output allocation setter marks the group that also takes power mode, frequency hint
        // and model index.
        const bool powerMode = std::strcmp(c.setter, "knrtNetSetAllocateOutput") == 0;
        for (const char* setter : setters) {
            const bool powerSetter =
                std::strcmp(setter, "knrtNetSetPowerMode") == 0 || std::strcmp(setter, "knrtNetSetFrequencyHint") == 0;
            const bool indexSetter = std::strcmp(setter, "knrtNetSetModelIndex") == 0;
            // The condition becomes a call count of 0 or 1. For type 10 only knrtNetSetThreadsNum
            // expects 1; for type 9 with index 0 the output allocation, power mode, frequency hint
            // and model index setters each expect 1.
            int expected = std::strcmp(setter, c.setter) == 0 || (powerMode && powerSetter);
            if (indexSetter) {
                expected = powerMode && c.modelIndex >= 0;
            }
            EXPECT_EQ(runtime_.callCount(setter), expected) << setter;
        }
        if (powerMode) {
            EXPECT_EQ(runtime_.lastArg("knrtNetSetPowerMode"), 3);
            EXPECT_EQ(runtime_.lastArg("knrtNetSetFrequencyHint"), 55);
        }
        if (powerMode && c.modelIndex >= 0) {
            EXPECT_EQ(runtime_.lastArg("knrtNetSetModelIndex"), c.modelIndex);
        }
        EXPECT_EQ(runtime_.callCount("knrtSessionWarmup"), 1);
        EXPECT_EQ(runtime_.callCount("knrtNetUnloadModel"), c.unloads);
        // Counts add up over the frames, so type 6 expects 4 uploads after the first run and 8
        // after the second. This also shows that init itself, warm-up included, uploads and
        // downloads nothing.
        for (int frame = 1; frame <= 2; ++frame) {
            expectCopyRun(helper, frame);
            EXPECT_EQ(runtime_.callCount("knrtTensorUpload"), frame * c.uploadsPerRun);
            EXPECT_EQ(runtime_.callCount("knrtTensorDownload"), frame * c.downloadsPerRun);
        }
        EXPECT_EQ(helper.deinit(), 0);
    }
}

TEST_F(HelperTest, FailingInitStepReturnsItsCodeAndLine) {
    // One failing call per row. The row holds the call to break, the type and memory kind needed
    // to reach it, the code init must return and the error lines it must leave.
    struct Case {
        const char* entry;
        bool allocator;  // the entry belongs to the allocator stand-in
        // Counted from 1, so 3 lets two calls of the entry succeed first and leaves the helper
        // with partly built state to release.
        int nth;
        int32_t code;
        int how;  // allocator only: whether a buffer is handed out anyway
        int32_t type;
        bool ion;
        int32_t expected;
        // Each line is searched for on its own, so neither order nor completeness is checked.
        std::vector<std::pair<const char*, std::string>> lines;  // function label, message
    };
    const std::string path = model_->path();
    // The tail that init appends to most of its own messages.
    auto where = [&](int32_t type) { return "modelPath " + path + " inferType " + std::to_string(type); };
    const std::string bad = " ret " + std::to_string(kFault);
    // Three rules decide the expected code. A status such as -33 from a net or session call comes
    // back unchanged, and a net or session creation that yields 0 becomes 2. Inside the tensor
    // map, whatever initTensorData reports (3, 5, -3 or -33) ends as 2, so there only the log
    // tells the causes apart. The allocator handler is made outside the map and gives 5.
    const Case cases[] = {
        {"knrtNetCreate", false, 1, 0, 0, 10, false, 2, {{"init", "knrtNetCreate failed! " + where(10)}}},
        {"knrtNetSetInferenceType",
         false,
         1,
         kFault,
         0,
         10,
         false,
         kFault,
         {{"init", "knrtNetSetInferenceType failed! " + where(10) + bad}}},
        {"knrtNetSetThreadsNum",
         false,
         1,
         kFault,
         0,
         10,
         false,
         kFault,
         {{"knrtNetSet", "knrtNetSetThreadsNum failed! " + where(10) + bad},
          {"init", "knrtNetSet failed! " + where(10) + bad}}},
        {"knrtNetSetGpuFloat16",
         false,
         1,
         kFault,
         0,
         5,
         false,
         kFault,
         {{"knrtNetSet", "knrtNetSetGpuFloat16 failed! inferType 5" + bad},
          {"init", "knrtNetSet failed! " + where(5) + bad}}},
        {"knrtNetSetAllocateOutput",
         false,
         1,
         kFault,
         0,
         7,
         false,
         kFault,
         {{"knrtNetSet", "knrtNetSetAllocateOutput failed!" + bad}, {"init", "knrtNetSet failed! " + where(7) + bad}}},
        {"knrtNetSetModelIndex",
         false,
         1,
         kFault,
         0,
         7,
         false,
         kFault,
         {{"knrtNetSet", "knrtNetSetModelIndex failed!" + bad}}},
        {"knrtNetSetPowerMode",
         false,
         1,
         kFault,
         0,
         7,
         false,
         kFault,
         {{"knrtNetSet", "knrtNetSetPowerMode failed!" + bad}}},
        {"knrtNetSetFrequencyHint",
         false,
         1,
         kFault,
         0,
         7,
         false,
         kFault,
         {{"knrtNetSet", "knrtNetSetFrequencyHint failed!" + bad}}},
        {"knrtNetLoadModelFromPath",
         false,
         1,
         kFault,
         0,
         10,
         false,
         kFault,
         {{"init", "knrtNetLoadModelFromPath failed! " + where(10) + bad}}},
        {"knrtNetCreateSession",
         false,
         1,
         0,
         0,
         10,
         false,
         2,
         {{"init", "knrtNetCreateSession failed! " + where(10) + " ret 0"}}},
        {"knrtSessionWarmup",
         false,
         1,
         kFault,
         0,
         10,
         false,
         kFault,
         {{"init", "knrtSessionWarmup failed! " + where(10) + bad}}},
        {"knrtNetUnloadModel",
         false,
         1,
         kFault,
         0,
         10,
         false,
         kFault,
         {{"knrtUnload", "knrtNetUnloadModel failed!" + bad}, {"init", "knrtUnload failed! " + where(10) + bad}}},
        {"knrtSessionGetInputTensor",
         false,
         2,
         0,
         0,
         10,
         false,
         2,
         {{"initTensorData", "knrtSessionGetTensor failed!"},
          {"initTensorMap", "initTensorData failed! ret 2"},
          {"init", "initTensorMap failed! ret 2"}}},
        {"knrtSessionGetOutputTensor",
         false,
         1,
         0,
         0,
         7,
         false,
         2,
         {{"initTensorData", "knrtSessionGetTensor failed!"}, {"init", "initTensorMap failed! ret 2"}}},
        {"knrtTensorCreate",
         false,
         3,
         0,
         0,
         10,
         true,
         2,
         {{"initTensorData", "knrtTensorCreate failed!"},
          {"initTensorMap", "initTensorData failed! ret 5"},
          {"init", "initTensorMap failed! ret 2"}}},
        {"knrtTensorSetHostBufferIon",
         false,
         2,
         kFault,
         0,
         10,
         true,
         2,
         {{"initTensorData", "knrtTensorSetHostBuffer failed!" + bad},
          {"initTensorMap", "initTensorData failed!" + bad}}},
        {"knrtTensorGetSizeInBytes",
         false,
         2,
         -7,
         0,
         10,
         true,
         2,
         {{"initTensorData", "invalid tensor size -7, cannot create ion buff for tensor!"},
          {"initTensorMap", "initTensorData failed! ret 3"}}},
        {"yenoCreateShareBufAllocHandler",
         true,
         1,
         0,
         0,
         10,
         true,
         5,
         {{"init", "yenoCreateShareBufAllocHandler failed!"}}},
        {"yenoShareBufAlloc",
         true,
         3,
         -3,
         YENO_STANDIN_NO_BUFFER,
         7,
         true,
         2,
         {{"initTensorData", "yenoShareBufAlloc failed! ret -3"}, {"initTensorMap", "initTensorData failed! ret -3"}}},
        {"yenoShareBufAlloc",
         true,
         1,
         0,
         YENO_STANDIN_NO_BUFFER,
         10,
         true,
         2,
         {{"initTensorData", "yenoShareBufAlloc failed! ret 0"}, {"initTensorMap", "initTensorData failed! ret 5"}}},
        {"yenoShareBufAlloc",
         true,
         2,
         -3,
         YENO_STANDIN_WITH_BUFFER,
         10,
         true,
         2,
         {{"initTensorData", "yenoShareBufAlloc failed! ret -3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        runtime_.reset();
        shareBuf_.reset();
        log_.clear();
        // Taken before the helper exists, so that the comparison at the end of the row covers
        // every descriptor init opened.
        const int descriptors = openDescriptorCount();
        // If the failure cannot be armed, the row proves nothing, so the test stops here.
        ASSERT_EQ(
            c.allocator ? shareBuf_.failCall(c.entry, c.code, c.nth, c.how) : runtime_.failCall(c.entry, c.code, c.nth),
            0);
        KnrtInitParams p = params(c.type, c.ion);
        // Without a set index, the type 7 row for knrtNetSetModelIndex would never reach the call
        // it breaks. Types 5 and 10 ignore the value.
        p.modelIndex = 0;
        KNRTHelper helper;
        EXPECT_EQ(helper.init(p), c.expected);
        for (const auto& [function, message] : c.lines) {
            EXPECT_TRUE(log_.contains("E/Soravel: " + helperLine(function, message))) << message << "\n" << log_.text();
        }
        // A failed tensor map is released at once: nothing to describe or run.
        EXPECT_EQ(runtime_.liveObjects("hostTensor"), 0);
        EXPECT_EQ(shareBuf_.liveBuffers(), 0);
        KnrtBuff buff;
        EXPECT_NE(helper.getBuff("ar_rgb", 0, buff), 0);
        // The implementation survives a failed init, so run answers 2 and not 6, and it does so
        // before the session is touched.
        EXPECT_EQ(helper.run(), 2);
        EXPECT_EQ(runtime_.callCount("knrtSessionRun"), 0);
        // The helper still counts as initialised here, so deinit returns 0. The total of live
        // runtime objects is compared only afterwards, while host tensors and buffers must be gone
        // already.
        EXPECT_EQ(helper.deinit(), 0);
        EXPECT_EQ(runtime_.liveTotal(), 0);
        EXPECT_EQ(shareBuf_.liveBuffers(), 0);
        EXPECT_EQ(shareBuf_.liveHandlers(), 0);
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

TEST_F(HelperTest, FailingRunReturnsItsCodeAndTheNextRunWorks) {
    struct Case {
        int32_t type;
        const char* entry;
        int nth;
        std::string message;
    };
    const std::string bad = " ret " + std::to_string(kFault);
    // The nth call is chosen to fail in the middle of the work where possible: for type 7 the
    // third of four uploads, for type 5 the second of two downloads. The messages stop at or just
    // inside the tensor name, so the rows do not depend on which tensor comes first.
    const Case cases[] = {
        {10, "knrtTensorUpload", 2, "knrtTensorUpload failed! name "},
        {10, "knrtSessionRun", 1, "knrtSessionRun failed!" + bad},
        {10, "knrtTensorDownload", 1, "knrtTensorDownload failed! name "},
        {5, "knrtTensorDownload", 2, "knrtTensorDownload failed! name "},
        {7, "knrtTensorUpload", 3, "knrtTensorUpload failed! name ar_"},
        {7, "knrtSessionRun", 1, "knrtSessionRun failed!" + bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.entry);
        KNRTHelper helper;
        ASSERT_EQ(helper.init(params(c.type)), 0);
        runtime_.reset();
        log_.clear();
        // Armed after init, so the failure falls in run and not in the warm-up.
        ASSERT_EQ(runtime_.failCall(c.entry, kFault, c.nth), 0);
        EXPECT_EQ(helper.run(), kFault);
        EXPECT_TRUE(log_.contains(helperLine("knrtNetRun", c.message))) << log_.text();
        // Checked apart from the message because the tensor name stands between the two; the
        // newline pins the code to the end of the line.
        EXPECT_TRUE(log_.contains(bad + "\n")) << log_.text();
        // The same helper runs again without a new init: a failed run must leave tensors and
        // session usable.
        expectCopyRun(helper, 5);
        EXPECT_EQ(helper.deinit(), 0);
    }
}

// Pins down each KnrtBuff field against the tensors described in SetUpTestSuite.
TEST_F(HelperTest, BuffDescribesTheHostTensors) {
    KNRTHelper helper;
    ASSERT_EQ(helper.init(params(7)), 0) << log_.text();
    KnrtBuff rgb, mask, out;
    ASSERT_EQ(helper.getBuff("ar_rgb", 0, rgb), 0);
    ASSERT_EQ(helper.getBuff("ar_mask", 0, mask), 0);
    ASSERT_EQ(helper.getBuff("ar_out", 1, out), 0);
    // The session's native layout and element type become the host forms.
    EXPECT_EQ(rgb.type, 8);
    // The native input and the plain int16 output report the same type code.
    EXPECT_EQ(out.type, 8);
    EXPECT_EQ(mask.type, 4);
    EXPECT_EQ(rgb.batch, kRows);
    EXPECT_EQ(rgb.height, 1);
    EXPECT_EQ(rgb.width, kWidth);
    EXPECT_EQ(rgb.chanNum, 3);
    EXPECT_EQ(mask.chanNum, 1);
    // Sizes are in bytes with two per element and no padding: 4 * 6 * 3 * 2 = 144 here and 4 * 6 *
    // 2 = 48 for the mask.
    EXPECT_EQ(rgb.size, kRows * kWidth * 3 * 2);
    EXPECT_EQ(mask.size, kRows * kWidth * 2);
    EXPECT_EQ(rgb.reserved, 0);
    EXPECT_FLOAT_EQ(rgb.scale, 1.0f / 32768);
    EXPECT_EQ(rgb.zeroPoint, 0);
    EXPECT_FLOAT_EQ(mask.scale, static_cast<float>(1.0 / 65535));
    EXPECT_EQ(mask.zeroPoint, 7);

    // The kind selects the map: 0 inputs, any other value outputs.
    KnrtBuff again;
    EXPECT_EQ(helper.getBuff("ar_out", 2, again), 0);
    // Equal pointers show that getBuff describes the existing buffer and does not make another.
    EXPECT_EQ(again.data, out.data);
    log_.clear();
    EXPECT_EQ(helper.getBuff("ar_out", 0, again), 3);
    EXPECT_TRUE(log_.contains(helperLine("getBuff", "cannot find tensorData for name ar_out buffType 0")))
        << log_.text();
    EXPECT_EQ(helper.getBuff("ar_rgb", 1, again), 3);
    // A prefix of a known name finds nothing; names must match in full.
    EXPECT_EQ(helper.getBuff("ar_rg", 0, again), 3);
    EXPECT_EQ(helper.deinit(), 0);
}

TEST_F(HelperTest, NodeMemoryKindSelectsTheAllocation) {
    struct Case {
        bool allocMem;
        int32_t memType;
        int32_t allocateSwitch;
        bool hasData;
        bool ion;
    };
    // Only two combinations give the tensor memory. Allocation with type 0 leaves it to the
    // runtime (switch 1), and allocation with type 1 attaches a shared buffer (switch 0). Without
    // allocation, or with type 2, init still succeeds but the data pointer is null.
    for (const Case& c : {Case{true, 0, 1, true, false}, Case{false, 0, 0, false, false}, Case{true, 1, 0, true, true},
                          Case{false, 1, 0, false, false}, Case{true, 2, 0, false, false}}) {
        SCOPED_TRACE(std::to_string(c.allocMem) + "/" + std::to_string(c.memType));
        runtime_.reset();
        shareBuf_.reset();
        KnrtInitParams p = params(10);
        // Only the last output changes and the other three nodes stay on host memory, so the
        // allocator counts below belong to this node alone.
        p.oNodeCfgs.back() = NodeCfg{"ar_mask_out", c.allocMem, c.memType};
        KNRTHelper helper;
        ASSERT_EQ(helper.init(p), 0) << log_.text();
        // The output is the last host tensor created.
        EXPECT_EQ(runtime_.lastArg("knrtTensorCreate"), c.allocateSwitch);
        KnrtBuff buff;
        ASSERT_EQ(helper.getBuff("ar_mask_out", 1, buff), 0);
        EXPECT_EQ(buff.data != nullptr, c.hasData);
        // The allocator handler is created only when some node needs a shared buffer.
        EXPECT_EQ(shareBuf_.callCount("yenoCreateShareBufAllocHandler"), c.ion ? 1 : 0);
        EXPECT_EQ(shareBuf_.liveBuffers(), c.ion ? 1 : 0);
        if (c.ion) {
            // readlink writes no terminator. The zeroed array and the size reduced by one keep the
            // text terminated.
            char target[256] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(buff.ionFd);
            ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0);
            // The descriptor must lead to a memfd, which proves that ionFd is the buffer's own
            // open file and not just some number.
            EXPECT_NE(std::strstr(target, "memfd:"), nullptr) << target;
        }
        EXPECT_EQ(helper.deinit(), 0);
    }
}

TEST_F(HelperTest, IonBuffersCarryTheDataBothWays) {
    // One type that downloads its outputs and one that does not, since shared buffers have to work
    // on both paths.
    for (const int32_t type : {10, 7}) {
        SCOPED_TRACE(type);
        const int descriptors = openDescriptorCount();
        {
            KNRTHelper helper;
            ASSERT_EQ(helper.init(params(type, true)), 0) << log_.text();
            EXPECT_EQ(shareBuf_.liveBuffers(), 4);
            // Each of the four nodes holds one buffer, and each buffer one open descriptor.
            EXPECT_EQ(openDescriptorCount(), descriptors + 4);
            KnrtBuff rgb;
            ASSERT_EQ(helper.getBuff("ar_rgb", 0, rgb), 0);
            EXPECT_GE(rgb.ionFd, 1);
            expectCopyRun(helper, 1);
            expectCopyRun(helper, 2);
            // Clears the counts only; the buffers stay alive, so the releases counted below are
            // those made by deinit.
            shareBuf_.reset();
            EXPECT_EQ(helper.deinit(), 0);
            // Each buffer goes back on its own before the allocator handle.
            EXPECT_EQ(shareBuf_.callCount("yenoShareBufRelease"), 4);
        }
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

TEST_F(HelperTest, OperationsWithoutImplementationReturnSix) {
    KNRTHelper helper;
    KnrtBuff buff;
    const std::string check = "check cond 'mImpl != nullptr' failed!";
    EXPECT_EQ(helper.run(), 6);
    EXPECT_TRUE(log_.contains("W/Soravel: [KNRTHelper  ] run             ")) << log_.text();
    EXPECT_EQ(helper.getBuff("ar_rgb", 0, buff), 6);
    EXPECT_TRUE(log_.contains("W/Soravel: [KNRTHelper  ] getBuff         ")) << log_.text();
    EXPECT_EQ(helper.deinit(), 6);
    EXPECT_TRUE(log_.contains("W/Soravel: [KNRTHelper  ] deinit          ")) << log_.text();
    // Three calls and three matches: each operation logs the failed check exactly once.
    EXPECT_EQ(log_.count(check), 3u);

    ASSERT_EQ(helper.init(params(10)), 0);
    EXPECT_EQ(helper.deinit(), 0);
    EXPECT_EQ(runtime_.liveTotal(), 0);
    // deinit drops the implementation, so a second call is answered like one on a fresh helper.
    EXPECT_EQ(helper.deinit(), 6);
    EXPECT_EQ(helper.run(), 6);
    // Usable again after deinit.
    ASSERT_EQ(helper.init(params(7)), 0);
    expectCopyRun(helper, 3);
    EXPECT_EQ(helper.deinit(), 0);
}

TEST_F(HelperTest, SecondInitKeepsTheFirstNetwork) {
    KNRTHelper helper;
    ASSERT_EQ(helper.init(params(10)), 0);
    KnrtBuff before;
    ASSERT_EQ(helper.getBuff("ar_rgb", 0, before), 0);
    log_.clear();
    // A different type is passed on purpose: had the second init taken effect, the net and the
    // buffers would have changed.
    EXPECT_EQ(helper.init(params(7)), 3);
    EXPECT_TRUE(log_.contains(helperLine("init", "already initialised!"))) << log_.text();
    EXPECT_EQ(runtime_.liveObjects("net"), 1);
    KnrtBuff after;
    ASSERT_EQ(helper.getBuff("ar_rgb", 0, after), 0);
    // Pointers a caller took before the refused init remain valid.
    EXPECT_EQ(after.data, before.data);
    expectCopyRun(helper, 4);
    EXPECT_EQ(helper.deinit(), 0);
}

TEST_F(HelperTest, RepeatedNodeNameIsMappedOnce) {
    KnrtInitParams p = params(10, true);
    // Three input entries now carry two distinct names. The counts must stay at four, two inputs
    // and two outputs, because a fifth tensor or buffer would be a duplicate for ar_rgb.
    p.iNodeCfgs.push_back(ionNode("ar_rgb"));
    KNRTHelper helper;
    ASSERT_EQ(helper.init(p), 0);
    EXPECT_EQ(runtime_.liveObjects("hostTensor"), 4);
    EXPECT_EQ(shareBuf_.liveBuffers(), 4);
    expectCopyRun(helper, 6);
    EXPECT_EQ(helper.deinit(), 0);
}

TEST_F(HelperTest, HelperReleasesOnDestruction) {
    const int descriptors = openDescriptorCount();
    {
        // deinit is left out on purpose; the end of this scope leaves the release to the
        // destructor.
        KNRTHelper helper;
        ASSERT_EQ(helper.init(params(7, true)), 0);
        EXPECT_EQ(runtime_.liveObjects("session"), 1);
    }
    EXPECT_EQ(runtime_.liveTotal(), 0);
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST_F(HelperTest, RuntimeVersionLoggedAtInfoLevel) {
    const std::string version = std::string("knrt version: ") + KnrtSymbols::instance().knrtGetVersion();
    for (const int level : {2, 3}) {
        // Overrides the fixture's level 2 for this iteration only.
        LogLevelScope scope(level);
        log_.clear();
        KNRTHelper helper;
        ASSERT_EQ(helper.init(params(10)), 0);
        // Comparing the search result with the condition covers both directions: present at level
        // 3, absent at level 2.
        EXPECT_EQ(log_.contains("I/Soravel: " + helperLine("init", version)), level >= 3) << log_.text();
        EXPECT_EQ(helper.deinit(), 0);
    }
}

}  // namespace
