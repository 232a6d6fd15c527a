/* qdxcontrol.h stays valid C for callers written in C, its settings, facts
 * and stop policy included; the results are looked at, as the header's
 * warnings ask. */
#include <stddef.h>

#include "qdxcontrol.h"

int qdxcontrol_header_as_c(void);

/* 0 when the defaults pass their check, a too-fast max_speed is named, and
 * the position range reads as C sees it; else the failing step. */
int qdxcontrol_header_as_c(void)
{
    qdxc_settings settings;
    qdxc_range_info info;
    qdxc_quantity quantity = QDXC_Q_COUNT;
    const char *what = NULL;
    qdxc_stop_how how = QDXC_STOP_SOFT;

    qdxc_settings_default(&settings);
    if (qdxc_settings_check(&settings, &quantity, &what) != QDX_OK)
        return 1;
    settings.max_speed = 1e9;
    if (qdxc_settings_check(&settings, &quantity, &what) != QDX_BAD_ARGUMENT ||
        quantity != QDXC_Q_MAX_SPEED || what == NULL)
        return 2;
    if (qdxc_range(QDXC_Q_POSITION, &info) != QDX_OK || info.whole != 1 || info.min >= 0)
        return 3;
    if (qdxc_stop(NULL, 0, how, -1, NULL, &how) != QDX_BAD_ARGUMENT)
        return 4;
    return 0;
}
