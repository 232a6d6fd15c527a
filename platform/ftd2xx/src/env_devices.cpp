/*
 * Splits a separator-delimited list into device entries, cutting each item once at its first '='
 * into a path and an optional serial; items with an empty path are dropped.
 */
#include "env_devices.h"

namespace ftd2xx {

std::vector<DeviceEntry> parseDeviceList(std::string_view list, char separator)
{
    std::vector<DeviceEntry> out;
    while (!list.empty()) {
        const std::size_t end = list.find(separator);
        std::string_view item = list.substr(0, end);
        // On the last item find gives npos, so the rest becomes empty and the loop ends; "a::b"
        // yields an empty middle item, which is skipped below.
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);

        const std::size_t eq = item.find('=');
        std::string_view path = item.substr(0, eq);
        std::string_view serial =
            eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
        if (path.empty())
            continue;

        DeviceEntry e;
        e.path = std::string(path);
        e.serial = std::string(serial.substr(0, kSerialMax));
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace ftd2xx
