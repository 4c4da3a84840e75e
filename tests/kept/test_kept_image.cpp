// A kept image hands out the same block while it is large enough, replaces
// it when it is not, and holds nothing after a failure or a release.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "image/image_format.h"
#include "image/kept_image.h"
#include "image/yeno_image.h"

namespace {

// The layout createImage gives the same request.
void expectCreateImageLayout(const yenoImage& img) {
    yenoImage made{};
    ASSERT_EQ(createImage(nullptr, img.width, img.height, img.format, &made), 0);
    EXPECT_EQ(img.stride[0], made.stride[0]);
    EXPECT_EQ(img.stride[1], 0);
    EXPECT_EQ(img.data[1], nullptr);
    destroyImage(nullptr, &made);
}

TEST(KeptImage, ReusesItsBlockWhileItFitsAndReplacesItWhenNot) {
    KeptImage kept;
    const yenoImage large = kept.get(1001, 77, YENO_FMT_R8G8B8);
    ASSERT_NE(large.data[0], nullptr);
    expectCreateImageLayout(large);
    const size_t capacity = kept.capacity();
    EXPECT_GE(capacity, static_cast<size_t>(large.stride[0]) * 77);
    // Every byte of the block is ours to write.
    for (int32_t y = 0; y < large.height; ++y) {
        std::fill(large.data[0] + static_cast<ptrdiff_t>(y) * large.stride[0],
                  large.data[0] + static_cast<ptrdiff_t>(y + 1) * large.stride[0], static_cast<uint8_t>(y));
    }

    // Same request, and a smaller one of another format: the same block.
    const yenoImage again = kept.get(1001, 77, YENO_FMT_R8G8B8);
    EXPECT_EQ(again.data[0], large.data[0]);
    EXPECT_EQ(again.data[0][large.stride[0]], 1) << "the pixels are left as they were";
    const yenoImage small = kept.get(33, 5, YENO_FMT_GRAY_S16);
    EXPECT_EQ(small.data[0], large.data[0]);
    EXPECT_EQ(small.format, YENO_FMT_GRAY_S16);
    EXPECT_EQ(small.width, 33);
    EXPECT_EQ(small.height, 5);
    expectCreateImageLayout(small);
    EXPECT_EQ(kept.capacity(), capacity);

    // Larger than the block: a new block of the new size.
    const yenoImage larger = kept.get(1001, 78, YENO_FMT_R8G8B8);
    ASSERT_NE(larger.data[0], nullptr);
    EXPECT_EQ(kept.capacity(), static_cast<size_t>(larger.stride[0]) * 78);

    kept.release();
    EXPECT_EQ(kept.capacity(), 0u);
}

TEST(KeptImage, RequestsWithoutAOnePlaneLayoutOrBeyond32BitsHoldNothing) {
    struct Case {
        const char* what;
        int32_t width, height, format;
    };
    const Case cases[] = {
        {"two planes", 64, 64, YENO_FMT_NV21},
        {"no layout", 64, 64, YENO_FMT_YUV},
        {"empty", 0, 8, YENO_FMT_GRAY},
        {"negative", -4, 8, YENO_FMT_GRAY},
        {"beyond 32 bits", 30000, 30000, YENO_FMT_R8G8B8},
    };
    for (const Case& c : cases) {
        KeptImage kept;
        ASSERT_NE(kept.get(16, 16, YENO_FMT_GRAY).data[0], nullptr);
        const yenoImage img = kept.get(c.width, c.height, c.format);
        EXPECT_EQ(img.data[0], nullptr) << c.what;
        EXPECT_EQ(img.format, c.format) << c.what;
        EXPECT_EQ(img.width, c.width) << c.what;
        EXPECT_EQ(kept.capacity(), 0u) << c.what;
        // Still usable.
        EXPECT_NE(kept.get(16, 16, YENO_FMT_GRAY).data[0], nullptr) << c.what;
    }
}

// A kept block lent at least some bytes grows to hold them and keeps a
// larger block as it is; the whole block is lent either way.
TEST(KeptImage, LendsAtLeastTheBytesAskedFor) {
    KeptImage kept;
    EXPECT_EQ(kept.lend().left(), 0u);
    EXPECT_EQ(kept.lendAtLeast(1000).left(), 1000u);
    EXPECT_EQ(kept.capacity(), 1000u);
    EXPECT_EQ(kept.lendAtLeast(10).left(), 1000u);
    EXPECT_EQ(kept.lendAtLeast(4000).left(), 4000u);
    EXPECT_GE(kept.capacity(), 4000u);
    const yenoImage img = kept.get(10, 10, YENO_FMT_GRAY);
    EXPECT_TRUE(kept.contains(img.data[0]));
    EXPECT_FALSE(kept.contains(nullptr));
}

// From its back, a lent block hands out images at the last 64-byte boundary
// that leaves room for them, and its front then ends there.
TEST(LentBlock, LaysOutImagesFromItsBackToo) {
    std::vector<uint8_t> block(4096 + 64);
    uint8_t* const start = block.data() + 3;
    LentBlock lent(start, 4096);
    const yenoImage last = lent.take(33, 5, YENO_FMT_R8G8B8, LentBlock::End::kBack);
    ASSERT_NE(last.data[0], nullptr);
    expectCreateImageLayout(last);
    const size_t lastBytes = static_cast<size_t>(last.stride[0]) * 5;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(last.data[0]) % 64, 0u);
    EXPECT_LE(last.data[0] + lastBytes, start + 4096);
    EXPECT_GT(last.data[0] + lastBytes + 64, start + 4096);
    // The front takes what lies before it, no more.
    EXPECT_EQ(lent.left(), static_cast<size_t>(last.data[0] - start));
    const yenoImage first = lent.take(7, 3, YENO_FMT_GRAY);
    ASSERT_NE(first.data[0], nullptr);
    EXPECT_LE(first.data[0] + static_cast<size_t>(first.stride[0]) * 3, last.data[0]);
    EXPECT_EQ(lent.takeBytes(lent.left() + 1, LentBlock::End::kBack), nullptr);
    const size_t rest = lent.left();
    uint8_t* const back = lent.takeBytes(64, LentBlock::End::kBack);
    ASSERT_NE(back, nullptr);
    EXPECT_GE(back, first.data[0] + static_cast<size_t>(first.stride[0]) * 3);
    EXPECT_LE(back + 64, last.data[0]);
    EXPECT_LT(lent.left(), rest);
}

// A lent block hands out images one after another at 64-byte boundaries, in
// createImage's layout, and nothing once the rest of the block is too small.
TEST(LentBlock, LaysOutImagesOneAfterAnotherWhileTheyFit) {
    std::vector<uint8_t> block(4096 + 64);
    // An odd start: the first image begins at the next boundary.
    uint8_t* const start = block.data() + 1;
    LentBlock lent(start, 4096);
    const yenoImage first = lent.take(33, 5, YENO_FMT_R8G8B8);
    ASSERT_NE(first.data[0], nullptr);
    expectCreateImageLayout(first);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first.data[0]) % 64, 0u);
    EXPECT_LT(first.data[0] - start, 64);
    const size_t firstBytes = static_cast<size_t>(first.stride[0]) * 5;
    // Too large for the rest: nothing taken, the next one that fits follows the first.
    const yenoImage tooLarge = lent.take(64, 64, YENO_FMT_GRAY);
    EXPECT_EQ(tooLarge.data[0], nullptr);
    EXPECT_EQ(tooLarge.width, 64);
    EXPECT_EQ(tooLarge.format, YENO_FMT_GRAY);
    const yenoImage second = lent.take(17, 3, YENO_FMT_GRAY_S16);
    ASSERT_NE(second.data[0], nullptr);
    expectCreateImageLayout(second);
    EXPECT_GE(second.data[0], first.data[0] + firstBytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second.data[0]) % 64, 0u);
    EXPECT_LE(second.data[0] + static_cast<size_t>(second.stride[0]) * 3, start + 4096);
    // Bytes alike: the whole rest past the next boundary, then nothing.
    const uint8_t* const end = second.data[0] + static_cast<size_t>(second.stride[0]) * 3;
    const size_t skip = (64 - reinterpret_cast<uintptr_t>(end) % 64) % 64;
    const size_t rest = static_cast<size_t>(start + 4096 - end) - skip;
    EXPECT_EQ(lent.takeBytes(rest + 1), nullptr);
    EXPECT_EQ(lent.takeBytes(rest), end + skip);
    EXPECT_EQ(lent.left(), 0u);
    EXPECT_EQ(lent.takeBytes(1), nullptr);
    // No one-plane layout, and a block that is not there.
    EXPECT_EQ(lent.take(16, 16, YENO_FMT_NV21).data[0], nullptr);
    EXPECT_EQ(lent.take(1, 1, YENO_FMT_GRAY, LentBlock::End::kBack).data[0], nullptr);
    EXPECT_EQ(LentBlock(nullptr, 4096).take(1, 1, YENO_FMT_GRAY).data[0], nullptr);
    EXPECT_EQ(LentBlock().take(1, 1, YENO_FMT_GRAY).data[0], nullptr);
}

}  // namespace
