// The handle interface against qdxsim.
//
// BM_Controllers/N/paced: N simulated controllers (one qdxsim --count N), one
// thread each with its own handle, exchanging at once; exchanges_per_s is the
// aggregate rate. Paced (qdxsim --pace) the line is the limit, so the rate
// should grow with N; unpaced the two cores are.
// BM_RoundTrip/paced: the classic exports and a handle side by side, each on
// one controller, in alternating blocks: the real time per exchange and this
// process's CPU time per exchange of each, and their ratios.
//
//   qdx_handle_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "SimProcess.h"
#include "qdxlink.h"
#include "qdxlink_handle.h"

namespace {

using qdxbench::kBits;
using qdxbench::kCommand;
using qdxbench::kMask;
// Exchanges per thread in one benchmark iteration.
constexpr int kBatch = 100;

bool startSim(benchmark::State &state, SimProcess &sim, int count, bool pace)
{
    std::vector<std::string> args{"--count", std::to_string(count)};
    if (pace)
        args.emplace_back("--pace");
    if (!sim.start(args)) {
        state.SkipWithError(("qdxsim did not start: " + sim.describe()).c_str());
        return false;
    }
    qdxbench::viewOnly(sim);
    return true;
}

void BM_Controllers(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool pace = state.range(1) != 0;
    SimProcess sim;
    if (!startSim(state, sim, n, pace))
        return;
    std::vector<qdx_device *> handles(static_cast<size_t>(n), nullptr);
    for (int i = 0; i < n; ++i) {
        if (qdx_open(sim.serial(static_cast<size_t>(i)).c_str(),
                     &handles[static_cast<size_t>(i)]) != QDX_OK) {
            state.SkipWithError(qdx_open_error());
            return;
        }
    }

    std::atomic<int> failures{0};
    long total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                int32_t value = 0;
                for (int k = 0; k < kBatch; ++k)
                    if (qdx_get(handles[static_cast<size_t>(i)], kMask, kBits, kCommand, &value) !=
                        QDX_OK)
                        ++failures;
            });
        }
        for (auto &t : threads)
            t.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        total += static_cast<long>(n) * kBatch;
    }
    for (qdx_device *h : handles)
        qdx_close(h);
    if (failures != 0) {
        state.SkipWithError("an exchange failed");
        return;
    }
    state.SetItemsProcessed(total);
    state.counters["controllers"] = n;
    state.counters["exchanges_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

// One controller through the classic exports and one through a handle (two
// controllers of one qdxsim), in alternating blocks of kBatch exchanges so
// that both see the same machine load.
void BM_RoundTrip(benchmark::State &state)
{
    const bool pace = state.range(0) != 0;
    SimProcess sim;
    if (!startSim(state, sim, 2, pace))
        return;
    // The classic open takes the first controller; the handle the second.
    qdx_device *handle = nullptr;
    if (!QDX_OpenDevice() || qdx_open(sim.serial(1).c_str(), &handle) != QDX_OK) {
        state.SkipWithError("cannot open the simulated controllers");
        return;
    }
    bool ok = true;
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    long blocks = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const int api = (blocks + k) % 2;  // which goes first alternates
            const auto wall0 = std::chrono::steady_clock::now();
            const double cpu0 = qdxbench::processCpuSeconds();
            int32_t value = 0;
            for (int i = 0; i < kBatch; ++i) {
                if (api == 1)
                    ok &= qdx_get(handle, kMask, kBits, kCommand, &value) == QDX_OK;
                else
                    ok &= QDX_Get(kMask, kBits, kCommand, &value);
                benchmark::DoNotOptimize(value);
            }
            cpu[api] += qdxbench::processCpuSeconds() - cpu0;
            wall[api] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        }
        ++blocks;
    }
    qdx_close(handle);
    QDX_CloseDevice();
    if (!ok) {
        state.SkipWithError("an exchange failed");
        return;
    }
    const double n = static_cast<double>(blocks) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(2 * n));
    state.counters["classic_us"] = wall[0] / n * 1e6;
    state.counters["handle_us"] = wall[1] / n * 1e6;
    state.counters["classic_cpu_us"] = cpu[0] / n * 1e6;
    state.counters["handle_cpu_us"] = cpu[1] / n * 1e6;
    state.counters["handle_to_classic"] = wall[1] / wall[0];
    state.counters["handle_to_classic_cpu"] = cpu[1] / cpu[0];
}

// QDX_OpenDevice over N listed devices that do not exist (each open fails):
// the D2XX layer reads the list once, so the time grows linearly with N.
void BM_OpenAmongManyEntries(benchmark::State &state)
{
    std::string entries;
    for (int64_t i = 0; i < state.range(0); ++i)
        entries += (i == 0 ? "/qdx-bench-none-" : ":/qdx-bench-none-") + std::to_string(i);
    setenv("FTD2XX_SYSFS_ROOT", "/nonexistent-sysfs", 1);
    setenv("FTD2XX_DEVICES", entries.c_str(), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(QDX_OpenDevice());
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_OpenAmongManyEntries)->RangeMultiplier(2)->Range(500, 4000)->Complexity(benchmark::oN);
BENCHMARK(BM_Controllers)
    ->ArgNames({"n", "paced"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK(BM_RoundTrip)->ArgName("paced")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
