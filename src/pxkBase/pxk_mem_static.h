// Scratch memory of the pixel kernels. Every block is fenced by 16-byte guard
// tags before and after the caller's bytes, so that writes past either end are
// reported when the block is released. With a pool, blocks are carved first-fit
// out of the pool's memory; without one (null) they come from the heap.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "soravel.h"

// Writes a call-stack text for the calling thread into buffer (size bytes).
using PxkTraceCallback = void (*)(int64_t threadId, char* buffer, int32_t size);

// Header of one pool cell; `lSize` payload bytes follow it and the next header
// follows the payload. lSize -1 marks the end of the pool.
struct pCellHeader {
    int32_t lSize;
    int32_t inUse;
    uint64_t reserved;
    std::mutex* mutex;  // first cell only: the pool's mutex
};
static_assert(sizeof(pCellHeader) == 24, "cell header is 24 bytes");

inline constexpr int32_t kPxkCellEnd = -1;

// Debug levels of a pool.
inline constexpr int32_t kPxkLevelReport = 4;    // high-water reports
inline constexpr int32_t kPxkLevelTrack = 8;     // fill 0x15, trace and track live blocks
inline constexpr int32_t kPxkLevelLogEach = 9;   // log every allocation
inline constexpr uint8_t kPxkFillByte = 0x15;

struct PxkMemPool {
    pCellHeader* head = nullptr;
    std::atomic<int32_t> used{0};     // live blocks, each counted as len + 176
    std::atomic<int32_t> maxUsed{0};  // high-water mark of used
    int32_t level = 0;
    int32_t size = 0;                 // bytes of pool memory from pMemHead
    const char* name = "";
    int32_t poolId = 0;
    uint8_t* pMemHead = nullptr;
    PxkTraceCallback traceCallback = nullptr;
    std::map<const void*, char*> allocations;  // live block -> trace text (pxkTagMalloc'ed) or null
};

// Heap block of n bytes between two guard tags; null when n < 1 or out of memory.
void* pxkTagMalloc(int32_t n);
// Checks both tags (reports only) and frees. Null is ignored.
void pxkTagFree(void* p);

// Caller's address (32 more than a multiple of 64) of len bytes, or null.
// outPoolId: the pool's poolId, or -1 when the block came from the heap.
// outOffset: with a pool, the address minus pMemHead; without, 0.
void* pxkMemAlloc(PxkMemPool* pool, int32_t len, int32_t* outPoolId = nullptr, int32_t* outOffset = nullptr);
void pxkMemFree(PxkMemPool* pool, void* p);

// `used`; 3 when the pool or its head is null.
int32_t pxkMemGetUsedSize(PxkMemPool* pool);
// Largest free cell payload; 3 when the pool or its head is null, -1 when a cell is corrupt.
int32_t pxkGetMaxAllocMemSize(PxkMemPool* pool);
// 0 when the cell is sound, SORV_STATUS_CORRUPT_CELL (9) otherwise.
int32_t pxkCheckMemHeadTailTag(PxkMemPool* pool, pCellHeader* cell);

// Byte size of an image with padW columns and padH rows of padding on each side.
// outStride/outRows: samples per row and rows; bytesPerSample and factor are read
// for formats the table does not know and written back. Any pointer may be null.
// 0 for odd 4:2:0 sizes and for sizes beyond 32 bits.
int32_t pxkGetImageSize(int32_t width, int32_t height, int32_t format, int32_t padW, int32_t padH,
                        int32_t* outStride, int32_t* outRows, int32_t* bytesPerSample, float* factor);

// Record laid out over buffer (capacity bytes). Without a buffer one is taken
// from pxkTagMalloc (release it with pxkTagFree). A format without a layout
// gives a cleared record; a size below 1 or a short buffer gives a record
// without planes. `out`, when given, receives the same record.
yenoImage pxkImageLayout(int32_t width, int32_t height, int32_t format, int32_t padW, int32_t padH, yenoImage* out,
                         uint8_t* buffer, int32_t capacity);

// Record whose pixels are one pxkMemAlloc block; no planes on failure.
yenoImage pxkImageAlloc(PxkMemPool* pool, int32_t width, int32_t height, int32_t format);
// 0, or 3 when img or its data[0] is null.
int32_t pxkImageFree(PxkMemPool* pool, yenoImage* img);
