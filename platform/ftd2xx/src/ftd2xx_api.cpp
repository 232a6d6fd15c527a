// The exported D2XX calls: argument checks, then the handle table, the
// device object and the backend.
#include "ftd2xx.h"

#include "backend.h"
#include "device.h"
#include "handle_table.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

using namespace ftd2xx;

namespace {

// FT_SetLatencyTimer rejects anything below this with FT_INVALID_PARAMETER: 1 fails and 2 passes.
constexpr UCHAR kMinLatencyMs = 2;

// Serialises FT_Open, so that the in-process check for a device already open
// and the open itself cannot interleave with another FT_Open.
std::mutex &openMutex()
{
    // Allocated and never freed, so the mutex is still usable by an FT_Open that runs during
    // static destruction at exit.
    static std::mutex *m = new std::mutex;
    return *m;
}

// Why this thread's last FT_Open failed (FTX_GetOpenFailure).
thread_local DWORD lastOpenFailure = FTX_OPEN_OK;

// The device list read last, and the environment it was read under: FT_Open
// indexes into it instead of reading the whole list for every open, which
// made opening each device of a long list cost the square of its length.
class ListSnapshot {
public:
    // The list read anew (FT_ListDevices, FT_CreateDeviceInfoList).
    std::shared_ptr<const std::vector<DeviceEntry>> refresh()
    {
        // The sources are read before enumerating. If the environment changes in between, the
        // stored sources are older than the list, so the next current() sees a mismatch and reads
        // again rather than keeping a list that may not match.
        ListSources sources = systemBackend().listSources();
        auto list = std::make_shared<const std::vector<DeviceEntry>>(systemBackend().enumerate());
        // Enumeration runs outside the lock, so callers of current() are not held up by it; when
        // two refreshes overlap, the one that takes the lock last is kept.
        std::lock_guard<std::mutex> lock(mutex_);
        list_ = list;
        sources_ = std::move(sources);
        return list;
    }

    // The list read last, or a new one when none was read or the
    // environment that chooses the devices has changed (the backend tells
    // how, cheaply for a long list: see ListSources).
    std::shared_ptr<const std::vector<DeviceEntry>> current()
    {
        const ListSources sources = systemBackend().listSources();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The cached list is reused only when one exists and the sources are unchanged. Two
            // threads that both miss may both refresh; each still gets a complete list.
            if (list_ && sources_ == sources)
                return list_;
        }
        return refresh();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const std::vector<DeviceEntry>> list_;
    ListSources sources_;
};

ListSnapshot &listSnapshot()
{
    static ListSnapshot *snapshot =
        new ListSnapshot;  // never destroyed: calls may come during exit
    return *snapshot;
}

// Copies the text with its terminating zero. No buffer size is passed, so the caller's buffer must
// hold text.size() + 1 bytes. A null output is skipped.
void copyText(PCHAR out, const std::string &text)
{
    if (!out)
        return;
    std::memcpy(out, text.c_str(), text.size() + 1);
}

// The handle of the open device with this identity (see Port::identity), or
// null.
FT_HANDLE handleOfIdentity(const std::string &identity)
{
    // Scans the open devices for one whose port reported this identity at open.
    return handleTable().findIf([&](const Device &d) { return d.identity() == identity; });
}

template <class Op> FT_STATUS withDevice(FT_HANDLE handle, Op op)
{
    // The shared_ptr keeps the Device alive through op even if FT_Close removes the handle
    // meanwhile; the Device's closing flag then makes its own calls fail.
    const std::shared_ptr<Device> device = handleTable().find(handle);
    if (!device)
        return FT_INVALID_HANDLE;
    return op(*device);
}

}  // namespace

extern "C" {

FT_STATUS FTD2XX_CALL FT_ListDevices(PVOID pArg1, PVOID /*pArg2*/, DWORD Flags)
{
    // Only the count mode is supported; pArg2 is never used.
    if (Flags != FT_LIST_NUMBER_ONLY)
        return FT_NOT_SUPPORTED;
    if (!pArg1)
        return FT_INVALID_PARAMETER;
    *static_cast<DWORD *>(pArg1) = static_cast<DWORD>(listSnapshot().refresh()->size());
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs)
{
    if (!lpdwNumDevs)
        return FT_INVALID_PARAMETER;
    *lpdwNumDevs = static_cast<DWORD>(listSnapshot().refresh()->size());
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_GetDeviceInfoDetail(DWORD dwIndex, LPDWORD lpdwFlags, LPDWORD lpdwType,
                                             LPDWORD lpdwID, LPDWORD lpdwLocId,
                                             LPVOID lpSerialNumber, LPVOID lpDescription,
                                             FT_HANDLE *pftHandle)
{
    // The cached list is used, so indexes match those of the last FT_CreateDeviceInfoList unless
    // the environment has changed since.
    const auto list = listSnapshot().current();
    if (dwIndex >= list->size())
        return FT_DEVICE_NOT_FOUND;
    const DeviceEntry &e = (*list)[dwIndex];
    const std::string identity = systemBackend().identityOf(e);
    // An empty identity cannot be matched to an open device, so such an entry is reported as not
    // opened and with a null handle.
    const FT_HANDLE held = identity.empty() ? nullptr : handleOfIdentity(identity);
    if (lpdwFlags)
        *lpdwFlags = held ? FT_FLAGS_OPENED : 0;
    if (lpdwType)
        *lpdwType = e.type;
    if (lpdwID)
        *lpdwID = e.id;
    if (lpdwLocId)
        *lpdwLocId = 0;
    copyText(static_cast<PCHAR>(lpSerialNumber), e.serial);
    copyText(static_cast<PCHAR>(lpDescription), e.description);
    if (pftHandle)
        *pftHandle = held;
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FTX_GetDevicePath(DWORD dwIndex, char *lpPath, DWORD size)
{
    if (!lpPath || size == 0)
        return FT_INVALID_PARAMETER;
    const auto list = listSnapshot().current();
    if (dwIndex >= list->size())
        return FT_DEVICE_NOT_FOUND;
    const std::string &path = (*list)[dwIndex].path;
    // The path is cut to fit and always terminated: "COM12" with size 4 gives "COM".
    const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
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
    // Set before any check, so an early return such as a null pHandle leaves FTX_OPEN_OTHER as the
    // reason.
    lastOpenFailure = FTX_OPEN_OTHER;
    if (!pHandle)
        return FT_INVALID_PARAMETER;
    *pHandle = nullptr;
    Backend &backend = systemBackend();
    // The list is fetched before openMutex is taken, so a slow enumeration does not hold up other
    // opens.
    const auto list = listSnapshot().current();
    if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= list->size()) {
        lastOpenFailure = FTX_OPEN_ABSENT;
        return FT_DEVICE_NOT_FOUND;
    }
    const DeviceEntry &entry = (*list)[static_cast<std::size_t>(deviceNumber)];

    // Held across the busy check and the open, so two FT_Opens of the same device cannot both pass
    // the check.
    std::lock_guard<std::mutex> lock(openMutex());
    const std::string identity = backend.identityOf(entry);
    // An entry without an identity skips the busy check; only the backend's open can then refuse
    // it.
    if (!identity.empty() && handleOfIdentity(identity) != nullptr) {
        lastOpenFailure = FTX_OPEN_BUSY;
        return FT_DEVICE_NOT_OPENED;
    }

    std::unique_ptr<Port> port;
    DWORD failure = FTX_OPEN_OTHER;
    // On failure the backend stores its FTX_OPEN_ reason in failure, and that reason is passed on.
    if (const FT_STATUS st = backend.open(entry, port, failure); st != FT_OK) {
        lastOpenFailure = failure;
        return st;
    }
    auto device = std::make_shared<Device>(entry, std::move(port));
    const FT_HANDLE handle = handleTable().add(device);
    // The table is full. The port is closed through the Device, and lastOpenFailure stays
    // FTX_OPEN_OTHER.
    if (!handle) {
        device->close();
        return FT_INSUFFICIENT_RESOURCES;
    }
    *pHandle = handle;
    lastOpenFailure = FTX_OPEN_OK;
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_Close(FT_HANDLE ftHandle)
{
    // The handle is removed first, so no new call can find it; close() then interrupts a call
    // already waiting and waits for it to leave.
    const std::shared_ptr<Device> device = handleTable().remove(ftHandle);
    if (!device)
        return FT_INVALID_HANDLE;
    device->close();
    return FT_OK;
}

FT_STATUS FTD2XX_CALL FT_Read(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToRead,
                              LPDWORD lpBytesReturned)
{
    return withDevice(ftHandle, [&](Device &d) -> FT_STATUS {
        // The checks run inside withDevice, so a bad handle is reported before a bad pointer. A
        // null buffer is allowed only for a zero-byte read.
        if (!lpBytesReturned || (!lpBuffer && dwBytesToRead > 0))
            return FT_INVALID_PARAMETER;
        return d.read(static_cast<uint8_t *>(lpBuffer), dwBytesToRead, *lpBytesReturned);
    });
}

FT_STATUS FTD2XX_CALL FT_Write(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToWrite,
                               LPDWORD lpBytesWritten)
{
    return withDevice(ftHandle, [&](Device &d) -> FT_STATUS {
        if (!lpBytesWritten || (!lpBuffer && dwBytesToWrite > 0))
            return FT_INVALID_PARAMETER;
        return d.write(static_cast<const uint8_t *>(lpBuffer), dwBytesToWrite, *lpBytesWritten);
    });
}

FT_STATUS FTD2XX_CALL FT_GetQueueStatus(FT_HANDLE ftHandle, LPDWORD lpdwAmountInRxQueue)
{
    return withDevice(ftHandle, [&](Device &d) -> FT_STATUS {
        if (!lpdwAmountInRxQueue)
            return FT_INVALID_PARAMETER;
        return d.queueStatus(*lpdwAmountInRxQueue);
    });
}

FT_STATUS FTD2XX_CALL FT_SetBaudRate(FT_HANDLE ftHandle, ULONG BaudRate)
{
    return withDevice(ftHandle, [&](Device &d) { return d.setBaudRate(BaudRate); });
}

FT_STATUS FTD2XX_CALL FT_SetDataCharacteristics(FT_HANDLE ftHandle, UCHAR WordLength,
                                                UCHAR StopBits, UCHAR Parity)
{
    return withDevice(ftHandle, [&](Device &d) -> FT_STATUS {
        LineFormat format;
        // Only 7 or 8 data bits are accepted; the value passes through unchanged as dataBits.
        if (WordLength != FT_BITS_7 && WordLength != FT_BITS_8)
            return FT_INVALID_PARAMETER;
        format.dataBits = WordLength;
        if (StopBits == FT_STOP_BITS_1) {
            format.stopBits = 1;
        } else if (StopBits == FT_STOP_BITS_2) {
            format.stopBits = 2;
        } else {
            return FT_INVALID_PARAMETER;
        }
        switch (Parity) {
        case FT_PARITY_NONE: format.parity = Parity::None; break;
        case FT_PARITY_ODD: format.parity = Parity::Odd; break;
        case FT_PARITY_EVEN: format.parity = Parity::Even; break;
        default: return FT_INVALID_PARAMETER;
        }
        return d.setLineFormat(format);
    });
}

FT_STATUS FTD2XX_CALL FT_Purge(FT_HANDLE ftHandle, ULONG Mask)
{
    return withDevice(ftHandle, [&](Device &d) {
        // Each mask bit is tested on its own. A mask with neither bit still reaches the port as
        // purge(false, false).
        return d.purge((Mask & FT_PURGE_RX) != 0, (Mask & FT_PURGE_TX) != 0);
    });
}

FT_STATUS FTD2XX_CALL FT_SetTimeouts(FT_HANDLE ftHandle, ULONG ReadTimeout, ULONG WriteTimeout)
{
    return withDevice(ftHandle,
                      [&](Device &d) { return d.setTimeouts(ReadTimeout, WriteTimeout); });
}

FT_STATUS FTD2XX_CALL FT_SetLatencyTimer(FT_HANDLE ftHandle, UCHAR ucLatency)
{
    return withDevice(ftHandle, [&](Device &d) -> FT_STATUS {
        // UCHAR caps the accepted values at 2 to 255.
        if (ucLatency < kMinLatencyMs)
            return FT_INVALID_PARAMETER;
        return d.setLatencyTimer(ucLatency);
    });
}

FT_STATUS FTD2XX_CALL FT_GetDeviceInfo(FT_HANDLE ftHandle, FT_DEVICE *lpftDevice, LPDWORD lpdwID,
                                       PCHAR SerialNumber, PCHAR Description, LPVOID /*Dummy*/)
{
    return withDevice(ftHandle, [&](Device &d) -> FT_STATUS {
        // A device whose close() has begun is refused even though withDevice still found it.
        if (d.closed())
            return FT_INVALID_HANDLE;
        const DeviceEntry &e = d.entry();
        if (lpftDevice)
            *lpftDevice = e.type;
        if (lpdwID)
            *lpdwID = e.id;
        copyText(SerialNumber, e.serial);
        copyText(Description, e.description);
        return FT_OK;
    });
}

}  // extern "C"
