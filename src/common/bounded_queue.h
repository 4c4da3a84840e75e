// Fixed-capacity lock-free ring for many producers and many consumers.
// Each cell carries two sequence numbers: a producer holding position p may
// fill the cell when its enqueueSeq is p, a consumer holding p may empty it
// when its dequeueSeq is p. Positions are claimed by compare-and-swap; the
// payload is published by the release store of the other side's number.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

template <typename T>
class BoundedQueue {
public:
    // cellCount must be a power of two.
    explicit BoundedQueue(uint64_t cellCount)
        : mask(cellCount - 1), cells(new Cell[cellCount]), capacity(cellCount) {
        for (uint64_t i = 0; i < cellCount; ++i) {
            cells[i].enqueueSeq.store(i, std::memory_order_relaxed);
            cells[i].dequeueSeq.store(~uint64_t{0}, std::memory_order_relaxed);
        }
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // False when the queue is full.
    bool push(const T& item) {
        uint64_t p = enqueuePos.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[p & mask];
            const int64_t lag = static_cast<int64_t>(cell.enqueueSeq.load(std::memory_order_acquire) - p);
            if (lag < 0) {
                return false;  // the cell still holds the item of the previous round
            }
            if (lag > 0) {
                // Another producer took p after we read it: look again.
                p = enqueuePos.load(std::memory_order_relaxed);
                continue;
            }
            if (enqueuePos.compare_exchange_weak(p, p + 1, std::memory_order_relaxed)) {
                cell.payload = item;
                cell.dequeueSeq.store(p, std::memory_order_release);
                return true;
            }
        }
    }

    // False when the queue is empty.
    bool pop(T* item) {
        uint64_t p = dequeuePos.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[p & mask];
            const int64_t lag = static_cast<int64_t>(cell.dequeueSeq.load(std::memory_order_acquire) - p);
            if (lag < 0) {
                return false;  // nothing was pushed at p yet
            }
            if (lag > 0) {
                p = dequeuePos.load(std::memory_order_relaxed);
                continue;
            }
            if (dequeuePos.compare_exchange_weak(p, p + 1, std::memory_order_relaxed)) {
                *item = cell.payload;
                cell.enqueueSeq.store(p + capacity, std::memory_order_release);
                return true;
            }
        }
    }

private:
    struct Cell {
        std::atomic<uint64_t> enqueueSeq;
        std::atomic<uint64_t> dequeueSeq;
        T payload{};
    };

    // The gaps keep the two positions, which producers and consumers hammer
    // independently, off each other's cache line and off the read-only fields.
    const uint64_t mask;
    std::unique_ptr<Cell[]> cells;
    const uint64_t capacity;
    char gapAfterCapacity_[64];
    std::atomic<uint64_t> enqueuePos{0};
    char gapAfterEnqueuePos_[64];
    std::atomic<uint64_t> dequeuePos{0};
    char gapAfterDequeuePos_[64];
};
