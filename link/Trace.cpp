#include "Trace.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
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
    size_t used = 0;  // bytes of line[] formatted so far
};

// Appends to the line being formatted; what does not fit is cut off.
#if defined(__MINGW32__)
// MinGW's C++ library formats through its own C99 printf (%zu included).
__attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void put(Sink &s, const char *format, ...)
{
    if (s.used >= sizeof s.line)
        return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(s.line + s.used, sizeof s.line - s.used, format, args);
    va_end(args);
    if (n > 0)
        s.used = std::min(sizeof s.line, s.used + static_cast<size_t>(n));
}

// Never destroyed: a thread may still trace while the process exits.
Sink &sink()
{
    static Sink *s = new Sink;
    return *s;
}

void closeTarget(Sink &s)
{
    if (s.fd > 2) {
#ifdef _WIN32
        ::_close(s.fd);
#else
        ::close(s.fd);
#endif
    }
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
#ifdef _WIN32
    // A file or a pipe, written in binary so that lines end in "\n" as they
    // do on Linux.
    const int fd =
        ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
    const int openErrno = errno;
    if (fd < 0) {
        s.problem = "cannot trace to " + path + ": " + std::strerror(openErrno);
        return false;
    }
#else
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
#endif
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
    s.used = 0;
    return true;
}

// Writes what was formatted into s.line, or drops it.
void emit(Sink &s)
{
    const size_t size = s.used;
    if (size == 0)
        return;
#ifdef _WIN32
    // Files and pipes on Windows take the line whole or fail.
    const int written = ::_write(s.fd, s.line, static_cast<unsigned>(size));
    const int writeErrno = errno;
    if (written == static_cast<int>(size))
        return;
#else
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
#endif
    // The reader went away, or the target refuses to take more.
    s.problem = written < 0 ? std::string("trace stopped: ") + std::strerror(writeErrno)
                            : std::string("trace stopped: a line was cut short");
    closeTarget(s);
    active.store(false, std::memory_order_relaxed);
}

double now()
{
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void hex(Sink &f, const uint8_t *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        put(f, i == 0 ? "%02X" : " %02X", bytes[i]);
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

void describeRequest(Sink &f, uint8_t command, const uint8_t *data, size_t n)
{
    put(f, "%s(%u)", commandName(command), command);
    if (command == CMD_SET && n >= SET_REQUEST_LENGTH)
        put(f, " channels 0x%X count %u driver 0x%02X value 0x%02X%02X%02X", data[0] & CHANNEL_BITS,
            data[0] >> 4, data[1], data[2], data[3], data[4]);
    else if (command == CMD_GET && n >= GET_REQUEST_LENGTH)
        put(f, " channel 0x%X count %u driver 0x%02X", data[0] & CHANNEL_BITS, data[0] >> 4,
            data[1]);
}

void describeReply(Sink &f, uint8_t command, const uint8_t *data, size_t n)
{
    put(f, "%s(%u)", commandName(command), command);
    if (command == CMD_INFO || command == CMD_ECHO) {
        put(f, "%s", " \"");
        for (size_t i = 0; i < n; ++i)
            put(f, "%c", data[i] >= 0x20 && data[i] < 0x7F && data[i] != '"' ? data[i] : '.');
        put(f, "\"");
        return;
    }
    if (n >= 1)
        put(f, " status %u", data[0]);
    if (command == CMD_GET && n >= 4)
        put(f, " value 0x%02X%02X%02X", data[1], data[2], data[3]);
    if (command == CMD_LIM && n >= 2)
        put(f, " limits 0x%02X", data[1]);
    put(f, " (%zu data bytes)", n);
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
    Sink &f = s;
    put(f, "%.6f %s > ", now(), device);
    hex(f, frame, size);
    put(f, "%s", " | ");
    // Decode the frame the codec just built: no address, whole and valid.
    wake::Decoder decoder;
    bool whole = false;
    for (size_t i = 0; i < size && !whole; ++i)
        whole = decoder.feed(frame[i]) == wake::Decoder::Step::Frame;
    if (whole)
        describeRequest(f, decoder.command(), decoder.data(), decoder.received());
    if (!ok)
        put(f, "%s", " [write failed]");
    put(f, "\n");
    emit(s);
}

void reply(const char *device, const uint8_t *bytes, size_t size, size_t skipped, bool whole,
           uint8_t command, const uint8_t *data, size_t length)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!ready(s))
        return;
    Sink &f = s;
    put(f, "%.6f %s < ", now(), device);
    hex(f, bytes, size);
    put(f, "%s", " | ");
    if (whole)
        describeReply(f, command, data, length);
    else
        put(f, "%s", size == 0 ? "no reply" : "no whole reply");
    if (skipped != 0)
        put(f, " [%zu bytes outside frames skipped]", skipped);
    put(f, "\n");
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
