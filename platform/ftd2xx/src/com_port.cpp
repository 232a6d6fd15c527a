#include "com_port.h"

#include "baud_rates.h"
#include "com_names.h"
#include "deadline.h"

#include <windows.h>

#include <atomic>
#include <climits>

namespace ftd2xx {
namespace {

// The port is used synchronously: a blocking ReadFile or WriteFile with the
// time-outs of the wait is the fastest way through wine's serial code (an
// overlapped read costs it a round trip through the wine server, several
// times the whole exchange). A wait longer than this is split into slices of
// it, so that an interrupt() that cannot cancel the call (wine has no
// CancelSynchronousIo for serial ports) ends it within one slice.
constexpr int kSliceMs = 50;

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
    ComPort(HANDLE file, std::string identity, std::unique_ptr<PortLock> lock)
        : file_(file), identity_(std::move(identity)), lock_(std::move(lock))
    {
    }

    // Calls on the port are over by now (Device::close waits for them), so
    // no I/O is pending on the handle. The lock goes last: the port is
    // closed before another program may take it.
    ~ComPort() override { ::CloseHandle(file_); }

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
        if (rx)
            known_ = 0;
        return ::PurgeComm(file_, flags) ? FT_OK : FT_IO_ERROR;
    }

    std::size_t queued() override
    {
        DWORD errors = 0;
        COMSTAT stat{};
        known_ = ::ClearCommError(file_, &errors, &stat) ? stat.cbInQue : 0;
        return known_;
    }

    // What is already in comes back at once; otherwise a one-byte read waits
    // for the first byte (up to waitMs), and whatever followed it in is
    // taken along without waiting. A read never asks for more than is known
    // to be there or the one byte it waits for: with the time-outs of setUp
    // it then returns as soon as that much is in, on Windows and under wine
    // alike (wine waits for the whole count in that mode).
    IoResult readSome(uint8_t *buffer, std::size_t size, int waitMs) override
    {
        if (size == 0)
            return {IoStatus::Ok, 0};
        const DWORD limit = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        const Deadline deadline(waitMs);
        for (;;) {
            if (interrupted_.load())
                return {IoStatus::Interrupted, 0};
            // Bytes a queued() call has just counted are there still.
            const DWORD waiting = known_ > 0 ? known_ : static_cast<DWORD>(queued());
            if (waiting > 0)
                return transfer(true, buffer, waiting < limit ? waiting : limit, kSliceMs);
            const int left = deadline.remainingMs();
            if (left == 0)
                return {IoStatus::TimedOut, 0};
            const IoResult first = transfer(true, buffer, 1, left);
            if (first.status == IoStatus::TimedOut)
                continue;  // one slice of the wait is over
            if (first.status != IoStatus::Ok || limit == 1)
                return first;
            const DWORD more = static_cast<DWORD>(queued());
            if (more == 0)
                return first;
            const IoResult rest =
                transfer(true, buffer + 1, more < limit - 1 ? more : limit - 1, kSliceMs);
            return {IoStatus::Ok, 1 + (rest.status == IoStatus::Ok ? rest.count : 0)};
        }
    }

    IoResult writeSome(const uint8_t *data, std::size_t size, int waitMs) override
    {
        const DWORD count = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        const Deadline deadline(waitMs);
        for (;;) {
            if (interrupted_.load())
                return {IoStatus::Interrupted, 0};
            const int left = deadline.remainingMs();
            const IoResult r =
                transfer(false, const_cast<uint8_t *>(data), count, left == 0 ? 1 : left);
            // A slice that took nothing: go on while the caller's wait lasts.
            if (r.status == IoStatus::TimedOut && deadline.remainingMs() != 0)
                continue;
            return r;
        }
    }

    // Safe from any thread. Windows cancels a blocked call at once
    // (CancelSynchronousIo); where that does not reach it (wine), the call
    // ends with its current slice, within kSliceMs.
    void interrupt() override
    {
        interrupted_.store(true);
        if (const HANDLE thread = ioThread_.load())
            ::CancelSynchronousIo(thread);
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
    // One blocking ReadFile or WriteFile of count bytes, bounded by waitMs
    // (at most kSliceMs of it; kWaitForever counts as long). waitMs 0: what
    // is there, without waiting.
    IoResult transfer(bool read, uint8_t *buffer, DWORD count, int waitMs)
    {
        const DWORD slice = waitMs == 0 ? 0
                            : waitMs == kWaitForever || waitMs > kSliceMs
                                ? kSliceMs
                                : static_cast<DWORD>(waitMs);
        if (!setTimeouts(read, slice))
            return {IoStatus::Gone, 0};
        ioThread_.store(currentThread());
        DWORD moved = 0;
        const BOOL ok = interrupted_.load() ? FALSE
                        : read              ? ::ReadFile(file_, buffer, count, &moved, nullptr)
                                            : ::WriteFile(file_, buffer, count, &moved, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        ioThread_.store(nullptr);
        if (read)
            known_ = moved < known_ ? known_ - moved : 0;
        if (interrupted_.load())
            return {IoStatus::Interrupted, 0};
        if (moved > 0)
            return {IoStatus::Ok, moved};
        if (ok || error == ERROR_OPERATION_ABORTED || error == ERROR_TIMEOUT)
            return {IoStatus::TimedOut, 0};
        return {IoStatus::Gone, 0};
    }

    // The time-outs a read or write of slice milliseconds needs, set only
    // when they change: a reply's reads all use the same ones.
    bool setTimeouts(bool read, DWORD slice)
    {
        DWORD &current = read ? readSlice_ : writeSlice_;
        if (current == slice)
            return true;
        COMMTIMEOUTS timeouts = timeouts_;
        if (read) {
            // MAXDWORD, 0, 0: return with what is there; MAXDWORD, MAXDWORD, n:
            // return once a byte is in, or after n ms.
            timeouts.ReadIntervalTimeout = MAXDWORD;
            timeouts.ReadTotalTimeoutMultiplier = slice == 0 ? 0 : MAXDWORD;
            timeouts.ReadTotalTimeoutConstant = slice;
        } else {
            timeouts.WriteTotalTimeoutMultiplier = 0;
            timeouts.WriteTotalTimeoutConstant = slice == 0 ? 1 : slice;
        }
        if (!::SetCommTimeouts(file_, &timeouts))
            return false;
        timeouts_ = timeouts;
        current = slice;
        return true;
    }

    // A handle to the calling thread for CancelSynchronousIo, made once per
    // thread and closed when the thread ends.
    static HANDLE currentThread()
    {
        struct Self {
            HANDLE handle = ::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId());
            ~Self()
            {
                if (handle)
                    ::CloseHandle(handle);
            }
        };
        thread_local Self self;
        return self.handle;
    }

    HANDLE file_;
    std::atomic<HANDLE> ioThread_{nullptr};  // the thread inside transfer()
    std::atomic<bool> interrupted_{false};
    // The time-outs set last (setUp's until the first transfer).
    COMMTIMEOUTS timeouts_{MAXDWORD, 0, 0, 0, kSliceMs};
    DWORD readSlice_ = 0;
    DWORD writeSlice_ = kSliceMs;
    DWORD known_ = 0;  // bytes in the receive queue at the last count, less those read since
    std::string identity_;
    std::unique_ptr<PortLock> lock_;
};

// Raw bytes both ways, no flow control, 9600 baud 8N1, errors that do not
// stop the line.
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
    // Reads return what is there; each transfer sets the time-outs it needs.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kSliceMs;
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
                                   OPEN_EXISTING, 0, nullptr));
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
    port = std::make_unique<ComPort>(file.release(), *name, std::move(lock));
    return FT_OK;
}

}  // namespace ftd2xx
