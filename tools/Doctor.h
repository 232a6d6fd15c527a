// "qdxctl doctor": what stands between this machine and a working
// controller, one finding per line with its fix. On Windows: the FTD2XX.dll
// loaded (its path and version), the COM ports present, the FTDI bridges in
// the D2XX device list, then the same verdict.
//
// On Linux, where it looks (each can be moved, for tests):
//   FTD2XX_SYSFS_ROOT (/sys)      USB devices, the ftdi_sio driver, latency timers
//   FTD2XX_DEV_ROOT (/dev)        the serial device nodes
//   QDX_DOCTOR_UDEV_DIRS          colon-separated rule folders
//                                 (/etc/udev/rules.d:/lib/udev/rules.d:/usr/lib/udev/rules.d)
//   QDX_DOCTOR_PROC (/proc)       running programs
#ifndef QDX_TOOLS_DOCTOR_H
#define QDX_TOOLS_DOCTOR_H

#include <cstdint>
#include <string>

// Prints the findings about the machine, then the verdict (whether a
// controller answered, and how fast); 0 when nothing stands in the way, else
// 1 (3 when there was no controller at all).
int runDoctor(const std::string &serial, std::uint8_t mask);

// The attached devices that gave no answer at all when asked for their
// identity (a controller without supply, a broken cable), by serial number
// or path, comma-separated; "" when there is none.
std::string devicesNotAnswering();

#endif
