#include "FrameLine.h"

#include "QdxWire.h"

namespace frameline {

bool sendFrame(Ftdio &port, uint8_t address, uint8_t command, uint8_t length, const uint8_t *data,
               uint8_t *frame, size_t *size)
{
    uint8_t local[wake::kMaxFrameSize];
    uint8_t *out = frame != nullptr ? frame : local;
    const size_t used = wake::encodeFrame(address, command, data, length, out, wake::kMaxFrameSize);
    if (size != nullptr)
        *size = used;
    if (used == 0)
        return false;
    return port.write(static_cast<uint32_t>(used), out);
}

namespace {

// Milliseconds left until deadline, rounded up; 0 when it has passed.
uint32_t remainingMs(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return UINT32_MAX;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

}  // namespace

bool receiveFrame(Ftdio &port, uint32_t timeout, Clock::time_point deadline, uint8_t &address,
                  uint8_t &command, uint8_t *buffer, uint8_t &length, size_t capacity,
                  Capture *capture, bool huntLimit, size_t expected)
{
    // The wait for each byte is the per-byte time-out, shortened near the end
    // so that the whole receive ends by the deadline.
    uint32_t wait = remainingMs(deadline);
    if (wait == 0)
        return false;
    if (wait > timeout)
        wait = timeout;
    if (!port.setReadTimeout(wait))
        return false;
    if (capture != nullptr) {
        capture->count = 0;
        capture->skipped = 0;
    }

    wake::Decoder decoder;
    int hunted = 0;
    size_t taken = 0;  // bytes read in this receive
    for (;;) {
        // Bytes already taken from the device cost no wait, so the clock is
        // read only before a read that may wait.
        if (!port.hasBuffered()) {
            const uint32_t left = remainingMs(deadline);
            if (left == 0)
                return false;
            if (left < wait) {
                wait = left;
                if (!port.setReadTimeout(wait))
                    return false;
            }
        }
        uint8_t byte = 0;
        const size_t ahead = expected > taken + 1 ? expected - taken - 1 : 0;
        if (!port.readByte(byte, static_cast<uint32_t>(ahead)))
            return false;
        ++taken;

        const wake::Decoder::Step step = decoder.feed(byte);
        if (capture != nullptr) {
            if (step == wake::Decoder::Step::Started) {
                capture->skipped += capture->count;
                capture->count = 0;
            }
            if (decoder.inFrame() || step == wake::Decoder::Step::Frame ||
                step == wake::Decoder::Step::Broken) {
                if (capture->count < Capture::kCapacity)
                    capture->bytes[capture->count++] = byte;
            } else {
                ++capture->skipped;
            }
        }

        switch (step) {
        case wake::Decoder::Step::Skipped:
            if (huntLimit && ++hunted >= WAKE_HUNT_LIMIT)
                return false;
            continue;
        case wake::Decoder::Step::Broken:
            // Hunt on for the next frame; the out-values keep what arrived.
            continue;
        case wake::Decoder::Step::Started:
            address = 0;
            length = 0;
            continue;
        case wake::Decoder::Step::Progress:
        case wake::Decoder::Step::Frame: break;
        }
        address = decoder.address();
        if (decoder.hasCommand())
            command = decoder.command();
        if (decoder.hasLength())
            length = decoder.length();
        const size_t n = decoder.received();
        if (step == wake::Decoder::Step::Progress && n > 0 && n - 1 < capacity &&
            decoder.hasLength())
            buffer[n - 1] = decoder.data()[n - 1];
        if (step == wake::Decoder::Step::Frame)
            return true;
    }
}

}  // namespace frameline
