// A D2XX handle closed at the end of a test, whatever its outcome.
#ifndef FTD2XX_TESTS_FTHANDLE_H
#define FTD2XX_TESTS_FTHANDLE_H

#include "ftd2xx.h"

struct Handle {
    FT_HANDLE h = nullptr;
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle()
    {
        if (h)
            FT_Close(h);
    }
    FT_STATUS open(int index) { return FT_Open(index, &h); }
    FT_STATUS open(DWORD index) { return FT_Open(static_cast<int>(index), &h); }
    FT_STATUS close()
    {
        const FT_STATUS st = FT_Close(h);
        h = nullptr;
        return st;
    }
};

#endif
