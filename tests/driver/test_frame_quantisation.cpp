// A frame rendered by the shipped networks under quantisations that differ
// from the shipped ones, through the exported functions.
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

}  // namespace
