#ifndef FTD2XX_COM_PORT_H
#define FTD2XX_COM_PORT_H

#include "backend.h"

#include <memory>
#include <string>

namespace ftd2xx {

// Opens a Windows COM port as a Port: \\.\COMn, read/write, not shared, for
// overlapped I/O, at 9600 baud 8N1 without flow control, after taking the
// port's lock (see PortLock in com_port.cpp). entry.path must name a COM
// port (canonicalComName); another name fails with FTX_OPEN_NOT_TTY.
// failure receives the FTX_OPEN_ reason of a failed open (FTX_OPEN_OK on
// success).
FT_STATUS openComPort(const DeviceEntry &entry, std::unique_ptr<Port> &port, DWORD &failure);

// The FTX_OPEN_ reason for CreateFile's error code on a COM port.
DWORD openErrorReason(DWORD error);

}  // namespace ftd2xx

#endif
