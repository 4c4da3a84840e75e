// The spot-strength plane is filled by the first tile of a frame and left
// alone by the later tiles of that frame, which find it holding their value;
// another value, or the next frame, fills it again.
#include <gtest/gtest.h>

#include <cstring>

#include "stage_fixture.h"

namespace {

using SpotPlane = StageTest;

// A sample of the one-channel plane, signed or not as its format says.
int32_t planeAt(const yenoImage& plane, int32_t x, int32_t y) {
    uint16_t v;
    std::memcpy(&v, plane.data[0] + static_cast<size_t>(y) * plane.stride[0] + 2 * x, 2);
    return plane.format == YENO_FMT_GRAY_S16 ? static_cast<int16_t>(v) : v;
}

// Overwrites the plane with a sample the fill never writes, to see whether the next fill rewrites it.
void scribble(const yenoImage& plane) {
    std::memset(plane.data[0], 0x11, static_cast<size_t>(plane.stride[0]) * plane.height);
}

TEST_P(SpotPlane, FilledOnceAFrameAndAgainForAnotherValue) {
    TestImage rgb(YENO_FMT_R8G8B8, 512, 512), disp(YENO_FMT_GRAY, 512, 512), inBk(platform.colourFormat, 256, 256);
    Frame frame(platform, 8, 256);
    ImgUpProcParams& params = frame.params;
    params.degOfSpot = 255;
    const int32_t full = platform.flag == 1 ? 65535 : 32767;
    const yenoImage& spot = stage.mIBuffImg[3];

    ASSERT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, 0, 0, 2, params, platform.flag), SORV_STATUS_OK);
    EXPECT_EQ(planeAt(spot, 100, 100), full);
    scribble(spot);
    // A later tile of the same frame and value leaves the plane alone.
    ASSERT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, 0, 0, 2, params, platform.flag), SORV_STATUS_OK);
    EXPECT_EQ(planeAt(spot, 100, 100), 0x1111);
    // Another value fills it.
    params.degOfSpot = 0;
    ASSERT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, 0, 0, 2, params, platform.flag), SORV_STATUS_OK);
    EXPECT_EQ(planeAt(spot, 100, 100), platform.flag == 1 ? 0 : -32767);

    // A frame starts with a fill of its own, whatever the plane held.
    frame.params.degOfSpot = 0;
    scribble(spot);
    ASSERT_EQ(stage.process(frame.params), SORV_STATUS_OK);
    EXPECT_EQ(planeAt(spot, 0, 0), platform.flag == 1 ? 0 : -32767);
}

INSTANTIATE_TEST_SUITE_P(Platforms, SpotPlane, testing::Values(1, 2), platformName);

}  // namespace
