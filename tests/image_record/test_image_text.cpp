/*
 * Checks the one-line texts made for image records and rectangles, including column padding,
 * extreme values and calls from several threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "image/image_text.h"

namespace {

TEST(ImageText, RecordAndRectangleTexts) {
    yenoImage img{};
    img.format = 18;
    img.width = 1920;
    img.height = 1080;
    img.stride[0] = 1920;
    // A made-up address is enough, since the text shows the pointer and never reads through it.
    img.data[0] = reinterpret_cast<uint8_t*>(0x1000);
    EXPECT_EQ(imageToString(img), "wid 1920 hei 1080 str 1920 dat 0x1000 fmt NV21");
    img.format = 0x4001;
    img.width = 7;
    img.data[0] = nullptr;
    EXPECT_EQ(imageToString(img), "wid    7 hei 1080 str 1920 dat (nil) fmt UNKNOWN");
    EXPECT_EQ(rectToString(yenoRect{10, 20, 110, 70}), "ltrd   10   20  110   70 w  100 h   50");
    // Width is right minus left in 32 bits: INT32_MAX - INT32_MIN is 2^32 - 1, which wraps to -1.
    EXPECT_EQ(rectToString(yenoRect{INT32_MIN, 0, INT32_MAX, 0}),
              "ltrd -2147483648    0 2147483647    0 w   -1 h    0");
}

// Texts made at the same time on several threads stay whole.
TEST(ImageText, ConcurrentCallersGetTheirOwnText) {
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed; the joins come before the counts are read.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            const yenoRect rect{t, t, 1000 * (t + 1), 1000 * (t + 1)};
            const std::string expected = rectToString(rect);
            for (int i = 0; i < 2000; ++i) {
                mismatches[t] += rectToString(rect) != expected;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(mismatches[t], 0) << t;
    }
}

}  // namespace
