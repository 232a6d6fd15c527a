// The --trace file: every byte in and out with its time, each request frame
// decoded with what became of it, and line events (hang-up, faults).
//
// One line per event:
//     <seconds since start> <serial> <kind> <text>
// kinds: "in" (bytes from the host), "out" (bytes to the host), "req" (a
// decoded request), "rep" (its reply, or why there was none), "note".
#ifndef QDX_SIM_TRACE_H
#define QDX_SIM_TRACE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "Controller.h"

namespace qdxsim {

class Trace {
public:
    using Time = std::chrono::nanoseconds;

    // Writes to file (not owned; nullptr: tracing off). Times are given on
    // the caller's clock and written relative to start.
    Trace(std::FILE *file, Time start) : file_(file), start_(start) {}
    bool on() const { return file_ != nullptr; }

    void bytes(Time t, const std::string &device, const char *kind,
               std::span<const std::uint8_t> data);
    void exchange(Time t, const std::string &device, const Exchange &x);
    void note(Time t, const std::string &device, const std::string &text);
    void droppedFrame(Time t, const std::string &device);

    // Human-readable request and reply, e.g. "set ch1 Run fwd 0x0068DB
    // (100.00 steps/s)" and "status 0 (ok)".
    static std::string describeRequest(const Frame &f);
    static std::string describeReply(const Frame &request, const Reply &r);

private:
    void line(Time t, const std::string &device, const char *kind, const std::string &text);

    std::FILE *file_;
    Time start_;
};

}  // namespace qdxsim

#endif
