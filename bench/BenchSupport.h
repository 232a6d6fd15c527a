// What the exchange benchmarks share: the benchmarked exchange, its time on
// the wire, and a simulated controller opened with the classic exports.
#ifndef QDX_BENCH_BENCHSUPPORT_H
#define QDX_BENCH_BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "FrameCodec.h"
#include "SimProcess.h"
#include "qdxlink.h"

namespace qdxbench {

// Get ABS_POS of channel 1 (stopped at 0): request 31 21, reply 00 00 00 00.
inline constexpr std::uint8_t kMask = 1, kCommand = 0x21;
inline constexpr std::int8_t kBits = 22;

// Bytes of the exchange's request and reply frames on the line.
inline std::size_t wireBytes()
{
    const std::uint8_t request[] = {0x31, kCommand};
    const std::uint8_t reply[] = {0, 0, 0, 0};
    return qdxsim::buildFrame(7, request).size() + qdxsim::buildFrame(7, reply).size();
}

// The time those bytes take on a 115200-baud 8N1 line (10 bits a byte).
inline double wireSeconds()
{
    return static_cast<double>(wireBytes()) * 10.0 / 115200.0;
}

// CPU time of the whole process (every thread), in seconds.
inline double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Points the library at the simulated controllers only: an empty sysfs tree
// hides any real bridge.
inline void viewOnly(const SimProcess &sim)
{
    static const std::filesystem::path empty = [] {
        auto p = std::filesystem::temp_directory_path() / "qdx-bench-empty-sysfs";
        std::filesystem::create_directories(p);
        return p;
    }();
    setenv("FTD2XX_SYSFS_ROOT", empty.c_str(), 1);
    setenv("FTD2XX_DEVICES", sim.entry().c_str(), 1);
}

// viewOnly, then opens the device with the classic exports; skips the
// benchmark with the reason when it cannot.
inline bool openSim(benchmark::State &state, const SimProcess &sim)
{
    viewOnly(sim);
    if (sim.entry().empty() || !QDX_OpenDevice()) {
        state.SkipWithError(("cannot open the simulated controller: " + sim.describe()).c_str());
        return false;
    }
    return true;
}

}  // namespace qdxbench

#endif
