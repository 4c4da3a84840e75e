/*
 * Turns the caller's memory into one free cell closed by an end marker and resets the pool's
 * counters, after all arguments have been checked.
 */
#include "pxkBase/pxk_mem_pool.h"

namespace {

constexpr int32_t kCellHeader = static_cast<int32_t>(sizeof(pCellHeader));
// First cell, end marker and the smallest payload a cell may have.
constexpr int32_t kMinPoolSize = 2 * kCellHeader + 32;

}  // namespace

int32_t pxkMemPoolLayout(PxkMemPool* pool, uint8_t* memory, int32_t size, std::mutex* mutex) {
    if (pool == nullptr || memory == nullptr || mutex == nullptr ||
        reinterpret_cast<uintptr_t>(memory) % alignof(pCellHeader) != 0 || size < kMinPoolSize) {
        return SORV_STATUS_INVALID_PARAM;
    }
    // With 24-byte headers, size 100 gives usable 96: a first cell with 48 payload bytes and the
    // end marker at offset 72.
    const int32_t usable = size / 8 * 8;
    auto* first = reinterpret_cast<pCellHeader*>(memory);
    *first = pCellHeader{usable - 2 * kCellHeader, 0, 0, mutex};
    auto* end = reinterpret_cast<pCellHeader*>(memory + usable - kCellHeader);
    *end = pCellHeader{kPxkCellEnd, 0, 0, nullptr};
    pool->head = first;
    pool->pMemHead = memory;
    pool->size = usable;
    pool->used.store(0);
    pool->maxUsed.store(0);
    return SORV_STATUS_OK;
}
