// Sleeping on an atomic 32-bit word with the Linux futex call (process-private).
// The kernel call only parks and wakes threads; every value that is handed from
// one thread to another travels through the atomic itself with acquire/release
// ordering, so the ordering is visible to the compiler and to race checkers.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "a futex word must be a plain lock-free 32-bit integer");

// Sleeps while *word holds expected; returns on a wake-up, a signal, or at once
// when the value already differs. Callers re-read the word afterwards.
inline void futexWait(std::atomic<int32_t>* word, int32_t expected) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Wakes every thread sleeping on word.
inline void futexWakeAll(std::atomic<int32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
