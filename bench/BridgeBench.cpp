// Round trips of QDX_Get through a simulated FTDI bridge.
//
// qdxsim paces its reply like a 115200-baud 8N1 line and then holds the
// bytes in the bridge's buffer until its latency timer runs out (or a
// 62-byte packet fills), as a real bench does. For each latency timer
// setting (0 = no bridge, 1, 2, 16 ms) the benchmark reports the round trip
// (mean, median, 99th percentile and worst) next to the wire time, the time
// the request and reply bytes take on the line, and the bound wire time +
// one latency period + 0.3 ms; within_bound is 1 when the mean and the
// median stay under it. The tail (p99, max) shows how busy the machine was:
// neither process runs with real-time priority.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

using namespace qdxbench;
using SteadyClock = std::chrono::steady_clock;

void BM_RoundTripThroughBridge(benchmark::State &state)
{
    const auto latencyMs = state.range(0);
    SimProcess sim({"--pace", "--bridge-latency", std::to_string(latencyMs)});
    if (!openSim(state, sim))
        return;
    std::vector<double> times;
    std::int32_t value = 0;
    bool ok = true;
    for (auto _ : state) {
        const auto t0 = SteadyClock::now();
        ok &= QDX_Get(kMask, kBits, kCommand, &value);
        times.push_back(std::chrono::duration<double>(SteadyClock::now() - t0).count());
        benchmark::DoNotOptimize(value);
    }
    QDX_CloseDevice();
    if (!ok || times.empty()) {
        state.SkipWithError("an exchange failed");
        return;
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    const double mean = sum / static_cast<double>(times.size());
    const double p50 = times[times.size() / 2];
    const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    const double wire = wireSeconds();
    const double bound = wire + static_cast<double>(latencyMs) * 1e-3 + 0.3e-3;
    state.counters["latency_ms"] = static_cast<double>(latencyMs);
    state.counters["wire_us"] = wire * 1e6;
    state.counters["mean_us"] = mean * 1e6;
    state.counters["p50_us"] = p50 * 1e6;
    state.counters["p99_us"] = p99 * 1e6;
    state.counters["max_us"] = times.back() * 1e6;
    state.counters["bound_us"] = bound * 1e6;
    state.counters["within_bound"] = mean <= bound && p50 <= bound ? 1 : 0;
}

BENCHMARK(BM_RoundTripThroughBridge)->Arg(0)->Arg(1)->Arg(2)->Arg(16)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
