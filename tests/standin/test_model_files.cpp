// Model descriptors: what loads, and every way a descriptor can be refused.
#include <cstdio>
#include <fstream>
#include <string>

#include "log_capture.h"
#include "standin_fixture.h"

namespace {

const std::string kIn = tensorJson("in", "[4, 1, 5, 3]", "uint16", "\"scale\": 0.5, \"zeroPoint\": 100");
const std::string kOut = tensorJson("out", "[4, 1, 5, 3]", "int16_native", "\"layout\": \"native\", \"scale\": 0.25");
const std::string kGood = modelJson(kIn, kOut);

// Passes the exact byte length, so the parser has to respect it instead of looking for a
// terminator. The truncation test relies on this.
int loadText(KnrtNet net, const std::string& text) {
    return knrtNetLoadModelFromMemory(net, text.data(), static_cast<int32_t>(text.size()));
}

// A new net for each test keeps a model or model index set by one test out of the next.
class ModelFiles : public ::testing::Test {
protected:
    void SetUp() override { net_ = knrtNetCreate(); }
    void TearDown() override { knrtNetDestroy(net_); }
    LogCapture log_;  // the refusals' failure lines
    KnrtNet net_ = nullptr;
};

// Reads back each property that kIn and kOut set, and the defaults for those they leave out: kIn
// gives no layout and kOut no zero point.
TEST_F(ModelFiles, GoodDescriptorDescribesItsTensors) {
    ASSERT_EQ(loadText(net_, kGood), KNRT_OK) << knrtStandinLastError();
    KnrtSession session = knrtNetCreateSession(net_, "s");
    ASSERT_NE(session, nullptr);
    KnrtTensor in = knrtSessionGetInputTensor(session, "in");
    KnrtTensor out = knrtSessionGetOutputTensor(session, "out");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(knrtTensorGetBatch(in), 4);
    EXPECT_EQ(knrtTensorGetHeight(in), 1);
    EXPECT_EQ(knrtTensorGetWidth(in), 5);
    EXPECT_EQ(knrtTensorGetChannel(in), 3);
    EXPECT_EQ(knrtTensorGetFormat(in), KNRT_FORMAT_NHWC);  // the default layout
    EXPECT_EQ(knrtTensorGetType(in), KNRT_TYPE_UINT16);
    EXPECT_EQ(knrtTensorGetFormat(out), KNRT_FORMAT_NATIVE);
    EXPECT_EQ(knrtTensorGetType(out), KNRT_TYPE_INT16_NATIVE);
    // 4 * 1 * 5 * 3 samples of 2 bytes each, 120 bytes.
    EXPECT_EQ(knrtTensorGetSizeInBytes(in), 4 * 5 * 3 * 2);
    float scale = 0.0f;
    int32_t zeroPoint = -1;
    EXPECT_EQ(knrtTensorGetScale(in, &scale), KNRT_OK);
    EXPECT_EQ(knrtTensorGetZeroPoint(in, &zeroPoint), KNRT_OK);
    EXPECT_EQ(scale, 0.5f);
    EXPECT_EQ(zeroPoint, 100);
    // zeroPoint still holds 100 from the input tensor, so reading 0 shows that the default was
    // really written.
    EXPECT_EQ(knrtTensorGetZeroPoint(out, &zeroPoint), KNRT_OK);
    EXPECT_EQ(zeroPoint, 0);
    EXPECT_EQ(knrtNetReleaseSession(net_, session), KNRT_OK);
}

// Most cases change one detail of a small valid model, so the refusal can be pinned to that detail
// through the error text, not just through the shared error code.
TEST_F(ModelFiles, MalformedAndInconsistentDescriptorsAreRefused) {
    const std::string uint16In = tensorJson("in", "[1, 1, 2, 1]", "uint16");
    const std::string uint16Out = tensorJson("out", "[1, 1, 2, 1]", "uint16");
    // The limits are probed one step outside: 65536 is one above the uint16 maximum and -32769 one
    // below the int16 minimum. The shape 65536 x 65536 with 2-byte samples needs 2^33 bytes, more
    // than a 32-bit size can hold. Indexes in the reasons count from 0, so a bad third dimension
    // is reported as shape[2].
    const struct {
        std::string text;
        const char* reason;  // part of the failure text
    } cases[] = {
        {"  \n ", "not valid JSON"},
        {"[1, 2]", "not a JSON object"},
        {kGood + " x", "unexpected data after"},
        {"{\"format\": \"onnx\", \"version\": 1, \"models\": []}", "format"},
        {"{\"format\": \"knrt-model\", \"version\": 2, \"models\": []}", "version"},
        {"{\"format\": \"knrt-model\", \"version\": 1.5, \"models\": []}", "version"},
        {"{\"format\": \"knrt-model\", \"version\": 1, \"models\": []}", "non-empty array"},
        {"{\"format\": \"knrt-model\", \"version\": 1, \"models\": [], \"extra\": 1}", "unknown key \"extra\""},
        {"{\"format\": \"knrt-model\", \"format\": \"knrt-model\", \"version\": 1, \"models\": []}", "given twice"},
        {modelJson(tensorJson("in", "[1, 2, 3]", "uint16"), uint16Out), "shape"},
        {modelJson(tensorJson("in", "[1, 0, 2, 1]", "uint16"), uint16Out), "shape[1]"},
        {modelJson(tensorJson("in", "[1, 1, 2.5, 1]", "uint16"), uint16Out), "shape[2]"},
        {modelJson(tensorJson("in", "[65536, 65536, 1, 1]", "uint16"), uint16Out), "byte size"},
        {modelJson(tensorJson("in", "[1, 1, 2, 1]", "uint12"), uint16Out), "unknown name \"uint12\""},
        {modelJson(tensorJson("in", "[1, 1, 2, 1]", "uint16", "\"layout\": \"hwc\""), uint16Out), "layout"},
        {modelJson(tensorJson("in", "[1, 1, 2, 1]", "uint16", "\"scale\": 0"), uint16Out), "scale"},
        {modelJson(tensorJson("in", "[1, 1, 2, 1]", "uint16", "\"zeroPoint\": 65536"), uint16Out), "zeroPoint"},
        {modelJson(tensorJson("in", "[1, 1, 2, 1]", "int16", "\"zeroPoint\": -32769"), uint16Out), "zeroPoint"},
        {modelJson(tensorJson("in", "[1, 1, 2, 1]", "float32", "\"scale\": 0.5"), uint16Out), "not quantised"},
        {modelJson(tensorJson("in", "[1, 1, 2, 1]", "uint16", "\"colour\": 1"), uint16Out), "unknown key"},
        {modelJson(tensorJson("", "[1, 1, 2, 1]", "uint16"), uint16Out), "name"},
        {modelJson(uint16In, tensorJson("in", "[1, 1, 2, 1]", "uint16")), "used twice"},
        {modelJson(uint16In, ""), "outputs"},
        {modelJson(uint16In, uint16Out, "blur"), "no operator \"blur\""},
        {modelJson(uint16In, tensorJson("out", "[1, 1, 3, 1]", "uint16")), "differ in dimensions"},
        {modelJson("", uint16Out), "as many outputs as inputs"},
        {modelJson(uint16In, uint16Out + ", " + tensorJson("out2", "[1, 1, 2, 1]", "uint16")),
         "as many outputs as inputs"},
        {"{\"format\": \"knrt-model\", \"version\": 1, \"models\": [{\"inputs\": [" + uint16In +
             "], \"outputs\": [" + uint16Out + "], \"operator\": {\"name\": \"copy\", \"params\": {\"gain\": 2}}}]}",
         "takes no parameters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loadText(net_, c.text), KNRT_ERR_MODEL_FORMAT) << c.text;
        // The reason is searched for as a substring, so the wording around it may change without
        // breaking the test.
        EXPECT_NE(std::string(knrtStandinLastError()).find(c.reason), std::string::npos)
            << c.text << "\n  -> " << knrtStandinLastError();
    }
    EXPECT_EQ(knrtNetCreateSession(net_, "s"), nullptr);  // nothing was loaded
}

// Cuts the good text after each byte from 1 up to one short of the full length, so even a missing
// last brace must be refused. The full text then loads on the same net.
TEST_F(ModelFiles, EveryTruncationIsRefused) {
    for (size_t length = 1; length < kGood.size(); ++length) {
        ASSERT_EQ(loadText(net_, kGood.substr(0, length)), KNRT_ERR_MODEL_FORMAT) << length;
    }
    EXPECT_EQ(loadText(net_, kGood), KNRT_OK);
}

TEST_F(ModelFiles, ModelIndexSelectsOneOfSeveralModels) {
    const std::string two = "{\"format\": \"knrt-model\", \"version\": 1, \"models\": [{\"inputs\": [" + kIn +
                            "], \"outputs\": [" + kOut + "], \"operator\": {\"name\": \"copy\"}}, {\"inputs\": [" +
                            tensorJson("second", "[1, 1, 1, 1]", "uint8") + "], \"outputs\": [" +
                            tensorJson("secondOut", "[1, 1, 1, 1]", "uint8") +
                            "], \"operator\": {\"name\": \"copy\"}}]}";
    // The index counts from 0, so 1 selects the second model and the first one's tensor names must
    // be unknown to the session.
    ASSERT_EQ(knrtNetSetModelIndex(net_, 1), KNRT_OK);
    ASSERT_EQ(loadText(net_, two), KNRT_OK) << knrtStandinLastError();
    KnrtSession session = knrtNetCreateSession(net_, "s");
    EXPECT_NE(knrtSessionGetInputTensor(session, "second"), nullptr);
    EXPECT_EQ(knrtSessionGetInputTensor(session, "in"), nullptr);

    // The setter cannot know how many models a later descriptor holds, so 2 is accepted here and
    // refused at the load. A negative index can never be valid and is refused at once.
    ASSERT_EQ(knrtNetSetModelIndex(net_, 2), KNRT_OK);
    EXPECT_EQ(loadText(net_, two), KNRT_ERR_NOT_FOUND);
    EXPECT_EQ(knrtNetSetModelIndex(net_, -1), KNRT_ERR_INVALID_ARGUMENT);
}

TEST_F(ModelFiles, LoadsFromPathAndRefusesMissingFiles) {
    const std::string path = LogCapture::makePath("model");
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the load opens the file. The same holds for the rewrite below, which also truncates the old
    // content.
    std::ofstream(path) << kGood;
    EXPECT_EQ(knrtNetLoadModelFromPath(net_, path.c_str()), KNRT_OK) << knrtStandinLastError();
    std::ofstream(path) << kGood.substr(0, kGood.size() / 2);
    EXPECT_EQ(knrtNetLoadModelFromPath(net_, path.c_str()), KNRT_ERR_MODEL_FORMAT);
    EXPECT_NE(std::string(knrtStandinLastError()).find(path), std::string::npos);
    // Empties the file but leaves it in place: a file that can be read but holds no descriptor is
    // a format error, while a missing one is an I/O error.
    std::ofstream(path, std::ios::trunc).flush();
    EXPECT_EQ(knrtNetLoadModelFromPath(net_, path.c_str()), KNRT_ERR_MODEL_FORMAT);
    std::remove(path.c_str());
    EXPECT_EQ(knrtNetLoadModelFromPath(net_, path.c_str()), KNRT_ERR_MODEL_IO);
    // Names a directory, which exists but cannot be read as a file.
    EXPECT_EQ(knrtNetLoadModelFromPath(net_, "/proc/self"), KNRT_ERR_MODEL_IO);
    EXPECT_EQ(knrtNetLoadModelFromPath(net_, nullptr), KNRT_ERR_INVALID_ARGUMENT);
}

}  // namespace
