/*
 * A program built against an installed qdxlink, as its users build theirs
 * (with pkg-config, or with CMake's find_package(qdxlink)). Run under
 * `qdxsim --run`: opens the simulated controller, checks its identity,
 * writes and reads back a register, and closes it. Exit status 0 when all
 * of that worked; the failing step is printed otherwise.
 */
#include <stdio.h>
#include <string.h>

#include <qdxlink.h>

static int fail(const char *step)
{
    const char *reason = "";
    QDX_GetLastError(&reason);
    printf("consumer: %s failed: %s\n", step, reason);
    QDX_CloseDevice();
    return 1;
}

int main(void)
{
    const char *text = NULL;
    char identity[256];
    int32_t position = 0;

    if (!QDX_OpenDevice())
        return fail("QDX_OpenDevice");
    if (!QDX_GetInfo(&text))
        return fail("QDX_GetInfo");
    /* The text lives in the library until its next exchange: copy it. */
    snprintf(identity, sizeof identity, "%s", text);
    if (strncmp(identity, "Quodrix", 7) != 0) {
        printf("consumer: unexpected identity \"%s\"\n", identity);
        return 1;
    }
    /* SetParam ABS_POS (0x01, 22 bits) on channel 1, then GetParam (0x21). */
    if (!QDX_Set(1, 22, 0x01, 1234))
        return fail("QDX_Set");
    if (!QDX_Get(1, 22, 0x21, &position))
        return fail("QDX_Get");
    if (position != 1234) {
        printf("consumer: ABS_POS reads %ld, expected 1234\n", (long)position);
        return 1;
    }
    printf("consumer: %s, ABS_POS %ld\n", identity, (long)position);
    QDX_CloseDevice();
    return 0;
}
