// The library's exchange against a plain Win32 loop on the same COM port (the
// Windows counterpart of RawLoopBench.cpp; a plain program, as there is no
// Windows build of Google Benchmark to link).
//
// One controller behind the first COM port of FTD2XX_DEVICES ("COMn=SERIAL;
// ..."), asked for ABS_POS of channel 1 two ways, in alternating rounds of
// the same number of exchanges:
//   raw  a plain Win32 loop: CreateFileW("\\.\COMn"), SetCommState 115200 8N1
//        without flow control, SetCommTimeouts (a read returns what has come,
//        waiting up to 500 ms for the first byte), then per exchange
//        PurgeComm(PURGE_RXCLEAR), one WriteFile of the request frame, and
//        ReadFile until the whole reply frame is in;
//   lib  QDX_Get through qdxlink.dll and the FTD2XX.dll beside it, on the
//        device QDX_OpenDevice opened.
// Only one of them has the port open at a time: each round opens it, runs its
// exchanges and closes it again, the opening and closing outside the time
// taken. Every exchange is timed by itself; the figures are the median and
// the mean wall time per exchange over all rounds, and lib/raw of both.
// QDX_BENCH_ROUNDS (default 5) and QDX_BENCH_EXCHANGES (default 10000) set
// the amounts. Exit code 0 when every exchange succeeded, 1 when one failed
// or the port could not be opened, 2 when FTD2XX_DEVICES names no COM port.
//
// Under wine, against the Linux qdxsim (a build configured with
// -DQDX_BENCH=ON and QDX_HOST_QDXSIM), with the harness that makes the prefix,
// starts qdxsim and links a COM port to it:
//   cmake --build build-w64 --target run_qdx_win_loop_bench
// which runs
//   QDX_WINEPREFIX=PREFIX QDXSIM=qdxsim tests/support/wine/qdx-wine-run -- wine EXE
// or by hand: start `qdxsim --count 1 --links DIR`, link the port with
// `ln -s DIR/QDX00001 $WINEPREFIX/dosdevices/com5`, then
//   FTD2XX_DEVICES='COM5=QDX00001' WINEDEBUG=-all wine qdx_win_loop_bench.exe
// (wine64 for the x86-64 build); qdxlink.dll and FTD2XX.dll are found beside
// the .exe.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "QdxWire.h"
#include "WakeCodec.h"
#include "Median.h"
#include "qdxlink.h"

namespace {

// Get ABS_POS of channel 1 (stopped at 0): request 31 21, reply 00 00 00 00,
// as the Linux benchmark asks it.
constexpr std::uint8_t kMask = 1, kCommand = 0x21;
constexpr std::int8_t kBits = 22;
constexpr DWORD kReadFirstByteMs = 500;

int fromEnvironment(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// "COMn" of the first entry of FTD2XX_DEVICES ("COM5=QDX00001;COM6=..."; the
// port may carry the \\.\ prefix), COM1 to COM256; empty when it names none.
std::string firstPort(const char *devices)
{
    if (devices == nullptr)
        return {};
    std::string entry(devices);
    entry = entry.substr(0, entry.find(';'));
    entry = entry.substr(0, entry.find('='));
    if (entry.rfind("\\\\.\\", 0) == 0)
        entry.erase(0, 4);
    if (entry.size() < 4 || entry.size() > 6)
        return {};
    for (std::size_t i = 0; i < 3; ++i)
        entry[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[i])));
    if (entry.compare(0, 3, "COM") != 0 || entry[3] == '0')
        return {};
    unsigned number = 0;
    for (std::size_t i = 3; i < entry.size(); ++i) {
        if (entry[i] < '0' || entry[i] > '9')
            return {};
        number = number * 10 + static_cast<unsigned>(entry[i] - '0');
    }
    return number >= 1 && number <= 256 ? entry : std::string();
}

std::vector<std::uint8_t> frame(const std::uint8_t *data, std::uint8_t length)
{
    std::vector<std::uint8_t> out(wake::kMaxFrameSize);
    out.resize(wake::encodeFrame(0, CMD_GET, data, length, out.data(), out.size()));
    return out;
}

std::string systemMessage(DWORD code)
{
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (" + std::to_string(code) + ")";
}

// The port as the plain loop uses it; INVALID_HANDLE_VALUE and why in
// *failure when it cannot be opened or set up.
HANDLE openRaw(const std::string &port, std::string *failure)
{
    const std::string name = "\\\\.\\" + port;
    const std::wstring path(name.begin(), name.end());
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *failure = "cannot open " + name + ": " + systemMessage(::GetLastError());
        return file;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool ok = ::GetCommState(file, &dcb) != 0;
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    // A read returns at once with what has come, else waits for the first
    // byte up to the constant (the documented MAXDWORD, MAXDWORD, n form).
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadFirstByteMs;
    timeouts.WriteTotalTimeoutConstant = kReadFirstByteMs;
    ok = ok && ::SetCommState(file, &dcb) != 0 && ::SetCommTimeouts(file, &timeouts) != 0;
    if (!ok) {
        *failure = "cannot set up " + name + ": " + systemMessage(::GetLastError());
        ::CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// One exchange of the plain loop; false when the reply is not the expected
// frame or did not come within the read time-out.
bool rawExchange(HANDLE file, const std::vector<std::uint8_t> &request,
                 const std::vector<std::uint8_t> &reply)
{
    std::uint8_t in[wake::kMaxFrameSize];
    if (reply.size() > sizeof in)
        return false;
    if (!::PurgeComm(file, PURGE_RXCLEAR))
        return false;
    DWORD written = 0;
    if (!::WriteFile(file, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
        written != request.size())
        return false;
    // Each read asks for the rest of the reply only: Windows returns what has
    // come once the first byte is in, while wine waits for the whole count or
    // the total time-out (it has no such mode), which a larger count would
    // always run into.
    std::size_t got = 0;
    while (got < reply.size()) {
        DWORD n = 0;
        if (!::ReadFile(file, in + got, static_cast<DWORD>(reply.size() - got), &n, nullptr) ||
            n == 0)
            return false;
        got += n;
    }
    return got == reply.size() && std::memcmp(in, reply.data(), got) == 0;
}

struct Figures {
    std::vector<double> exchangeUs;  // every exchange of every round
    std::vector<double> roundMeanUs;
};

using qdxbench::median;

double mean(const std::vector<double> &values)
{
    return values.empty() ? 0
                          : std::accumulate(values.begin(), values.end(), 0.0) /
                                static_cast<double>(values.size());
}

// Times n exchanges one by one; false at the first that failed.
template <class Exchange> bool timeRound(int n, Figures &figures, Exchange exchange)
{
    using Clock = std::chrono::steady_clock;
    double total = 0;
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        const bool ok = exchange();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (!ok)
            return false;
        figures.exchangeUs.push_back(us);
        total += us;
    }
    figures.roundMeanUs.push_back(total / n);
    return true;
}

}  // namespace

int main()
{
    const int rounds = fromEnvironment("QDX_BENCH_ROUNDS", 5);
    const int exchanges = fromEnvironment("QDX_BENCH_EXCHANGES", 10000);
    const char *devices = std::getenv("FTD2XX_DEVICES");
    const std::string port = firstPort(devices);
    if (port.empty()) {
        std::fprintf(stderr,
                     "qdx_win_loop_bench: FTD2XX_DEVICES names no COM port as its first entry "
                     "(it is \"%s\"; expected e.g. COM5=QDX00001)\n",
                     devices != nullptr ? devices : "");
        return 2;
    }
    const std::uint8_t requestData[] = {0x31, kCommand};
    const std::uint8_t replyData[] = {STATUS_OK, 0, 0, 0};
    const std::vector<std::uint8_t> request = frame(requestData, sizeof requestData);
    const std::vector<std::uint8_t> reply = frame(replyData, sizeof replyData);

    std::printf("qdx_win_loop_bench: %s, %d rounds of %d exchanges, %d-bit\n", port.c_str(), rounds,
                exchanges, static_cast<int>(sizeof(void *) * 8));
    Figures raw, lib;
    std::string failure;
    for (int round = 0; round < rounds && failure.empty(); ++round) {
        HANDLE file = openRaw(port, &failure);
        if (file == INVALID_HANDLE_VALUE)
            break;
        if (!timeRound(exchanges, raw, [&] { return rawExchange(file, request, reply); }))
            failure = "a raw exchange failed: " + systemMessage(::GetLastError());
        ::CloseHandle(file);
        if (!failure.empty())
            break;

        if (!QDX_OpenDevice()) {
            const char *why = nullptr;
            QDX_GetOpenError(&why);
            failure = std::string("QDX_OpenDevice failed: ") + (why != nullptr ? why : "");
            break;
        }
        std::int32_t value = -1;
        if (!timeRound(exchanges, lib, [&] { return QDX_Get(kMask, kBits, kCommand, &value); })) {
            const char *why = nullptr;
            QDX_GetLastError(&why);
            failure = std::string("QDX_Get failed: ") + (why != nullptr ? why : "");
        } else if (value != 0) {
            failure = "QDX_Get read ABS_POS " + std::to_string(value) + ", not 0";
        }
        QDX_CloseDevice();
        if (failure.empty())
            std::printf("round %d: mean us per exchange raw %.2f lib %.2f\n", round + 1,
                        raw.roundMeanUs.back(), lib.roundMeanUs.back());
        std::fflush(stdout);
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "qdx_win_loop_bench: %s\n", failure.c_str());
        return 1;
    }
    const double rawMedian = median(raw.exchangeUs), libMedian = median(lib.exchangeUs);
    const double rawMean = mean(raw.exchangeUs), libMean = mean(lib.exchangeUs);
    std::printf("per exchange    median us    mean us\n");
    std::printf("raw (Win32)     %9.2f  %9.2f\n", rawMedian, rawMean);
    std::printf("lib (QDX_Get)   %9.2f  %9.2f\n", libMedian, libMean);
    std::printf("lib/raw         %9.3f  %9.3f\n", rawMedian > 0 ? libMedian / rawMedian : 0.0,
                rawMean > 0 ? libMean / rawMean : 0.0);
    return 0;
}
