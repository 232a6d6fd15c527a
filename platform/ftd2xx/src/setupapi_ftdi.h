#ifndef FTD2XX_SETUPAPI_FTDI_H
#define FTD2XX_SETUPAPI_FTDI_H

#include "backend.h"

#include <vector>

namespace ftd2xx {

// The COM ports present now whose device (or its USB parent) is an FTDI
// bridge, from SetupAPI's Ports class, in natural order of their names
// (COM2 before COM10), with the serial number, id and chip family the
// instance id tells and the port's friendly name as description. A system
// without any (or where SetupAPI fails) gives an empty list.
std::vector<DeviceEntry> scanFtdiComPorts();

}  // namespace ftd2xx

#endif
