// Pixels reversed for mirrored columns: the plain rule, pixel by pixel, for
// one-, two- and three-byte pixels and every count around the 16-pixel vector
// step, nothing written past the destination, on every vector target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "pxkBase/pxk_mirror.h"
#include "simd_targets.h"

namespace {

TEST(ReversePixels, EveryPixelFromTheOtherEndOnEveryTarget) {
    constexpr size_t kGuard = 16;
    constexpr uint8_t kMarker = 0x3C;
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> src(3 * 80);
    std::generate(src.begin(), src.end(), [&] { return static_cast<uint8_t>(byte(rng)); });
    forEachSimdTarget([&](const std::string& target) {
        SCOPED_TRACE(target);
        for (const int32_t bytes : {1, 2, 3}) {
            for (int32_t count = 0; count <= 80; ++count) {
                std::vector<uint8_t> got(static_cast<size_t>(bytes * count) + 2 * kGuard, kMarker);
                std::vector<uint8_t> want = got;
                for (int32_t i = 0; i < count; ++i) {
                    std::memcpy(&want[kGuard + static_cast<size_t>(bytes * i)],
                                &src[static_cast<size_t>(bytes * (count - 1 - i))], static_cast<size_t>(bytes));
                }
                pxkReversePixels(src.data(), count, bytes, got.data() + kGuard);
                ASSERT_EQ(got, want) << count << " pixels of " << bytes << " bytes";
            }
        }
    });
}

}  // namespace
