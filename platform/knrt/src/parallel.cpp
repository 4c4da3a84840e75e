#include "parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace knrt {

void parallelChunks(int threads, int64_t count, const std::function<void(int64_t, int64_t)>& fn) {
    if (count <= 0) {
        return;
    }
    const int64_t chunks = std::max<int64_t>(1, std::min<int64_t>(threads, count));
    auto bound = [&](int64_t i) { return count * i / chunks; };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(chunks - 1));
    int64_t next = 1;  // chunk 0 is the caller's
    for (; next < chunks; ++next) {
        try {
            helpers.emplace_back(fn, bound(next), bound(next + 1));
        } catch (const std::system_error&) {
            break;  // no thread to be had: the caller does the rest
        }
    }
    fn(bound(0), bound(1));
    for (int64_t i = next; i < chunks; ++i) {
        fn(bound(i), bound(i + 1));
    }
    for (std::thread& t : helpers) {
        t.join();
    }
}

}  // namespace knrt
