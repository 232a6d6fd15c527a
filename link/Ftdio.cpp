/*
 * Wraps the D2XX per-device calls behind one handle. Every call goes through done(), which records
 * its status, and haveDevice() refuses work once the handle is gone. readByte serves bytes from
 * the small read-ahead buffer rx_, which it fills after a one-byte read. open, setupLine, close
 * and purgeInput empty that buffer, so kept bytes never outlive the handle or line state they came
 * from.
 */
#include "Ftdio.h"

#include "QdxWire.h"

bool Ftdio::done(FT_STATUS status)
{
    status_ = status;
    return status == FT_OK;
}

bool Ftdio::haveDevice()
{
    if (handle_ != nullptr)
        return true;
    status_ = FT_INVALID_HANDLE;
    return false;
}

bool Ftdio::countDevices(uint32_t &count)
{
    DWORD number = 0;
    // FT_LIST_NUMBER_ONLY makes D2XX write just the device count into number.
    const bool ok = done(FT_ListDevices(&number, nullptr, FT_LIST_NUMBER_ONLY));
    count = ok ? number : 0;
    return ok;
}

bool Ftdio::open(uint32_t index)
{
    FT_HANDLE opened = nullptr;
    // Bytes kept from an earlier handle must not be returned by the new one.
    dropBuffered();
    const bool ok = done(FT_Open(static_cast<int>(index), &opened));
    handle_ = ok ? opened : nullptr;
    openFailure_ = ok ? DWORD{FTX_OPEN_OK} : FTX_GetOpenFailure();
    return ok;
}

bool Ftdio::setupLine(uint32_t baud)
{
    dropBuffered();
    return haveDevice() && done(FT_SetLatencyTimer(handle_, LINE_LATENCY_MS)) &&
           done(FT_SetBaudRate(handle_, baud)) &&
           done(FT_SetDataCharacteristics(handle_, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE)) &&
           done(FT_SetTimeouts(handle_, LINE_READ_TIMEOUT_MS, LINE_WRITE_TIMEOUT_MS)) &&
           done(FT_Purge(handle_, FT_PURGE_RX | FT_PURGE_TX));
}

bool Ftdio::close()
{
    if (!haveDevice())
        return false;
    FT_HANDLE closing = handle_;
    // The handle is cleared before FT_Close, so the object counts as closed even when FT_Close
    // fails.
    handle_ = nullptr;
    dropBuffered();
    return done(FT_Close(closing));
}

bool Ftdio::write(uint32_t count, const uint8_t *buffer)
{
    if (!haveDevice())
        return false;
    DWORD written = 0;
    // D2XX takes a non-const buffer but only reads it.
    return done(FT_Write(handle_, const_cast<uint8_t *>(buffer), count, &written)) &&
           written == count;
}

bool Ftdio::readByte(uint8_t &byte, uint32_t ahead)
{
    if (!haveDevice())
        return false;
    // A kept byte is returned without any D2XX call or wait, and status_ is left unchanged.
    if (rxPos_ < rxEnd_) {
        byte = rx_[rxPos_++];
        return true;
    }
    DWORD received = 0;
    if (!done(FT_Read(handle_, &byte, 1, &received)) || received != 1)
        return false;
    if (ahead == 0)
        return true;
    // The rest of a reply has usually arrived with its first byte: take what
    // is there in one read, which does not wait. A failure here is left for
    // the next read to report (it fails the same way); the bytes it moved
    // are kept.
    DWORD queued = 0;
    if (FT_GetQueueStatus(handle_, &queued) == FT_OK && queued > 0) {
        DWORD got = 0;
        // want is the smallest of queued, ahead and 256. With 10 bytes queued and ahead 7, it
        // reads 7 and 3 stay queued.
        DWORD want = queued < ahead ? queued : ahead;
        if (want > sizeof rx_)
            want = static_cast<DWORD>(sizeof rx_);
        (void)FT_Read(handle_, rx_, want, &got);
        rxPos_ = 0;
        // A reported count above want is treated as no bytes kept.
        rxEnd_ = got <= want ? got : 0;
    }
    return true;
}

bool Ftdio::setReadTimeout(uint32_t ms)
{
    return haveDevice() && done(FT_SetTimeouts(handle_, ms, LINE_WRITE_TIMEOUT_MS));
}

bool Ftdio::purgeInput()
{
    dropBuffered();
    return haveDevice() && done(FT_Purge(handle_, FT_PURGE_RX));
}

bool Ftdio::serialNumber(char *text)
{
    text[0] = '\0';
    if (!haveDevice())
        return false;
    FT_DEVICE type = 0;
    DWORD id = 0;
    char description[64] = {};
    const bool ok = done(FT_GetDeviceInfo(handle_, &type, &id, text, description, nullptr));
    // Terminating at the last slot keeps text terminated even when the driver fills all of it.
    text[SERIAL_NUMBER_SIZE - 1] = '\0';
    if (!ok)
        text[0] = '\0';
    return ok;
}
