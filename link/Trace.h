// Trace.h - the optional frame trace: one line per frame sent or received,
// with a monotonic timestamp, the device, the direction, the raw bytes in
// hex and the decoded request or reply. Off unless qdx_trace or the
// environment variable QDX_TRACE turned it on; when off, enabled() is one
// relaxed atomic load and nothing else runs.
#ifndef QDX_LINK_TRACE_H
#define QDX_LINK_TRACE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace trace {

extern std::atomic<bool> active;

inline bool enabled()
{
    return active.load(std::memory_order_relaxed);
}

// Sends the trace to path ("-": standard error; null or "": off). False when
// the file cannot be opened (the trace is then off).
bool setTarget(const char *path);

// Why the trace is not writing everything ("" when it is); see
// qdx_trace_error.
std::string problem();

// A request frame as sent (ok false: the write failed).
void request(const char *device, const uint8_t *frame, size_t size, bool ok);

// What a receive read: the bytes of the last frame begun, the count of bytes
// skipped outside frames, and whether a whole frame arrived (then command,
// data and length are the decoded reply).
void reply(const char *device, const uint8_t *bytes, size_t size, size_t skipped, bool whole,
           uint8_t command, const uint8_t *data, size_t length);

}  // namespace trace

#endif
