// Names of the Windows side, parsed without any system call so that they can
// be tested on every platform: COM port names as FTD2XX_DEVICES may give
// them, and the device instance ids through which SetupAPI names the FTDI
// bridge behind a COM port.
#ifndef FTD2XX_COM_NAMES_H
#define FTD2XX_COM_NAMES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ftd2xx {

// Highest COM port number the system gives out.
constexpr unsigned kMaxComPort = 256;

// "COM<n>" for a COM port's name: COM1 to COM256 in any case, with or without
// the device-namespace prefix \\.\ (needed by CreateFile from COM10 up), no
// leading zeros. nullopt for anything else (COM0, COMx, LPT1, a file path).
// The result names the port once: "com5" and "\\.\COM5" both give "COM5".
std::optional<std::string> canonicalComName(std::string_view name);

// What a device instance id tells of an FTDI bridge.
struct FtdiInstance {
    uint16_t productId = 0;
    std::string serial;  // empty when the device has none; at most kSerialMax
};

// Parses the instance id of a COM port's device, or of its USB parent:
//   FTDIBUS\VID_0403+PID_6001+A12345BCA\0000  (FTDI's bus driver; the serial
//       number is followed by the interface letter, which the serial number
//       of a single-interface chip does not carry, while that of a
//       multi-interface chip (FT2232, FT4232) does)
//   USB\VID_0403&PID_6001\A12345BC             (the USB device itself)
// Case-insensitive. A serial that the system made up for a device without
// one (it holds '&') gives an empty serial. nullopt for any other form and
// for another vendor than FTDI (0403).
std::optional<FtdiInstance> parseFtdiInstanceId(std::string_view id);

}  // namespace ftd2xx

#endif
