#include "setupapi_ftdi.h"

#include "com_names.h"
#include "ftdi_device_type.h"
#include "natural_order.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <optional>
#include <string>

namespace ftd2xx {
namespace {

// The Ports (COM & LPT) device setup class, as the system defines it.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

constexpr uint16_t kFtdiVendor = 0x0403;

// UTF-16 text from the system as UTF-8 (names and ids are ASCII in practice).
std::string narrow(const wchar_t *text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// The port's name from its device key ("PortName"), as set by the driver.
std::string portName(HDEVINFO set, SP_DEVINFO_DATA &info)
{
    const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t value[64] = {};
    DWORD type = 0;
    DWORD bytes = sizeof value - sizeof value[0];  // room for a terminating zero the value may lack
    const LSTATUS st = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                          reinterpret_cast<BYTE *>(value), &bytes);
    ::RegCloseKey(key);
    if (st != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return narrow(value);
}

std::string instanceId(DEVINST devinst)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(devinst, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return {};
    return narrow(id);
}

std::string friendlyName(HDEVINFO set, SP_DEVINFO_DATA &info)
{
    wchar_t text[kDescriptionMax + 1] = {};
    DWORD type = 0;
    // A longer name fails with ERROR_INSUFFICIENT_BUFFER: read it whole.
    DWORD needed = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, &type,
                                            reinterpret_cast<BYTE *>(text),
                                            sizeof text - sizeof text[0], &needed)) {
        return narrow(text).substr(0, kDescriptionMax);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return {};
    std::wstring whole(needed / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, &type,
                                             reinterpret_cast<BYTE *>(whole.data()), needed,
                                             nullptr))
        return {};
    return narrow(whole.c_str()).substr(0, kDescriptionMax);
}

// The bridge behind a port: its own instance id (FTDI's bus driver), else
// its parent's (the USB device).
std::optional<FtdiInstance> bridgeOf(DEVINST devinst)
{
    if (auto own = parseFtdiInstanceId(instanceId(devinst)))
        return own;
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, devinst, 0) != CR_SUCCESS)
        return std::nullopt;
    return parseFtdiInstanceId(instanceId(parent));
}

}  // namespace

std::vector<DeviceEntry> scanFtdiComPorts()
{
    std::vector<DeviceEntry> list;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return list;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        const auto name = canonicalComName(portName(set, info));
        if (!name)
            continue;  // a printer port, or a name we could not open
        const auto bridge = bridgeOf(info.DevInst);
        if (!bridge)
            continue;
        DeviceEntry e;
        e.path = *name;
        e.serial = bridge->serial;
        e.description = friendlyName(set, info);
        e.id = static_cast<uint32_t>(kFtdiVendor) << 16 | bridge->productId;
        e.type = ftdiDeviceType(bridge->productId, std::nullopt);
        list.push_back(std::move(e));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    std::sort(list.begin(), list.end(), [](const DeviceEntry &a, const DeviceEntry &b) {
        return naturalLess(a.path, b.path);
    });
    return list;
}

}  // namespace ftd2xx
