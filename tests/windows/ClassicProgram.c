/*
 * A program that knows only the classic exports of qdxlink.dll: it loads the
 * DLL at run time (LoadLibrary, GetProcAddress) with its own declarations,
 * opens the controller, reads its serial number and a position, and closes.
 * Exit 0 when every step worked; the failed step is printed otherwise.
 */
#include <windows.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

typedef bool(__stdcall *OpenDevice)(void);
typedef bool(__stdcall *CloseDevice)(void);
typedef void(__stdcall *GetText)(const char **text);
typedef bool(__stdcall *GetTextChecked)(const char **text);
typedef bool(__stdcall *Set)(uint8_t mask, int8_t bits, uint8_t command, int32_t value);
typedef bool(__stdcall *Get)(uint8_t mask, int8_t bits, uint8_t command, int32_t *value);
typedef bool(__stdcall *Lim)(uint8_t *limits);

static FARPROC need(HMODULE dll, const char *name)
{
    FARPROC f = GetProcAddress(dll, name);
    if (f == NULL) {
        printf("qdxlink.dll has no export %s\n", name);
        ExitProcess(1);
    }
    return f;
}

int main(void)
{
    HMODULE dll = LoadLibraryA("qdxlink.dll");
    if (dll == NULL) {
        printf("LoadLibrary(qdxlink.dll) failed: error %lu\n", GetLastError());
        return 1;
    }
    OpenDevice open = (OpenDevice)(void (*)(void))need(dll, "QDX_OpenDevice");
    CloseDevice close = (CloseDevice)(void (*)(void))need(dll, "QDX_CloseDevice");
    GetText lastError = (GetText)(void (*)(void))need(dll, "QDX_GetLastError");
    GetTextChecked info = (GetTextChecked)(void (*)(void))need(dll, "QDX_GetInfo");
    Set set = (Set)(void (*)(void))need(dll, "QDX_Set");
    Get get = (Get)(void (*)(void))need(dll, "QDX_Get");
    Lim lim = (Lim)(void (*)(void))need(dll, "QDX_Lim");
    GetTextChecked serial = (GetTextChecked)(void (*)(void))need(dll, "QDX_GetSN");

    const char *text = NULL;
    if (!open()) {
        lastError(&text);
        printf("QDX_OpenDevice failed: %s\n", text ? text : "");
        return 1;
    }
    int32_t position = -1;
    uint8_t limits = 0;
    if (!serial(&text) || !info(&text) || !set(0x01, 22, 0x01, 4321) ||
        !get(0x01, 22, 0x21, &position) || !lim(&limits)) {
        lastError(&text);
        printf("an exchange failed: %s\n", text ? text : "");
        return 1;
    }
    serial(&text);
    printf("serial %s position %ld\n", text, (long)position);
    if (position != 4321 || !close())
        return 1;
    return FreeLibrary(dll) ? 0 : 1;
}
