/*
 * Hands out guarded memory blocks from a pool of cells searched first-fit, or from the heap when
 * no usable pool or fitting cell is at hand. Each block carries its length, alignment gap and
 * source in a header before the caller's bytes, and the release finds its way back from that
 * header alone. Guard bytes on both sides are compared when a block is released and when its cell
 * is walked. The internal helpers expect the mutex in the pool's first cell to be held already.
 */
#include "pxkBase/pxk_mem_static.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "pxkBase/pxk_log.h"

namespace {

constexpr int32_t kTagSize = 16;
// Tagged heap block: n at 0, 1 at 8, tag at 16, caller's bytes at 32, tag after them.
constexpr int32_t kTagHeader = 32;
constexpr int32_t kTagOverhead = kTagHeader + kTagSize;
// Allocator block: gap at 0, len at 64, source at 72, tag at 80, caller's bytes
// at 96, tag after them; the block starts on a 64-byte boundary of its raw region.
constexpr int32_t kBlockAlign = 64;
constexpr int32_t kBlockLenAt = 64;
constexpr int32_t kBlockSourceAt = 72;
constexpr int32_t kBlockHeader = 96;
// 96 + 16 + 63 = 175, kept at 176 so that it is a multiple of 8. Allocation adds it to the used
// count on top of len and release subtracts it again, so both must use the same value.
constexpr int32_t kBlockCost = 176;  // header + tail tag + worst alignment gap, rounded
constexpr int32_t kSourcePool = 0;
constexpr int32_t kSourceHeap = 1;
constexpr int32_t kCellHeader = static_cast<int32_t>(sizeof(pCellHeader));
constexpr int32_t kMinSplitRest = 32;
constexpr int32_t kTraceThreshold = 716800;
constexpr int32_t kTraceSize = 1900;

constexpr const char* kTagLog = "LOG_DBG";
constexpr const char* kTagRaw = "RAWNRV2MEM";
constexpr const char* kTagStack = "MEM_STACK";

int32_t readInt(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void writeInt(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof(value)); }

void writeGuard(uint8_t* at) {
    for (int32_t k = 0; k < kTagSize; ++k) {
        at[k] = static_cast<uint8_t>(2 * k + 2);
    }
}

// Reports every guard byte around the n bytes at p that lost its value; true
// when both tags are intact. Only reports: the caller goes on.
bool checkGuards(const uint8_t* p, int32_t n) {
    bool intact = true;
    // In both block kinds the head tag ends right before the caller's bytes, so one check serves
    // heap and allocator blocks.
    for (int32_t k = 0; k < kTagSize; ++k) {
        const int expected = 2 * k + 2;
        if (p[k - kTagSize] != expected) {
            zelLog(LOG_PRIO_ERROR, kTagLog, "error, memory out of head bounds  %d to %d\n", expected, p[k - kTagSize]);
            intact = false;
        }
        if (p[n + k] != expected) {
            zelLog(LOG_PRIO_ERROR, kTagLog, "error, memory out of tail bounds  %d to %d\n", expected, p[n + k]);
            intact = false;
        }
    }
    return intact;
}

uint8_t* alignBlock(uint8_t* raw) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    // The outer remainder turns a gap of 64 into 0. An address 24 past a boundary gets 64 - 24 =
    // 40.
    return raw + ((kBlockAlign - address % kBlockAlign) % kBlockAlign);
}

uint8_t* payloadOf(pCellHeader* cell) { return reinterpret_cast<uint8_t*>(cell) + kCellHeader; }

pCellHeader* nextCell(pCellHeader* cell) {
    return reinterpret_cast<pCellHeader*>(payloadOf(cell) + cell->lSize);
}

// A pool whose cells can be walked: it has a first cell and its mutex. Other
// handles are served like a null one, from the heap.
PxkMemPool* usablePool(PxkMemPool* pool) {
    // The mutex stays in the first header for as long as the pool is used: splits write new
    // headers behind it and merges grow the earlier cell.
    return pool != nullptr && pool->head != nullptr && pool->head->mutex != nullptr ? pool : nullptr;
}

int64_t callingThreadId() { return static_cast<int64_t>(syscall(SYS_gettid)); }

// Runs with the pool's mutex held, so it must not call functions that lock it, such as
// pxkGetMaxAllocMemSize. Blocks without a trace are not printed but still counted, so the printed
// index is the position in the map.
void reportHighWater(PxkMemPool& pool) {
    zelLog(LOG_PRIO_DEBUG, kTagStack, "\n\n");
    fputs("\n", stdout);
    const double usedMiB = pool.used.load(std::memory_order_relaxed) / 1024.0 / 1024.0;
    zelLog(LOG_PRIO_DEBUG, pool.name, "******%s Start Max memory allocation = %fm\n", pool.name, usedMiB);
    int32_t index = 0;
    for (const auto& [block, trace] : pool.allocations) {
        if (trace != nullptr) {
            const uint8_t* p = static_cast<const uint8_t*>(block);
            zelLog(LOG_PRIO_DEBUG, kTagStack, "\n%d pMem %p,Len = %d\n%s", index, block, readInt(p - kTagHeader),
                   trace);
        }
        ++index;
    }
    zelLog(LOG_PRIO_DEBUG, kTagStack, "\n******END Max memory allocation = %f\n", usedMiB);
}

// First free cell with at least need payload bytes, split when the rest can
// hold a cell of its own; null when none is found or a cell is corrupt.
uint8_t* takeCell(PxkMemPool& pool, int32_t need) {
    pCellHeader* cell = pool.head;
    while (cell->lSize != kPxkCellEnd) {
        if (cell->inUse == 0 && cell->lSize >= need) {
            // With lSize 1000 and need 280 the rest is 1000 - 280 - 24 = 696, enough for a split.
            // Below 32 the block keeps the whole cell, spare bytes included.
            const int32_t rest = cell->lSize - need - kCellHeader;
            if (rest >= kMinSplitRest) {
                auto* split = reinterpret_cast<pCellHeader*>(payloadOf(cell) + need);
                *split = pCellHeader{rest, 0, 0, nullptr};
                cell->lSize = need;
            }
            cell->inUse = 1;
            return payloadOf(cell);
        }
        pCellHeader* next = nextCell(cell);
        if (pxkCheckMemHeadTailTag(&pool, next) != 0) {
            return nullptr;
        }
        cell = next;
    }
    return nullptr;
}

// Lays the block out and returns the caller's address; pool (may be null) is
// locked by the caller.
void* allocateBlock(PxkMemPool* pool, int32_t len, int32_t* outPoolId) {
    // pxkMemAlloc has bounded len so that neither this sum nor the rounding by 7 below overflows.
    // A len of 100 gives total 276 and asks for a cell of 280 bytes, which keeps the following
    // cell header on an 8-byte boundary.
    const int32_t total = len + kBlockCost;
    uint8_t* raw = nullptr;
    int32_t source = kSourceHeap;
    if (pool != nullptr && pxkCheckMemHeadTailTag(pool, pool->head) == 0) {
        raw = takeCell(*pool, (total + 7) / 8 * 8);
    }
    if (raw != nullptr) {
        source = kSourcePool;
        if (outPoolId != nullptr) {
            *outPoolId = pool->poolId;
        }
    } else {
        if (outPoolId != nullptr) {
            *outPoolId = -1;
        }
        // Also taken when the pool is full or a cell is corrupt. Such a heap block is still
        // counted in the pool's used, which can therefore exceed the pool's size.
        raw = static_cast<uint8_t*>(pxkTagMalloc(total));
        if (raw == nullptr) {
            return nullptr;
        }
    }
    uint8_t* start = alignBlock(raw);
    writeInt(start, static_cast<int32_t>(start - raw));
    writeInt(start + kBlockLenAt, len);
    writeInt(start + kBlockSourceAt, source);
    uint8_t* p = start + kBlockHeader;
    writeGuard(p - kTagSize);
    writeGuard(p + len);

    if (pool != nullptr) {
        if (pool->level >= kPxkLevelTrack) {
            std::memset(p, kPxkFillByte, static_cast<size_t>(len));
            char* trace = nullptr;
            if (len >= kTraceThreshold && pool->traceCallback != nullptr) {
                trace = static_cast<char*>(pxkTagMalloc(kTraceSize));
                if (trace != nullptr) {
                    std::memset(trace, 0, kTraceSize);
                    pool->traceCallback(callingThreadId(), trace, kTraceSize);
                    // reportHighWater prints the trace with %s, so it must be terminated whatever
                    // the callback wrote.
                    trace[kTraceSize - 1] = '\0';
                }
            }
            pool->allocations[p] = trace;
        }
        // Counted at every level, as every release subtracts.
        const int32_t used = pool->used.fetch_add(total, std::memory_order_relaxed) + total;
        if (used > pool->maxUsed.load(std::memory_order_relaxed)) {
            pool->maxUsed.store(used, std::memory_order_relaxed);
            if (pool->level >= kPxkLevelReport) {
                reportHighWater(*pool);
            }
        }
    }
    return p;
}

// A block of length 0 counts as still filled, and so does one into which only the fill value was
// written.
bool stillFilled(const uint8_t* p, int32_t len) {
    for (int32_t i = 0; i < len; ++i) {
        if (p[i] != kPxkFillByte) {
            return false;
        }
    }
    return true;
}

// Clears the cell whose payload is raw and merges it with free neighbours; a
// corrupt cell on the way abandons the release.
void returnCell(PxkMemPool& pool, uint8_t* raw) {
    pCellHeader* previous = nullptr;
    pCellHeader* cell = pool.head;
    while (true) {
        // The cell being released is still marked in use here, so its own tags are checked too; if
        // they are damaged, it stays in use.
        if (pxkCheckMemHeadTailTag(&pool, cell) != 0 || cell->lSize == kPxkCellEnd) {
            return;
        }
        if (payloadOf(cell) == raw) {
            break;
        }
        previous = cell;
        cell = nextCell(cell);
    }
    cell->inUse = 0;
    pCellHeader* next = nextCell(cell);
    if (next->lSize != kPxkCellEnd && next->inUse == 0 && pxkCheckMemHeadTailTag(&pool, next) == 0) {
        cell->lSize += next->lSize + kCellHeader;
    }
    // Merging the following cell first lets the previous one take in both. Free 200, released 280
    // and free 400 become 280 + 400 + 24 = 704, then 200 + 704 + 24 = 928.
    if (previous != nullptr && previous->inUse == 0) {
        previous->lSize += cell->lSize + kCellHeader;
    }
}

// Releases the block at p; pool (may be null) is locked by the caller.
void releaseBlock(PxkMemPool* pool, uint8_t* p) {
    const int32_t len = readInt(p - kTagHeader);
    const int32_t source = readInt(p - kTagHeader + 8);
    checkGuards(p, len);
    if (pool != nullptr) {
        if (pool->level >= kPxkLevelTrack && stillFilled(p, len)) {
            const auto entry = pool->allocations.find(p);
            if (entry != pool->allocations.end()) {
                zelLog(LOG_PRIO_DEBUG, kTagStack, "\nFind Not accessed pMem %p,Len = %d\n%s", static_cast<void*>(p),
                       len, entry->second != nullptr ? entry->second : "");
            }
        }
        pool->used.fetch_sub(len + kBlockCost, std::memory_order_relaxed);
    }
    uint8_t* start = p - kBlockHeader;
    uint8_t* raw = start - readInt(start);
    // The stored source decides, not the pool argument, since a block requested from a pool may
    // have come from the heap.
    if (source == kSourceHeap) {
        pxkTagFree(raw);
    } else if (pool != nullptr) {
        returnCell(*pool, raw);
    } else {
        zelLog(LOG_PRIO_ERROR, kTagLog, "error, pool block %p released without its pool\n", static_cast<void*>(p));
    }
}

}  // namespace

void* pxkTagMalloc(int32_t n) {
    if (n < 1) {
        return nullptr;
    }
    auto* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n) + kTagOverhead));
    if (raw == nullptr) {
        return nullptr;
    }
    writeInt(raw, n);
    writeInt(raw + 8, 1);
    writeGuard(raw + kTagSize);
    writeGuard(raw + kTagHeader + n);
    return raw + kTagHeader;
}

void pxkTagFree(void* p) {
    if (p == nullptr) {
        return;
    }
    uint8_t* bytes = static_cast<uint8_t*>(p);
    checkGuards(bytes, readInt(bytes - kTagHeader));
    std::free(bytes - kTagHeader);
}

void* pxkMemAlloc(PxkMemPool* pool, int32_t len, int32_t* outPoolId, int32_t* outOffset) {
    if (len < 0 || len > INT32_MAX - kBlockCost - 7) {
        zelLog(LOG_PRIO_ERROR, kTagLog, "error, pxkMemAlloc invalid len %d\n", len);
        if (outPoolId != nullptr) {
            *outPoolId = -1;
        }
        if (outOffset != nullptr) {
            *outOffset = 0;
        }
        return nullptr;
    }
    PxkMemPool* usable = usablePool(pool);
    if (usable == nullptr) {
        void* p = allocateBlock(nullptr, len, outPoolId);
        if (outOffset != nullptr) {
            *outOffset = 0;
        }
        return p;
    }
    void* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(*usable->head->mutex);
        p = allocateBlock(usable, len, outPoolId);
        // In a pool whose memory starts on a 64-byte boundary, the first block's offset is 160:
        // cell header 24, gap 40, block header 96.
        if (outOffset != nullptr) {
            *outOffset = p != nullptr ? static_cast<int32_t>(reinterpret_cast<uintptr_t>(p) -
                                                             reinterpret_cast<uintptr_t>(usable->pMemHead))
                                      : 0;
        }
    }
    // This must stay outside the lock: pxkGetMaxAllocMemSize takes the same mutex, which is not
    // recursive, and would deadlock.
    if (usable->level >= kPxkLevelLogEach) {
        zelLog(LOG_PRIO_DEBUG, kTagRaw,
               "pxkMemAlloc ret %p len=%d pxkMemGetUsedSize = %fm,pxkGetMaxAllocMemSize = %fm\n", p, len,
               pxkMemGetUsedSize(usable) / 1024.0 / 1024.0, pxkGetMaxAllocMemSize(usable) / 1024.0 / 1024.0);
    }
    return p;
}

// p must come from pxkMemAlloc and pool must be the one given there, or that pool's used count and
// block map keep the block.
void pxkMemFree(PxkMemPool* pool, void* p) {
    if (p == nullptr) {
        return;
    }
    uint8_t* bytes = static_cast<uint8_t*>(p);
    PxkMemPool* usable = usablePool(pool);
    if (usable == nullptr) {
        releaseBlock(nullptr, bytes);
        return;
    }
    std::lock_guard<std::mutex> lock(*usable->head->mutex);
    releaseBlock(usable, bytes);
    // Comes after releaseBlock, which may still print the trace, and under the same lock, so that
    // no other thread can receive this address from the pool before its old entry is gone.
    if (usable->level >= kPxkLevelTrack) {
        const auto entry = usable->allocations.find(p);
        if (entry != usable->allocations.end()) {
            pxkTagFree(entry->second);
            usable->allocations.erase(entry);
        }
    }
}

int32_t pxkMemGetUsedSize(PxkMemPool* pool) {
    if (pool == nullptr || pool->head == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    return pool->used.load(std::memory_order_relaxed);
}

// Finds the largest free payload in cell bytes; -1 means that the pool has no mutex or a cell
// failed its check. A request also needs 176 bytes of overhead, so a result of 1000 serves a len
// of at most 824.
int32_t pxkGetMaxAllocMemSize(PxkMemPool* pool) {
    if (pool == nullptr || pool->head == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    PxkMemPool* usable = usablePool(pool);
    if (usable == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(*usable->head->mutex);
    int32_t largest = 0;
    for (pCellHeader* cell = usable->head;; cell = nextCell(cell)) {
        if (pxkCheckMemHeadTailTag(usable, cell) != 0) {
            return -1;
        }
        if (cell->lSize == kPxkCellEnd) {
            return largest;
        }
        if (cell->inUse == 0 && cell->lSize > largest) {
            largest = cell->lSize;
        }
    }
}

// Takes no lock; the callers here hold it. A null cell passes, and a free cell is checked for
// position and size only, as it has no tags.
int32_t pxkCheckMemHeadTailTag(PxkMemPool* pool, pCellHeader* cell) {
    if (cell == nullptr) {
        return SORV_STATUS_OK;
    }
    if (pool == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    // The header must lie inside the pool before any of it is read.
    const int64_t d = static_cast<int64_t>(reinterpret_cast<uintptr_t>(cell)) -
                      static_cast<int64_t>(reinterpret_cast<uintptr_t>(pool->pMemHead));
    if (d < 0 || d + kCellHeader > pool->size) {
        zelLog(LOG_PRIO_DEBUG, pool->name, "%s %d,pCellHeader - pMemHead = %lld outside the pool\n", __FILE__, __LINE__,
               static_cast<long long>(d));
        return SORV_STATUS_CORRUPT_CELL;
    }
    if (cell->lSize == kPxkCellEnd) {
        return SORV_STATUS_OK;
    }
    // 48 is two cell headers, this one and the next, so a cell that passes is followed by a header
    // wholly inside the pool, and returnCell can read it. In a 96-byte pool the first cell may
    // hold 48 bytes, which puts the next header at 72 to 96.
    if (cell->lSize < 0 || d + cell->lSize > static_cast<int64_t>(pool->size) - 48) {
        zelLog(LOG_PRIO_DEBUG, pool->name, "%s %d,pCellHeader - pMemHead = %d,pCellHeader->lSize = %d", __FILE__,
               __LINE__, static_cast<int32_t>(d), cell->lSize);
        return SORV_STATUS_CORRUPT_CELL;
    }
    if (cell->inUse != 0) {
        uint8_t* payload = payloadOf(cell);
        uint8_t* end = payload + cell->lSize;
        // Same calculation as in allocateBlock, so the block's start is found without relying on
        // its stored gap.
        uint8_t* start = alignBlock(payload);
        // A block's len is trusted only when the block fits its cell.
        const bool headerFits = start + kBlockHeader + kTagSize <= end;
        const int32_t len = headerFits ? readInt(start + kBlockLenAt) : -1;
        // For a len of 100 in a 280-byte cell with gap 40, end - start is 240, and 240 - 96 - 16 =
        // 128 leaves room for it. The -1 of a header that does not fit is refused here, before any
        // tag is read.
        const bool fits = len >= 0 && len <= end - start - kBlockHeader - kTagSize;
        if (!fits || !checkGuards(start + kBlockHeader, len)) {
            zelLog(LOG_PRIO_DEBUG, pool->name, "%s %d,pxkCheckMemHeadTailTag error\n", __FILE__, __LINE__);
            return SORV_STATUS_CORRUPT_CELL;
        }
    }
    return SORV_STATUS_OK;
}
