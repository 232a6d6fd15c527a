// The public header first, then windows.h: the shared type names agree, and
// the calls have the D2XX library's calling convention.
#include "ftd2xx.h"

#include <windows.h>

#include <type_traits>

static_assert(std::is_same_v<DWORD, unsigned long>);
static_assert(std::is_same_v<ULONG, unsigned long>);
static_assert(std::is_same_v<LPDWORD, DWORD *>);
static_assert(std::is_same_v<PCHAR, CHAR *>);
static_assert(std::is_same_v<decltype(&FT_Open), FT_STATUS(WINAPI *)(int, FT_HANDLE *)>);
static_assert(std::is_same_v<decltype(&FTX_GetOpenFailure), DWORD(WINAPI *)(void)>);
