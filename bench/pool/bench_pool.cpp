// Worker pool against OpenMP's parallel for and against starting threads per
// loop: dispatch cost of an empty loop, and speed-up of a memory-bound row
// loop (4000 x 4000 R8G8B8 quantised to three 16-bit channels). And the cost
// of waking the pool: a tile-sized loop submitted after the workers slept, as
// they do while a network runs, or shortly after the previous loop, as a
// section's passes come, against the same loop on one thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// ---- waking the pool ------------------------------------------------------------

// One image-up tile's row loop: 512 rows of 512 pixels quantised, 32 chunks.
constexpr int32_t kTileRows = 512;
constexpr int32_t kTileRowSamples = 512 * 3;

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void tileRows(Frame& f, int32_t first, int32_t count) {
    for (int32_t y = first; y < first + count; ++y) {
        quantiseRow(f.src.data() + static_cast<size_t>(y) * kRowSamples,
                    f.dst.data() + static_cast<size_t>(y) * kRowSamples, kTileRowSamples);
    }
}

// The tile loop on the pool, timed alone. With a sleep before it, the workers
// are asleep in the kernel when it is submitted. Reports the multiple of the
// same loop on one thread (measured alongside), the share of chunks the caller
// ran, when the caller, the first helper and the last one started on a chunk,
// and how long the caller waited for the others after its last chunk.
void BM_WakeUp(benchmark::State& state) {
    const uint32_t participants = static_cast<uint32_t>(state.range(0));
    const auto sleepBefore = std::chrono::microseconds(state.range(1));
    Frame& f = frame();
    WorkerPool* pool = createWorkerPool(participants, false, "bench", 0);
    if (pool == nullptr || getWorkerCount(pool) != static_cast<int32_t>(participants)) {
        std::fprintf(stderr, "bench_pool: pool of %u participants not created\n", participants);
        std::exit(EXIT_FAILURE);
    }
    double poolMicros = 0.0;
    double aloneMicros = 0.0;
    double firstHelper = 0.0;
    double lastHelper = 0.0;
    double callerStart = 0.0;
    double callerWait = 0.0;
    int64_t callerChunks = 0;
    int64_t chunks = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        tileRows(f, 0, kTileRows);
        aloneMicros += microsSince(start);

        std::this_thread::sleep_for(sleepBefore);
        std::vector<double> helperStart(participants, -1.0);
        std::atomic<int32_t> byCaller{0};
        double callerDone = 0.0;
        start = Clock::now();
        parallelFor(pool, kTileRows, [&](int32_t first, int32_t count, int32_t worker) {
            if (worker == 0) {
                if (byCaller.fetch_add(1, std::memory_order_relaxed) == 0) {
                    callerStart += microsSince(start);
                }
            } else if (helperStart[worker] < 0.0) {
                helperStart[worker] = microsSince(start);  // each worker writes only its own entry
            }
            tileRows(f, first, count);
            if (worker == 0) {
                callerDone = microsSince(start);
            }
        });
        const double took = microsSince(start);
        callerWait += took - callerDone;
        state.SetIterationTime(took * 1e-6);
        poolMicros += took;
        double first = took;
        double last = 0.0;
        for (uint32_t w = 1; w < participants; ++w) {
            // A helper that never ran a chunk counts as starting when the loop ended.
            const double at = helperStart[w] < 0.0 ? took : helperStart[w];
            first = std::min(first, at);
            last = std::max(last, at);
        }
        firstHelper += first;
        lastHelper += last;
        callerChunks += byCaller.load();
        chunks += (kTileRows + kParallelForChunk - 1) / kParallelForChunk;
    }
    destroyWorkerPool(pool);
    const double n = static_cast<double>(state.iterations());
    state.counters["pool us"] = poolMicros / n;
    state.counters["one thread us"] = aloneMicros / n;
    state.counters["x one thread"] = poolMicros / aloneMicros;
    state.counters["caller share"] = static_cast<double>(callerChunks) / static_cast<double>(chunks);
    state.counters["caller us"] = callerStart / n;
    state.counters["caller waits us"] = callerWait / n;
    state.counters["1st helper us"] = participants > 1 ? firstHelper / n : 0.0;
    state.counters["last helper us"] = participants > 1 ? lastHelper / n : 0.0;
}

// Tile loops one after another on the pool, as a section's passes come, with
// gap_us of work on the caller alone between them (not timed): the workers
// finished the previous loop that long before this one is submitted. Reports
// the multiple of the same loop on one thread (measured before) and when the
// caller and the last helper started on a chunk.
void BM_PassAfterPass(benchmark::State& state) {
    const uint32_t participants = static_cast<uint32_t>(state.range(0));
    const auto gap = std::chrono::microseconds(state.range(1));
    Frame& f = frame();
    WorkerPool* pool = createWorkerPool(participants, false, "bench", 0);
    if (pool == nullptr || getWorkerCount(pool) != static_cast<int32_t>(participants)) {
        std::fprintf(stderr, "bench_pool: pool of %u participants not created\n", participants);
        std::exit(EXIT_FAILURE);
    }
    constexpr int kAloneRuns = 16;
    Clock::time_point start = Clock::now();
    for (int run = 0; run < kAloneRuns; ++run) {
        tileRows(f, 0, kTileRows);
    }
    const double aloneMicros = microsSince(start) / kAloneRuns;
    double poolMicros = 0.0;
    double callerStart = 0.0;
    double lastHelper = 0.0;
    for (auto _ : state) {
        std::vector<double> began(participants, -1.0);
        start = Clock::now();
        parallelFor(pool, kTileRows, [&](int32_t first, int32_t count, int32_t worker) {
            if (began[worker] < 0.0) {
                began[worker] = microsSince(start);  // each participant writes only its own entry
            }
            tileRows(f, first, count);
        });
        const double took = microsSince(start);
        state.SetIterationTime(took * 1e-6);
        poolMicros += took;
        callerStart += began[0] < 0.0 ? took : began[0];
        double last = 0.0;
        for (uint32_t w = 1; w < participants; ++w) {
            last = std::max(last, began[w] < 0.0 ? took : began[w]);
        }
        lastHelper += last;
        const auto until = Clock::now() + gap;
        while (Clock::now() < until) {
        }
    }
    destroyWorkerPool(pool);
    const double n = static_cast<double>(state.iterations());
    state.counters["pool us"] = poolMicros / n;
    state.counters["one thread us"] = aloneMicros;
    state.counters["x one thread"] = poolMicros / n / aloneMicros;
    state.counters["caller us"] = callerStart / n;
    state.counters["last helper us"] = participants > 1 ? lastHelper / n : 0.0;
}

}  // namespace

BENCHMARK(BM_DispatchPool)->Arg(4)->UseRealTime();
BENCHMARK(BM_DispatchOpenMP)->Arg(4)->UseRealTime();
BENCHMARK(BM_DispatchThreads)->Arg(4)->UseRealTime();
BENCHMARK(BM_QuantisePool)->DenseRange(1, 4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantiseOpenMP)->DenseRange(1, 4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantiseThreads)->DenseRange(1, 4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The workers asleep while the caller ran the loop alone (sleep_us 0), and
// after a further 0.2 and 5 ms (a network run of the image-up stage).
BENCHMARK(BM_WakeUp)
    ->ArgsProduct({{4}, {0, 200, 5000}})
    ->ArgNames({"participants", "sleep_us"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Passes 0, 20 and 200 us apart.
BENCHMARK(BM_PassAfterPass)
    ->ArgsProduct({{4}, {0, 20, 200}})
    ->ArgNames({"participants", "gap_us"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
