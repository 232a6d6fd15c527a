/*
 * A program built against an installed command layer (qdxcontrol.h, with
 * pkg-config's qdxcontrol or CMake's find_package(qdxlink COMPONENTS
 * control)), compiled as C. Run under `qdxsim --run`: opens the only
 * controller with qdx_open, initialises channel 1 with the default
 * settings, sets a negative position at the end of the position range
 * through the layer and reads it back with qdxc_get_position, runs and
 * stops the motor with the stop policy, decodes the status, and closes it. Exit status 0 when all
 * of that worked; the failing step is printed otherwise.
 */
#include <stdio.h>
#include <string.h>

#include <qdxcontrol.h>

static int fail(qdx_device *device, const char *step, qdx_result result)
{
    char reason[256] = "";
    if (device) {
        if (qdx_error(device, reason, sizeof reason, NULL) != QDX_OK)
            snprintf(reason, sizeof reason, "no error text");
    } else
        snprintf(reason, sizeof reason, "%s", qdx_open_error());
    printf("control consumer: %s failed: %s (%s)\n", step, qdx_result_text(result), reason);
    if (device)
        qdx_close(device);
    return 1;
}

int main(void)
{
    qdx_device *device = NULL;
    int32_t position = 0;
    int32_t lowest = 0;
    uint16_t status = 0;
    qdxc_settings settings;
    qdxc_range_info range;
    qdxc_stop_how how = QDXC_STOP_SOFT;
    qdx_result r;

    if ((r = qdxc_range(QDXC_Q_POSITION, &range)) != QDX_OK)
        return fail(NULL, "qdxc_range", r);
    lowest = (int32_t)range.min;
    if ((r = qdx_open(NULL, &device)) != QDX_OK)
        return fail(NULL, "qdx_open", r);
    qdxc_settings_default(&settings);
    if ((r = qdxc_initialise_settings(device, 1, &settings, 0)) != QDX_OK)
        return fail(device, "qdxc_initialise_settings", r);
    /* Negative: the layer sign-extends the driver's 22-bit ABS_POS. */
    if ((r = qdxc_set_position(device, 1, lowest)) != QDX_OK)
        return fail(device, "qdxc_set_position", r);
    if ((r = qdxc_get_position(device, 1, &position)) != QDX_OK)
        return fail(device, "qdxc_get_position", r);
    if (position != lowest) {
        printf("control consumer: position reads %ld, expected %ld (%s)\n", (long)position,
               (long)lowest, range.text);
        qdx_close(device);
        return 1;
    }
    if ((r = qdxc_run(device, 1, 100, NULL)) != QDX_OK)
        return fail(device, "qdxc_run", r);
    if ((r = qdxc_stop(device, 1, QDXC_STOP_HARD, -1, NULL, &how)) != QDX_OK)
        return fail(device, "qdxc_stop", r);
    if ((r = qdxc_get_status(device, 1, &status)) != QDX_OK)
        return fail(device, "qdxc_get_status", r);
    if (qdxc_status_flag(status, QDXC_FLAG_BUSY) != 0 ||
        strcmp(qdxc_motion_name(qdxc_status_motion(status)), "stopped") != 0) {
        printf("control consumer: status 0x%04x is not a stopped motor\n", (unsigned)status);
        qdx_close(device);
        return 1;
    }
    printf("control consumer: position %ld, %s\n", (long)position,
           qdxc_motion_name(qdxc_status_motion(status)));
    qdx_close(device);
    return 0;
}
