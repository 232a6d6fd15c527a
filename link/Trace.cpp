#include "Trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "QdxWire.h"
#include "WakeCodec.h"
#include "qdx_sys.h"

namespace trace {

std::atomic<bool> active{false};

namespace {

struct Sink {
    std::mutex mutex;
    FILE *file = nullptr;  // stderr, or a file this module opened
};

// Never destroyed: a thread may still trace while the process exits.
Sink &sink()
{
    static Sink *s = new Sink;
    return *s;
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

QDX_PROCESS_ATTACH(TraceFromEnvironment)
{
    const char *path = std::getenv("QDX_TRACE");
    if (path != nullptr && *path != '\0')
        setTarget(path);
}

}  // namespace

bool setTarget(const char *path)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    active.store(false, std::memory_order_relaxed);
    if (s.file != nullptr && s.file != stderr)
        std::fclose(s.file);
    s.file = nullptr;
    if (path == nullptr || *path == '\0')
        return true;
    if (path[0] == '-' && path[1] == '\0') {
        s.file = stderr;
    } else {
        s.file = std::fopen(path, "a");
        if (s.file == nullptr)
            return false;
        std::setvbuf(s.file, nullptr, _IOLBF, 0);
    }
    active.store(true, std::memory_order_relaxed);
    return true;
}

void request(const char *device, const uint8_t *frame, size_t size, bool ok)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file == nullptr)
        return;
    std::fprintf(s.file, "%.6f %s > ", now(), device);
    hex(s.file, frame, size);
    std::fputs(" | ", s.file);
    // Decode the frame the codec just built: no address, whole and valid.
    wake::Decoder decoder;
    bool whole = false;
    for (size_t i = 0; i < size && !whole; ++i)
        whole = decoder.feed(frame[i]) == wake::Decoder::Step::Frame;
    if (whole)
        describeRequest(s.file, decoder.command(), decoder.data(), decoder.received());
    if (!ok)
        std::fputs(" [write failed]", s.file);
    std::fputc('\n', s.file);
}

void reply(const char *device, const uint8_t *bytes, size_t size, size_t skipped, bool whole,
           uint8_t command, const uint8_t *data, size_t length)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file == nullptr)
        return;
    std::fprintf(s.file, "%.6f %s < ", now(), device);
    hex(s.file, bytes, size);
    std::fputs(" | ", s.file);
    if (whole)
        describeReply(s.file, command, data, length);
    else
        std::fputs(size == 0 ? "no reply" : "no whole reply", s.file);
    if (skipped != 0)
        std::fprintf(s.file, " [%zu bytes outside frames skipped]", skipped);
    std::fputc('\n', s.file);
}

std::string problem()
{
    return {};
}

}  // namespace trace
