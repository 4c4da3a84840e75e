// The CPU runtime: tensors and their buffers, sessions, the copy operator,
// writing outputs in place, ION buffers, handle checks.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "log_capture.h"
#include "sharebuf_standin_control.h"
#include "standin_fixture.h"

namespace {

// Mappings of the allocator's shared memory in this process.
int sharedMappings() {
    // The kernel lists one line per mapping, so a buffer mapped by both the allocator and the
    // runtime counts twice, even though both share one memfd.
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        count += line.find("memfd:yeno_sharebuf") != std::string::npos ? 1 : 0;
    }
    return count;
}

class Runtime : public ::testing::Test {
protected:
    void SetUp() override { knrtStandinReset(); }
    LogCapture log_;  // failure lines of the refusals below
};

// Outputs pair with inputs by position, in with out and f with g. The two pairs differ in type,
// quantisation and layout, so one run covers reordering and requantising together.
TEST_F(Runtime, CopyRequantisesAcrossTypesAndLayouts) {
    // in: uint16 (q - 100) * 0.5, NCHW  ->  out: int16 with scale 0.25, native (NHWC order).
    // f:  float32                       ->  g:   int8 with scale 0.5, zero point -3.
    const std::string model = modelJson(
        tensorJson("in", "[2, 1, 3, 2]", "uint16", "\"layout\": \"nchw\", \"scale\": 0.5, \"zeroPoint\": 100") + ", " +
            tensorJson("f", "[1, 1, 6, 1]", "float32"),
        tensorJson("out", "[2, 1, 3, 2]", "int16_native", "\"layout\": \"native\", \"scale\": 0.25") + ", " +
            tensorJson("g", "[1, 1, 6, 1]", "int8", "\"scale\": 0.5, \"zeroPoint\": -3"));
    LoadedNet n(model, 1, 3);
    // The host side is NHWC while the model's input is NCHW, so the upload has to reorder samples.
    // The output is fetched as NCHW from a native tensor, so the download has to reorder as well.
    HostTensor in(2, 1, 3, 2, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16);
    HostTensor f(1, 1, 6, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_FLOAT32);
    HostTensor out(2, 1, 3, 2, KNRT_FORMAT_NCHW, KNRT_TYPE_INT16);  // the host form of int16_native
    HostTensor g(1, 1, 6, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_INT8);

    // Host NHWC order: index (b * 3 + w) * 2 + c.
    const uint16_t inValues[12] = {0, 100, 101, 16483, 16484, 65535, 99, 7, 1000, 30000, 150, 50};
    // The values straddle the saturation point. 16483 stands for (16483 - 100) * 0.5 = 8191.5,
    // which is 32766 at scale 0.25. 16484 stands for 8192, which would be 32768 and is clamped to
    // 32767.
    std::memcpy(in.data<uint16_t>(), inValues, sizeof(inValues));
    // 0.25 and -0.25 are exact halves at scale 0.5, so they show the rounding direction. 100 and
    // -100 overflow int8 on either side, and 1.2 is an ordinary value that rounds down from 2.4.
    const float fValues[6] = {0.25f, -0.25f, 100.0f, -100.0f, std::numeric_limits<float>::quiet_NaN(), 1.2f};
    std::memcpy(f.data<float>(), fValues, sizeof(fValues));

    KnrtTensor sIn = knrtSessionGetInputTensor(n.session, "in");
    KnrtTensor sF = knrtSessionGetInputTensor(n.session, "f");
    KnrtTensor sOut = knrtSessionGetOutputTensor(n.session, "out");
    KnrtTensor sG = knrtSessionGetOutputTensor(n.session, "g");
    ASSERT_EQ(knrtTensorUpload(sIn, in.handle), KNRT_OK);
    ASSERT_EQ(knrtTensorUpload(sF, f.handle), KNRT_OK);
    ASSERT_EQ(knrtSessionRun(n.session), KNRT_OK) << knrtStandinLastError();
    ASSERT_EQ(knrtTensorDownload(sOut, out.handle), KNRT_OK);
    ASSERT_EQ(knrtTensorDownload(sG, g.handle), KNRT_OK);

    // out = (q - 100) * 2, saturated; read back in NCHW order (b * 2 + c) * 3 + w.
    const int16_t outNhwc[12] = {-200, 0, 2, 32766, 32767, 32767, -2, -186, 1800, 32767, 100, -100};
    for (int b = 0; b < 2; ++b) {
        for (int w = 0; w < 3; ++w) {
            for (int c = 0; c < 2; ++c) {
                // Both sides name the same logical sample. For b=1, w=2, c=0 the NHWC index is (3
                // + 2) * 2 + 0 = 10 and the NCHW index is (2 + 0) * 3 + 2 = 8, where input 150
                // must arrive as 100.
                EXPECT_EQ(out.data<int16_t>()[(b * 2 + c) * 3 + w], outNhwc[(b * 3 + w) * 2 + c]) << b << w << c;
            }
        }
    }
    // g = -3 + round(v / 0.5), halves away from zero, saturated; NaN gives the zero point.
    const int8_t gExpected[6] = {-2, -4, 127, -128, -3, -1};
    for (int i = 0; i < 6; ++i) {
        // Worked through: 0.25 / 0.5 = 0.5 rounds to 1, giving -3 + 1 = -2. -0.25 rounds to -1,
        // giving -4. 100 gives 200 - 3 = 197, clamped to 127. 1.2 gives 2.4, rounded to 2, hence
        // -1.
        EXPECT_EQ(g.data<int8_t>()[i], gExpected[i]) << i;
    }
}

// A scale such as 0.0001 has no exact binary form, so a detour through real values could shift a
// sample. With the same quantisation on both sides the samples must arrive bit for bit, although
// the layouts still differ.
TEST_F(Runtime, CopyWithEqualQuantisationKeepsEverySample) {
    const std::string q = "\"scale\": 0.0001, \"zeroPoint\": 32768";
    const std::string model = modelJson(tensorJson("a", "[7, 1, 9, 3]", "uint16", "\"layout\": \"nchw\", " + q),
                                        tensorJson("b", "[7, 1, 9, 3]", "uint16", q));
    LoadedNet n(model, 1, 4);
    HostTensor a(7, 1, 9, 3, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16);
    HostTensor b(7, 1, 9, 3, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16);
    std::mt19937 rng(7);
    for (int i = 0; i < 7 * 9 * 3; ++i) {
        // The cast keeps the low 16 bits of the generator's 32-bit output, so samples can fall
        // anywhere in the uint16 range, on both sides of the zero point 32768.
        a.data<uint16_t>()[i] = static_cast<uint16_t>(rng());
    }
    ASSERT_EQ(knrtTensorUpload(knrtSessionGetInputTensor(n.session, "a"), a.handle), KNRT_OK);
    ASSERT_EQ(knrtSessionRun(n.session), KNRT_OK);
    ASSERT_EQ(knrtTensorDownload(knrtSessionGetOutputTensor(n.session, "b"), b.handle), KNRT_OK);
    // Both host tensors are NHWC, so the two reorderings cancel out and the buffers can be
    // compared as raw bytes, 7 * 9 * 3 samples of 2 bytes.
    EXPECT_EQ(std::memcmp(a.data<uint16_t>(), b.data<uint16_t>(), 7 * 9 * 3 * 2), 0);
}

// The model has two inputs and one output, so b has no partner. Its shape and type differ from
// those of y and it gets no upload, yet the run has to succeed and y must hold a.
TEST_F(Runtime, CopyReadsNoInputBeyondTheLastOutput) {
    LoadedNet n(modelJson(tensorJson("a", "[1, 1, 3, 1]", "uint8") + ", " + tensorJson("b", "[2, 1, 5, 1]", "int8"),
                          tensorJson("y", "[1, 1, 3, 1]", "uint8")));
    HostTensor a(1, 1, 3, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8);
    HostTensor y(1, 1, 3, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8);
    std::memcpy(a.data<uint8_t>(), "\x09\x08\x07", 3);
    ASSERT_EQ(knrtTensorUpload(knrtSessionGetInputTensor(n.session, "a"), a.handle), KNRT_OK);
    ASSERT_EQ(knrtSessionRun(n.session), KNRT_OK);
    ASSERT_EQ(knrtTensorDownload(knrtSessionGetOutputTensor(n.session, "y"), y.handle), KNRT_OK);
    EXPECT_EQ(std::memcmp(y.data<uint8_t>(), "\x09\x08\x07", 3), 0);
}

// With output allocation off, an upload to the output tensor sends no data. It names the host
// tensor whose memory the next run writes, so the usual order of run, then download, becomes
// upload, then run.
TEST_F(Runtime, OutputsWrittenInPlaceWhenAllocationIsOff) {
    const std::string model = modelJson(tensorJson("x", "[3, 1, 4, 1]", "int16"),
                                        tensorJson("y", "[3, 1, 4, 1]", "int16", "\"scale\": 0.5"));
    LoadedNet n(model, 0);
    KnrtTensor sx = knrtSessionGetInputTensor(n.session, "x");
    KnrtTensor sy = knrtSessionGetOutputTensor(n.session, "y");
    EXPECT_EQ(knrtTensorGetHostBuffer(sy), nullptr);  // the runtime holds no output memory
    EXPECT_EQ(knrtSessionWarmup(n.session), KNRT_OK);

    HostTensor x(3, 1, 4, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_INT16);
    std::vector<int16_t> external(12, 0);
    // The last argument 0 creates the tensor without memory of its own. It has to be given a
    // buffer before it can serve as a target.
    HostTensor y(3, 1, 4, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_INT16, 0);
    // The size is the exact byte count, 12 samples of 2 bytes. The vector stays owned by the test
    // and must outlive the runs that write to it.
    ASSERT_EQ(knrtTensorSetHostBuffer(y.handle, external.data(), 24), KNRT_OK);
    for (int i = 0; i < 12; ++i) {
        x.data<int16_t>()[i] = static_cast<int16_t>(i - 6);
    }
    EXPECT_EQ(knrtSessionRun(n.session), KNRT_ERR_STATE);  // no buffer for the output yet
    ASSERT_EQ(knrtTensorUpload(sx, x.handle), KNRT_OK);
    ASSERT_EQ(knrtTensorUpload(sy, y.handle), KNRT_OK);
    // Unloading between the uploads and the run shows that neither the session nor the bindings
    // already made depend on the net still holding the model.
    ASSERT_EQ(knrtNetUnloadModel(n.net), KNRT_OK);  // the session keeps running
    ASSERT_EQ(knrtSessionRun(n.session), KNRT_OK) << knrtStandinLastError();
    for (int i = 0; i < 12; ++i) {
        // Halving the scale doubles the sample, so -6 to 5 becomes -12 to 10. The values are read
        // straight from the vector, with no download in between.
        EXPECT_EQ(external[i], 2 * (i - 6)) << i;
    }
    // There is nothing to download, because the result already lies in the caller's buffer and the
    // runtime keeps no copy of it.
    EXPECT_EQ(knrtTensorDownload(sy, y.handle), KNRT_ERR_STATE);
    EXPECT_EQ(knrtSessionRun(n.session), KNRT_ERR_STATE);  // each run needs its output upload

    // An output target destroyed after its upload is noticed, not written.
    auto* gone = knrtTensorCreate(3, 1, 4, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_INT16, 1);
    // The upload itself succeeds because the target is alive at that moment. The check that
    // matters comes at the run, which must look at the handle again before it writes.
    ASSERT_EQ(knrtTensorUpload(sy, gone), KNRT_OK);
    knrtTensorDestroy(gone);
    EXPECT_EQ(knrtSessionRun(n.session), KNRT_ERR_STATE);
    // A target that no longer fits is refused at run time too.
    ASSERT_EQ(knrtTensorUpload(sy, y.handle), KNRT_OK);
    // A null pointer with size 0 takes the buffer away again. The tensor handle stays valid, so
    // this covers a live target without memory, unlike the destroyed one above.
    ASSERT_EQ(knrtTensorSetHostBuffer(y.handle, nullptr, 0), KNRT_OK);
    EXPECT_EQ(knrtSessionRun(n.session), KNRT_ERR_STATE);

    // This pairs with the warmup near the start of the test. A second cooldown has no warmup left
    // to undo and is a state error.
    EXPECT_EQ(knrtSessionCooldown(n.session), KNRT_OK);
    EXPECT_EQ(knrtSessionCooldown(n.session), KNRT_ERR_STATE);
}

TEST_F(Runtime, BuffersOfTheWrongSizeAndMismatchedTensorsAreRefused) {
    LoadedNet n(modelJson(tensorJson("x", "[2, 1, 3, 1]", "uint16"), tensorJson("y", "[2, 1, 3, 1]", "uint16")));
    KnrtTensor sx = knrtSessionGetInputTensor(n.session, "x");
    // Two rows of three uint16 samples make 12 bytes, the number that the sizes and offsets below
    // are chosen around.
    HostTensor t(2, 1, 3, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16, 0);
    EXPECT_EQ(knrtTensorGetHostBuffer(t.handle), nullptr);
    EXPECT_EQ(knrtTensorUpload(sx, t.handle), KNRT_ERR_STATE);  // no memory to upload from

    unsigned char buffer[64] = {};
    // The size must match exactly: one byte too few and one too many are both refused, so a larger
    // buffer has to be bound through the offset call instead.
    EXPECT_EQ(knrtTensorSetHostBuffer(t.handle, buffer, 11), KNRT_ERR_SIZE);
    EXPECT_EQ(knrtTensorSetHostBuffer(t.handle, buffer, 13), KNRT_ERR_SIZE);
    EXPECT_EQ(knrtTensorSetHostBuffer(t.handle, nullptr, 12), KNRT_ERR_INVALID_ARGUMENT);
    // The tensor's 12 bytes must end inside the 64-byte buffer. Offset 53 would end at 65 and is
    // refused, while offset 52 ends at exactly 64 and is accepted below.
    EXPECT_EQ(knrtTensorSetOffsetedHostBuffer(t.handle, buffer, 53, 64), KNRT_ERR_SIZE);
    EXPECT_EQ(knrtTensorSetOffsetedHostBuffer(t.handle, buffer, -1, 64), KNRT_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(knrtTensorSetOffsetedHostBuffer(t.handle, buffer, 52, 64), KNRT_OK);
    EXPECT_EQ(knrtTensorGetHostBuffer(t.handle), buffer + 52);
    EXPECT_EQ(knrtTensorSetShape(t.handle, 2, 1, 4, 1), KNRT_ERR_SIZE);  // 16 bytes, 12 bound
    // This also shows that the refused reshape left the old shape in place, since 12 bytes is
    // still the size the tensor expects.
    ASSERT_EQ(knrtTensorSetHostBuffer(t.handle, buffer, 12), KNRT_OK);
    EXPECT_EQ(knrtTensorGetHostBuffer(t.handle), buffer);
    EXPECT_EQ(knrtTensorUpload(sx, t.handle), KNRT_OK);

    HostTensor wider(2, 1, 4, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16);
    HostTensor otherType(2, 1, 3, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_INT16);
    EXPECT_EQ(knrtTensorUpload(sx, wider.handle), KNRT_ERR_MISMATCH);
    EXPECT_EQ(knrtTensorUpload(sx, otherType.handle), KNRT_ERR_MISMATCH);
    EXPECT_EQ(knrtTensorUpload(t.handle, t.handle), KNRT_ERR_INVALID_ARGUMENT);  // not a session tensor
    // An upload goes from a host tensor to a session tensor. The line above breaks the rule at the
    // destination, this one at the source.
    EXPECT_EQ(knrtTensorUpload(sx, sx), KNRT_ERR_INVALID_ARGUMENT);
    // Runtime memory follows a reshape.
    ASSERT_EQ(knrtTensorSetShape(wider.handle, 8, 1, 4, 1), KNRT_OK);
    // 8 * 4 samples of 2 bytes make 64 bytes, up from 16. Filling all of them afterwards touches
    // the memory up to its new end.
    EXPECT_EQ(knrtTensorGetSizeInBytes(wider.handle), 64);
    std::memset(wider.data<unsigned char>(), 1, 64);
    EXPECT_EQ(knrtTensorSetShape(sx, 1, 1, 1, 1), KNRT_ERR_STATE);  // session tensors keep the model's shape

    // Host tensors take host layouts and types only, in valid sizes.
    EXPECT_EQ(knrtTensorCreate(2, 1, 3, 1, KNRT_FORMAT_NATIVE, KNRT_TYPE_UINT16, 1), nullptr);
    EXPECT_EQ(knrtTensorCreate(2, 1, 3, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_INT16_NATIVE, 1), nullptr);
    EXPECT_EQ(knrtTensorCreate(2, 0, 3, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16, 1), nullptr);
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. The size has to be checked without that
    // wrap, or the tensor would pass as an empty one.
    EXPECT_EQ(knrtTensorCreate(65536, 65536, 1, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8, 1), nullptr);
    EXPECT_EQ(knrtTensorCreate(2, 1, 3, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16, 2), nullptr);
}

TEST_F(Runtime, StridesFollowTheLayout) {
    // The dimensions are batch 2, height 3, width 4 and channel 5. As they all differ, a stride
    // built from the wrong dimension shows up.
    HostTensor t(2, 3, 4, 5, KNRT_FORMAT_NCHW, KNRT_TYPE_FLOAT32);
    EXPECT_EQ(knrtTensorGetWidthStride(t.handle), 1);
    EXPECT_EQ(knrtTensorGetHeightStride(t.handle), 4);
    // Strides count elements, not bytes. In NCHW a channel step skips a whole plane of 3 * 4 = 12,
    // and a batch step skips 5 * 12 = 60.
    EXPECT_EQ(knrtTensorGetChannelStride(t.handle), 12);
    EXPECT_EQ(knrtTensorGetBatchStride(t.handle), 60);
    ASSERT_EQ(knrtTensorSetFormat(t.handle, KNRT_FORMAT_NHWC), KNRT_OK);
    ASSERT_EQ(knrtTensorInferStride(t.handle), KNRT_OK);
    EXPECT_EQ(knrtTensorGetChannelStride(t.handle), 1);
    // In NHWC the channels lie innermost, so a width step skips 5 and a height step 4 * 5 = 20.
    // The batch stride stays at 60 because it spans the same samples.
    EXPECT_EQ(knrtTensorGetWidthStride(t.handle), 5);
    EXPECT_EQ(knrtTensorGetHeightStride(t.handle), 20);
    EXPECT_EQ(knrtTensorGetBatchStride(t.handle), 60);
    EXPECT_EQ(knrtTensorGetSizeInElements(t.handle), 120);
    EXPECT_EQ(knrtTensorGetElementBytes(t.handle), 4);
    ASSERT_EQ(knrtTensorSetType(t.handle, KNRT_TYPE_UINT8), KNRT_OK);
    // The element count stays at 120 while the element shrinks from 4 bytes to 1, so the size
    // falls from 480 bytes to 120.
    EXPECT_EQ(knrtTensorGetSizeInBytes(t.handle), 120);
    EXPECT_EQ(knrtTensorSetType(t.handle, KNRT_TYPE_INT16_NATIVE), KNRT_ERR_INVALID_ARGUMENT);
}

// Every refusal here has to come back as an error value and leave the process running. Calls
// returning a number give an error code, and calls returning a pointer give null.
TEST_F(Runtime, UnknownNamesAndStaleOrForeignHandlesAreRefused) {
    LoadedNet n(modelJson(tensorJson("x", "[1, 1, 2, 1]", "uint8"), tensorJson("y", "[1, 1, 2, 1]", "uint8")));
    EXPECT_EQ(knrtSessionGetInputTensor(n.session, "nope"), nullptr);
    EXPECT_NE(std::string(knrtStandinLastError()).find("\"nope\""), std::string::npos);
    EXPECT_EQ(knrtSessionGetInputTensor(n.session, "y"), nullptr);  // an output, not an input
    EXPECT_EQ(knrtSessionGetOutputTensor(n.session, "x"), nullptr);
    EXPECT_EQ(knrtSessionGetInputTensor(n.session, nullptr), nullptr);

    // The address of a plain int stands for a pointer the runtime did not hand out. It has to be
    // rejected without treating the memory behind it as an object.
    int notAHandle = 0;
    KnrtTensor stale = knrtTensorCreate(1, 1, 2, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8, 1);
    knrtTensorDestroy(stale);
    EXPECT_EQ(knrtTensorGetBatch(stale), KNRT_ERR_INVALID_HANDLE);
    EXPECT_EQ(knrtTensorGetHostBuffer(stale), nullptr);
    EXPECT_EQ(knrtTensorGetBatch(&notAHandle), KNRT_ERR_INVALID_HANDLE);
    EXPECT_EQ(knrtSessionRun(nullptr), KNRT_ERR_INVALID_HANDLE);
    // Net and session handles can be passed to each other's functions without a compile error, so
    // the kind of the object has to be checked at run time. The next line tries the reverse
    // mix-up.
    EXPECT_EQ(knrtSessionRun(n.net), KNRT_ERR_INVALID_HANDLE);  // a net is not a session
    EXPECT_EQ(knrtNetSetThreadsNum(n.session, 2), KNRT_ERR_INVALID_HANDLE);
    EXPECT_EQ(knrtNetCreateSession(&notAHandle, "s"), nullptr);
    knrtNetDestroy(&notAHandle);  // ignored

    // Session tensors belong to their session.
    KnrtTensor sx = knrtSessionGetInputTensor(n.session, "x");
    knrtTensorDestroy(sx);
    // The width can still be read, so the destroy call above had no effect on the session's
    // tensor.
    EXPECT_EQ(knrtTensorGetWidth(sx), 2);
    // A session is released by its own net only.
    KnrtNet other = knrtNetCreate();
    EXPECT_EQ(knrtNetReleaseSession(other, n.session), KNRT_ERR_INVALID_ARGUMENT);
    knrtNetDestroy(other);
}

TEST_F(Runtime, NetsOwnTheirSessionsAndSessionsOutliveTheModel) {
    // Counts are compared with these starting values instead of zero, so objects that are alive
    // before the test do not disturb it.
    const int nets = knrtStandinLiveObjects("net");
    const int sessions = knrtStandinLiveObjects("session");
    const std::string model = modelJson(tensorJson("x", "[1, 1, 2, 1]", "uint8"), tensorJson("y", "[1, 1, 2, 1]", "uint8"));
    KnrtNet net = knrtNetCreate();
    EXPECT_EQ(knrtNetCreateSession(net, "s"), nullptr);  // no model yet
    ASSERT_EQ(knrtNetLoadModelFromMemory(net, model.data(), static_cast<int32_t>(model.size())), KNRT_OK);
    KnrtSession first = knrtNetCreateSession(net, "s");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(knrtNetUnloadModel(net), KNRT_OK);
    EXPECT_EQ(knrtNetUnloadModel(net), KNRT_ERR_STATE);
    EXPECT_EQ(knrtNetCreateSession(net, "t"), nullptr);
    KnrtSession clone = knrtSessionClone(first);  // the model lives on in the session
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, first);
    // The clone does not take over the name: looking up "s" still gives the first session. The
    // failed creation above left nothing behind under "t".
    EXPECT_EQ(knrtNetGetSession(net, "s"), first);
    EXPECT_EQ(knrtNetGetSession(net, "t"), nullptr);
    // The clone runs although the net has no model any more and nothing was uploaded to its input.
    EXPECT_EQ(knrtSessionRun(clone), KNRT_OK);
    EXPECT_EQ(knrtStandinLiveObjects("session"), sessions + 2);
    EXPECT_EQ(knrtNetReleaseSession(net, first), KNRT_OK);
    // A released session's handle goes stale at once, while its clone lives on until the net is
    // destroyed.
    EXPECT_EQ(knrtSessionRun(first), KNRT_ERR_INVALID_HANDLE);
    knrtNetDestroy(net);  // takes the clone with it
    EXPECT_EQ(knrtSessionRun(clone), KNRT_ERR_INVALID_HANDLE);
    EXPECT_EQ(knrtStandinLiveObjects("net"), nets);
    EXPECT_EQ(knrtStandinLiveObjects("session"), sessions);
}

TEST_F(Runtime, SettersCheckTheirValues) {
    KnrtNet net = knrtNetCreate();
    for (int type = 1; type <= 11; ++type) {
        EXPECT_EQ(knrtNetSetInferenceType(net, type), KNRT_OK) << type;
    }
    // Each row pairs an accepted value with a refused one. Where a setter has two rows, they cover
    // both ends of its range: thread counts 0 and 64 pass, -1 and 65 do not.
    const struct {
        int32_t (*set)(KnrtNet, int32_t);
        int32_t good;
        int32_t bad;
    } cases[] = {
        {knrtNetSetInferenceType, 6, 0},   {knrtNetSetInferenceType, 7, 12}, {knrtNetSetThreadsNum, 0, -1},
        {knrtNetSetThreadsNum, 64, 65},    {knrtNetSetGpuFloat16, 1, 2},     {knrtNetSetAllocateOutput, 0, -1},
        {knrtNetSetPowerMode, 3, 4},       {knrtNetSetFrequencyHint, 100, 101}, {knrtNetSetModelIndex, 0, -1},
        {knrtNetSetRuntimeSharedBuffer, 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.set(net, c.good), KNRT_OK) << c.good;
        EXPECT_EQ(c.set(net, c.bad), KNRT_ERR_INVALID_ARGUMENT) << c.bad;
    }
    knrtNetDestroy(net);

    EXPECT_NE(knrtGetVersion(), nullptr);
    EXPECT_EQ(knrtCheckVersion("1.0"), KNRT_OK);
    EXPECT_EQ(knrtCheckVersion("1.0.0"), KNRT_OK);
    // Well-formed versions that differ in the major or minor number are unsupported. Malformed
    // text, such as a trailing dot or a missing minor number, is an invalid argument instead.
    EXPECT_EQ(knrtCheckVersion("1.1"), KNRT_ERR_UNSUPPORTED);
    EXPECT_EQ(knrtCheckVersion("2.0"), KNRT_ERR_UNSUPPORTED);
    EXPECT_EQ(knrtCheckVersion("1.0.0."), KNRT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(knrtCheckVersion("1"), KNRT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(knrtCheckVersion(nullptr), KNRT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(knrtBuildOpenclKernels("/tmp"), KNRT_ERR_UNSUPPORTED);
}

TEST_F(Runtime, IonBuffersReachTheRuntimeThroughTheirDescriptors) {
    // Both counts are taken before anything is created. The inner block then ends the lives of the
    // net and the host tensors before the counts are compared again.
    const int descriptors = openDescriptorCount();
    const int mappings = sharedMappings();
    {
        LoadedNet n(modelJson(tensorJson("x", "[4, 1, 8, 3]", "uint16"),
                              tensorJson("y", "[4, 1, 8, 3]", "uint16", "\"scale\": 0.5")),
                    0);
        const int32_t bytes = 4 * 8 * 3 * 2;
        ShareBufAllocHandle allocator = yenoCreateShareBufAllocHandler();
        int32_t fdX = -1;
        int32_t fdY = -1;
        void* mapX = nullptr;
        void* mapY = nullptr;
        // One allocation yields a descriptor and a mapping of the same memory. The mapping is the
        // allocator's own and accounts for one of the two mappings expected per buffer further
        // down.
        ASSERT_EQ(yenoShareBufAlloc(&allocator, bytes, &fdX, &mapX), YENO_SHAREBUF_OK);
        ASSERT_EQ(yenoShareBufAlloc(&allocator, bytes, &fdY, &mapY), YENO_SHAREBUF_OK);
        HostTensor x(4, 1, 8, 3, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16, 0);
        HostTensor y(4, 1, 8, 3, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16, 0);
        EXPECT_EQ(knrtTensorGetIonDescriptor(x.handle), -1);
        // The size must equal the tensor's 192 bytes, so 190 is refused. The same descriptor is
        // accepted right after, so the refusal leaves the tensor free to be bound.
        EXPECT_EQ(knrtTensorSetHostBufferIon(x.handle, mapX, bytes - 2, fdX), KNRT_ERR_SIZE);
        ASSERT_EQ(knrtTensorSetHostBufferIon(x.handle, mapX, bytes, fdX), KNRT_OK);
        ASSERT_EQ(knrtTensorSetHostBufferIon(y.handle, mapY, bytes, fdY), KNRT_OK);
        EXPECT_EQ(knrtTensorGetIonDescriptor(x.handle), fdX);
        // The getter returns the address the caller passed in, not that of the runtime's own
        // mapping.
        EXPECT_EQ(knrtTensorGetHostBuffer(x.handle), mapX);
        EXPECT_EQ(sharedMappings(), mappings + 4);  // the runtime mapped both descriptors itself

        for (int i = 0; i < 96; ++i) {
            static_cast<uint16_t*>(mapX)[i] = static_cast<uint16_t>(i * 300);
        }
        ASSERT_EQ(knrtTensorUpload(knrtSessionGetInputTensor(n.session, "x"), x.handle), KNRT_OK);
        ASSERT_EQ(knrtTensorUpload(knrtSessionGetOutputTensor(n.session, "y"), y.handle), KNRT_OK);
        ASSERT_EQ(knrtSessionRun(n.session), KNRT_OK);
        for (int i = 0; i < 96; ++i) {
            // Scale 1 to 0.5 doubles each sample, and the largest, 95 * 600 = 57000, still fits
            // uint16. Reading through the allocator's mapping shows that the run wrote to the
            // shared memory itself.
            EXPECT_EQ(static_cast<uint16_t*>(mapY)[i], std::min(i * 600, 65535)) << i;
        }

        // Descriptors that are not buffers, or too small ones, are refused.
        int pipeFds[2];
        // A pipe end is an open, valid descriptor with no memory to map, so checking that the
        // number is open would not be enough.
        ASSERT_EQ(pipe(pipeFds), 0);
        int32_t fdSmall = -1;
        void* mapSmall = nullptr;
        ASSERT_EQ(yenoShareBufAlloc(&allocator, 8, &fdSmall, &mapSmall), YENO_SHAREBUF_OK);
        HostTensor z(4, 1, 8, 3, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16, 0);
        EXPECT_EQ(knrtTensorSetHostBufferIon(z.handle, mapX, bytes, -1), KNRT_ERR_DESCRIPTOR);
        EXPECT_EQ(knrtTensorSetHostBufferIon(z.handle, mapX, bytes, pipeFds[0]), KNRT_ERR_DESCRIPTOR);
        // The caller claims 192 bytes while the buffer was allocated with 8. The size has to be
        // taken from the descriptor, not from the argument.
        EXPECT_EQ(knrtTensorSetHostBufferIon(z.handle, mapSmall, bytes, fdSmall), KNRT_ERR_SIZE);
        EXPECT_EQ(knrtTensorSetHostBufferIon(z.handle, nullptr, bytes, fdX), KNRT_ERR_INVALID_ARGUMENT);
        // None of the refused calls may leave a half-made binding behind.
        EXPECT_EQ(knrtTensorGetHostBuffer(z.handle), nullptr);
        close(pipeFds[0]);
        close(pipeFds[1]);
        EXPECT_EQ(yenoReleaseShareBufAllocHandler(&allocator), YENO_SHAREBUF_OK);  // releases all three
    }
    EXPECT_EQ(sharedMappings(), mappings);  // every mapping of the runtime and the allocator is gone
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

// An input from an ION buffer is read by the runs where it lies: what the
// buffer holds at each run counts, until the input is uploaded from a host
// tensor of runtime memory, which is copied at its upload. A host tensor
// destroyed after its upload is noticed, not read.
TEST_F(Runtime, IonInputsAreReadInPlace) {
    LoadedNet n(modelJson(tensorJson("x", "[2, 1, 4, 1]", "uint16"), tensorJson("y", "[2, 1, 4, 1]", "uint16")));
    KnrtTensor sx = knrtSessionGetInputTensor(n.session, "x");
    KnrtTensor sy = knrtSessionGetOutputTensor(n.session, "y");
    constexpr int32_t kBytes = 2 * 4 * 2;
    ShareBufAllocHandle allocator = yenoCreateShareBufAllocHandler();
    int32_t fd = -1;
    void* map = nullptr;
    ASSERT_EQ(yenoShareBufAlloc(&allocator, kBytes, &fd, &map), YENO_SHAREBUF_OK);
    auto* ion = static_cast<uint16_t*>(map);
    HostTensor x(2, 1, 4, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16, 0);
    HostTensor copied(2, 1, 4, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16);
    HostTensor y(2, 1, 4, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16);
    HostTensor read(2, 1, 4, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16);
    ASSERT_EQ(knrtTensorSetHostBufferIon(x.handle, map, kBytes, fd), KNRT_OK);
    // Runs the session and returns the eight output samples. It uses EXPECT because the ASSERT
    // macros return without a value, which a lambda returning a vector cannot do.
    const auto output = [&] {
        EXPECT_EQ(knrtSessionRun(n.session), KNRT_OK) << knrtStandinLastError();
        EXPECT_EQ(knrtTensorDownload(sy, y.handle), KNRT_OK);
        return std::vector<uint16_t>(y.data<uint16_t>(), y.data<uint16_t>() + 8);
    };
    std::fill(ion, ion + 8, 1);
    ASSERT_EQ(knrtTensorUpload(sx, x.handle), KNRT_OK);
    std::fill(ion, ion + 8, 2);  // after the upload, before the run
    EXPECT_EQ(output(), std::vector<uint16_t>(8, 2));
    std::fill(ion, ion + 8, 3);  // a later run without an upload
    EXPECT_EQ(output(), std::vector<uint16_t>(8, 3));
    // An input can be downloaded too. It gives the 3 now in the buffer, not the 1 that was there
    // at the upload.
    EXPECT_EQ(knrtTensorDownload(sx, read.handle), KNRT_OK);
    EXPECT_EQ(std::vector<uint16_t>(read.data<uint16_t>(), read.data<uint16_t>() + 8), std::vector<uint16_t>(8, 3));

    std::fill(copied.data<uint16_t>(), copied.data<uint16_t>() + 8, 4);
    ASSERT_EQ(knrtTensorUpload(sx, copied.handle), KNRT_OK);
    // Both possible sources change after the upload, the host tensor to 5 and the ION buffer to 6.
    // An output of 4 therefore rules out a late read of either one.
    std::fill(copied.data<uint16_t>(), copied.data<uint16_t>() + 8, 5);
    std::fill(ion, ion + 8, 6);
    EXPECT_EQ(output(), std::vector<uint16_t>(8, 4));  // the copy made at the upload

    auto* gone = knrtTensorCreate(2, 1, 4, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16, 0);
    ASSERT_EQ(knrtTensorSetHostBufferIon(gone, map, kBytes, fd), KNRT_OK);
    ASSERT_EQ(knrtTensorUpload(sx, gone), KNRT_OK);
    knrtTensorDestroy(gone);
    // The ION memory is still mapped by the allocator here, but the host tensor that lent it is
    // gone. The run must fail and not fall back on the samples copied earlier.
    EXPECT_EQ(knrtSessionRun(n.session), KNRT_ERR_STATE);
    EXPECT_EQ(knrtTensorDownload(sx, read.handle), KNRT_ERR_STATE);
    EXPECT_EQ(yenoReleaseShareBufAllocHandler(&allocator), YENO_SHAREBUF_OK);
}

TEST_F(Runtime, RuntimeSharedBufferPutsSessionTensorsInDescriptors) {
    const int descriptors = openDescriptorCount();
    {
        const std::string model =
            modelJson(tensorJson("x", "[2, 1, 2, 1]", "uint8"), tensorJson("y", "[2, 1, 2, 1]", "uint8"));
        // The net is built step by step because the shared-buffer setting has to be made before
        // the model is loaded and the session created.
        KnrtNet net = knrtNetCreate();
        ASSERT_EQ(knrtNetSetRuntimeSharedBuffer(net, 1), KNRT_OK);
        ASSERT_EQ(knrtNetLoadModelFromMemory(net, model.data(), static_cast<int32_t>(model.size())), KNRT_OK);
        KnrtSession session = knrtNetCreateSession(net, "s");
        KnrtTensor sx = knrtSessionGetInputTensor(session, "x");
        EXPECT_GE(knrtTensorGetIonDescriptor(sx), 1);
        EXPECT_GE(knrtTensorGetIonDescriptor(knrtSessionGetOutputTensor(session, "y")), 1);
        // One descriptor for each of the two session tensors. The host tensors created below use
        // ordinary memory and are uploaded and downloaded as usual.
        EXPECT_EQ(openDescriptorCount(), descriptors + 2);
        HostTensor x(2, 1, 2, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8);
        HostTensor y(2, 1, 2, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8);
        std::memcpy(x.data<uint8_t>(), "\x01\x02\x03\x04", 4);
        ASSERT_EQ(knrtTensorUpload(sx, x.handle), KNRT_OK);
        ASSERT_EQ(knrtSessionRun(session), KNRT_OK);
        ASSERT_EQ(knrtTensorDownload(knrtSessionGetOutputTensor(session, "y"), y.handle), KNRT_OK);
        EXPECT_EQ(std::memcmp(y.data<uint8_t>(), "\x01\x02\x03\x04", 4), 0);
        // Destroying the net takes its session along, and with it the descriptors of the session's
        // tensors, which the count after the block confirms.
        knrtNetDestroy(net);
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

}  // namespace
