// Lays a pixel-kernel memory pool out over memory the caller owns: one free
// cell spanning it, carrying the pool's mutex, and the end marker.
#pragma once

#include <cstdint>
#include <mutex>

#include "pxkBase/pxk_mem_static.h"

// memory: 8-byte aligned, size bytes (rounded down to a multiple of 8, at least
// 80); both memory and mutex must outlive the pool's use. Sets head, pMemHead,
// size and clears used and maxUsed; name, level, poolId and traceCallback are
// left to the caller. 0, or 3 for a null or misaligned argument or a short size.
int32_t pxkMemPoolLayout(PxkMemPool* pool, uint8_t* memory, int32_t size, std::mutex* mutex);
