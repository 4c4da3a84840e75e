// A worker pool for the lifetime of the object.
#pragma once

#include <cstdint>

#include "common/worker_pool.h"

class PoolScope {
public:
    explicit PoolScope(uint32_t count) : pool(createWorkerPool(count, false, "render_test", 0)) {}
    ~PoolScope() { destroyWorkerPool(pool); }
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;
    WorkerPool* pool;
};
