/*
 * Serves as the tty backend that systemBackend() hands out. Its list holds the ftdi_sio ports
 * found under sysfs, followed by any entries named in FTD2XX_DEVICES. FTD2XX_SYSFS_ROOT and
 * FTD2XX_DEV_ROOT can move the sysfs and device-node roots. Opening and identity both go to the
 * tty_port functions.
 */
#include "backend.h"
#include "env_devices.h"
#include "sysfs_ftdi.h"
#include "tty_port.h"

#include <cstdlib>

namespace ftd2xx {
namespace {

// FTD2XX_DEVICES separates its entries as PATH does.
constexpr char kListSeparator = ':';

std::string envOr(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return value && *value ? value : fallback;
}

class TtyBackend final : public Backend {
public:
    ListSources listSources() override
    {
        ListSources sources;
        // These are the three variables that shape enumerate(); getenv gives null for any that is
        // unset.
        sources.addresses = {std::getenv("FTD2XX_DEVICES"), std::getenv("FTD2XX_SYSFS_ROOT"),
                             std::getenv("FTD2XX_DEV_ROOT")};
        return sources;
    }

    std::vector<DeviceEntry> enumerate() override
    {
        std::vector<DeviceEntry> list =
            scanFtdiSio(envOr("FTD2XX_SYSFS_ROOT", "/sys"), envOr("FTD2XX_DEV_ROOT", "/dev"));
        if (const char *extra = std::getenv("FTD2XX_DEVICES")) {
            // Extra entries follow the sysfs ports as parsed, neither sorted nor checked against
            // them for duplicates.
            for (auto &e : parseDeviceList(extra, kListSeparator))
                list.push_back(std::move(e));
        }
        return list;
    }

    FT_STATUS open(const DeviceEntry &entry, std::unique_ptr<Port> &port, DWORD &failure) override
    {
        return openTtyPort(entry, port, failure);
    }

    std::string identityOf(const DeviceEntry &entry) override { return ttyIdentity(entry.path); }
};

}  // namespace

Backend &systemBackend()
{
    static TtyBackend *backend = new TtyBackend;  // never destroyed: calls may come during exit
    return *backend;
}

}  // namespace ftd2xx
