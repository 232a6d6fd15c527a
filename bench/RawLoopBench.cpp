// The library's exchange against a plain loop on the same pseudo-terminal.
//
// One unpaced qdxsim, one controller. Three ways of asking it for ABS_POS,
// in alternating rounds of the same number of exchanges:
//   raw     a plain C loop: the tty opened and set raw as the D2XX layer sets
//           it; per exchange tcflush(TCIFLUSH), one write of the request
//           frame, then poll and read until the whole reply frame is in;
//   classic QDX_Get on the device QDX_OpenDevice opened;
//   handle  qdx_get on a handle from qdx_open.
// The device is opened before and closed after each round, outside the time
// taken. Counters: the median over the rounds of the wall time and of this
// process's CPU time per exchange, and the median ratios to the raw loop. The
// figures of every round go to stderr.
//
//   qdx_raw_loop_bench --benchmark_counters_tabular=true
//   QDX_BENCH_ROUNDS=5 QDX_BENCH_EXCHANGES=10000 qdx_raw_loop_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FrameCodec.h"
#include "SimProcess.h"
#include "Median.h"
#include "qdxlink.h"
#include "qdxlink_handle.h"

namespace {

using namespace qdxbench;

int fromEnvironment(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// The tty as the D2XX layer opens it: non-blocking (waits are poll's), raw,
// no flow control, 115200 8N1.
int openRaw(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One exchange of the plain loop; false when the reply is not the expected
// frame or did not come within 500 ms.
bool rawExchange(int fd, const std::vector<std::uint8_t> &request,
                 const std::vector<std::uint8_t> &reply)
{
    std::uint8_t in[64];
    if (::tcflush(fd, TCIFLUSH) != 0)
        return false;
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return false;
    std::size_t got = 0;
    while (got < reply.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) != 1)
            return false;
        const ssize_t n = ::read(fd, in + got, sizeof in - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return got == reply.size() && std::memcmp(in, reply.data(), got) == 0;
}

struct Figures {
    std::vector<double> wallUs;  // per exchange, one entry a round
    std::vector<double> cpuUs;
};

using qdxbench::median;

// Times n exchanges; false when one failed.
template <class Exchange> bool timeRound(int n, Figures &figures, Exchange exchange)
{
    bool ok = true;
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n && ok; ++i)
        ok = exchange();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = processCpuSeconds() - cpu0;
    figures.wallUs.push_back(wall / n * 1e6);
    figures.cpuUs.push_back(cpu / n * 1e6);
    return ok;
}

void BM_SideBySide(benchmark::State &state)
{
    const int rounds = fromEnvironment("QDX_BENCH_ROUNDS", 5);
    const int exchanges = fromEnvironment("QDX_BENCH_EXCHANGES", 10000);
    SimProcess sim;
    if (!sim.start({}) || sim.devices().empty()) {
        state.SkipWithError(("qdxsim did not start: " + sim.describe()).c_str());
        return;
    }
    viewOnly(sim);
    const std::string path = sim.devices()[0].path;
    const std::string serial = sim.serial(0);
    const std::uint8_t requestData[] = {0x31, kCommand};
    const std::uint8_t replyData[] = {0, 0, 0, 0};
    const std::vector<std::uint8_t> request = qdxsim::buildFrame(7, requestData);
    const std::vector<std::uint8_t> reply = qdxsim::buildFrame(7, replyData);

    Figures raw, classic, handle;
    std::string failure;
    for (auto _ : state) {
        for (int round = 0; round < rounds && failure.empty(); ++round) {
            const int fd = openRaw(path);
            if (fd < 0) {
                failure = "cannot open " + path + ": " + std::strerror(errno);
                break;
            }
            if (!timeRound(exchanges, raw, [&] { return rawExchange(fd, request, reply); }))
                failure = "a raw exchange failed";
            ::close(fd);

            if (failure.empty() && !QDX_OpenDevice())
                failure = "QDX_OpenDevice failed";
            std::int32_t value = 0;
            if (failure.empty() && !timeRound(exchanges, classic, [&] {
                    return QDX_Get(kMask, kBits, kCommand, &value);
                }))
                failure = "QDX_Get failed";
            QDX_CloseDevice();

            qdx_device *device = nullptr;
            if (failure.empty() && qdx_open(serial.c_str(), &device) != QDX_OK)
                failure = std::string("qdx_open: ") + qdx_open_error();
            if (failure.empty() && !timeRound(exchanges, handle, [&] {
                    return qdx_get(device, kMask, kBits, kCommand, &value) == QDX_OK;
                }))
                failure = "qdx_get failed";
            qdx_close(device);
            benchmark::DoNotOptimize(value);

            if (failure.empty())
                std::fprintf(stderr,
                             "round %d: wall us raw %.2f classic %.2f handle %.2f | "
                             "cpu us raw %.2f classic %.2f handle %.2f\n",
                             round + 1, raw.wallUs.back(), classic.wallUs.back(),
                             handle.wallUs.back(), raw.cpuUs.back(), classic.cpuUs.back(),
                             handle.cpuUs.back());
        }
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    std::vector<double> classicRatio, handleRatio;
    for (std::size_t i = 0; i < raw.wallUs.size(); ++i) {
        classicRatio.push_back(classic.wallUs[i] / raw.wallUs[i]);
        handleRatio.push_back(handle.wallUs[i] / raw.wallUs[i]);
    }
    state.counters["raw_us"] = median(raw.wallUs);
    state.counters["classic_us"] = median(classic.wallUs);
    state.counters["handle_us"] = median(handle.wallUs);
    state.counters["raw_cpu_us"] = median(raw.cpuUs);
    state.counters["classic_cpu_us"] = median(classic.cpuUs);
    state.counters["handle_cpu_us"] = median(handle.cpuUs);
    state.counters["classic_to_raw"] = median(classicRatio);
    state.counters["handle_to_raw"] = median(handleRatio);
}

// One pass of every round: the rounds themselves are the repetitions.
BENCHMARK(BM_SideBySide)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
