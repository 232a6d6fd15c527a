// FrameLine.h - frames over one device's transport: sends a frame the codec
// encoded, and receives one by feeding the codec's decoder the bytes read.
// The only place where framing meets I/O.
#ifndef QDX_LINK_FRAMELINE_H
#define QDX_LINK_FRAMELINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "Ftdio.h"
#include "WakeCodec.h"

namespace frameline {

using Clock = std::chrono::steady_clock;

// The bytes of the last frame received (from its FEND on), for the trace.
struct Capture {
    static constexpr size_t kCapacity = wake::kMaxFrameSize + 8;
    uint8_t bytes[kCapacity];
    size_t count = 0;    // bytes kept (at most kCapacity)
    size_t skipped = 0;  // bytes read outside a frame
};

// Encodes one frame and writes it in one transport write. True when every
// byte was written. frame/size, when frame is not null, receive the bytes
// sent (frame must hold wake::kMaxFrameSize bytes).
bool sendFrame(Ftdio &port, uint8_t address, uint8_t command, uint8_t length, const uint8_t *data,
               uint8_t *frame = nullptr, size_t *size = nullptr);

// Receives one frame, waiting at most timeout ms for each byte and, in all,
// until deadline. address gets the received address (0 without one),
// command the received code, length the received N. Data byte j goes to
// buffer[j] only while j < capacity: excess bytes are still read and checked
// but dropped, so the caller sees length > capacity and decides. True when
// a complete frame with a correct check arrived. At most WAKE_HUNT_LIMIT
// bytes are read outside a frame. On false the out-values hold what arrived
// of the last frame begun (address and length reset to 0 at its FEND,
// command kept until one arrives).
// With hunt false, bytes outside a frame are skipped without limit (the
// deadline still bounds the receive).
// expected: the size on the wire of the frame the caller expects (0 when it
// cannot tell). Up to that many bytes are taken from the device together
// once the first has arrived; a frame of another size is received all the
// same (what was taken beyond it is the next bytes read), only with more
// reads.
bool receiveFrame(Ftdio &port, uint32_t timeout, Clock::time_point deadline, uint8_t &address,
                  uint8_t &command, uint8_t *buffer, uint8_t &length, size_t capacity,
                  Capture *capture = nullptr, bool huntLimit = true, size_t expected = 0);

// Without an overall deadline.
inline bool receiveFrame(Ftdio &port, uint32_t timeout, uint8_t &address, uint8_t &command,
                         uint8_t *buffer, uint8_t &length, size_t capacity)
{
    return receiveFrame(port, timeout, Clock::time_point::max(), address, command, buffer, length,
                        capacity);
}

}  // namespace frameline

#endif
