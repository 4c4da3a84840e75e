/*
 * Checks how image sizes, plane addresses and strides are derived from width, height and format,
 * and how image blocks are taken and released. The size calculation is tested first, then the
 * layout over a caller's buffer, then allocation through a pool or the heap. Refusals show up as
 * size 0 or as a record whose first plane is null, so callers have to test data[0]; a non-zero
 * format or width does not mean success.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "pxkBase/pxk_mem_pool.h"

namespace {

// Compares plane addresses and strides, not pixels, so two records are equal only if they describe
// the same memory.
bool sameRecord(const yenoImage& a, const yenoImage& b) {
    bool same = a.format == b.format && a.width == b.width && a.height == b.height;
    for (int p = 0; p < 4; ++p) {
        same = same && a.data[p] == b.data[p] && a.stride[p] == b.stride[p];
    }
    return same;
}

// Compares against a value-initialised record, in which every field is zero or null.
bool allZero(const yenoImage& img) { return sameRecord(img, yenoImage{}); }

TEST(PxkImageSize, SizesByFormatGroup) {
    struct Case {
        int32_t width, height, format, padW, padH;
        int32_t size, stride, rows, bytes;
        float factor;
    };
    // The size is stride x rows x bytes x factor, with the stride in pixels: format 8193 at 10x10
    // gives 10 * 10 * 2 * 1.5 = 300. Padding counts on both sides, so 10 + 2 * 3 = 16 and 10 + 2 *
    // 2 = 14. An odd side in 4:2:0 or a product such as 65536 * 65536 gives size 0 but still fills
    // stride and rows, while a negative width leaves both at 0.
    const Case cases[] = {
        {101, 100, 18, 0, 0, 0, 101, 100, 1, 1.5f},  // odd 4:2:0
        {100, 101, 8, 0, 0, 0, 100, 101, 1, 1.5f},
        {100, 100, 18, 0, 0, 15000, 100, 100, 1, 1.5f},
        {100, 100, 9, 0, 0, 10000, 100, 100, 1, 1.0f},
        {10, 10, 8193, 0, 0, 300, 10, 10, 2, 1.5f},
        {10, 10, 40, 0, 0, 600, 10, 10, 4, 1.5f},
        {10, 10, 2, 0, 0, 300, 10, 10, 3, 1.0f},
        {4, 2, 37, 0, 0, 96, 4, 2, 4, 3.0f},
        {4, 2, 19, 0, 0, 24, 4, 2, 1, 3.0f},
        {3, 3, 24, 0, 0, 18, 3, 3, 2, 1.0f},
        {3, 3, 54, 0, 0, 54, 3, 3, 6, 1.0f},
        {3, 3, 16387, 0, 0, 72, 3, 3, 8, 1.0f},
        {3, 3, 45, 0, 0, 108, 3, 3, 12, 1.0f},
        {3, 3, 39, 0, 0, 144, 3, 3, 16, 1.0f},
        {10, 10, 9, 3, 2, 224, 16, 14, 1, 1.0f},      // padded stride rounded to 8
        {65536, 65536, 9, 0, 0, 0, 65536, 65536, 1, 1.0f},  // beyond 32 bits
        {-4, 4, 9, 0, 0, 0, 0, 0, 1, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        int32_t stride = 0;
        int32_t rows = 0;
        int32_t bytes = 1;
        float factor = 1.0f;
        EXPECT_EQ(pxkGetImageSize(c.width, c.height, c.format, c.padW, c.padH, &stride, &rows, &bytes, &factor),
                  c.size);
        EXPECT_EQ(stride, c.stride);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(bytes, c.bytes);
        // Exact comparison works because 1.0, 1.5 and 3.0 have exact float representations.
        EXPECT_EQ(factor, c.factor);
    }
    // Formats the table does not know use what the caller passes.
    int32_t bytes = 2;
    float factor = 2.5f;
    // 3 * 3 * 2 * 2.5 = 45, and both inputs are left as they were.
    EXPECT_EQ(pxkGetImageSize(3, 3, 3, 0, 0, nullptr, nullptr, &bytes, &factor), 45);
    EXPECT_EQ(bytes, 2);
    EXPECT_EQ(factor, 2.5f);
    // Without the two pointers, one byte per pixel and a factor of 1 apply, so 3 * 3 = 9.
    EXPECT_EQ(pxkGetImageSize(3, 3, 3, 0, 0, nullptr, nullptr, nullptr, nullptr), 9);
}

TEST(PxkImageLayout, PlanesOverTheBuffer) {
    struct Case {
        int32_t format, width, height;
        int32_t stride[3];
        int64_t offset[3];  // -1: absent
    };
    // Strides here are in bytes. Format 8 at 100x100 has its second plane after 100 * 100 bytes
    // and its third 50 * 50 further on, at 12500; format 8193 has 2 bytes per sample, so its
    // stride is 20 and its second plane starts at 20 * 4 = 80.
    const Case cases[] = {
        {18, 100, 100, {100, 100, 0}, {0, 10000, -1}},
        {8193, 10, 4, {20, 20, 0}, {0, 80, -1}},
        {8, 100, 100, {100, 50, 50}, {0, 10000, 12500}},
        {19, 6, 4, {6, 6, 6}, {0, 24, 48}},
        {2, 5, 3, {15, 0, 0}, {0, -1, -1}},
        {26, 5, 3, {40, 0, 0}, {0, -1, -1}},
    };
    // Larger than the biggest case, which needs 15000 bytes, so none is refused for capacity.
    std::vector<uint8_t> buffer(40000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        yenoImage out{};
        const yenoImage img = pxkImageLayout(c.width, c.height, c.format, 0, 0, &out,
                                             buffer.data(), static_cast<int32_t>(buffer.size()));
        // The record is both returned and written through the out pointer, and the two must agree.
        EXPECT_TRUE(sameRecord(img, out));
        EXPECT_EQ(img.format, c.format);
        EXPECT_EQ(img.width, c.width);
        EXPECT_EQ(img.height, c.height);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(img.stride[p], c.stride[p]) << p;
            EXPECT_EQ(img.data[p] != nullptr, c.offset[p] >= 0) << p;
            if (c.offset[p] >= 0) {
                EXPECT_EQ(img.data[p] - buffer.data(), c.offset[p]) << p;
            }
        }
    }
}

TEST(PxkImageLayout, RefusalsAndOwnBuffer) {
    std::vector<uint8_t> buffer(64);
    // An unknown format clears the whole record, unlike the short buffers below, which keep format
    // and size and lack just the planes.
    EXPECT_TRUE(allZero(pxkImageLayout(8, 8, 3, 0, 0, nullptr, buffer.data(), 64)));
    EXPECT_TRUE(allZero(pxkImageLayout(8, 8, 3, 0, 0, nullptr, nullptr, 0)));  // nothing allocated
    // 8x8 needs 64 bytes, so 63 is one short. A capacity of 0 with a buffer given is refused as
    // well; a block is allocated only when the buffer pointer itself is null.
    for (const int32_t capacity : {63, 0}) {
        const yenoImage shortBuffer = pxkImageLayout(8, 8, 9, 0, 0, nullptr, buffer.data(), capacity);
        EXPECT_EQ(shortBuffer.format, 9);
        EXPECT_EQ(shortBuffer.width, 8);
        EXPECT_EQ(shortBuffer.data[0], nullptr);
    }
    const yenoImage odd = pxkImageLayout(7, 8, 18, 0, 0, nullptr, buffer.data(), 64);
    EXPECT_EQ(odd.data[0], nullptr);

    // Without a buffer the layer takes a tagged one; it is released with pxkTagFree.
    const yenoImage own = pxkImageLayout(8, 8, 18, 0, 0, nullptr, nullptr, 0);
    ASSERT_NE(own.data[0], nullptr);
    // 8 * 8 * 1.5 = 96 bytes, the full image; one more would hit the tail guard that is checked on
    // release.
    std::memset(own.data[0], 3, 96);
    pxkTagFree(own.data[0]);
}

TEST(PxkImageAlloc, HeapAndPoolBlocks) {
    std::vector<uint64_t> memory(2048);
    std::mutex mutex;
    PxkMemPool pool;
    ASSERT_EQ(pxkMemPoolLayout(&pool, reinterpret_cast<uint8_t*>(memory.data()), 16384, &mutex), 0);
    // The null handle takes the heap path, and the same expectations must hold for both.
    for (PxkMemPool* handle : {static_cast<PxkMemPool*>(nullptr), &pool}) {
        yenoImage img = pxkImageAlloc(handle, 64, 32, 18);
        ASSERT_NE(img.data[0], nullptr);
        EXPECT_EQ(img.data[1], img.data[0] + 64 * 32);
        std::memset(img.data[0], 9, 64 * 48);
        EXPECT_EQ(pxkImageFree(handle, &img), 0);
        EXPECT_EQ(img.data[0], nullptr);
        // The first free cleared data[0], so a second one on the same record returns 3 instead of
        // releasing the block twice.
        EXPECT_EQ(pxkImageFree(handle, &img), 3);

        // Refused sizes and formats keep the size and have no planes (and leak nothing).
        for (const yenoImage& refused : {pxkImageAlloc(handle, 63, 32, 18), pxkImageAlloc(handle, 0, 32, 9),
                                         pxkImageAlloc(handle, 8, 8, 3)}) {
            // Format 3 keeps its number here, whereas pxkImageLayout returns an all-zero record
            // for it.
            EXPECT_NE(refused.format, 0);
            EXPECT_EQ(refused.data[0], nullptr);
        }
    }
    EXPECT_EQ(pxkImageFree(nullptr, nullptr), 3);
    EXPECT_EQ(pxkMemGetUsedSize(&pool), 0);
    // One free cell of full size shows that neither the refusals nor the freed images left a cell
    // in use.
    EXPECT_EQ(pxkGetMaxAllocMemSize(&pool), 16384 - 48);
}

}  // namespace
