/*
 * Pins the memory layout of images from the format table up to allocated blocks.
 * calculateStrideAndScanlineOnFormat turns a format and size into strides and row counts,
 * createImage lays the planes out in one block, and destroyImage gives the block back and clears
 * the record. The expected numbers are written out as literals, so a change in rounding or plane
 * placement fails here. Refused requests, log texts and allocation from a memory pool are covered
 * as well.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "image/image_format.h"
#include "image/yeno_image.h"
#include "log_capture.h"
#include "log_level_scope.h"
#include "pxkBase/pxk_mem_pool.h"

namespace {

// Serves as the expected end state both after a refused createImage and after destroyImage.
bool allZero(const yenoImage& img) {
    bool zero = img.format == 0 && img.width == 0 && img.height == 0;
    for (int p = 0; p < 4; ++p) {
        zero = zero && img.data[p] == nullptr && img.stride[p] == 0;
    }
    return zero;
}

// Every byte is nonzero, so a field that createImage forgets to set or clear shows up; a zeroed
// record would hide the omission.
yenoImage garbageRecord() {
    yenoImage img;
    std::memset(&img, 0xA5, sizeof(img));
    return img;
}

// Every format of the table at 13 x 7, with name and bytes per pixel.
TEST(FormatTable, NameBytesAndLayoutOfEveryFormat) {
    struct Case {
        int32_t format;
        const char* name;
        int32_t bytesPerPixel, planeNum;
        int32_t stride;  // every present plane has this stride
        int32_t rows[3];
    };
    // Name, bytes per pixel and layout are independent answers: I420 reports 0 bytes per pixel yet
    // has three planes, 0x4001 has a layout but no name, and UBWC has a name but no planes.
    // Strides round up to a multiple of 8 bytes, so B8G8R8 gives 13 * 3 = 39, then 40. The P010
    // family uses far larger units.
    const Case cases[] = {
        {1, "B8G8R8", 3, 1, 40, {7, 0, 0}},          {2, "R8G8B8", 3, 1, 40, {7, 0, 0}},
        {4, "B8G8R8A8", 4, 1, 56, {7, 0, 0}},        {6, "A8R8G8B8", 4, 1, 56, {7, 0, 0}},
        {7, "R8G8B8A8", 4, 1, 56, {7, 0, 0}},        {8, "I420", 0, 3, 16, {7, 2, 2}},
        {9, "Gray", 1, 1, 16, {7, 0, 0}},            {17, "NV12", 1, 2, 16, {7, 4, 0}},
        {18, "NV21", 1, 2, 16, {7, 4, 0}},           {19, "YUV", 0, 0, 0, {0, 0, 0}},
        {20, "YV12", 0, 3, 16, {7, 2, 2}},           {21, "GrayS32", 4, 1, 56, {7, 0, 0}},
        {22, "GrayS16", 2, 1, 32, {7, 0, 0}},        {23, "GrayS16", 4, 1, 56, {7, 0, 0}},
        {24, "GrayU16", 2, 1, 32, {7, 0, 0}},        {25, "GrayFLOAT", 4, 1, 56, {7, 0, 0}},
        {0x1000, "B8G8R8_P", 0, 3, 16, {7, 7, 7}},   {0x1001, "R8G8B8_P", 0, 3, 16, {7, 7, 7}},
        {0x1002, "R16G16B16_P", 0, 3, 32, {7, 7, 7}}, {0x1003, "R12G12B12P_P", 0, 3, 24, {7, 7, 7}},
        {0x1004, "R16G16B16", 6, 1, 80, {7, 0, 0}},  {0x1100, "YUV_422_SP", 0, 1, 16, {7, 0, 0}},
        {0x1101, "YVU_422_SP", 0, 1, 16, {7, 0, 0}}, {0x1102, "YUYV_422", 0, 1, 32, {7, 0, 0}},
        {0x1103, "YVYU_422", 0, 1, 32, {7, 0, 0}},   {0x2001, "P010", 2, 2, 512, {32, 16, 0}},
        {0x2002, "P016", 2, 2, 512, {32, 16, 0}},    {0x2003, "UBWC", 0, 0, 0, {0, 0, 0}},
        {0x200C, "UNKNOWN", 0, 2, 512, {32, 16, 0}}, {0x4001, "UNKNOWN", 6, 1, 80, {7, 0, 0}},
        {0x4002, "GrayU16C3", 6, 1, 80, {7, 0, 0}},  {0x4003, "RawUnpacked14C4", 0, 0, 0, {0, 0, 0}},
        {0x4005, "GrayI32C1", 4, 1, 56, {7, 0, 0}},  {0x4007, "GrayF32C1", 4, 1, 56, {7, 0, 0}},
        {0x4008, "GrayF32C3", 12, 1, 160, {7, 0, 0}}, {3, "UNKNOWN", 0, 0, 0, {0, 0, 0}},
        {0x4000, "UNKNOWN", 0, 0, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
        EXPECT_STREQ(formatName(c.format), c.name);
        EXPECT_EQ(getBytesPerPixel(c.format), c.bytesPerPixel);
        const FormatLayout layout = calculateStrideAndScanlineOnFormat(c.format, 13, 7);
        ASSERT_EQ(layout.planeNum, c.planeNum);
        for (int p = 0; p < 4; ++p) {
            // Planes past planeNum must read as zero, so callers may walk all four entries.
            EXPECT_EQ(layout.stride[p], p < c.planeNum ? c.stride : 0) << "plane " << p;
            EXPECT_EQ(layout.scanline[p], p < 3 ? c.rows[p] : 0) << "plane " << p;
        }
    }
}

// Strides round up to 512 bytes and luma rows to 32, with one unit as the minimum even for size 0;
// chroma gets half the rounded rows. For 257 x 33 the row takes 514 bytes, giving 1024, and 33
// rows become 64 and 32.
TEST(FormatTable, P010FamilyRoundsToStrideAndRowUnits) {
    struct Case {
        int32_t width, height, stride, rows0, rows1;
    };
    for (const Case& c : {Case{0, 0, 512, 32, 16}, Case{1, 1, 512, 32, 16}, Case{256, 32, 512, 32, 16},
                          Case{257, 33, 1024, 64, 32}, Case{100, 100, 512, 128, 64},
                          Case{4000, 3000, 8192, 3008, 1504}}) {
        for (int32_t format : {0x2001, 0x2002, 0x200C}) {
            const FormatLayout layout = calculateStrideAndScanlineOnFormat(format, c.width, c.height);
            EXPECT_EQ(layout.stride[0], c.stride) << c.width;
            EXPECT_EQ(layout.stride[1], c.stride) << c.width;
            EXPECT_EQ(layout.scanline[0], c.rows0) << c.height;
            EXPECT_EQ(layout.scanline[1], c.rows1) << c.height;
        }
    }
}

// Sizes and plane offsets of allocated images; every row of every plane is
// written, so a block shorter than its layout shows under the address sanitizer.
TEST(CreateImage, PlanesFollowEachOtherInOneBlock) {
    struct Case {
        int32_t format, width, height;
        int32_t stride[3];
        // An offset of -1 marks an absent plane. Plane 1 starts at stride times the image height,
        // not times the rounded rows: P010 at 100 x 100 has it at 512 * 100 = 51200, while the
        // data size counts 128 + 64 rows, 512 * 192 = 98304.
        int64_t offset[3];  // plane starts from data[0]
        int64_t dataSize;
    };
    const Case cases[] = {
        {18, 1920, 1080, {1920, 1920, 0}, {0, 2073600, -1}, 3110400},
        {2, 1001, 3, {3008, 0, 0}, {0, -1, -1}, 9024},
        {17, 1000, 7, {1000, 1000, 0}, {0, 7000, -1}, 1000 * 7 + 1000 * 4},
        {0x2001, 100, 100, {512, 512, 0}, {0, 51200, -1}, 98304},
        {0x1003, 64, 48, {96, 96, 96}, {0, 96 * 48, 2 * 96 * 48}, 3 * 96 * 48},
        {8, 30, 10, {32, 32, 32}, {0, 320, 320 + 32 * 3}, 320 + 2 * 32 * 3},
        {0x1100, 20, 4, {24, 0, 0}, {0, -1, -1}, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
        yenoImage img = garbageRecord();
        ASSERT_EQ(createImage(nullptr, c.width, c.height, c.format, &img), SORV_STATUS_OK);
        EXPECT_EQ(img.format, c.format);
        EXPECT_EQ(img.width, c.width);
        EXPECT_EQ(img.height, c.height);
        // The record carries strides but no row counts, so they have to be computed again from its
        // format and size.
        const FormatLayout layout = calculateStrideAndScanlineOnFormat(c.format, c.width, c.height);
        int64_t total = 0;
        for (int p = 0; p < 4; ++p) {
            const bool present = p < 3 && c.offset[p] >= 0;
            EXPECT_EQ(img.data[p] != nullptr, present) << "plane " << p;
            EXPECT_EQ(img.stride[p], p < 3 ? c.stride[p] : 0) << "plane " << p;
            if (present) {
                EXPECT_EQ(img.data[p] - img.data[0], c.offset[p]) << "plane " << p;
                total += static_cast<int64_t>(layout.stride[p]) * layout.scanline[p];
            }
        }
        EXPECT_EQ(total, c.dataSize);
        // Plane 0 with its full row count, then every further plane.
        std::memset(img.data[0], 1, static_cast<size_t>(img.stride[0]) * layout.scanline[0]);
        for (int p = 1; p < layout.planeNum; ++p) {
            std::memset(img.data[p], 2, static_cast<size_t>(img.stride[p]) * layout.scanline[p]);
        }
        EXPECT_EQ(destroyImage(nullptr, &img), SORV_STATUS_OK);
        EXPECT_TRUE(allZero(img));
    }
}

TEST(CreateImage, RefusesWithFourAndLeavesRecordEmpty) {
    struct Case {
        int32_t format, width, height;
    };
    // Strides, row counts and the total size must each fit a signed 32-bit integer. The 12-byte
    // format at INT32_MAX / 8 needs over 3.2 billion bytes a row; INT32_MAX rows round up to 2^31;
    // NV21 at 40000 x 40000 needs 1.6 + 0.8 billion bytes.
    const Case cases[] = {
        {9, 0, 10},           {9, 10, 0},            {19, 8, 8},
        {0x2003, 8, 8},       {0x4003, 8, 8},        {3, 8, 8},
        {9, -8, 8},           {0x2001, 8, -1},       {9, 65536, 65536},     // 2^32 bytes
        {0x4008, INT32_MAX / 8, 1},                  // stride beyond 32 bits
        {0x2001, 16, INT32_MAX},                     // rounded rows beyond 32 bits
        {18, 40000, 40000},                          // each plane fits, both together do not
    };
    for (const Case& c : cases) {
        yenoImage img = garbageRecord();
        EXPECT_EQ(createImage(nullptr, c.width, c.height, c.format, &img), SORV_STATUS_UNSUPPORTED)
            << c.format << " " << c.width << "x" << c.height;
        // The record went in filled with garbage, so a refusal clears it rather than leaving it
        // untouched. Whatever pointer it held before the call is gone.
        EXPECT_TRUE(allZero(img));
    }
    // A missing record is a caller error with its own status, even though the size and format are
    // valid.
    EXPECT_EQ(createImage(nullptr, 8, 8, 9, nullptr), SORV_STATUS_INVALID_PARAM);
}

TEST(CreateImage, MessagesWithTheirLabels) {
    LogCapture capture;
    {
        // The level applies to these calls only; the captured text is read after the scope has
        // closed.
        LogLevelScope level(5);
        yenoImage img{};
        EXPECT_EQ(createImage(nullptr, 8, 4, 19, &img), SORV_STATUS_UNSUPPORTED);
        ASSERT_EQ(createImage(nullptr, 8, 4, 9, &img), SORV_STATUS_OK);
        destroyImage(nullptr, &img);
    }
    const std::string text = capture.text();
    EXPECT_NE(text.find("[IMG_OPS     ] calculateStrideAndScanlineOnFormat planeNum 1 stride 8 scanline 4"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("E/Soravel: [IMG_OPS     ] createImage     unsupported format! format 0x13 width 8 height 4 "
                        "planeNum 0 stride 0 scanline 0"),
              std::string::npos)
        << text;
    // "(nil)" is how glibc prints a null pointer with %p. The size is stride 8 times 4 rows, 32
    // bytes.
    EXPECT_NE(text.find("createImage     memHandle (nil) width 8 height 4 format 0x9 stride 8 scanline 4 dataSize 32 "
                        "...E"),
              std::string::npos)
        << text;
    // The address changes from run to run, so only its prefix is matched.
    EXPECT_NE(text.find("dataSize 32 data 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("destroyImage    "), std::string::npos) << text;
}

// The first call leaves a null data[0], so the second has nothing to free and still reports
// success.
TEST(DestroyImage, SecondCallOnlyClears) {
    yenoImage img{};
    ASSERT_EQ(createImage(nullptr, 4, 4, 9, &img), SORV_STATUS_OK);
    EXPECT_EQ(destroyImage(nullptr, &img), SORV_STATUS_OK);
    EXPECT_EQ(destroyImage(nullptr, &img), SORV_STATUS_OK);
    EXPECT_TRUE(allZero(img));
}

TEST(CreateImage, PoolHandleTakesAndReturnsPoolMemory) {
    // 4096 elements of 8 bytes make the 32768 bytes handed to the pool, and the element type gives
    // them 8-byte alignment.
    std::vector<uint64_t> memory(4096);
    std::mutex mutex;
    PxkMemPool pool;
    ASSERT_EQ(pxkMemPoolLayout(&pool, reinterpret_cast<uint8_t*>(memory.data()), 32768, &mutex), SORV_STATUS_OK);
    // Measured rather than derived from 32768, so the test need not know what the pool keeps for
    // itself.
    const int32_t freeBefore = pxkGetMaxAllocMemSize(&pool);

    yenoImage img{};
    ASSERT_EQ(createImage(&pool, 64, 32, 18, &img), SORV_STATUS_OK);
    const auto* begin = reinterpret_cast<const uint8_t*>(memory.data());
    EXPECT_GE(img.data[0], begin);
    EXPECT_LE(img.data[1] + 64 * 16, begin + 32768);
    // NV21 at 64 x 32 takes 32 + 16 rows of 64 bytes, 3072 in all; the pool counts 176 bytes on
    // top, 3248 together.
    EXPECT_EQ(pxkMemGetUsedSize(&pool), 64 * 48 + 176);
    EXPECT_LT(pxkGetMaxAllocMemSize(&pool), freeBefore);

    // The block goes back through the same pool handle it was taken from; both figures must return
    // to their starting values.
    EXPECT_EQ(destroyImage(&pool, &img), SORV_STATUS_OK);
    EXPECT_TRUE(allZero(img));
    EXPECT_EQ(pxkGetMaxAllocMemSize(&pool), freeBefore);
    EXPECT_EQ(pxkMemGetUsedSize(&pool), 0);
}

}  // namespace
