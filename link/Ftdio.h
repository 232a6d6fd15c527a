// Ftdio.h - the USB serial transport of one device: the only code that calls
// the D2XX library's per-device functions. It moves bytes and sets up the
// line; it knows nothing of frames. Every operation returns true when each
// of its D2XX calls returned FT_OK (and, for transfers, moved the whole
// count); status() keeps the status of the most recent call. With no device
// open the operations return false without calling D2XX (status then
// FT_INVALID_HANDLE). Not thread-safe: its owner serialises the calls.
#ifndef QDX_LINK_FTDIO_H
#define QDX_LINK_FTDIO_H

#include <cstdint>

#include "ftd2xx.h"

class Ftdio {
public:
    Ftdio() = default;
    Ftdio(const Ftdio &) = delete;
    Ftdio &operator=(const Ftdio &) = delete;

    // count receives the number of attached D2XX devices (0 on failure).
    bool countDevices(uint32_t &count);
    // Opens the device with that index (from 0). On failure openFailure()
    // tells why (an FTX_OPEN_ value of the D2XX layer).
    bool open(uint32_t index);
    // Latency timer 2 ms, baud rate, 8N1, time-outs 200/200 ms, purge of both
    // queues, in that order; the first failure ends the set-up.
    bool setupLine(uint32_t baud);
    // Closes the device; it counts as closed whatever the result.
    bool close();

    bool isOpen() const { return handle_ != nullptr; }
    FT_HANDLE handle() const { return handle_; }
    FT_STATUS status() const { return status_; }
    DWORD openFailure() const { return openFailure_; }

    bool write(uint32_t count, const uint8_t *buffer);
    // False when no byte arrived within the read time-out. Once a byte has
    // arrived, up to ahead more of those the device already holds are taken
    // in the same call and kept here, so the rest of a reply whose size the
    // caller knows costs no further D2XX call; bytes beyond ahead stay in the
    // device's queue.
    bool readByte(uint8_t &byte, uint32_t ahead = 0);
    // True while bytes taken from the device wait here: the next readByte
    // returns at once.
    bool hasBuffered() const { return rxPos_ < rxEnd_; }
    // Read time-out in ms; the write time-out stays 200 ms.
    bool setReadTimeout(uint32_t ms);
    // Drops every byte received and not yet read (also those kept here).
    bool purgeInput();
    // text: 17 bytes; receives the serial number, always zero-terminated
    // (empty on failure).
    bool serialNumber(char *text);

private:
    bool done(FT_STATUS status);
    bool haveDevice();
    void dropBuffered() { rxPos_ = rxEnd_ = 0; }

    FT_HANDLE handle_ = nullptr;
    FT_STATUS status_ = FT_OK;
    DWORD openFailure_ = FTX_OPEN_OK;
    uint8_t rx_[256];
    uint32_t rxPos_ = 0;
    uint32_t rxEnd_ = 0;
};

#endif
