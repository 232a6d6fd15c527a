// Unit conversions between engineering values and the driver's fields.
//
// The rule: the value is first brought into the field's range (see below),
// then the exact product value x factor is rounded to a 64-bit significand,
// 0.5 is added for a rounded field (and the sum rounded the same way), and
// the result is truncated toward zero and capped at the field's maximum.
// Extended.h does this in integers, so every processor gives the same words.
#ifndef QDX_CONTROL_CONVERT_H
#define QDX_CONTROL_CONVERT_H

#include <cstdint>

#include "L6470.h"

namespace qdx::control {

struct FieldConversion {
    double low;     // smallest value of the range
    double high;    // largest value of the range
    double factor;  // field units per engineering unit
    bool round;     // add 0.5 before truncation
    std::int32_t cap;
};

// factor: 2^40 x (250 ns)^2, 2^18 x 250 ns, 2^28 x 250 ns; power 256 / 100.
inline constexpr FieldConversion kAccelField{14.55, 59590.0, 0.068719476736, true, 0xFFF};
inline constexpr FieldConversion kMaxSpeedField{15.25, 15610.0, 0.065536, true, 0x3FF};
inline constexpr FieldConversion kFullStepSpeedField{7.63, 15625.0, 0.065536, false, 0x3FF};
inline constexpr FieldConversion kPowerField{0.0, 99.6, 2.56, true, 0xFF};
inline constexpr FieldConversion kSpeedField{0.0, 15625.0, 67.108864, true, 0xFFFFF};

// The whole-number values the layer takes: a STEP_MODE (0 full step .. 7
// 1/128 microstep), a CONFIG word, a position (22-bit two's complement).
struct WholeRange {
    std::int32_t low;
    std::int32_t high;
    constexpr bool contains(std::int64_t value) const { return value >= low && value <= high; }
};
inline constexpr WholeRange kStepModeRange{0, 7};
inline constexpr WholeRange kConfigRange{0, 0xFFFF};
inline constexpr WholeRange kPositionRange{l6470::kPosMin, l6470::kPosMax};

inline constexpr double kVccFullScale = 29.64;  // volts at ADC_OUT = 31
inline constexpr std::int32_t kAdcSteps = 31;

// The panel's rule: a value not >= low (NaN, -inf) becomes low, a value
// above high becomes high; then the conversion.
std::int32_t toFieldClamped(double value, const FieldConversion &c);
// True for a finite value within low .. high.
bool inRange(double value, const FieldConversion &c);
// field word / factor: the engineering value a word stands for.
double fromField(std::int32_t word, const FieldConversion &c);

// Positions: 22-bit two's complement.
bool positionInRange(std::int64_t position);
// Saturated to the 22-bit range, then masked to the field.
std::int32_t positionToField(std::int64_t position);
// Sign-extended from 22 bits; bits above the field are ignored.
std::int32_t positionFromField(std::int32_t raw);

// Supply volts from an ADC_OUT reading (not masked: any reading is scaled).
double vccFromReading(std::int32_t reading);

}  // namespace qdx::control

#endif
