#include "com_port.h"

#include "baud_rates.h"
#include "com_names.h"
#include "deadline.h"

#include <windows.h>

#include <atomic>
#include <climits>

namespace ftd2xx {
namespace {

// The read interval time-out: with no total time-out, a read waits for its
// first byte without limit (our own wait bounds it, see ComPort::finish),
// then returns once the line has been quiet this long after a byte, with
// all that came. (The mode meant for this, interval and multiplier MAXDWORD
// with a total time-out, waits for the whole count under wine.)
constexpr DWORD kReadQuietMs = 1;

// ERROR_NO_SUCH_DEVICE, which older SDK headers lack.
constexpr DWORD kErrorNoSuchDevice = 433;

std::wstring widen(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// A handle closed at the end of its scope unless released.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~OwnedHandle()
    {
        if (h_)
            ::CloseHandle(h_);
    }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;
    HANDLE get() const { return h_; }
    HANDLE release()
    {
        const HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_;
};

// Keeps every other program of this layer off a port that this one holds:
// a named semaphore of count one per port, Global\qdx-ftd2xx-COMn, taken
// without waiting at open and given back at close.
//
// Windows itself refuses a second CreateFile of a COM port; wine does not
// for a port mapped to a Unix device, so there this lock is what keeps two
// programs off one controller.
//
// Global\, not Local\: a COM port belongs to the machine, not to a logon
// session, so a program in another session (a service, another user's
// desktop) that holds the port must count. Making a semaphore there needs
// no privilege; one made by another user's program refuses us access by
// its default security, which is as good as "held".
//
// A semaphore, not a mutex: a mutex belongs to the thread that took it, and
// the thread that opens a device may end while the device stays open (the
// mutex would then be abandoned, and taken by the next program) or another
// thread may close it (and could not release it). A semaphore belongs to no
// thread. The program holding the port keeps the only lasting handle to it;
// when that program ends, however it ends, the system closes the handle, the
// object goes with its count, and the next open makes it anew, free.
class PortLock {
public:
    PortLock() = default;
    ~PortLock()
    {
        if (semaphore_) {
            ::ReleaseSemaphore(semaphore_, 1, nullptr);
            ::CloseHandle(semaphore_);
        }
    }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // FTX_OPEN_OK when taken, FTX_OPEN_BUSY when another holds it.
    DWORD take(const std::string &comName)
    {
        const std::wstring name = L"Global\\qdx-ftd2xx-" + widen(comName);
        const HANDLE s = ::CreateSemaphoreExW(nullptr, 1, 1, name.c_str(), 0,
                                              SYNCHRONIZE | SEMAPHORE_MODIFY_STATE);
        if (!s)
            return ::GetLastError() == ERROR_ACCESS_DENIED ? FTX_OPEN_BUSY : FTX_OPEN_OTHER;
        const DWORD w = ::WaitForSingleObject(s, 0);
        if (w == WAIT_OBJECT_0) {
            semaphore_ = s;
            return FTX_OPEN_OK;
        }
        ::CloseHandle(s);
        return w == WAIT_TIMEOUT ? FTX_OPEN_BUSY : FTX_OPEN_OTHER;
    }

private:
    HANDLE semaphore_ = nullptr;
};

class ComPort final : public Port {
public:
    ComPort(HANDLE file, HANDLE readEvent, HANDLE writeEvent, HANDLE wake, std::string identity,
            std::unique_ptr<PortLock> lock)
        : file_(file), readEvent_(readEvent), writeEvent_(writeEvent), wake_(wake),
          identity_(std::move(identity)), lock_(std::move(lock))
    {
    }

    // Calls on the port are over by now (Device::close waits for them), so
    // no I/O is pending on the handle. The lock goes last: the port is
    // closed before another program may take it.
    ~ComPort() override
    {
        ::CloseHandle(file_);
        ::CloseHandle(readEvent_);
        ::CloseHandle(writeEvent_);
        ::CloseHandle(wake_);
    }

    ComPort(const ComPort &) = delete;
    ComPort &operator=(const ComPort &) = delete;

    std::string identity() const override { return identity_; }

    FT_STATUS setBaudRate(uint32_t baud) override
    {
        if (!isStandardBaudRate(baud))
            return FT_INVALID_BAUD_RATE;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(file_, &dcb))
            return FT_IO_ERROR;
        dcb.BaudRate = baud;
        return ::SetCommState(file_, &dcb) ? FT_OK : FT_IO_ERROR;
    }

    FT_STATUS setLineFormat(const LineFormat &format) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(file_, &dcb))
            return FT_IO_ERROR;
        applyFormat(dcb, format);
        return ::SetCommState(file_, &dcb) ? FT_OK : FT_IO_ERROR;
    }

    // A COM port has no latency timer that a program may set (an FTDI
    // driver keeps it in the device's registry key, writable by
    // administrators only): the value is accepted.
    FT_STATUS setLatencyTimer(unsigned) override { return FT_OK; }

    FT_STATUS purge(bool rx, bool tx) override
    {
        const DWORD flags = (rx ? PURGE_RXCLEAR : 0) | (tx ? PURGE_TXCLEAR : 0);
        if (flags == 0)
            return FT_OK;
        return ::PurgeComm(file_, flags) ? FT_OK : FT_IO_ERROR;
    }

    std::size_t queued() override
    {
        DWORD errors = 0;
        COMSTAT stat{};
        return ::ClearCommError(file_, &errors, &stat) ? stat.cbInQue : 0;
    }

    IoResult readSome(uint8_t *buffer, std::size_t size, int waitMs) override
    {
        const DWORD count = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        const Deadline deadline(waitMs);
        for (;;) {
            if (interrupted_.load(std::memory_order_acquire))
                return {IoStatus::Interrupted, 0};
            OVERLAPPED ov{};
            ov.hEvent = readEvent_;
            if (!::ReadFile(file_, buffer, count, nullptr, &ov) &&
                ::GetLastError() != ERROR_IO_PENDING)
                return {IoStatus::Gone, 0};
            const IoResult r = finish(ov, deadline.remainingMs());
            if (r.status != IoStatus::Ok || r.count > 0)
                return r;
            // Ended empty without a time-out of ours: a driver that does not
            // wait for the first byte. It is asked again every millisecond
            // rather than spun on.
            if (deadline.remainingMs() == 0)
                return {IoStatus::TimedOut, 0};
            ::Sleep(1);
        }
    }

    IoResult writeSome(const uint8_t *data, std::size_t size, int waitMs) override
    {
        if (interrupted_.load(std::memory_order_acquire))
            return {IoStatus::Interrupted, 0};
        const DWORD count = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        OVERLAPPED ov{};
        ov.hEvent = writeEvent_;
        if (!::WriteFile(file_, data, count, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
            return {IoStatus::Gone, 0};
        const IoResult r = finish(ov, waitMs);
        // Nothing taken without a time-out or an error would make the caller
        // spin: it is reported as a time-out, which ends the write.
        if (r.status == IoStatus::Ok && r.count == 0)
            return {IoStatus::TimedOut, 0};
        return r;
    }

    void interrupt() override
    {
        interrupted_.store(true, std::memory_order_release);
        ::SetEvent(wake_);  // manual reset, never reset: every later wait sees it
    }

    static void applyFormat(DCB &dcb, const LineFormat &format)
    {
        dcb.ByteSize = static_cast<BYTE>(format.dataBits);
        dcb.StopBits = format.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fParity = format.parity != Parity::None;
        dcb.Parity = format.parity == Parity::Odd    ? ODDPARITY
                     : format.parity == Parity::Even ? EVENPARITY
                                                     : NOPARITY;
    }

private:
    // Waits for the started operation ov up to waitMs, or until interrupt();
    // one that does not end in time is cancelled. Bytes it moved before the
    // cancel took are reported (a read's bytes are the caller's, a write's
    // have gone out), except after an interrupt, which ends the call.
    IoResult finish(OVERLAPPED &ov, int waitMs)
    {
        const HANDLE events[2] = {ov.hEvent, wake_};
        const DWORD waited = ::WaitForMultipleObjects(
            2, events, FALSE, waitMs == kWaitForever ? INFINITE : static_cast<DWORD>(waitMs));
        IoStatus stopped = IoStatus::Ok;
        if (waited != WAIT_OBJECT_0) {
            stopped = waited == WAIT_OBJECT_0 + 1 ? IoStatus::Interrupted
                      : waited == WAIT_TIMEOUT    ? IoStatus::TimedOut
                                                  : IoStatus::Gone;
            ::CancelIoEx(file_, &ov);
        }
        DWORD moved = 0;
        const bool ok = ::GetOverlappedResult(file_, &ov, &moved, TRUE);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        if (stopped == IoStatus::Interrupted)
            return {IoStatus::Interrupted, 0};
        if (moved > 0)
            return {IoStatus::Ok, moved};
        if (stopped != IoStatus::Ok)
            return {error == ERROR_SUCCESS || error == ERROR_OPERATION_ABORTED ? stopped
                                                                               : IoStatus::Gone,
                    0};
        return {ok ? IoStatus::Ok : IoStatus::Gone, 0};
    }

    HANDLE file_;
    HANDLE readEvent_;
    HANDLE writeEvent_;
    HANDLE wake_;  // set by interrupt()
    std::atomic<bool> interrupted_{false};
    std::string identity_;
    std::unique_ptr<PortLock> lock_;
};

// Raw bytes both ways, no flow control, 9600 baud 8N1, errors that do not
// stop the line; a read returns what came in a burst (see kReadQuietMs).
bool setUp(HANDLE file, DWORD &failure)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(file, &dcb)) {
        failure = FTX_OPEN_NOT_TTY;  // a device, but no serial port
        return false;
    }
    dcb.BaudRate = CBR_9600;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    ComPort::applyFormat(dcb, LineFormat{});
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kReadQuietMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;  // writes are bounded by our own wait
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!::SetCommState(file, &dcb) || !::SetCommTimeouts(file, &timeouts)) {
        failure = FTX_OPEN_OTHER;
        return false;
    }
    return true;
}

}  // namespace

DWORD openErrorReason(DWORD error)
{
    switch (error) {
    // Windows refuses a COM port that another handle has open with
    // ERROR_ACCESS_DENIED: there it means busy, not a missing permission.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return FTX_OPEN_BUSY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case kErrorNoSuchDevice:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY: return FTX_OPEN_ABSENT;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return FTX_OPEN_NOT_TTY;
    default: return FTX_OPEN_OTHER;
    }
}

FT_STATUS openComPort(const DeviceEntry &entry, std::unique_ptr<Port> &port, DWORD &failure)
{
    port.reset();
    failure = FTX_OPEN_OK;
    const auto name = canonicalComName(entry.path);
    if (!name) {
        failure = FTX_OPEN_NOT_TTY;  // not opened at all: it could be any file
        return FT_DEVICE_NOT_OPENED;
    }
    auto lock = std::make_unique<PortLock>();
    if (const DWORD taken = lock->take(*name); taken != FTX_OPEN_OK) {
        failure = taken;
        return FT_DEVICE_NOT_OPENED;
    }
    const std::wstring device = L"\\\\.\\" + widen(*name);
    OwnedHandle file(::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!file) {
        failure = openErrorReason(::GetLastError());
        return FT_DEVICE_NOT_OPENED;
    }
    if (::GetFileType(file.get()) != FILE_TYPE_CHAR) {
        failure = FTX_OPEN_NOT_TTY;
        return FT_DEVICE_NOT_OPENED;
    }
    if (!setUp(file.get(), failure))
        return FT_DEVICE_NOT_OPENED;
    // Manual reset: ReadFile and WriteFile reset their own event when they start.
    OwnedHandle readEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OwnedHandle writeEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OwnedHandle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!readEvent || !writeEvent || !wake) {
        failure = FTX_OPEN_OTHER;
        return FT_DEVICE_NOT_OPENED;
    }
    port = std::make_unique<ComPort>(file.release(), readEvent.release(), writeEvent.release(),
                                     wake.release(), *name, std::move(lock));
    return FT_OK;
}

}  // namespace ftd2xx
