/*
 * Implements the Wake codec: a table-driven 8-bit check, an encoder that writes one escaped frame
 * into the caller's buffer, and a decoder fed one byte at a time. Both sides fold the same
 * unescaped bytes in the same order: FEND, the address without its flag, the command, the length
 * and the data. The encoder then appends the register itself. The decoder also folds the received
 * check byte and accepts the frame only when the register ends at 0. The decoder steps Hunt,
 * First, optional Command, Length, Data, then back to Hunt.
 */
#include "WakeCodec.h"

#include "QdxWire.h"

namespace wake {

namespace {

// The register after folding in one byte, bit by bit (LSB first).
constexpr uint8_t crcStep(uint8_t crc, uint8_t value)
{
    for (int bit = 0; bit < 8; ++bit) {
        // Low bit first: when the register's low bit differs from the data's low bit, shift and
        // XOR in the polynomial.
        if ((crc ^ value) & 1)
            crc = static_cast<uint8_t>((crc >> 1) ^ WAKE_CRC_POLY);
        else
            crc = static_cast<uint8_t>(crc >> 1);
        value = static_cast<uint8_t>(value >> 1);
    }
    return crc;
}

// The CRC is linear: folding a byte into a register depends only on their
// XOR, so one table of 256 entries replaces the eight steps per byte.
struct CrcTable {
    uint8_t next[256] = {};
    constexpr CrcTable()
    {
        // Entry i is register i after folding a zero byte; since a step depends only on crc ^
        // value, next[crc ^ value] is the full step.
        for (unsigned i = 0; i < 256; ++i)
            next[i] = crcStep(static_cast<uint8_t>(i), 0);
    }
};
constexpr CrcTable kCrcTable;
// Checks one table entry and the linearity claim: 0x12 ^ 0x34 is 0x26.
static_assert(kCrcTable.next[0xA5] == crcStep(0xA5, 0) && crcStep(0x12, 0x34) == crcStep(0x26, 0),
              "the table stands for the bitwise step");

}  // namespace

void crcUpdate(uint8_t value, uint8_t &crc)
{
    crc = kCrcTable.next[crc ^ value];
}

namespace {

// Appends byte, escaped; false when it does not fit.
bool putEscaped(uint8_t *out, size_t capacity, size_t &used, uint8_t byte)
{
    const bool special = byte == FEND || byte == FESC;
    // An escaped byte takes two slots, so room is checked before anything is written and the
    // buffer is never overrun.
    if (used + (special ? 2 : 1) > capacity)
        return false;
    if (byte == FEND) {
        out[used++] = FESC;
        out[used++] = TFEND;
    } else if (byte == FESC) {
        out[used++] = FESC;
        out[used++] = TFESC;
    } else {
        out[used++] = byte;
    }
    return true;
}

}  // namespace

size_t encodeFrame(uint8_t address, uint8_t command, const uint8_t *data, uint8_t length,
                   uint8_t *out, size_t capacity)
{
    // Capacity 0 is refused here because the unescaped FEND below is written without a room check.
    if ((length != 0 && data == nullptr) || out == nullptr || capacity == 0)
        return 0;

    size_t used = 0;
    uint8_t crc = WAKE_CRC_INIT;
    crcUpdate(FEND, crc);
    out[used++] = FEND;

    bool fits = true;
    if (address != 0) {
        // The check covers the address without its flag bit, while the sent byte carries the flag;
        // the decoder strips it the same way.
        const uint8_t value = address & WAKE_CODE_MASK;
        crcUpdate(value, crc);
        fits = putEscaped(out, capacity, used, value | WAKE_ADDRESS_FLAG);
    }
    const uint8_t code = command & WAKE_CODE_MASK;
    crcUpdate(code, crc);
    fits = fits && putEscaped(out, capacity, used, code);
    crcUpdate(length, crc);
    fits = fits && putEscaped(out, capacity, used, length);
    for (size_t j = 0; j < length && fits; ++j) {
        crcUpdate(data[j], crc);
        fits = putEscaped(out, capacity, used, data[j]);
    }
    // The check byte is escaped like any other, so a check equal to FEND takes two bytes.
    fits = fits && putEscaped(out, capacity, used, crc);
    return fits ? used : 0;
}

void Decoder::reset()
{
    position_ = Position::Hunt;
    escaped_ = false;
    complete_ = false;
}

Decoder::Step Decoder::broken()
{
    reset();
    return Step::Broken;
}

Decoder::Step Decoder::feed(uint8_t byte)
{
    if (byte == FEND) {
        // A new frame, wherever the old one stood.
        position_ = Position::First;
        escaped_ = false;
        hasCommand_ = false;
        complete_ = false;
        address_ = 0;
        length_ = 0;
        received_ = 0;
        crc_ = WAKE_CRC_INIT;
        // The opening FEND is part of the check, matching the encoder.
        crcUpdate(FEND, crc_);
        return Step::Started;
    }
    if (position_ == Position::Hunt)
        return Step::Skipped;

    uint8_t value = byte;
    if (escaped_) {
        escaped_ = false;
        if (byte == TFEND)
            value = FEND;
        else if (byte == TFESC)
            value = FESC;
        else
            return broken();
    } else if (byte == FESC) {
        escaped_ = true;
        return Step::Progress;
    }

    // The address byte counts in the check without its flag bit.
    crcUpdate(position_ == Position::First ? static_cast<uint8_t>(value & WAKE_CODE_MASK) : value,
              crc_);
    switch (position_) {
    case Position::First:
        if (value & WAKE_ADDRESS_FLAG) {
            address_ = value & WAKE_CODE_MASK;
            position_ = Position::Command;
        } else {
            command_ = value;
            hasCommand_ = true;
            position_ = Position::Length;
        }
        return Step::Progress;
    case Position::Command:
        if (value & WAKE_ADDRESS_FLAG)
            return broken();
        command_ = value;
        hasCommand_ = true;
        position_ = Position::Length;
        return Step::Progress;
    case Position::Length:
        length_ = value;
        position_ = Position::Data;
        return Step::Progress;
    case Position::Data:
        if (received_ == length_) {
            // Folding a byte equal to the register gives next[0], which is 0, so a correct check
            // leaves crc_ at 0.
            if (crc_ != 0)
                return broken();
            position_ = Position::Hunt;
            complete_ = true;
            return Step::Frame;
        }
        // received_ stays below length_, and length_ is at most 255, so the write stays within
        // data_.
        data_[received_++] = value;
        return Step::Progress;
    case Position::Hunt: break;
    }
    return Step::Skipped;
}

}  // namespace wake
