/* windows.h first, then the public header: the shared type names agree. */
#include <windows.h>

#include "ftd2xx.h"

FT_STATUS ftd2xx_header_after_windows(void);

FT_STATUS ftd2xx_header_after_windows(void)
{
    DWORD count = 0;
    LPDWORD p = &count;
    return FT_ListDevices(p, 0, FT_LIST_NUMBER_ONLY);
}
