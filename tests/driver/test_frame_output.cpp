// What reaches the host's output image, through the exported functions: the
// frame rendered under quantisations that differ from the shipped ones, and
// an output smaller than the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "driver_support.h"

namespace {

using namespace driver_test;

// The shipped networks work on values: with every key but the image-up
// output's (which the driver reads the standard result with) moved away from
// the standard quantisation, in the configuration and the model files alike,
// a frame renders as it does with the shipped values, up to rounding.
TEST(FramesQuantisation, DistinctKeysRenderTheFrameOfTheShippedOnes) {
    for (const int platform : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "platform " << platform);
        const bool hasZeroPt = platform == 1;
        ConfigCopy shipped(platform);
        ConfigCopy distinct(platform);
        distinct.setQuantisation("ar", true, 1.0 / 25000, hasZeroPt ? 32768 : 0);
        distinct.setQuantisation("ar", false, 1.0 / 20000, hasZeroPt ? 20000 : 0);
        distinct.setQuantisation("iu", true, 1.0 / 22000, hasZeroPt ? 30000 : 0);
        distinct.save();
        std::vector<uint8_t> outputs[2];
        for (int run = 0; run < 2; ++run) {
            Handle handle(1);
            ASSERT_EQ(handle.init(run == 0 ? shipped.path() : distinct.path()), SORV_STATUS_OK);
            HostFrame frame(96, 64, kNV21);
            frame.params.focusDisparity = 60;
            frame.params.degreeOfBlur = 6.0f;
            ASSERT_EQ(handle.process(frame), SORV_STATUS_OK);
            outputs[run] = frame.pixels();
        }
        int32_t largest = 0;
        double sum = 0;
        for (size_t i = 0; i < outputs[0].size(); ++i) {
            const int32_t diff = std::abs(int32_t{outputs[0][i]} - int32_t{outputs[1][i]});
            largest = std::max(largest, diff);
            sum += diff;
        }
        EXPECT_LE(largest, 2);
        EXPECT_LT(sum / static_cast<double>(outputs[0].size()), 0.5);
    }
}

// An output smaller than the frame receives the top-left part of what a
// frame-sized output receives, within its own rows and stride.
TEST(FrameOutput, SmallerThanTheFrameGetsItsTopLeftPart) {
    for (const int platform : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "platform " << platform);
        const ConfigCopy config(platform, Networks::kCopy);
        Handle handle(1);
        ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK);
        HostFrame whole(96, 64, kNV21);
        ASSERT_EQ(handle.process(whole), SORV_STATUS_OK);
        HostFrame part(96, 64, kNV21);
        constexpr int32_t kW = 80, kH = 50, kStride = 3 * kW + 5, kGuard = 64;
        std::vector<uint8_t> out(static_cast<size_t>(kStride) * kH + kGuard, 0xEE);
        part.params.soravelImage = yenoImage{kRGB, kW, kH, {out.data()}, {kStride}};
        ASSERT_EQ(handle.process(part), SORV_STATUS_OK);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t b = 0; b < kStride; ++b) {
                ASSERT_EQ(out[static_cast<size_t>(y) * kStride + b],
                          whole.out[static_cast<size_t>(y) * whole.oStride + b])
                    << "row " << y << " byte " << b;
            }
        }
        for (size_t i = static_cast<size_t>(kStride) * kH; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xEE) << "beyond the output at " << i;
        }
    }
}

}  // namespace
