#ifndef FTD2XX_ENV_DEVICES_H
#define FTD2XX_ENV_DEVICES_H

#include "backend.h"

#include <string_view>
#include <vector>

namespace ftd2xx {

// Parses the FTD2XX_DEVICES list: "PATH" or "PATH=SERIAL" entries separated
// by separator (':' on Linux, ';' on Windows), each split at its first '=';
// entries with an empty PATH skipped, serials cut to kSerialMax. The entries
// are plain serial ports: no id, type unknown, no description.
std::vector<DeviceEntry> parseDeviceList(std::string_view list, char separator);

}  // namespace ftd2xx

#endif
