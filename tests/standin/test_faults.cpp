// The test control surfaces of both stand-ins: failing a chosen call, counting
// calls and recording setter arguments.
#include "log_capture.h"
#include "sharebuf_standin_control.h"
#include "standin_fixture.h"

namespace {

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        knrtStandinReset();
        yenoStandinReset();
    }
    void TearDown() override {
        knrtStandinReset();
        yenoStandinReset();
    }
    LogCapture log_;
};

TEST_F(Faults, ChosenCallFailsOnceOrFromNowOn) {
    LoadedNet n(modelJson(tensorJson("x", "[1, 1, 2, 1]", "uint8"), tensorJson("y", "[1, 1, 2, 1]", "uint8")));
    // The last argument picks the call, counted from 1: with 2, the first run succeeds, the second
    // returns 77 and the third succeeds again. The failed run is counted too, hence 3.
    ASSERT_EQ(knrtStandinFailCall("knrtSessionRun", 77, 2), 0);
    EXPECT_EQ(knrtSessionRun(n.session), KNRT_OK);
    EXPECT_EQ(knrtSessionRun(n.session), 77);
    EXPECT_EQ(knrtSessionRun(n.session), KNRT_OK);
    EXPECT_EQ(knrtStandinCallCount("knrtSessionRun"), 3);

    // Position 0 makes each call fail until the reset.
    ASSERT_EQ(knrtStandinFailCall("knrtTensorUpload", -3, 0), 0);
    HostTensor x(1, 1, 2, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8);
    KnrtTensor sx = knrtSessionGetInputTensor(n.session, "x");
    EXPECT_EQ(knrtTensorUpload(sx, x.handle), -3);
    EXPECT_EQ(knrtTensorUpload(sx, x.handle), -3);
    knrtStandinReset();
    EXPECT_EQ(knrtTensorUpload(sx, x.handle), KNRT_OK);
    // The reset also clears the counters, so the two failed uploads are gone and just the last one
    // counts.
    EXPECT_EQ(knrtStandinCallCount("knrtTensorUpload"), 1);
}

// An entry that returns a handle cannot pass on the chosen code, so the failure shows as null and
// no object is created: the live count rises by one for two calls.
TEST_F(Faults, HandleResultsFailAsNull) {
    const int tensors = knrtStandinLiveObjects("hostTensor");
    ASSERT_EQ(knrtStandinFailCall("knrtTensorCreate", 1, 2), 0);
    KnrtTensor first = knrtTensorCreate(1, 1, 1, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8, 1);
    KnrtTensor second = knrtTensorCreate(1, 1, 1, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8, 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(knrtStandinLiveObjects("hostTensor"), tensors + 1);
    int32_t allocate = -1;
    // The refused second call still records its argument. It passed 0 where the first passed 1,
    // which tells the two apart.
    EXPECT_EQ(knrtStandinLastIntArg("knrtTensorCreate", &allocate), 0);
    EXPECT_EQ(allocate, 0);
    knrtTensorDestroy(first);
    EXPECT_EQ(knrtStandinLiveObjects("hostTensor"), tensors);

    ASSERT_EQ(knrtStandinFailCall("knrtNetCreate", 1, 1), 0);
    EXPECT_EQ(knrtNetCreate(), nullptr);
    ASSERT_EQ(knrtStandinFailCall("knrtTensorGetHostBuffer", 1, 1), 0);
    HostTensor t(1, 1, 1, 1, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT8);
    EXPECT_EQ(knrtTensorGetHostBuffer(t.handle), nullptr);
    EXPECT_NE(knrtTensorGetHostBuffer(t.handle), nullptr);
}

TEST_F(Faults, SettersRecordTheirArgument) {
    KnrtNet net = knrtNetCreate();
    int32_t value = 0;
    // The query returns -1 until the setter has been called since the reset.
    EXPECT_EQ(knrtStandinLastIntArg("knrtNetSetThreadsNum", &value), -1);  // not called yet
    ASSERT_EQ(knrtNetSetThreadsNum(net, 3), KNRT_OK);
    ASSERT_EQ(knrtNetSetGpuFloat16(net, 1), KNRT_OK);
    EXPECT_EQ(knrtStandinLastIntArg("knrtNetSetThreadsNum", &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(knrtStandinLastIntArg("knrtNetSetGpuFloat16", &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(knrtStandinCallCount("knrtNetSetPowerMode"), 0);
    knrtNetDestroy(net);
}

TEST_F(Faults, UnknownOrUnfailableEntriesAreRefused) {
    EXPECT_EQ(knrtStandinFailCall("knrtSessionRunn", 1, 1), -1);
    EXPECT_EQ(knrtStandinFailCall("knrtSessionRun", 1, -1), -1);
    EXPECT_EQ(knrtStandinFailCall("knrtTensorDestroy", 1, 1), -1);
    EXPECT_EQ(knrtStandinFailCall("knrtGetVersion", 1, 1), -1);
    EXPECT_EQ(knrtStandinFailCall(nullptr, 1, 1), -1);
    EXPECT_EQ(knrtStandinCallCount("nothing"), -1);
    EXPECT_EQ(knrtStandinLiveObjects("thing"), -1);
    EXPECT_EQ(yenoStandinFailCall("yenoShareBufFree", 1, 1, YENO_STANDIN_NO_BUFFER), -1);
}

TEST_F(Faults, AllocatorReportsSuccessWithoutABufferOrFailsHandingOneOut) {
    const int descriptors = openDescriptorCount();
    ShareBufAllocHandle handle = yenoCreateShareBufAllocHandler();
    // Both outputs start with values that differ from the expected -1 and null, so the checks
    // prove that the allocator wrote them.
    int32_t fd = 9;
    void* addr = &fd;
    ASSERT_EQ(yenoStandinFailCall("yenoShareBufAlloc", 0, 1, YENO_STANDIN_NO_BUFFER), 0);
    EXPECT_EQ(yenoShareBufAlloc(&handle, 64, &fd, &addr), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(addr, nullptr);

    // Counting starts at the arming, so the allocation above is left out: the first call here
    // works and the second returns 12. The first buffer is released before fd and addr are reused,
    // or its descriptor would upset the final comparison.
    ASSERT_EQ(yenoStandinFailCall("yenoShareBufAlloc", 12, 2, YENO_STANDIN_WITH_BUFFER), 0);
    EXPECT_EQ(yenoShareBufAlloc(&handle, 64, &fd, &addr), YENO_SHAREBUF_OK);
    ASSERT_EQ(yenoShareBufRelease(&handle, &fd, &addr), YENO_SHAREBUF_OK);
    EXPECT_EQ(yenoShareBufAlloc(&handle, 64, &fd, &addr), 12);
    EXPECT_GE(fd, 1);  // handed out all the same, and releasable
    EXPECT_NE(addr, nullptr);
    EXPECT_EQ(yenoShareBufRelease(&handle, &fd, &addr), YENO_SHAREBUF_OK);
    EXPECT_EQ(yenoStandinCallCount("yenoShareBufAlloc"), 3);

    ASSERT_EQ(yenoStandinFailCall("yenoCreateShareBufAllocHandler", 1, 1, 0), 0);
    EXPECT_EQ(yenoCreateShareBufAllocHandler(), nullptr);
    EXPECT_EQ(yenoReleaseShareBufAllocHandler(&handle), YENO_SHAREBUF_OK);
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

}  // namespace
