/*
 * Exercises a memory pool laid out over a plain buffer: layout limits, first-fit allocation with
 * splitting, merging on free, corruption checks, level-dependent tracking and use from several
 * threads. TestPool owns the memory and the mutex, and lists the cell chain as pairs, so a test
 * can compare the whole chain after each step. A block is recognised as pool-served by its address
 * and poolId 7; a request the pool cannot serve comes from the heap with poolId -1. Blocks go back
 * through the same pool handle, which brings the used size back to 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "pxkBase/pxk_mem_pool.h"

namespace {

// A pool over its own memory; cells are listed as (lSize, inUse) up to the end marker.
class TestPool {
public:
    // The vector is rounded up by one word, so it covers size bytes even when size is no multiple
    // of 8. Layout runs first, since cells can be walked only once head is set.
    explicit TestPool(int32_t size, int32_t level = 0) : memory_(static_cast<size_t>(size) / 8 + 1) {
        EXPECT_EQ(pxkMemPoolLayout(&pool, bytes(), size, &mutex_), 0);
        // The name appears in log tags such as ZEL_unit, and poolId 7 is what a pool-served
        // allocation hands back.
        pool.name = "unit";
        pool.level = level;
        pool.poolId = 7;
    }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(memory_.data()); }
    // Tells pool blocks from heap blocks by address, against the size the layout kept, which may
    // be smaller than the one passed in.
    bool holds(const void* p) const {
        const auto* begin = reinterpret_cast<const uint8_t*>(memory_.data());
        return p >= begin && p < begin + pool.size;
    }
    // Steps from header to header: the next one lies 24 header bytes plus lSize further on.
    // Nothing bounds the walk except the end marker, so call it only while every lSize is intact.
    std::vector<std::pair<int32_t, int32_t>> cells() const {
        std::vector<std::pair<int32_t, int32_t>> list;
        for (const pCellHeader* cell = pool.head; cell->lSize != kPxkCellEnd;
             cell = reinterpret_cast<const pCellHeader*>(reinterpret_cast<const uint8_t*>(cell) + 24 + cell->lSize)) {
            list.emplace_back(cell->lSize, cell->inUse);
        }
        return list;
    }
    pCellHeader* cellAt(size_t index) {
        pCellHeader* cell = pool.head;
        for (size_t i = 0; i < index; ++i) {
            cell = reinterpret_cast<pCellHeader*>(reinterpret_cast<uint8_t*>(cell) + 24 + cell->lSize);
        }
        return cell;
    }

    PxkMemPool pool;

private:
    // 64-bit words give the 8-byte alignment the layout insists on.
    std::vector<uint64_t> memory_;
    // Cell headers store this mutex's address, so it has to live as long as the pool is used.
    std::mutex mutex_;
};

using Cells = std::vector<std::pair<int32_t, int32_t>>;

TEST(PoolLayout, RefusesUnusableMemory) {
    std::vector<uint64_t> memory(32);
    std::mutex mutex;
    PxkMemPool pool;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(memory.data());
    // The first header and the end marker take 48 bytes, so 79 leaves less than a 32-byte payload.
    EXPECT_EQ(pxkMemPoolLayout(&pool, bytes, 79, &mutex), 3);
    // Four bytes off the 8-byte boundary, though the 200 bytes still lie inside the 256-byte
    // vector.
    EXPECT_EQ(pxkMemPoolLayout(&pool, bytes + 4, 200, &mutex), 3);
    EXPECT_EQ(pxkMemPoolLayout(&pool, bytes, 200, nullptr), 3);
    // 203 is cut down to 200, a multiple of 8, and 200 - 48 leaves one free cell of 152.
    EXPECT_EQ(pxkMemPoolLayout(&pool, bytes, 203, &mutex), 0);
    EXPECT_EQ(pool.size, 200);
    EXPECT_EQ(pool.head->lSize, 152);
    EXPECT_EQ(pool.head->mutex, &mutex);
}

TEST(PoolAlloc, NullPoolOrHeadQueriesGiveThree) {
    PxkMemPool empty;
    // The 3 is the error code that a refused layout returns too, not a byte count.
    EXPECT_EQ(pxkMemGetUsedSize(nullptr), 3);
    EXPECT_EQ(pxkGetMaxAllocMemSize(nullptr), 3);
    EXPECT_EQ(pxkMemGetUsedSize(&empty), 3);
    EXPECT_EQ(pxkGetMaxAllocMemSize(&empty), 3);
    // Such a handle is served from the heap.
    int32_t poolId = 0;
    void* p = pxkMemAlloc(&empty, 10, &poolId);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(poolId, -1);
    pxkMemFree(&empty, p);
}

// len 100 needs 280 payload bytes; the rest is split off when it can hold 32.
TEST(PoolAlloc, FirstFitSplitsWhenTheRestHoldsThirtyTwo) {
    struct Case {
        int32_t cellPayload;
        Cells after;
    };
    // Splitting costs a 24-byte header. From 400, 400 - 280 - 24 = 96 is split off; from 336
    // exactly 32 remains and is still split; from 328 only 24 would remain, so the block keeps the
    // whole cell.
    for (const Case& c : {Case{400, {{280, 1}, {96, 0}}}, Case{320, {{320, 1}}}, Case{336, {{280, 1}, {32, 0}}},
                          Case{328, {{328, 1}}}, Case{280, {{280, 1}}}}) {
        SCOPED_TRACE(c.cellPayload);
        // 48 bytes on top for the first header and the end marker, so the pool starts as one free
        // cell of cellPayload bytes.
        TestPool t(c.cellPayload + 48);
        int32_t poolId = 0;
        int32_t offset = 0;
        auto* p = static_cast<uint8_t*>(pxkMemAlloc(&t.pool, 100, &poolId, &offset));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(t.holds(p));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 32u);
        EXPECT_EQ(poolId, 7);
        EXPECT_EQ(offset, p - t.bytes());
        EXPECT_EQ(std::memcmp(p - 24, "\0\0\0\0", 4), 0);  // source: pool cell
        EXPECT_EQ(t.cells(), c.after);
        // The used size counts len + 176 = 276, neither rounded up to the cell's 280 nor enlarged
        // when the block keeps a bigger cell.
        EXPECT_EQ(pxkMemGetUsedSize(&t.pool), 276);
        std::memset(p, 1, 100);
        pxkMemFree(&t.pool, p);
        EXPECT_EQ((t.cells()), (Cells{{c.cellPayload, 0}}));
        EXPECT_EQ(pxkMemGetUsedSize(&t.pool), 0);
        // The high-water mark stays after the free.
        EXPECT_EQ(t.pool.maxUsed.load(), 276);
    }
}

// Blocks carved one after another out of one pool start wherever the cells
// before them end; each is still on its 64-byte boundary inside the pool.
TEST(PoolAlloc, EveryPoolBlockIsAligned) {
    TestPool t(64 * 1024);
    std::vector<uint8_t*> blocks;
    // Even if all 64 lengths were the maximum of 300, each cell would take 480 + 24 bytes, 32256
    // in total, so no block has to fall back to the heap.
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t len = 1 + (i * 29) % 300;
        auto* p = static_cast<uint8_t*>(pxkMemAlloc(&t.pool, len));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(t.holds(p)) << "block " << i;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 32u) << "block " << i << " of " << len;
        std::memset(p, 0x3C, static_cast<size_t>(len));
        blocks.push_back(p);
    }
    for (uint8_t* p : blocks) {
        pxkMemFree(&t.pool, p);
    }
    EXPECT_EQ(pxkMemGetUsedSize(&t.pool), 0);
    EXPECT_EQ(t.cells(), (Cells{{64 * 1024 - 48, 0}}));
}

TEST(PoolAlloc, NoFittingCellFallsBackToHeap) {
    TestPool t(320 + 48);
    int32_t poolId = 0;
    // 200 + 176 = 376 does not fit the single cell of 320.
    auto* p = static_cast<uint8_t*>(pxkMemAlloc(&t.pool, 200, &poolId));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(t.holds(p));
    EXPECT_EQ(poolId, -1);
    EXPECT_EQ((t.cells()), (Cells{{320, 0}}));
    // Heap blocks taken through a pool handle count towards that pool's used size, so they must be
    // freed through the same handle.
    EXPECT_EQ(pxkMemGetUsedSize(&t.pool), 376);
    pxkMemFree(&t.pool, p);
    EXPECT_EQ(pxkMemGetUsedSize(&t.pool), 0);
}

TEST(PoolFree, MergesWithFreeNeighbours) {
    TestPool t(4096);
    void* a = pxkMemAlloc(&t.pool, 100);  // need 280
    void* b = pxkMemAlloc(&t.pool, 200);  // need 376
    void* c = pxkMemAlloc(&t.pool, 50);   // need 232
    // The untouched remainder is 4048 - 304 - 400 - 256 = 3088.
    const int32_t rest = 4096 - 48 - (280 + 24) - (376 + 24) - (232 + 24);
    EXPECT_EQ(t.cells(), (Cells{{280, 1}, {376, 1}, {232, 1}, {rest, 0}}));
    EXPECT_EQ(pxkGetMaxAllocMemSize(&t.pool), rest);

    pxkMemFree(&t.pool, a);
    EXPECT_EQ(t.cells(), (Cells{{280, 0}, {376, 1}, {232, 1}, {rest, 0}}));
    pxkMemFree(&t.pool, c);
    // Freeing c joins it with the free rest behind it; the header between them becomes payload,
    // hence the extra 24.
    EXPECT_EQ(t.cells(), (Cells{{280, 0}, {376, 1}, {232 + 24 + rest, 0}}));
    pxkMemFree(&t.pool, b);
    // b has free cells on both sides, so two headers are absorbed and the pool is one cell of 4048
    // again.
    EXPECT_EQ(t.cells(), (Cells{{280 + 376 + (232 + 24 + rest) + 48, 0}}));
    EXPECT_EQ(pxkGetMaxAllocMemSize(&t.pool), 4096 - 48);

    // Freed space is found first-fit again.
    void* d = pxkMemAlloc(&t.pool, 100);
    EXPECT_EQ(d, a);
    pxkMemFree(&t.pool, d);
}

TEST(PoolCheck, CorruptCellsGiveNine) {
    TestPool t(1024);
    EXPECT_EQ(pxkCheckMemHeadTailTag(&t.pool, t.pool.head), 0);
    EXPECT_EQ(pxkCheckMemHeadTailTag(&t.pool, nullptr), 0);
    // A well-formed header on the stack: it is refused for lying outside the pool, not for its
    // contents.
    pCellHeader outside{16, 0, 0, nullptr};
    EXPECT_EQ(pxkCheckMemHeadTailTag(&t.pool, &outside), 9);

    struct Case {
        int32_t lSize;
        const char* line;
    };
    // A 1024-byte pool has room for a payload of 976, so 977 is the smallest size that overruns
    // it; -5 covers the negative side.
    for (const Case& c : {Case{1024 - 47, ",pCellHeader - pMemHead = 0,pCellHeader->lSize = 977"},
                          Case{-5, ",pCellHeader - pMemHead = 0,pCellHeader->lSize = -5"}}) {
        const int32_t saved = t.pool.head->lSize;
        t.pool.head->lSize = c.lSize;
        LogCapture capture;
        EXPECT_EQ(pxkCheckMemHeadTailTag(&t.pool, t.pool.head), 9);
        EXPECT_EQ(pxkGetMaxAllocMemSize(&t.pool), -1);
        int32_t poolId = 0;
        void* p = pxkMemAlloc(&t.pool, 8, &poolId);
        EXPECT_EQ(poolId, -1);  // a corrupt head sends every block to the heap
        EXPECT_FALSE(t.holds(p));
        pxkMemFree(&t.pool, p);
        EXPECT_TRUE(capture.contains(std::string("D/ZEL_unit: ")));
        EXPECT_TRUE(capture.contains(c.line)) << capture.text();
        // Put the real size back, as the next case starts from an intact chain.
        t.pool.head->lSize = saved;
    }
}

// An overrun pool block fails its cell check: it is reported, later blocks go
// to the heap, and the cell is not handed out again.
TEST(PoolCheck, OverrunBlockFailsItsCell) {
    TestPool t(1024);
    auto* p = static_cast<uint8_t*>(pxkMemAlloc(&t.pool, 64));
    ASSERT_TRUE(t.holds(p));
    // The first guard byte behind the 64 caller bytes, which holds 2; hence "2 to 0" in the log.
    p[64] = 0;
    LogCapture capture;
    EXPECT_EQ(pxkCheckMemHeadTailTag(&t.pool, t.pool.head), 9);
    EXPECT_TRUE(capture.contains("E/ZEL_LOG_DBG: error, memory out of tail bounds  2 to 0")) << capture.text();
    EXPECT_TRUE(capture.contains(",pxkCheckMemHeadTailTag error")) << capture.text();
    pxkMemFree(&t.pool, p);
    EXPECT_EQ(t.cells().front(), (std::pair<int32_t, int32_t>{64 + 176, 1}));
    // A block whose len runs past its cell is refused without reading beyond it.
    p[64] = 2;
    // The block's len sits 32 bytes before the caller's address. It becomes 0x7F7F7F7F, a positive
    // value near 2 GB, so the check has to compare it with the cell before looking for the tail
    // guard.
    std::memset(p - 32, 0x7F, 4);
    EXPECT_EQ(pxkCheckMemHeadTailTag(&t.pool, t.pool.head), 9);
}

// Shared by the callback and the expected texts, so both spell a thread's trace the same way.
std::string fakeTrace(int64_t threadId) { return "stack of thread " + std::to_string(threadId); }

void writeTrace(int64_t threadId, char* buffer, int32_t size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", fakeTrace(threadId).c_str());
}

TEST(PoolLevels, TrackingFillsTracesAndReports) {
    constexpr int32_t kBig = 716800;
    // The extra 4096 bytes hold the small block, the headers and the 176 bytes of overhead per
    // block, so both blocks fit in the pool.
    TestPool t(kBig + 4096, 8);
    t.pool.traceCallback = writeTrace;
    LogCapture capture;
    testing::internal::CaptureStdout();

    auto* small = static_cast<uint8_t*>(pxkMemAlloc(&t.pool, 100));
    auto* big = static_cast<uint8_t*>(pxkMemAlloc(&t.pool, kBig));
    ASSERT_TRUE(t.holds(small) && t.holds(big));
    // At level 8 a new block is filled with 0x15; a block still holding that fill when freed is
    // reported as not accessed.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(small[i], 0x15) << i;
    }
    ASSERT_EQ(t.pool.allocations.size(), 2u);
    // Both blocks are recorded, but the 100-byte one gets no trace while the 716800-byte one does.
    EXPECT_EQ(t.pool.allocations.at(small), nullptr);
    ASSERT_NE(t.pool.allocations.at(big), nullptr);
    EXPECT_EQ(std::string(t.pool.allocations.at(big)), fakeTrace(static_cast<int64_t>(gettid())));
    EXPECT_EQ(pxkMemGetUsedSize(&t.pool), 276 + kBig + 176);
    EXPECT_EQ(t.pool.maxUsed.load(), 276 + kBig + 176);

    big[0] = 1;                  // touched: no report
    pxkMemFree(&t.pool, small);  // untouched: reported
    pxkMemFree(&t.pool, big);
    EXPECT_TRUE(t.pool.allocations.empty());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string text = capture.text();

    // Blocks are listed in address order; the first fit put the small one first.
    ASSERT_LT(small, big);
    // The leading 1 is the position in the list, counted from 0: the small block is 0 and the big
    // one 1.
    char line[256];
    std::snprintf(line, sizeof(line), "D/ZEL_MEM_STACK: \n1 pMem %p,Len = %d\n%s", static_cast<void*>(big), kBig,
                  fakeTrace(gettid()).c_str());
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // 276 / 1048576 = 0.000263, the peak with just the small block; the end line has 717252 /
    // 1048576 = 0.684.
    EXPECT_NE(text.find("D/ZEL_unit: ******unit Start Max memory allocation = 0.000263m\n"), std::string::npos) << text;
    EXPECT_NE(text.find("D/ZEL_MEM_STACK: \n******END Max memory allocation = 0.684"), std::string::npos) << text;
    std::snprintf(line, sizeof(line), "D/ZEL_MEM_STACK: \nFind Not accessed pMem %p,Len = 100\n",
                  static_cast<void*>(small));
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("Find Not accessed"), text.rfind("Find Not accessed"));  // the touched block is not
    EXPECT_NE(out.find("******unit Start Max memory allocation"), std::string::npos);
    EXPECT_EQ(text.find("pxkMemAlloc ret"), std::string::npos);  // level 9 only
}

TEST(PoolLevels, LevelNineLogsEveryAllocation) {
    TestPool t(4096, 9);
    LogCapture capture;
    testing::internal::CaptureStdout();
    void* p = pxkMemAlloc(&t.pool, 100);
    testing::internal::GetCapturedStdout();
    char line[160];
    // The figures already include the new block: 276 bytes used, and 4048 - 304 = 3744 bytes free
    // in the largest cell, which is 0.003571 of 1048576.
    std::snprintf(line, sizeof(line),
                  "D/ZEL_RAWNRV2MEM: pxkMemAlloc ret %p len=100 pxkMemGetUsedSize = 0.000263m,"
                  "pxkGetMaxAllocMemSize = 0.003571m\n",
                  p);
    EXPECT_NE(capture.text().find(line), std::string::npos) << capture.text();
    pxkMemFree(&t.pool, p);
}

TEST(PoolLevels, BelowReportLevelNothingIsLogged) {
    TestPool t(4096, 3);
    LogCapture capture;
    void* p = pxkMemAlloc(&t.pool, 100);
    EXPECT_EQ(pxkMemGetUsedSize(&t.pool), 276);
    // The zero comes from the vector's own initialisation, so it shows that the allocation left
    // the caller's bytes alone.
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 0) << "only tracked pools fill their blocks";
    EXPECT_TRUE(t.pool.allocations.empty());
    pxkMemFree(&t.pool, p);
    EXPECT_EQ(capture.text(), "");
}

TEST(PoolAlloc, ManyThreadsShareOnePool) {
    TestPool t(1 << 16, 8);
    std::vector<std::thread> threads;
    for (int th = 0; th < 4; ++th) {
        threads.emplace_back([&t, th] {
            for (int i = 0; i < 300; ++i) {
                const int32_t len = 16 + (i * 53 + th * 11) % 900;
                auto* p = static_cast<uint8_t*>(pxkMemAlloc(&t.pool, len));
                ASSERT_NE(p, nullptr);
                // Values 1 to 4 differ from the 0x15 fill, so these blocks count as accessed.
                std::memset(p, th + 1, static_cast<size_t>(len));
                // Other threads change the total at any moment, so the one sure lower bound is
                // this thread's own live block.
                EXPECT_GE(pxkMemGetUsedSize(&t.pool), len + 176);
                pxkMemFree(&t.pool, p);
            }
        });
    }
    testing::internal::CaptureStdout();
    for (std::thread& thread : threads) {
        thread.join();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pxkMemGetUsedSize(&t.pool), 0);
    // However the frees interleaved, the neighbours must have merged back into a single cell.
    EXPECT_EQ((t.cells()), (Cells{{(1 << 16) - 48, 0}}));
    EXPECT_TRUE(t.pool.allocations.empty());
}

}  // namespace
