/*
 * A program built against an installed command layer (qdxcontrol.h, with
 * pkg-config's qdxcontrol or CMake's find_package(qdxlink COMPONENTS
 * control)), compiled as C. Run under `qdxsim --run`: opens the only
 * controller with qdx_open, sets a negative position on channel 1 through
 * the layer and reads it back with qdxc_get_position, decodes the status,
 * and closes it. Exit status 0 when all of that worked; the failing step is
 * printed otherwise.
 */
#include <stdio.h>
#include <string.h>

#include <qdxcontrol.h>

static int fail(qdx_device *device, const char *step, qdx_result result)
{
    char reason[256] = "";
    if (device)
        qdx_error(device, reason, sizeof reason, NULL);
    else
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
    uint16_t status = 0;
    qdx_result r;

    if ((r = qdx_open(NULL, &device)) != QDX_OK)
        return fail(NULL, "qdx_open", r);
    /* Negative: the layer sign-extends the driver's 22-bit ABS_POS. */
    if ((r = qdxc_set_position(device, 1, -1234)) != QDX_OK)
        return fail(device, "qdxc_set_position", r);
    if ((r = qdxc_get_position(device, 1, &position)) != QDX_OK)
        return fail(device, "qdxc_get_position", r);
    if (position != -1234) {
        printf("control consumer: position reads %ld, expected -1234\n", (long)position);
        qdx_close(device);
        return 1;
    }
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
