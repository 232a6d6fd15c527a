#include "Trace.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "QdxWire.h"
#include "WakeCodec.h"
#include "qdx_sys.h"

namespace trace {

std::atomic<bool> active{false};

namespace {

// Where the trace goes. Every line is formatted into line[] first and then
// handed to the target in one write that never waits: a target that cannot
// take it at once (a FIFO whose reader lags, a full disk) loses that line,
// and the loss is counted; a reader that has gone ends the trace. Writes
// never raise SIGPIPE in the caller.
struct Sink {
    std::mutex mutex;
    int fd = -1;          // 2 for "-", or a descriptor this module opened
    std::string pending;  // QDX_TRACE's path, opened at the first use
    std::string problem;  // why the trace stopped or could not start
    unsigned long dropped = 0;
    char line[4096];
    FILE *memory = nullptr;  // formats into line[]
};

// Never destroyed: a thread may still trace while the process exits.
Sink &sink()
{
    static Sink *s = new Sink;
    return *s;
}

void closeTarget(Sink &s)
{
    if (s.fd > 2)
        ::close(s.fd);
    s.fd = -1;
}

// Opens path without waiting for anything: a FIFO nobody reads fails at
// once. A character device that is not a terminal (/dev/full, /dev/null)
// is asked to take one newline, so that one that refuses every write is
// found out now. With s.mutex held.
bool openTarget(Sink &s, const std::string &path)
{
    closeTarget(s);
    s.problem.clear();
    s.dropped = 0;
    if (path == "-") {
        s.fd = 2;
        return true;
    }
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    const int openErrno = errno;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        s.problem = "cannot trace to " + path + ": " +
                    (openErrno == ENXIO ? std::string("no process reads that FIFO")
                                        : std::string(std::strerror(openErrno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (S_ISCHR(st.st_mode) && ::isatty(fd) == 0 && ::write(fd, "\n", 1) != 1) {
        s.problem = "cannot trace to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    s.fd = fd;
    return true;
}

// With s.mutex held: opens QDX_TRACE's target at its first use.
bool ready(Sink &s)
{
    if (!s.pending.empty()) {
        const std::string path = std::move(s.pending);
        s.pending.clear();
        if (!openTarget(s, path))
            active.store(false, std::memory_order_relaxed);
    }
    if (s.fd < 0)
        return false;
    if (s.memory == nullptr)
        s.memory = fmemopen(s.line, sizeof s.line, "w");
    if (s.memory == nullptr)
        return false;
    std::rewind(s.memory);
    return true;
}

// Writes what was formatted into s.line, or drops it.
void emit(Sink &s)
{
    std::fflush(s.memory);
    const long length = std::ftell(s.memory);
    if (length <= 0)
        return;
    const size_t size = std::min(static_cast<size_t>(length), sizeof s.line);
    pollfd p{s.fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
        if ((p.revents & (POLLERR | POLLHUP)) == 0) {
            ++s.dropped;
            return;
        }
    }
    // SIGPIPE blocked for this thread around the write; one the write
    // raised is taken back before the mask is restored.
    sigset_t pipe;
    sigset_t old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const ssize_t written = ::write(s.fd, s.line, size);
    const int writeErrno = errno;
    if (written < 0 && writeErrno == EPIPE && sigismember(&pendingBefore, SIGPIPE) == 0) {
        const timespec zero{0, 0};
        sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    if (written == static_cast<ssize_t>(size))
        return;
    if (written < 0 && (writeErrno == EAGAIN || writeErrno == EINTR)) {
        ++s.dropped;
        return;
    }
    // The reader went away, or the target refuses to take more.
    s.problem = written < 0 ? std::string("trace stopped: ") + std::strerror(writeErrno)
                            : std::string("trace stopped: a line was cut short");
    closeTarget(s);
    active.store(false, std::memory_order_relaxed);
}

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void hex(FILE *f, const uint8_t *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        std::fprintf(f, i == 0 ? "%02X" : " %02X", bytes[i]);
}

const char *commandName(uint8_t code)
{
    switch (code) {
    case CMD_NOP: return "NOP";
    case CMD_ERR: return "ERR";
    case CMD_ECHO: return "ECHO";
    case CMD_INFO: return "INFO";
    case CMD_SETADDR: return "SETADDR";
    case CMD_GETADDR: return "GETADDR";
    case CMD_SET: return "SET";
    case CMD_GET: return "GET";
    case CMD_LIM: return "LIM";
    default: return "CMD";
    }
}

void describeRequest(FILE *f, uint8_t command, const uint8_t *data, size_t n)
{
    std::fprintf(f, "%s(%u)", commandName(command), command);
    if (command == CMD_SET && n >= SET_REQUEST_LENGTH)
        std::fprintf(f, " channels 0x%X count %u driver 0x%02X value 0x%02X%02X%02X",
                     data[0] & CHANNEL_BITS, data[0] >> 4, data[1], data[2], data[3], data[4]);
    else if (command == CMD_GET && n >= GET_REQUEST_LENGTH)
        std::fprintf(f, " channel 0x%X count %u driver 0x%02X", data[0] & CHANNEL_BITS,
                     data[0] >> 4, data[1]);
}

void describeReply(FILE *f, uint8_t command, const uint8_t *data, size_t n)
{
    std::fprintf(f, "%s(%u)", commandName(command), command);
    if (command == CMD_INFO || command == CMD_ECHO) {
        std::fputs(" \"", f);
        for (size_t i = 0; i < n; ++i)
            std::fputc(data[i] >= 0x20 && data[i] < 0x7F && data[i] != '"' ? data[i] : '.', f);
        std::fputc('"', f);
        return;
    }
    if (n >= 1)
        std::fprintf(f, " status %u", data[0]);
    if (command == CMD_GET && n >= 4)
        std::fprintf(f, " value 0x%02X%02X%02X", data[1], data[2], data[3]);
    if (command == CMD_LIM && n >= 2)
        std::fprintf(f, " limits 0x%02X", data[1]);
    std::fprintf(f, " (%zu data bytes)", n);
}

// QDX_TRACE is only noted while the library loads; the file is opened when
// the first frame is traced, so that no target can hold up the loading.
QDX_PROCESS_ATTACH(TraceFromEnvironment)
{
    const char *path = std::getenv("QDX_TRACE");
    if (path != nullptr && *path != '\0') {
        sink().pending = path;
        active.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

bool setTarget(const char *path)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    active.store(false, std::memory_order_relaxed);
    s.pending.clear();
    closeTarget(s);
    s.problem.clear();
    s.dropped = 0;
    if (path == nullptr || *path == '\0')
        return true;
    if (!openTarget(s, path))
        return false;
    active.store(true, std::memory_order_relaxed);
    return true;
}

void request(const char *device, const uint8_t *frame, size_t size, bool ok)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!ready(s))
        return;
    FILE *f = s.memory;
    std::fprintf(f, "%.6f %s > ", now(), device);
    hex(f, frame, size);
    std::fputs(" | ", f);
    // Decode the frame the codec just built: no address, whole and valid.
    wake::Decoder decoder;
    bool whole = false;
    for (size_t i = 0; i < size && !whole; ++i)
        whole = decoder.feed(frame[i]) == wake::Decoder::Step::Frame;
    if (whole)
        describeRequest(f, decoder.command(), decoder.data(), decoder.received());
    if (!ok)
        std::fputs(" [write failed]", f);
    std::fputc('\n', f);
    emit(s);
}

void reply(const char *device, const uint8_t *bytes, size_t size, size_t skipped, bool whole,
           uint8_t command, const uint8_t *data, size_t length)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!ready(s))
        return;
    FILE *f = s.memory;
    std::fprintf(f, "%.6f %s < ", now(), device);
    hex(f, bytes, size);
    std::fputs(" | ", f);
    if (whole)
        describeReply(f, command, data, length);
    else
        std::fputs(size == 0 ? "no reply" : "no whole reply", f);
    if (skipped != 0)
        std::fprintf(f, " [%zu bytes outside frames skipped]", skipped);
    std::fputc('\n', f);
    emit(s);
}

std::string problem()
{
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    ready(s);  // a QDX_TRACE target not yet opened is tried now
    if (!s.problem.empty())
        return s.problem;
    if (s.dropped != 0)
        return std::to_string(s.dropped) +
               " trace lines dropped (the target did not take them at once)";
    return {};
}

}  // namespace trace
