// The shared-buffer allocator: real descriptors and mappings, released with
// their buffer or their allocator, and checked handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "log_capture.h"
#include "sharebuf_standin_control.h"
#include "standin_fixture.h"

namespace {

class ShareBuf : public ::testing::Test {
protected:
    void SetUp() override {
        yenoStandinReset();
        handle_ = yenoCreateShareBufAllocHandler();
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(yenoReleaseShareBufAllocHandler(&handle_), YENO_SHAREBUF_OK);
        }
    }
    LogCapture log_;
    ShareBufAllocHandle handle_ = nullptr;
};

TEST_F(ShareBuf, BuffersAreRealDescriptorsReleasedWithTheirMapping) {
    // Taken after SetUp, so descriptors that are already open cancel out of the later comparisons.
    const int descriptors = openDescriptorCount();
    int32_t fd = -1;
    void* addr = nullptr;
    ASSERT_EQ(yenoShareBufAlloc(&handle_, 5000, &fd, &addr), YENO_SHAREBUF_OK);
    ASSERT_GE(fd, 1);
    ASSERT_NE(addr, nullptr);
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_size, 5000);
    EXPECT_EQ(static_cast<unsigned char*>(addr)[4999], 0);  // zeroed
    std::memset(addr, 0x5a, 5000);
    unsigned char back = 0;
    ASSERT_EQ(pread(fd, &back, 1, 4999), 1);  // the mapping is the descriptor's memory
    EXPECT_EQ(back, 0x5a);
    EXPECT_EQ(openDescriptorCount(), descriptors + 1);
    EXPECT_EQ(yenoStandinLiveBuffers(), 1);

    // Descriptor and address must match as a pair. The refused call has to leave both untouched,
    // because the release below still needs them.
    void* wrongAddr = static_cast<unsigned char*>(addr) + 1;
    EXPECT_EQ(yenoShareBufRelease(&handle_, &fd, &wrongAddr), YENO_SHAREBUF_ERR_NOT_FOUND);
    // A successful release overwrites fd with -1, so the number is kept to ask the system about it
    // afterwards.
    const int32_t kept = fd;
    ASSERT_EQ(yenoShareBufRelease(&handle_, &fd, &addr), YENO_SHAREBUF_OK);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(fcntl(kept, F_GETFD), -1);  // closed
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(yenoShareBufRelease(&handle_, &fd, &addr), YENO_SHAREBUF_ERR_NOT_FOUND);  // a second release
}

TEST_F(ShareBuf, ReleasingTheAllocatorReleasesItsBuffers) {
    const int descriptors = openDescriptorCount();
    const int handlers = yenoStandinLiveHandlers();
    int32_t fds[3];
    void* addrs[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(yenoShareBufAlloc(&handle_, 100, &fds[i], &addrs[i]), YENO_SHAREBUF_OK);
    }
    EXPECT_EQ(openDescriptorCount(), descriptors + 3);
    // The release nulls only the variable it is given; this copy keeps the stale value for the
    // checks below.
    ShareBufAllocHandle copy = handle_;
    ASSERT_EQ(yenoReleaseShareBufAllocHandler(&handle_), YENO_SHAREBUF_OK);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(yenoStandinLiveHandlers(), handlers - 1);
    // The released handle is refused from now on.
    EXPECT_EQ(yenoShareBufAlloc(&copy, 100, &fds[0], &addrs[0]), YENO_SHAREBUF_ERR_HANDLE);
    // fds[0] still held its old number from the loop, so -1 shows that a refused allocation resets
    // its outputs.
    EXPECT_EQ(fds[0], -1);
    EXPECT_EQ(addrs[0], nullptr);
    EXPECT_EQ(yenoReleaseShareBufAllocHandler(&copy), YENO_SHAREBUF_ERR_HANDLE);
}

TEST_F(ShareBuf, BadHandlesAndSizesAreRefused) {
    // Neither start value is what a refusal leaves, so the later checks for -1 and null cannot
    // pass by accident.
    int32_t fd = 7;
    void* addr = &fd;
    int notAHandle = 0;
    ShareBufAllocHandle foreign = &notAHandle;
    ShareBufAllocHandle null = nullptr;
    EXPECT_EQ(yenoShareBufAlloc(&foreign, 100, &fd, &addr), YENO_SHAREBUF_ERR_HANDLE);
    EXPECT_EQ(yenoShareBufAlloc(&null, 100, &fd, &addr), YENO_SHAREBUF_ERR_HANDLE);
    EXPECT_EQ(yenoShareBufAlloc(nullptr, 100, &fd, &addr), YENO_SHAREBUF_ERR_HANDLE);
    EXPECT_EQ(yenoShareBufAlloc(&handle_, 0, &fd, &addr), YENO_SHAREBUF_ERR_ARGUMENT);
    // As unsigned 64-bit this is 2^64 - 4, a huge size rather than a negative one.
    EXPECT_EQ(yenoShareBufAlloc(&handle_, static_cast<uint64_t>(int64_t{-4}), &fd, &addr), YENO_SHAREBUF_ERR_ARGUMENT);
    // 2147483648, one more than a signed 32-bit size can hold.
    EXPECT_EQ(yenoShareBufAlloc(&handle_, 1ULL << 31, &fd, &addr), YENO_SHAREBUF_ERR_ARGUMENT);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(yenoShareBufAlloc(&handle_, 100, nullptr, &addr), YENO_SHAREBUF_ERR_ARGUMENT);
    // fd is -1 and addr null by now, yet the handle error comes back, not NOT_FOUND: the handle is
    // judged first.
    EXPECT_EQ(yenoShareBufRelease(&foreign, &fd, &addr), YENO_SHAREBUF_ERR_HANDLE);
    EXPECT_EQ(yenoReleaseShareBufAllocHandler(&foreign), YENO_SHAREBUF_ERR_HANDLE);
    EXPECT_EQ(yenoReleaseShareBufAllocHandler(nullptr), YENO_SHAREBUF_ERR_HANDLE);
    EXPECT_EQ(yenoStandinLiveBuffers(), 0);
}

}  // namespace
