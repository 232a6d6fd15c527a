/*
 * Implements the fake D2XX functions over one process-wide State: a recursive mutex, the device
 * list, an injected list status, a misuse counter and a handle counter. Tests build devices
 * through the fake namespace functions. The code under test then calls the extern "C" FT_ and FTX_
 * entry points, which take the same lock and look a device up by index or by open handle. Each
 * returns its injected fault status if one is set, and otherwise updates the device's recorded
 * settings and queues. A handle finds its device only between the FT_Open that issued it and the
 * matching FT_Close.
 */
#include "FakeD2xx.h"

#include <algorithm>
#include <cstring>

namespace fake {
namespace {

// Shared by every function in this file. Each public function reaches it only through S() and
// under its mutex.
struct State {
    // Recursive, so code run by Locked can call the fake's own functions (such as DeviceAt) on the
    // same thread without deadlocking.
    std::recursive_mutex mutex;
    // Devices are held by unique_ptr, so a Device's address does not move when the vector grows.
    // This keeps references from AddDevice and DeviceAt valid.
    std::vector<std::unique_ptr<Device>> devices;
    FT_STATUS listStatus = FT_OK;
    int misuse = 0;
    // Reset does not touch this counter, so handle values keep rising across tests and an old
    // handle never matches a new device.
    uintptr_t nextHandle = 0x1000;
};

// A function-local static is built on first use, even when that use comes from another static's
// constructor.
State &S()
{
    static State state;
    return state;
}

// Callers already hold the mutex. A call is logged only on the device it reaches. A null handle
// never matches, even though closed devices store nullptr. A miss touches no device and counts as
// misuse.
Device *Find(FT_HANDLE handle, Call call)
{
    for (auto &d : S().devices)
        if (d->open && d->handle == handle && handle != nullptr) {
            d->calls.push_back(call);
            return d.get();
        }
    ++S().misuse;
    return nullptr;
}

}  // namespace

// Drops every Device, so references handed out earlier dangle after this.
void Reset()
{
    std::lock_guard lock(S().mutex);
    S().devices.clear();
    S().listStatus = FT_OK;
    S().misuse = 0;
}

Device &AddDevice()
{
    std::lock_guard lock(S().mutex);
    S().devices.push_back(std::make_unique<Device>());
    return *S().devices.back();
}

// Uses at(), so an index past the end throws std::out_of_range. The returned reference outlives
// the lock.
Device &DeviceAt(size_t index)
{
    std::lock_guard lock(S().mutex);
    return *S().devices.at(index);
}

size_t DeviceCount()
{
    std::lock_guard lock(S().mutex);
    return S().devices.size();
}

void SetListStatus(FT_STATUS status)
{
    std::lock_guard lock(S().mutex);
    S().listStatus = status;
}

int Misuse()
{
    std::lock_guard lock(S().mutex);
    return S().misuse;
}

// Lets a test thread read or change a Device while no FT_ call can run on another thread.
void Locked(const std::function<void()> &f)
{
    std::lock_guard lock(S().mutex);
    f();
}

}  // namespace fake

using fake::Call;
using fake::S;

namespace {
// Per thread, so FTX_GetOpenFailure reports the last FT_Open made by the calling thread and needs
// no lock.
thread_local DWORD lastOpenFailure = FTX_OPEN_OK;
}

extern "C" {

// Only the device-count query is modelled; other flags are refused before the pointer is looked
// at. The list-status fault applies here and in FT_CreateDeviceInfoList.
FT_STATUS FTD2XX_CALL FT_ListDevices(PVOID pArg1, PVOID, DWORD Flags)
{
    std::lock_guard lock(S().mutex);
    if (Flags != FT_LIST_NUMBER_ONLY)
        return FT_NOT_SUPPORTED;
    if (pArg1 == nullptr)
        return FT_INVALID_PARAMETER;
    if (S().listStatus != FT_OK)
        return S().listStatus;
    *static_cast<DWORD *>(pArg1) = static_cast<DWORD>(S().devices.size());
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs)
{
    std::lock_guard lock(S().mutex);
    if (lpdwNumDevs == nullptr)
        return FT_INVALID_PARAMETER;
    if (S().listStatus != FT_OK)
        return S().listStatus;
    *lpdwNumDevs = static_cast<DWORD>(S().devices.size());
    return FT_OK;
}

// Type and ID are the same fixed values for every device. The handle and the opened flag are
// reported only while the device is open.
FT_STATUS FTD2XX_CALL FT_GetDeviceInfoDetail(DWORD dwIndex, LPDWORD lpdwFlags, LPDWORD lpdwType,
                                             LPDWORD lpdwID, LPDWORD lpdwLocId,
                                             LPVOID lpSerialNumber, LPVOID lpDescription,
                                             FT_HANDLE *pftHandle)
{
    std::lock_guard lock(S().mutex);
    if (dwIndex >= S().devices.size())
        return FT_DEVICE_NOT_FOUND;
    const fake::Device &d = *S().devices[dwIndex];
    if (lpdwFlags)
        *lpdwFlags = d.open ? FT_FLAGS_OPENED : 0;
    if (lpdwType)
        *lpdwType = FT_DEVICE_232R;
    if (lpdwID)
        *lpdwID = 0x04036001;
    if (lpdwLocId)
        *lpdwLocId = 0;
    if (lpSerialNumber) {
        // The serial is capped at 16 characters plus a terminator. "QX0001" copies 6 bytes and
        // writes the NUL at index 6.
        const size_t n = std::min<size_t>(d.serial.size(), 16);
        std::memcpy(lpSerialNumber, d.serial.data(), n);
        static_cast<char *>(lpSerialNumber)[n] = '\0';
    }
    if (lpDescription) {
        // The description is capped at 63 characters, so a 64-byte buffer always holds the result.
        const size_t n = std::min<size_t>(d.description.size(), 63);
        std::memcpy(lpDescription, d.description.data(), n);
        static_cast<char *>(lpDescription)[n] = '\0';
    }
    if (pftHandle)
        *pftHandle = d.open ? d.handle : nullptr;
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FTX_GetDevicePath(DWORD dwIndex, char *lpPath, DWORD size)
{
    std::lock_guard lock(S().mutex);
    // A zero size is refused first because size - 1 below would wrap around.
    if (lpPath == nullptr || size == 0)
        return FT_INVALID_PARAMETER;
    if (dwIndex >= S().devices.size())
        return FT_DEVICE_NOT_FOUND;
    const fake::Device &d = *S().devices[dwIndex];
    // A device without a set path gets one from its index: index 2 gives "/dev/fake2". With size 5
    // that is cut to "/dev" plus the NUL.
    const std::string path = d.path.empty() ? "/dev/fake" + std::to_string(dwIndex) : d.path;
    const size_t n = std::min<size_t>(path.size(), size - 1);
    std::memcpy(lpPath, path.data(), n);
    lpPath[n] = '\0';
    return FT_OK;
}

DWORD FTD2XX_CALL FTX_GetOpenFailure(void)
{
    return lastOpenFailure;
}

FT_STATUS FTD2XX_CALL FT_Open(int deviceNumber, FT_HANDLE *pHandle)
{
    std::lock_guard lock(S().mutex);
    // Set before the first check, so a null pHandle leaves the failure reason at FTX_OPEN_OTHER.
    lastOpenFailure = FTX_OPEN_OTHER;
    if (pHandle == nullptr)
        return FT_INVALID_PARAMETER;
    if (deviceNumber < 0 || static_cast<size_t>(deviceNumber) >= S().devices.size()) {
        lastOpenFailure = FTX_OPEN_ABSENT;
        return FT_DEVICE_NOT_FOUND;
    }
    fake::Device &d = *S().devices[static_cast<size_t>(deviceNumber)];
    // Logged before the fault checks, so refused opens of an existing device also show in calls. A
    // bad index is not logged anywhere.
    d.calls.push_back(Call::Open);
    // An injected open fault wins over the already-open check, and it reports the device's own
    // openFailure reason.
    if (d.openStatus != FT_OK) {
        lastOpenFailure = d.openFailure;
        return d.openStatus;
    }
    if (d.open) {
        lastOpenFailure = FTX_OPEN_BUSY;
        return FT_DEVICE_NOT_OPENED;
    }
    lastOpenFailure = FTX_OPEN_OK;
    d.open = true;
    ++d.opens;
    // A fresh value per open, so a stale handle is never taken for a live one.
    S().nextHandle += 0x10;
    // The first open after program start gets 0x1010, the next 0x1020, and so on.
    d.handle = reinterpret_cast<FT_HANDLE>(S().nextHandle);
    *pHandle = d.handle;
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_Close(FT_HANDLE ftHandle)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::Close);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    // The device is closed even when closeStatus injects a failure, so a failed close still frees
    // the handle.
    d->open = false;
    d->handle = nullptr;
    ++d->closes;
    return d->closeStatus;
}

FT_STATUS FTD2XX_CALL FT_Read(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToRead,
                              LPDWORD lpBytesReturned)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::Read);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    *lpBytesReturned = 0;
    // The count is zeroed before a fault is returned, so callers see 0 bytes on error.
    if (d->readStatus != FT_OK)
        return d->readStatus;
    auto *out = static_cast<uint8_t *>(lpBuffer);
    DWORD got = 0;
    // A silence at the front is used up by exactly one read, which returns no bytes. With rx = A B
    // silence C, a read of 10 gives A B, the next gives nothing, and the one after gives C.
    if (!d->rx.empty() && d->rx.front().silence) {
        d->rx.pop_front();
        return FT_OK;
    }
    while (got < dwBytesToRead && !d->rx.empty() && !d->rx.front().silence) {
        out[got++] = d->rx.front().byte;
        d->rx.pop_front();
    }
    *lpBytesReturned = got;
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_Write(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToWrite,
                               LPDWORD lpBytesWritten)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::Write);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    *lpBytesWritten = 0;
    if (d->writeStatus != FT_OK)
        return d->writeStatus;
    const auto *in = static_cast<const uint8_t *>(lpBuffer);
    // A short write: with writeLimit 3 and 5 bytes offered, only the first 3 go to tx and writes,
    // and 3 is reported.
    const size_t accepted = std::min<size_t>(dwBytesToWrite, d->writeLimit);
    fake::Bytes written(in, in + accepted);
    d->tx.insert(d->tx.end(), written.begin(), written.end());
    d->writes.push_back(written);
    *lpBytesWritten = static_cast<DWORD>(accepted);
    // The responder runs while the lock is held and sees only the accepted bytes. Bytes it queues
    // are readable by the next FT_Read.
    if (d->responder)
        d->responder(*d, written);
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_SetBaudRate(FT_HANDLE ftHandle, ULONG BaudRate)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::SetBaudRate);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    if (d->baudStatus != FT_OK)
        return d->baudStatus;
    d->baud = BaudRate;
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_SetDataCharacteristics(FT_HANDLE ftHandle, UCHAR WordLength,
                                                UCHAR StopBits, UCHAR Parity)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::SetDataCharacteristics);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    if (d->characteristicsStatus != FT_OK)
        return d->characteristicsStatus;
    d->wordLength = WordLength;
    d->stopBits = StopBits;
    d->parity = Parity;
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_Purge(FT_HANDLE ftHandle, ULONG Mask)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::Purge);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    if (d->purgeStatus != FT_OK)
        return d->purgeStatus;
    d->purgeMask = Mask;
    // Only the receive side is emptied. A transmit purge is just recorded in purgeMask, since tx
    // is a log rather than a queue.
    if (Mask & FT_PURGE_RX)
        d->rx.clear();
    return FT_OK;
}

// The bytes queued before the next silence: what a read takes without waiting.
FT_STATUS FTD2XX_CALL FT_GetQueueStatus(FT_HANDLE ftHandle, LPDWORD lpdwAmountInRxQueue)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::GetQueueStatus);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    if (lpdwAmountInRxQueue == nullptr)
        return FT_INVALID_PARAMETER;
    // Shares the read fault, so a failing device fails both reads and queue queries.
    if (d->readStatus != FT_OK)
        return d->readStatus;
    DWORD count = 0;
    // Counting stops at the first silence: A B silence C gives 2.
    for (const fake::RxItem &item : d->rx) {
        if (item.silence)
            break;
        ++count;
    }
    *lpdwAmountInRxQueue = count;
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_SetTimeouts(FT_HANDLE ftHandle, ULONG ReadTimeout, ULONG WriteTimeout)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::SetTimeouts);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    if (d->timeoutsStatus != FT_OK)
        return d->timeoutsStatus;
    d->readTimeout = ReadTimeout;
    d->writeTimeout = WriteTimeout;
    // Unlike readTimeout, which holds only the last value, this keeps every read timeout in call
    // order.
    d->readTimeouts.push_back(ReadTimeout);
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_SetLatencyTimer(FT_HANDLE ftHandle, UCHAR ucLatency)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::SetLatencyTimer);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    if (d->latencyStatus != FT_OK)
        return d->latencyStatus;
    d->latency = ucLatency;
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_GetDeviceInfo(FT_HANDLE ftHandle, FT_DEVICE *lpftDevice, LPDWORD lpdwID,
                                       PCHAR SerialNumber, PCHAR Description, LPVOID)
{
    std::lock_guard lock(S().mutex);
    fake::Device *d = fake::Find(ftHandle, Call::GetDeviceInfo);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    if (d->infoStatus != FT_OK)
        return d->infoStatus;
    if (lpftDevice)
        *lpftDevice = FT_DEVICE_232R;
    if (lpdwID)
        *lpdwID = 0x04036001;
    if (SerialNumber) {
        const size_t n = std::min<size_t>(d->serial.size(), 16);
        std::memcpy(SerialNumber, d->serial.data(), n);
        SerialNumber[n] = '\0';
    }
    // Always the fixed text, whatever the device's description field holds.
    if (Description)
        std::strcpy(Description, "Fake USB serial");
    return FT_OK;
}

}  // extern "C"
