// The "fullResInFocus" switch through the exported functions, on copy
// networks: its values, today's bytes with it off, and with it on the frame's
// own colour in focus, the result wherever the blur or a nearer blurred disc
// decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver_support.h"

namespace {

using namespace driver_test;

constexpr const char* kKey = "fullResInFocus";

// A frame of 640 x 480 with fine texture, its disparity at 160 x 120: the
// focus (100) on a sharp background, a square well in front of it (200), a
// far band at the left (20).
constexpr int32_t kW = 640, kH = 480, kDispW = 160, kDispH = 120, kFocus = 100;
// The square in frame pixels (four per disparity pixel).
constexpr int32_t kSqX0 = 240, kSqX1 = 400, kSqY0 = 160, kSqY1 = 320;
constexpr int32_t kFarX1 = 120;

HostFrame sceneFrame(float degreeOfBlur) {
    HostFrame f(kW, kH, kNV21);
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
            f.yuv[static_cast<size_t>(y) * f.yStride + x] = static_cast<uint8_t>(60 + (h >> 7) % 120);
        }
    }
    f.useDisparity(kDispW, kDispH, [](int32_t x, int32_t y) {
        if (4 * x >= kSqX0 && 4 * x < kSqX1 && 4 * y >= kSqY0 && 4 * y < kSqY1) {
            return 200;
        }
        return 4 * x < kFarX1 ? 20 : kFocus;
    });
    f.params.focusDisparity = kFocus;
    f.params.degreeOfBlur = degreeOfBlur;
    return f;
}

// Writes the switch into the configuration ("" leaves it out) and saves it.
void setSwitch(ConfigCopy& config, const std::string& value) {
    config.setNumber(kKey, value.empty() ? 0.0 : std::stod(value));
    if (value.empty()) {
        config.remove(kKey);
    }
    config.save();
}

// Renders the scene on copy networks with the switch as given ("" leaves it out).
std::vector<uint8_t> render(const std::string& value, float degreeOfBlur) {
    ConfigCopy config(1, Networks::kCopy);
    setSwitch(config, value);
    Handle handle(1);
    EXPECT_EQ(handle.init(config.path()), SORV_STATUS_OK);
    HostFrame f = sceneFrame(degreeOfBlur);
    EXPECT_EQ(handle.process(f), SORV_STATUS_OK);
    return f.pixels();
}

// Distance of frame pixel (x, y) from the square.
double fromSquare(int32_t x, int32_t y) {
    const double dx = std::max({kSqX0 - (x + 0.5), 0.0, x + 0.5 - kSqX1});
    const double dy = std::max({kSqY0 - (y + 0.5), 0.0, y + 0.5 - kSqY1});
    return std::hypot(dx, dy);
}

TEST(InFocusFrames, OffIsTodaysOutputAndOnPutsTheFramesColourBackInFocusOnly) {
    constexpr float kBlur = 40.0f;
    const std::vector<uint8_t> absent = render("", kBlur);
    const std::vector<uint8_t> off = render("0", kBlur);
    const std::vector<uint8_t> on = render("1", kBlur);
    // Degree of blur 0: every pixel is in focus, so the frame's own colour comes back.
    const std::vector<uint8_t> colour = render("1", 0.0f);
    EXPECT_EQ(off, absent);

    // The frame's colour is the camera frame's (one conversion step apart).
    HostFrame probe = sceneFrame(0.0f);
    probe.out.assign(colour.begin(), colour.end());
    probe.oStride = 3 * kW;
    EXPECT_LE(outputDistance(probe).max, 1.0);

    // The square's radius in frame pixels: degOfBl = trunc(40 x 1940 / 640) =
    // 121; platform 1: ((200 - 100) x 121 / 10) / 8 / 255 = 151 / 255 of
    // degOfBlurBenchMark (10) render pixels, times 640 / 256.
    const double radius = 151.0 / 255.0 * 10.0 * 640.0 / 256.0;
    int restored = 0, covered = 0, blurred = 0, between = 0, changed = 0;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const size_t at = (static_cast<size_t>(y) * kW + x) * 3;
            const double d = fromSquare(x, y);
            for (int c = 0; c < 3; ++c) {
                const int r = off[at + c], f = colour[at + c], o = on[at + c];
                // Every sample lies between the result and the frame's colour.
                ASSERT_TRUE(o >= std::min(r, f) && o <= std::max(r, f)) << x << "," << y;
                changed += r != f;
            }
            const auto same = [&](const std::vector<uint8_t>& want) {
                return std::equal(on.begin() + static_cast<ptrdiff_t>(at), on.begin() + static_cast<ptrdiff_t>(at) + 3,
                                  want.begin() + static_cast<ptrdiff_t>(at));
            };
            if (d <= radius) {
                ++covered;
                ASSERT_TRUE(same(off)) << "covered by the square's disc: " << x << "," << y;
            } else if (x < kFarX1 - 4) {
                ++blurred;
                ASSERT_TRUE(same(off)) << "far and blurred: " << x << "," << y;
            } else if (d >= radius + 16 && x >= kFarX1 + 12) {
                ++restored;
                ASSERT_TRUE(same(colour)) << "in focus: " << x << "," << y;
            } else if (!same(off) && !same(colour)) {
                ++between;
            }
        }
    }
    EXPECT_GT(covered, 30000);
    EXPECT_GT(blurred, 50000);
    EXPECT_GT(restored, 100000);
    // The transition is gradual, and the result differs from the frame's colour, so the test tells them apart.
    EXPECT_GT(between, 2000);
    EXPECT_GT(changed, kW * kH);
}

struct BadValue {
    const char* what;
    std::function<void(ConfigCopy&)> set;
    const char* shown;
};

TEST(InFocusFrames, ValuesOtherThanZeroAndOneAreRefused) {
    const BadValue cases[] = {
        {"two", [](ConfigCopy& c) { setSwitch(c, "2"); }, "2"},
        {"negative", [](ConfigCopy& c) { setSwitch(c, "-1"); }, "-1"},
        {"fraction", [](ConfigCopy& c) { setSwitch(c, "0.5"); }, "0.5"},
        {"beyond 32 bits", [](ConfigCopy& c) { setSwitch(c, "4294967297"); }, "4294967297"},
        {"text",
         [](ConfigCopy& c) {
             c.setText(kKey, "1");
             c.save();
         },
         "'1'"},
        {"true",
         [](ConfigCopy& c) {
             setSwitch(c, "7777");
             std::string text = fileText(c.file());
             text.replace(text.find("7777"), 4, "true");
             std::ofstream(c.file()) << text;
         },
         "true"},
    };
    for (const BadValue& bad : cases) {
        ConfigCopy config(1, Networks::kCopy);
        bad.set(config);
        Handle handle(1);
        LogCapture capture;
        EXPECT_EQ(handle.init(config.path()), SORV_STATUS_INVALID_PARAM) << bad.what;
        EXPECT_TRUE(capture.contains(std::string("[SoravelAlgo ] getJsonData     read json fullResInFocus failed! "
                                                 "value ") +
                                     bad.shown + ", expected 0 or 1\n"))
            << bad.what << "\n"
            << capture.text();
        EXPECT_TRUE(capture.contains("getJsonData failed ret:3\n")) << capture.text();
        EXPECT_TRUE(capture.contains("algo->init fail ret:3\n")) << capture.text();
        // No network was set up, so frames are refused.
        HostFrame f = sceneFrame(4.0f);
        EXPECT_EQ(handle.process(f), SORV_STATUS_INVALID_PARAM) << bad.what;
    }
}

TEST(InFocusFrames, TheSwitchAsReadIsLogged) {
    for (const char* value : {"", "0", "1"}) {
        ConfigCopy config(1, Networks::kCopy);
        setSwitch(config, value);
        Handle handle(4);
        LogCapture capture;
        ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK) << capture.text();
        EXPECT_TRUE(capture.contains(std::string("[SoravelAlgo ] init            fullResInFocus:") +
                                     (*value == '1' ? "1" : "0") + "\n"))
            << value << "\n"
            << capture.text();
    }
}

}  // namespace
