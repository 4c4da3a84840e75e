// Worker pool against OpenMP's parallel for and against starting threads per
// loop: dispatch cost of an empty loop, and speed-up of a memory-bound row
// loop (4000 x 4000 R8G8B8 quantised to three 16-bit channels).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "common/parallel_loop.h"
#include "common/worker_pool.h"

namespace {

constexpr int32_t kDispatchItems = 64;
constexpr int32_t kSide = 4000;
constexpr int32_t kRowSamples = kSide * 3;

// Colour c in [0, 255] -> value c / 127.5 - 1 -> sample value * 32767 + 32767, truncated.
void quantiseRow(const uint8_t* src, uint16_t* dst, int32_t samples) {
    for (int32_t i = 0; i < samples; ++i) {
        const float value = static_cast<float>(src[i]) * (1.0f / 127.5f) - 1.0f;
        dst[i] = static_cast<uint16_t>(value * 32767.0f + 32767.0f);
    }
}

void quantiseRows(const uint8_t* src, uint16_t* dst, int32_t first, int32_t count) {
    for (int32_t y = first; y < first + count; ++y) {
        quantiseRow(src + static_cast<size_t>(y) * kRowSamples, dst + static_cast<size_t>(y) * kRowSamples,
                    kRowSamples);
    }
}

struct Frame {
    std::vector<uint8_t> src = std::vector<uint8_t>(static_cast<size_t>(kSide) * kRowSamples);
    std::vector<uint16_t> dst = std::vector<uint16_t>(static_cast<size_t>(kSide) * kRowSamples);
    Frame() {
        for (size_t i = 0; i < src.size(); ++i) {
            src[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        }
    }
};

Frame& frame() {
    static Frame shared;
    return shared;
}

// Runs body(first, count) over [0, total) with participants - 1 new threads
// and the caller, one contiguous band each.
template <typename Body>
void startThreadsAndRun(int32_t participants, int32_t total, Body body) {
    std::vector<std::thread> threads;
    const int32_t band = (total + participants - 1) / participants;
    for (int32_t t = 1; t < participants; ++t) {
        const int32_t first = t * band;
        const int32_t count = std::min(band, total - first);
        if (count > 0) {
            threads.emplace_back([=] { body(first, count); });
        }
    }
    body(0, std::min(band, total));
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void setLabels(benchmark::State& state, int64_t bytesPerRun) {
    state.SetBytesProcessed(state.iterations() * bytesPerRun);
}

constexpr int64_t kFrameBytes = static_cast<int64_t>(kSide) * kRowSamples * (1 + 2);

// ---- dispatch -----------------------------------------------------------------

void BM_DispatchPool(benchmark::State& state) {
    WorkerPool* pool = createWorkerPool(static_cast<uint32_t>(state.range(0)), false, "bench", 0);
    for (auto _ : state) {
        parallelFor(pool, kDispatchItems, [](int32_t start, int32_t count, int32_t worker) {
            benchmark::DoNotOptimize(start);
        });
    }
    destroyWorkerPool(pool);
}

void BM_DispatchOpenMP(benchmark::State& state) {
    const int participants = static_cast<int>(state.range(0));
    for (auto _ : state) {
#pragma omp parallel for num_threads(participants)
        for (int32_t i = 0; i < kDispatchItems; ++i) {
            benchmark::DoNotOptimize(i);
        }
    }
}

void BM_DispatchThreads(benchmark::State& state) {
    const int32_t participants = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        startThreadsAndRun(participants, kDispatchItems, [](int32_t first, int32_t) { benchmark::DoNotOptimize(first); });
    }
}

// ---- memory-bound row loop ----------------------------------------------------

void BM_QuantisePool(benchmark::State& state) {
    Frame& f = frame();
    WorkerPool* pool = createWorkerPool(static_cast<uint32_t>(state.range(0)), false, "bench", 0);
    for (auto _ : state) {
        parallelFor(pool, kSide, [&f](int32_t start, int32_t count, int32_t) {
            quantiseRows(f.src.data(), f.dst.data(), start, count);
        });
        benchmark::ClobberMemory();
    }
    destroyWorkerPool(pool);
    setLabels(state, kFrameBytes);
}

void BM_QuantiseOpenMP(benchmark::State& state) {
    Frame& f = frame();
    const int participants = static_cast<int>(state.range(0));
    for (auto _ : state) {
#pragma omp parallel for num_threads(participants)
        for (int32_t y = 0; y < kSide; ++y) {
            quantiseRows(f.src.data(), f.dst.data(), y, 1);
        }
        benchmark::ClobberMemory();
    }
    setLabels(state, kFrameBytes);
}

void BM_QuantiseThreads(benchmark::State& state) {
    Frame& f = frame();
    const int32_t participants = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        startThreadsAndRun(participants, kSide, [&f](int32_t first, int32_t count) {
            quantiseRows(f.src.data(), f.dst.data(), first, count);
        });
        benchmark::ClobberMemory();
    }
    setLabels(state, kFrameBytes);
}

}  // namespace

BENCHMARK(BM_DispatchPool)->Arg(4)->UseRealTime();
BENCHMARK(BM_DispatchOpenMP)->Arg(4)->UseRealTime();
BENCHMARK(BM_DispatchThreads)->Arg(4)->UseRealTime();
BENCHMARK(BM_QuantisePool)->DenseRange(1, 4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantiseOpenMP)->DenseRange(1, 4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantiseThreads)->DenseRange(1, 4)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
