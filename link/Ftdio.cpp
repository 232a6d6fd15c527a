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
    const bool ok = done(FT_ListDevices(&number, nullptr, FT_LIST_NUMBER_ONLY));
    count = ok ? number : 0;
    return ok;
}

bool Ftdio::open(uint32_t index)
{
    FT_HANDLE opened = nullptr;
    const bool ok = done(FT_Open(static_cast<int>(index), &opened));
    handle_ = ok ? opened : nullptr;
    openFailure_ = ok ? DWORD{FTX_OPEN_OK} : FTX_GetOpenFailure();
    return ok;
}

bool Ftdio::setupLine(uint32_t baud)
{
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
    handle_ = nullptr;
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

bool Ftdio::readByte(uint8_t &byte)
{
    if (!haveDevice())
        return false;
    DWORD received = 0;
    return done(FT_Read(handle_, &byte, 1, &received)) && received == 1;
}

bool Ftdio::setReadTimeout(uint32_t ms)
{
    return haveDevice() && done(FT_SetTimeouts(handle_, ms, LINE_WRITE_TIMEOUT_MS));
}

bool Ftdio::purgeInput()
{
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
    text[SERIAL_NUMBER_SIZE - 1] = '\0';
    if (!ok)
        text[0] = '\0';
    return ok;
}
