/*
 * Checks both ways an ImageBuffer gets its pixels: allocating them from a size and format, or
 * wrapping a yenoImage that someone else owns. The allocating tests pin the plane pointers,
 * strides and row counts, and the state left when no memory could be had. The wrapping test pairs
 * createImage with destroyImage around the wrapper's lifetime to show who owns the block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/image_buffer.h"
#include "image/yeno_image.h"

namespace {

TEST(ImageBuffer, AllocatingKeepsPlanesRowsAndPlaneZeroSize) {
    ImageBuffer nv21(nullptr, 64, 30, 18);
    ASSERT_NE(nv21.data[0], nullptr);
    EXPECT_TRUE(nv21.ownsData);
    EXPECT_EQ(nv21.memHandle, nullptr);
    EXPECT_EQ(nv21.bytesPerPixel, 1);
    EXPECT_EQ(nv21.data[1], nv21.data[0] + 64 * 30);
    const int32_t stride[4] = {64, 64, 0, 0};
    const int32_t scanline[4] = {30, 30, 0, 0};
    const int32_t planeSize[4] = {64 * 30, 0, 0, 0};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(nv21.stride[p], stride[p]) << p;
        EXPECT_EQ(nv21.scanline[p], scanline[p]) << p;
        EXPECT_EQ(nv21.planeSize[p], planeSize[p]) << p;
    }
    // The chroma plane of a 30-row image has 15 rows, so 960 bytes are written, not the 30 rows
    // that scanline[1] holds.
    std::memset(nv21.data[1], 0x80, 64 * 15);

    ImageBuffer gray(nullptr, 5, 3, 9);
    const yenoImage img = gray.getImage();
    EXPECT_EQ(img.format, 9);
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(img.data[0], gray.data[0]);
    EXPECT_EQ(img.stride[0], 8);
    for (int p = 1; p < 4; ++p) {
        EXPECT_EQ(img.data[p], nullptr) << p;
        EXPECT_EQ(img.stride[p], 0) << p;
    }
}

// Format 19 has no plane layout, so nothing is allocated. A constructor returns no status, so a
// null data[0] is what tells the caller.
TEST(ImageBuffer, FailedAllocationKeepsSizeOnly) {
    ImageBuffer failed(nullptr, 16, 16, 19);
    EXPECT_EQ(failed.data[0], nullptr);
    EXPECT_EQ(failed.format, 19);
    EXPECT_EQ(failed.width, 16);
    EXPECT_EQ(failed.height, 16);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(failed.stride[p], 0);
        EXPECT_EQ(failed.scanline[p], 0);
        EXPECT_EQ(failed.planeSize[p], 0);
    }
}

// The wrapper neither copies nor frees: after it is gone the pixels are still
// the caller's (a free would show as use-after-free or double free).
TEST(ImageBuffer, WrappingStopsAtFirstNullPlaneAndNeverFrees) {
    yenoImage owned{};
    ASSERT_EQ(createImage(nullptr, 32, 8, 17, &owned), 0);
    yenoImage view = owned;
    std::vector<uint8_t> stray(16);
    view.data[3] = stray.data();  // after a null plane: not taken
    view.stride[3] = 16;
    {
        ImageBuffer wrap(view);
        EXPECT_FALSE(wrap.ownsData);
        EXPECT_EQ(wrap.memHandle, nullptr);
        EXPECT_EQ(wrap.bytesPerPixel, 1);
        EXPECT_EQ(wrap.data[0], owned.data[0]);
        EXPECT_EQ(wrap.data[1], owned.data[1]);
        EXPECT_EQ(wrap.data[3], nullptr);
        EXPECT_EQ(wrap.stride[3], 0);
        EXPECT_EQ(wrap.scanline[1], 8);
        EXPECT_EQ(wrap.planeSize[1], 32 * 8);
        EXPECT_EQ(wrap.scanline[2], 0);
    }
    // Both planes are written in one go, 256 + 128 = 384 bytes, because createImage places them
    // back to back.
    std::memset(owned.data[0], 7, 32 * 8 + 32 * 4);
    EXPECT_EQ(destroyImage(nullptr, &owned), 0);
}

}  // namespace
