// Whole images through pxk_resize against the general bilinear rule, for
// every member, padded strides and every compiled target.
#include <gtest/gtest.h>

#include <mutex>

#include "imgproc/pxk_resize.h"
#include "pxkBase/pxk_mem_pool.h"
#include "resize_reference.h"
#include "simd_targets.h"

namespace {

// The source gets pad and the destination pad + 1 as row padding, so the two differ in each case
// and mixing up the strides shows.
struct SizeCase {
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t dstWidth;
    int32_t dstHeight;
    int32_t pad;
};

// General ratios both ways, odd sizes, one direction scaled only, and the
// exact ratios that multi-channel images resize by the general rule.
const SizeCase kSizes[] = {
    {97, 61, 40, 33, 5},   {40, 33, 97, 61, 3}, {64, 48, 32, 24, 0}, {64, 48, 16, 12, 7}, {16, 12, 32, 24, 1},
    {16, 12, 64, 48, 0},   {50, 50, 50, 21, 2}, {31, 45, 77, 45, 0}, {250, 20, 256, 9, 9}, {9, 5, 3, 2, 4},
};

// T and K must suit the format number, since the pixel size is derived from them: three uint16_t
// channels give 6 bytes. A failed ASSERT leaves just this helper, so the calling loop goes on to
// its next case.
template <class T, class Tap>
void expectMatchesRule(int32_t format, int K, const RefRules<T, Tap>& rules, const SizeCase& sc,
                       const std::string& target) {
    const int32_t bpp = K * static_cast<int32_t>(sizeof(T));
    TestImage src = TestImage::packed(format, sc.srcWidth, sc.srcHeight, bpp, sc.pad);
    TestImage dst = TestImage::packed(format, sc.dstWidth, sc.dstHeight, bpp, sc.pad + 1);
    TestImage expected = TestImage::packed(format, sc.dstWidth, sc.dstHeight, bpp, sc.pad + 1);
    src.randomize(static_cast<uint32_t>(sc.srcWidth * 131 + sc.dstHeight));
    // Both images start from the same fill, so bytes that neither resize writes compare equal,
    // while a stray write, such as into the padding, breaks the comparison.
    dst.fillBytes(0xA5);
    expected.fillBytes(0xA5);
    refResize(src, expected, 0, sc.srcWidth, sc.srcHeight, sc.dstWidth, sc.dstHeight, K, rules, 0, sc.dstHeight);
    ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
    EXPECT_EQ(dst.bytes(), expected.bytes()) << target << " format " << format << " " << sc.srcWidth << "x"
                                             << sc.srcHeight << "->" << sc.dstWidth << "x" << sc.dstHeight;
}

TEST(ResizeKernel, EightBitMultiChannelFollowsTheRuleOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        for (const SizeCase& sc : kSizes) {
            expectMatchesRule(2, 3, ref8(), sc, target);
            expectMatchesRule(7, 4, ref8(), sc, target);
        }
    });
}

TEST(ResizeKernel, GrayFollowsTheRuleAtGeneralRatiosOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        for (const SizeCase& sc : kSizes) {
            // Only widths are compared. Of the ten sizes this drops 64 to 32, 64 to 16, 16 to 32
            // and 16 to 64, which leaves six.
            if (sc.srcWidth == 2 * sc.dstWidth || sc.srcWidth == 4 * sc.dstWidth || sc.dstWidth == 2 * sc.srcWidth ||
                sc.dstWidth == 4 * sc.srcWidth) {
                continue;  // exact ratios of single-channel images take their shortcuts
            }
            expectMatchesRule(9, 1, ref8(), sc, target);
        }
    });
}

// Runs once instead of per target, hence the empty target name. Exact ratios stay in for the
// single-channel members too: here they must give the general rule's result.
TEST(ResizeKernel, WiderMembersFollowTheRule) {
    for (const SizeCase& sc : kSizes) {
        expectMatchesRule(24, 1, refU16(), sc, "");
        expectMatchesRule(55, 3, refU16(), sc, "");
        expectMatchesRule(52, 4, refU16(), sc, "");
        expectMatchesRule(22, 1, refS16(), sc, "");
        expectMatchesRule(21, 1, refS32(), sc, "");
        expectMatchesRule(38, 3, refS32(), sc, "");
        expectMatchesRule(39, 4, refS32(), sc, "");
    }
}

TEST(ResizeKernel, SignedBlendRoundsHalvesAwayFromZero) {
    // A 2x vertical reduction blends row pairs with weight 128: means -2.5 and 2.5.
    TestImage src = TestImage::packed(22, 1, 4, 2);
    TestImage dst = TestImage::packed(22, 1, 2, 2);
    const int16_t rows[4] = {-2, -3, 2, 3};
    for (int32_t y = 0; y < 4; ++y) {
        src.set<int16_t>(0, y, 0, rows[y]);
    }
    ASSERT_EQ(pxk_resize(src.get(), dst.get(), nullptr), 0);
    // Truncation, or adding a half and flooring, would turn -2.5 into -2. Plain flooring gives -3
    // here but fails the next check, where it turns 2.5 into 2.
    EXPECT_EQ(dst.at<int16_t>(0, 0, 0), -3);
    EXPECT_EQ(dst.at<int16_t>(0, 1, 0), 3);
}

TEST(ResizeKernel, WorkingMemoryFromAPoolIsReleasedBeforeReturning) {
    // 2^17 words of 8 bytes make a 1 MiB arena. The arena and the mutex are declared before the
    // pool, so they are destroyed after it.
    std::vector<uint64_t> memory(1 << 17);
    std::mutex mutex;
    PxkMemPool pool;
    ASSERT_EQ(pxkMemPoolLayout(&pool, reinterpret_cast<uint8_t*>(memory.data()),
                               static_cast<int32_t>(memory.size() * sizeof(uint64_t)), &mutex),
              0);
    pool.level = 8;  // count the blocks in use
    TestImage src = TestImage::packed(2, 300, 200, 3);
    TestImage dst = TestImage::packed(2, 123, 77, 3);
    TestImage expected = TestImage::packed(2, 123, 77, 3);
    src.randomize(3);
    refResize(src, expected, 0, 300, 200, 123, 77, 3, ref8(), 0, 77);
    testing::internal::CaptureStdout();  // the pool's high-water reports
    const int32_t status = pxk_resize(src.get(), dst.get(), &pool);
    // Capturing has to end before the status is asserted, because a failing ASSERT returns from
    // the test and would leave stdout captured.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dst.bytes(), expected.bytes());
    // Shows that the resize did draw on the pool; otherwise the zero check below would also pass
    // for one that took its memory elsewhere.
    EXPECT_GT(pool.maxUsed.load(), 0);
    EXPECT_EQ(pxkMemGetUsedSize(&pool), 0);
}

TEST(ResizeKernel, RowRangesWriteOnlyTheirRows) {
    TestImage src = TestImage::packed(2, 90, 70, 3);
    TestImage whole = TestImage::packed(2, 41, 37, 3);
    TestImage parts = TestImage::packed(2, 41, 37, 3);
    src.randomize(5);
    ASSERT_EQ(pxk_resize(src.get(), whole.get(), nullptr), 0);
    parts.fillBytes(0x5A);
    // The range is half open: rows 10 to 19 are written, rows 9 and 20 keep the 0x5A fill. Written
    // rows must equal those of the whole resize, so they are placed by the full height of 37, not
    // by the ten rows asked for.
    ASSERT_EQ(resizeRows(src.get(), parts.get(), 10, 20, nullptr), 0);
    for (int32_t y = 0; y < 37; ++y) {
        const bool inside = y >= 10 && y < 20;
        for (int32_t i = 0; i < 41 * 3; ++i) {
            ASSERT_EQ(parts.at<uint8_t>(0, y, i), inside ? whole.at<uint8_t>(0, y, i) : 0x5A) << y << "," << i;
        }
    }
}

}  // namespace
