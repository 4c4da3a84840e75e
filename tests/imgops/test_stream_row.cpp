// Rows copied past the cache: the bytes of memcpy in the destination and its
// copy, nothing written around them, at every offset from a 64-byte boundary
// and at relative offsets that stream on some targets only or on none, on
// every vector target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pxkBase/pxk_stream.h"
#include "simd_targets.h"

namespace {

TEST(StreamRow, CopiesEveryByteIntoBothDestinationsOnEveryTarget) {
    constexpr size_t kGuard = 64;
    constexpr uint8_t kMarker = 0x5A;
    constexpr int32_t kNone = -1;
    // Offset of the copy from the destination; kNone: no copy.
    const int32_t copyOffsets[] = {kNone, 0, 64, 32, 16, 8, 1};
    const size_t sizes[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 200, 257};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> src(300);
    std::generate(src.begin(), src.end(), [&] { return static_cast<uint8_t>(byte(rng)); });
    forEachSimdTarget([&](const std::string& target) {
        SCOPED_TRACE(target);
        for (const size_t n : sizes) {
            for (const int32_t copyOffset : copyOffsets) {
                for (size_t first = 0; first < 64; ++first) {
                    SCOPED_TRACE(testing::Message() << n << " bytes at " << first << ", copy at " << copyOffset);
                    // Destination and copy in buffers of their own, each at its
                    // offset from a 64-byte boundary, with guards around.
                    const auto place = [&](std::vector<uint8_t>& buffer, size_t offset) {
                        buffer.assign(n + 4 * kGuard, kMarker);
                        uint8_t* base = buffer.data() + kGuard;
                        base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
                        return base + offset;
                    };
                    std::vector<uint8_t> dstBuffer;
                    std::vector<uint8_t> copyBuffer;
                    uint8_t* dst = place(dstBuffer, first);
                    uint8_t* copy =
                        copyOffset == kNone ? nullptr : place(copyBuffer, (first + copyOffset) % 64);
                    pxkStreamRow(src.data(), dst, copy, n);
                    pxkStreamFence();
                    const auto expect = [&](const std::vector<uint8_t>& buffer, const uint8_t* at) {
                        std::vector<uint8_t> want(buffer.size(), kMarker);
                        std::copy_n(src.begin(), n, want.begin() + (at - buffer.data()));
                        return want;
                    };
                    ASSERT_EQ(dstBuffer, expect(dstBuffer, dst));
                    if (copy != nullptr) {
                        ASSERT_EQ(copyBuffer, expect(copyBuffer, copy));
                    }
                }
            }
        }
    });
}

}  // namespace
