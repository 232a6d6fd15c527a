// Open devices by handle: the generation-counted table both libraries share
// (qdx_handle_table.h), holding Devices and handing out FT_HANDLEs.
#ifndef FTD2XX_HANDLE_TABLE_H
#define FTD2XX_HANDLE_TABLE_H

#include "ftd2xx.h"

#include "qdx_handle_table.h"

namespace ftd2xx {

class Device;

using HandleTable = qdxsys::HandleTable<Device, FT_HANDLE>;

// The process's one table; never destroyed, so calls during exit stay safe.
inline HandleTable &handleTable()
{
    static HandleTable *table = new HandleTable;
    return *table;
}

}  // namespace ftd2xx

#endif
