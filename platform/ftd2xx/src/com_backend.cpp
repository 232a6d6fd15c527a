#include "backend.h"
#include "com_names.h"
#include "com_port.h"
#include "env_devices.h"
#include "setupapi_ftdi.h"

#include <windows.h>

#include <optional>

namespace ftd2xx {
namespace {

// FTD2XX_DEVICES separates its entries as PATH does on Windows.
constexpr char kListSeparator = ';';

// The variable from the process's environment block, where SetEnvironmentVariable
// and the C library's _putenv both put it (getenv sees only the latter).
std::optional<std::string> environmentValue(const char *name)
{
    std::string value(256, '\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n =
            ::GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string{};
        }
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n counts the terminating zero when the buffer was too small
    }
}

class ComBackend final : public Backend {
public:
    // The value itself: the C runtime may free a replaced value and put the
    // next at the same address, so addresses tell nothing here.
    ListSources listSources() override
    {
        ListSources sources;
        if (const auto devices = environmentValue("FTD2XX_DEVICES"))
            sources.values = "=" + *devices;  // set, even if empty
        return sources;
    }

    std::vector<DeviceEntry> enumerate() override
    {
        std::vector<DeviceEntry> list = scanFtdiComPorts();
        if (const auto extra = environmentValue("FTD2XX_DEVICES")) {
            for (auto &e : parseDeviceList(*extra, kListSeparator)) {
                // One spelling per port (com5 and \\.\COM5 are COM5); other
                // names stay as written and fail to open.
                if (auto name = canonicalComName(e.path))
                    e.path = std::move(*name);
                list.push_back(std::move(e));
            }
        }
        return list;
    }

    FT_STATUS open(const DeviceEntry &entry, std::unique_ptr<Port> &port, DWORD &failure) override
    {
        return openComPort(entry, port, failure);
    }

    std::string identityOf(const DeviceEntry &entry) override
    {
        return canonicalComName(entry.path).value_or(std::string{});
    }
};

}  // namespace

Backend &systemBackend()
{
    static ComBackend *backend = new ComBackend;  // never destroyed: calls may come during exit
    return *backend;
}

}  // namespace ftd2xx
