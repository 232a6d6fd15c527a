// WakeCodec.h - the Wake framing as a codec without I/O: an encoder that
// writes one frame into the caller's buffer, and an incremental decoder that
// is fed the received bytes one at a time. The caller owns every buffer and
// the decoder's state; nothing here reads or writes a device.
#ifndef QDX_LINK_WAKECODEC_H
#define QDX_LINK_WAKECODEC_H

#include <cstddef>
#include <cstdint>

namespace wake {

// Folds one byte into crc (start the register at WAKE_CRC_INIT).
void crcUpdate(uint8_t value, uint8_t &crc);

// Longest escaped frame: FEND + 2 * (address, command, N, 255 data, check).
constexpr size_t kMaxFrameSize = 520;

// Writes one frame: FEND, the address byte when address is not 0 (low seven
// bits, flag bit set), command (low seven bits), length, data and check,
// every byte after FEND escaped. Returns the frame's size; 0 (nothing
// usable written) when data is null with a non-zero length or the frame does
// not fit in capacity bytes. kMaxFrameSize always suffices.
size_t encodeFrame(uint8_t address, uint8_t command, const uint8_t *data, uint8_t length,
                   uint8_t *out, size_t capacity);

// Decodes a byte stream into frames. Bytes before a FEND are skipped; an
// unescaped FEND anywhere starts a new frame and drops the bytes before it
// (a frame cut off by the line is followed by a whole one). A broken escape,
// a command byte with the address flag, or a wrong check drops the frame
// and the decoder hunts for the next FEND.
class Decoder {
public:
    enum class Step {
        Skipped,   // the byte was outside a frame (hunting for FEND)
        Started,   // the byte was FEND: a new frame begins
        Progress,  // the byte belongs to the frame being received
        Frame,     // the byte completed a frame with a correct check
        Broken,    // the byte broke the frame; the decoder hunts again
    };

    Step feed(uint8_t byte);
    // Forgets any partial frame and hunts for FEND.
    void reset();

    // The frame being received, or the one just completed (until the next
    // Started): what has arrived so far.
    bool inFrame() const { return position_ != Position::Hunt; }
    bool hasCommand() const { return hasCommand_; }
    bool hasLength() const { return position_ == Position::Data || complete_; }
    uint8_t address() const { return address_; }  // 0 without an address byte
    uint8_t command() const { return command_; }
    uint8_t length() const { return length_; }     // N as received
    size_t received() const { return received_; }  // data bytes so far (at most N)
    const uint8_t *data() const { return data_; }

private:
    enum class Position { Hunt, First, Command, Length, Data };

    Step broken();

    Position position_ = Position::Hunt;
    bool escaped_ = false;
    bool hasCommand_ = false;
    bool complete_ = false;
    uint8_t crc_ = 0;
    uint8_t address_ = 0;
    uint8_t command_ = 0;
    uint8_t length_ = 0;
    size_t received_ = 0;
    uint8_t data_[255] = {};
};

}  // namespace wake

#endif
