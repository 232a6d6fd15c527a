// Round trips of QDX_Get against a qdxsim process.
//
// Unpaced: exchanges per second, and the CPU time this process (library and
// D2XX layer; the simulator runs in its own process) spends per exchange.
// Paced: the mean exchange time over the wire floor, the time the request
// and reply bytes take on a 115200-baud 8N1 line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

using namespace qdxbench;

void exchanges(benchmark::State &state, bool pace)
{
    SimProcess sim;
    sim.start(pace ? std::vector<std::string>{"--pace"} : std::vector<std::string>{});
    if (!openSim(state, sim))
        return;
    std::int32_t value = 0;
    bool ok = true;
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ok &= QDX_Get(kMask, kBits, kCommand, &value);
        benchmark::DoNotOptimize(value);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = processCpuSeconds() - cpu0;
    QDX_CloseDevice();
    if (!ok) {
        state.SkipWithError("an exchange failed");
        return;
    }
    const auto n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["cpu_us_per_exchange"] = cpu / n * 1e6;
    if (pace) {
        const double floor = wireSeconds();
        state.counters["wire_bytes"] = static_cast<double>(wireBytes());
        state.counters["wire_floor_us"] = floor * 1e6;
        state.counters["ratio_to_floor"] = wall / n / floor;
    }
}

void BM_GetUnpaced(benchmark::State &state)
{
    exchanges(state, false);
}
void BM_GetPaced(benchmark::State &state)
{
    exchanges(state, true);
}

BENCHMARK(BM_GetUnpaced)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GetPaced)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
