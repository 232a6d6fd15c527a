// Arbitrary byte streams into the Wake decoder, fed directly, one byte at a
// time. Every frame it accepts is encoded again and must decode to the same
// frame; the decoder's counts never run past the frame's length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "WakeCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wake::Decoder decoder;
    for (size_t i = 0; i < size; ++i) {
        const wake::Decoder::Step step = decoder.feed(data[i]);
        if (decoder.received() > decoder.length() && decoder.hasLength())
            __builtin_trap();
        if (decoder.received() > 255 || decoder.address() > 0x7F)
            __builtin_trap();
        if (step != wake::Decoder::Step::Frame)
            continue;

        // Encode what was accepted and decode it again.
        uint8_t frame[wake::kMaxFrameSize];
        const size_t n = wake::encodeFrame(decoder.address(), decoder.command(), decoder.data(),
                                           decoder.length(), frame, sizeof frame);
        if (n == 0 || n > wake::kMaxFrameSize)
            __builtin_trap();
        wake::Decoder again;
        bool whole = false;
        for (size_t k = 0; k < n; ++k) {
            whole = again.feed(frame[k]) == wake::Decoder::Step::Frame;
            if (whole != (k == n - 1))
                __builtin_trap();
        }
        if (again.address() != decoder.address() || again.command() != decoder.command() ||
            again.length() != decoder.length() ||
            std::memcmp(again.data(), decoder.data(), decoder.length()) != 0)
            __builtin_trap();
    }
    return 0;
}
