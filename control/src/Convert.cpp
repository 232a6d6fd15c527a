/*
 * Converts engineering values to driver field words and back, doing the products through Extended
 * so that the words do not depend on the processor's floating point. Positions are saturated and
 * masked to 22 bits on the way out and sign-extended on the way in.
 */
#include "Convert.h"

#include <cmath>

#include "Extended.h"
#include "L6470.h"

namespace qdx::control {

std::int32_t toFieldClamped(double value, const FieldConversion &c)
{
    if (!(value >= c.low))
        value = c.low;
    if (value > c.high)
        value = c.high;
    Extended y = Extended::fromDouble(value) * Extended::fromDouble(c.factor);
    if (c.round)
        y = y + Extended::fromDouble(0.5);
    // y lies in 0 .. 1048576.5 here, well inside int32_t.
    const auto n = static_cast<std::int32_t>(y.truncate());
    // FS_SPD at 15625 steps/s gives 15625 x 0.065536 = 1024, truncated without rounding to 1024,
    // so the cap returns 1023.
    return n > c.cap ? c.cap : n;
}

bool inRange(double value, const FieldConversion &c)
{
    return std::isfinite(value) && value >= c.low && value <= c.high;
}

double fromField(std::int32_t word, const FieldConversion &c)
{
    return (Extended::fromInt(word) / Extended::fromDouble(c.factor)).toDouble();
}

bool positionInRange(std::int64_t position)
{
    return position >= l6470::kPosMin && position <= l6470::kPosMax;
}

std::int32_t positionToField(std::int64_t position)
{
    if (position > l6470::kPosMax)
        position = l6470::kPosMax;
    if (position < l6470::kPosMin)
        position = l6470::kPosMin;
    return static_cast<std::int32_t>(position) & l6470::kPosMask;
}

std::int32_t positionFromField(std::int32_t raw)
{
    raw &= l6470::kPosMask;
    // With the sign bit set, the result is the low bits minus the sign bit's weight, so a field of
    // all ones becomes -1.
    if (raw & l6470::kPosSign)
        raw = (raw & (l6470::kPosSign - 1)) - l6470::kPosSign;
    return raw;
}

double vccFromReading(std::int32_t reading)
{
    // reading x 29.64 x (1 / 31), each step rounded to 64 bits, as the
    // panel has always scaled it.
    const Extended perStep = Extended::fromInt(1) / Extended::fromInt(kAdcSteps);
    return (Extended::fromInt(reading) * Extended::fromDouble(kVccFullScale) * perStep).toDouble();
}

}  // namespace qdx::control
