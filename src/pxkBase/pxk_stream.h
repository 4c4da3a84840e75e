// Stores past the cache, for images too large to stay there until they are
// read again: rows of bytes copied with non-temporal stores, and the fence
// that orders such stores before later ones.
#pragma once

#include <cstddef>
#include <cstdint>

// n bytes of src into dst and, when copy is not null, into copy as well.
// Non-temporal stores where the target has them and dst and copy share one
// alignment to the vector; plain stores before that alignment, after the last
// whole vector, and for everything otherwise.
void pxkStreamRow(const uint8_t* src, uint8_t* dst, uint8_t* copy, size_t n);

// Makes this thread's non-temporal stores visible before any later store (such
// as the one that tells another thread they are done).
void pxkStreamFence();
