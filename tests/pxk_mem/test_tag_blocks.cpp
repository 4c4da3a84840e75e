/*
 * Checks the tags that surround each block and what happens to them on release, for pxkTagMalloc
 * and for pxkMemAlloc without a pool. Ahead of the caller's bytes lie the length, a source mark
 * and a 16-byte guard; a second guard follows directly behind them. The tests read these fields at
 * fixed distances from the returned pointer, so a change to the layout has to be made here as
 * well. Releasing an intact block logs nothing, while damaged guard bytes are logged one by one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "pxkBase/pxk_mem_static.h"

namespace {

// Copies the bytes out instead of casting the pointer, which avoids alignment and aliasing trouble
// when reading from raw bytes.
int32_t intAt(const uint8_t* p) {
    int32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// A guard is the sixteen bytes 2, 4, 6 up to 32. None of them is zero, so zeroing any guard byte
// is noticed.
void expectGuard(const uint8_t* at) {
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(at[k], 2 * k + 2) << "guard byte " << k;
    }
}

TEST(TagMalloc, LayoutAroundCallerBytes) {
    EXPECT_EQ(pxkTagMalloc(0), nullptr);
    EXPECT_EQ(pxkTagMalloc(-3), nullptr);
    auto* p = static_cast<uint8_t*>(pxkTagMalloc(5));
    ASSERT_NE(p, nullptr);
    // The tag takes 32 bytes: length at 0, source at 8, guard from 16 to 31.
    const uint8_t* raw = p - 32;
    EXPECT_EQ(intAt(raw), 5);
    EXPECT_EQ(intAt(raw + 8), 1);
    expectGuard(raw + 16);
    // 32 + 5 = 37: the tail guard starts right behind the last caller byte, with no padding, so
    // even a one-byte overrun hits it.
    expectGuard(raw + 37);
    std::memset(p, 0xEE, 5);
    LogCapture capture;
    pxkTagFree(p);
    pxkTagFree(nullptr);
    EXPECT_EQ(capture.text(), "");
}

TEST(MemAlloc, HeapBlockIsAlignedAndTagged) {
    // Preset to values the call must overwrite; a heap block reports pool -1 and offset 0.
    int32_t poolId = 5;
    int32_t offset = 5;
    auto* p = static_cast<uint8_t*>(pxkMemAlloc(nullptr, 100, &poolId, &offset));
    ASSERT_NE(p, nullptr);
    // The tag, 32 bytes lower, is what sits on the 64-byte boundary, so the caller's address
    // leaves remainder 32.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 32u);
    EXPECT_EQ(intAt(p - 32), 100);
    EXPECT_EQ(intAt(p - 24), 1);
    // The int 96 bytes below the caller's address is the gap skipped to reach the boundary, so it
    // lies between 0 and 63.
    EXPECT_GE(intAt(p - 96), 0);
    EXPECT_LT(intAt(p - 96), 64);
    expectGuard(p - 16);
    expectGuard(p + 100);
    EXPECT_EQ(poolId, -1);
    EXPECT_EQ(offset, 0);
    std::memset(p, 0, 100);
    pxkMemFree(nullptr, p);
    pxkMemFree(nullptr, nullptr);

    EXPECT_EQ(pxkMemAlloc(nullptr, -1, &poolId, &offset), nullptr);
    EXPECT_EQ(poolId, -1);
    // A length of 0 gives a real block that must be freed, whereas pxkTagMalloc(0) returns null.
    uint8_t* empty = static_cast<uint8_t*>(pxkMemAlloc(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    pxkMemFree(nullptr, empty);
}

// Many heap blocks live at once, of sizes whose raw regions start at every
// offset malloc hands out: each one on its 64-byte boundary, its gap recorded,
// its tags in place.
TEST(MemAlloc, EveryHeapBlockIsAlignedWhereverItsRegionStarts) {
    // Blocks are kept until the end, so malloc cannot hand the same region out again and the start
    // addresses vary.
    std::vector<uint8_t*> blocks;
    for (int32_t i = 0; i < 256; ++i) {
        // The first length is 0, so the two guards of that block touch each other.
        const int32_t len = (i * 37) % 509;
        auto* p = static_cast<uint8_t*>(pxkMemAlloc(nullptr, len));
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 32u) << "block " << i << " of " << len;
        EXPECT_EQ(intAt(p - 32), len);
        EXPECT_GE(intAt(p - 96), 0);
        EXPECT_LT(intAt(p - 96), 64);
        expectGuard(p - 16);
        expectGuard(p + len);
        std::memset(p, 0x5A, static_cast<size_t>(len));
    }
    LogCapture capture;
    for (uint8_t* p : blocks) {
        pxkMemFree(nullptr, p);
    }
    EXPECT_EQ(capture.text(), "");
}

// An overrun is reported once per guard byte that changed, at error priority,
// on the system log and standard output; the block is still released.
TEST(MemAlloc, OverrunsReportedOnRelease) {
    struct Case {
        const char* name;
        int32_t at;     // offset written, from the caller's address
        uint8_t value;
        const char* line;
    };
    // The line names the expected byte, then the one found. p[100] is the first tail byte, 2, and
    // 0x77 is 119; p[-1] is the last head byte, 32.
    const Case cases[] = {
        {"tail", 100, 0x77, "E/ZEL_LOG_DBG: error, memory out of tail bounds  2 to 119\n"},
        {"head", -1, 0, "E/ZEL_LOG_DBG: error, memory out of head bounds  32 to 0\n"},
    };
    for (const Case& c : cases) {
        for (const bool tagged : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (tagged ? " pxkTagMalloc" : " pxkMemAlloc"));
            auto* p = static_cast<uint8_t*>(tagged ? pxkTagMalloc(100) : pxkMemAlloc(nullptr, 100));
            ASSERT_NE(p, nullptr);
            p[c.at] = c.value;
            LogCapture capture;
            testing::internal::CaptureStdout();
            if (tagged) {
                pxkTagFree(p);
            } else {
                pxkMemFree(nullptr, p);
            }
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(capture.text(), std::string(c.line) + "\n");  // the sink ends every line itself
            // Standard output carries the same message without the priority and tag prefix; the -
            // 1 leaves out the literal's terminating null.
            EXPECT_EQ(out, std::string(c.line).substr(sizeof("E/ZEL_LOG_DBG: ") - 1));
        }
    }
    // A wider overrun reports every changed byte.
    auto* p = static_cast<uint8_t*>(pxkMemAlloc(nullptr, 10));
    // Covers the whole tail guard and nothing beyond it, so 16 lines are expected.
    std::memset(p + 10, 0, 16);
    LogCapture capture;
    pxkMemFree(nullptr, p);
    EXPECT_EQ(capture.count("out of tail bounds"), 16u);
}

TEST(MemAlloc, HeapPathFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                const int32_t len = 1 + (i * 37 + t) % 3000;
                auto* p = static_cast<uint8_t*>(pxkMemAlloc(nullptr, len));
                ASSERT_NE(p, nullptr);
                // Fills exactly len bytes, so both guards stay intact while the other threads
                // allocate and free.
                std::memset(p, t, static_cast<size_t>(len));
                pxkMemFree(nullptr, p);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace
