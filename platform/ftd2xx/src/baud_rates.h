#ifndef FTD2XX_BAUD_RATES_H
#define FTD2XX_BAUD_RATES_H

#include <cstdint>

namespace ftd2xx {

// The rates FT_SetBaudRate accepts (ftd2xx.h lists them), on every platform.
constexpr uint32_t kBaudRates[] = {
    300,     600,     1200,    2400,    4800,    9600,    19200,   38400,
    57600,   115200,  230400,  460800,  500000,  576000,  921600,  1000000,
    1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

constexpr bool isStandardBaudRate(uint32_t baud)
{
    for (uint32_t b : kBaudRates) {
        if (b == baud)
            return true;
    }
    return false;
}

}  // namespace ftd2xx

#endif
