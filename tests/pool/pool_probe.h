// White-box views of a pool for the pool tests.
#pragma once

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/worker_pool.h"

struct WorkerView {
    int32_t index;
    int32_t tid;
};

// Index and thread id of each worker of the pool, in list order.
inline std::vector<WorkerView> workerViews(WorkerPool* pool) {
    std::vector<int32_t> ids(pool->workers.size() + 1);
    const uint32_t first = pool->callerWaits ? 0 : 1;  // skip the caller's own id
    collectThreadIds(pool, ids.data(), static_cast<uint32_t>(ids.size()));
    std::vector<WorkerView> views;
    for (size_t i = 0; i < pool->workers.size(); ++i) {
        PoolWorker* worker = pool->workers[i];
        std::lock_guard<std::mutex> lock(worker->mutex);
        views.push_back({worker->index, ids[first + i]});
    }
    return views;
}

// A latch that job items can wait on.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Holds each arriving participant until count have arrived.
class Rendezvous {
public:
    explicit Rendezvous(int32_t count) : left_(count) {}
    void arrive() {
        left_.fetch_sub(1, std::memory_order_acq_rel);
        while (left_.load(std::memory_order_acquire) > 0) {
            sched_yield();
        }
    }

private:
    std::atomic<int32_t> left_;
};
