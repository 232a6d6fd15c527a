/*
 * Describes each driver register in one table (name, address, width, writability, unit) and turns
 * raw register words into numbers with units or into text. findRegister maps a name to a table
 * index, and rawRange, registerValue and formatRegister each take a table row, so a caller looks
 * up the index first and passes kRegisters[index]. formatRegister is built on registerValue: a
 * register that registerValue converts is printed as a value with its unit, and any other is
 * printed as a plain or hexadecimal field.
 */
#include "Registers.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "Convert.h"
#include "L6470.h"

namespace qdx::control {

using U = RegisterUnit;

// The index of a row is the index that the C interface's register functions take, so the rows must
// stay in address order. The widths here are literals of their own, apart from the l6470
// field-width constants. SPEED, ADC_OUT and STATUS are the rows marked not writable.
const RegisterInfo kRegisters[] = {
    {"ABS_POS", l6470::kAbsPos, 22, true, U::Position},
    {"EL_POS", l6470::kElPos, 9, true, U::Number},
    {"MARK", l6470::kMark, 22, true, U::Position},
    {"SPEED", l6470::kSpeed, 20, false, U::Speed},
    {"ACC", l6470::kAcc, 12, true, U::Accel},
    {"DEC", l6470::kDec, 12, true, U::Accel},
    {"MAX_SPEED", l6470::kMaxSpeed, 10, true, U::SpeedLimit},
    {"MIN_SPEED", l6470::kMinSpeed, 13, true, U::MinSpeed},
    {"KVAL_HOLD", l6470::kKvalHold, 8, true, U::Power},
    {"KVAL_RUN", l6470::kKvalRun, 8, true, U::Power},
    {"KVAL_ACC", l6470::kKvalAcc, 8, true, U::Power},
    {"KVAL_DEC", l6470::kKvalDec, 8, true, U::Power},
    {"INT_SPEED", l6470::kIntSpeed, 14, true, U::IntSpeed},
    {"ST_SLP", l6470::kStSlp, 8, true, U::Number},
    {"FN_SLP_ACC", l6470::kFnSlpAcc, 8, true, U::Number},
    {"FN_SLP_DEC", l6470::kFnSlpDec, 8, true, U::Number},
    {"K_THERM", l6470::kKTherm, 4, true, U::ThermalFactor},
    {"ADC_OUT", l6470::kAdcOut, 5, false, U::Volts},
    {"OCD_TH", l6470::kOcdTh, 4, true, U::OcdThreshold},
    {"STALL_TH", l6470::kStallTh, 7, true, U::StallThreshold},
    {"FS_SPD", l6470::kFsSpd, 10, true, U::FullStepSpeed},
    {"STEP_MODE", l6470::kStepMode, 8, true, U::StepMode},
    {"ALARM_EN", l6470::kAlarmEn, 8, true, U::Hex},
    {"CONFIG", l6470::kConfig, 16, true, U::Hex},
    {"STATUS", l6470::kStatus, 16, false, U::Hex},
};
// Derived from the array itself, so adding or removing a row keeps the count right.
const std::size_t kRegisterCount = sizeof kRegisters / sizeof kRegisters[0];

RawRange rawRange(const RegisterInfo &reg)
{
    // Computed in 64 bits so that a width of 31 or 32 would not overflow the shift. For example,
    // STALL_TH has 7 bits, which gives 0 .. 127, and ABS_POS has 22 bits, which gives a top of
    // 0x3FFFFF.
    const auto top = static_cast<std::int32_t>((std::int64_t{1} << reg.bits) - 1);
    // A position register also accepts the negative end of kPositionRange. Its range therefore
    // runs from that low end up to the unsigned field's top, which covers both the signed and the
    // unsigned way of writing the same position.
    if (reg.unit == RegisterUnit::Position)
        return {kPositionRange.low, top, true};
    return {0, top, false};
}

int findRegister(std::string_view name)
{
    // A linear search that returns the first row whose name matches. An unknown name gives -1.
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        const std::string_view candidate = kRegisters[i].name;
        // Rows whose length differs are skipped before any character is compared.
        if (candidate.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k)
            same = std::toupper(static_cast<unsigned char>(name[k])) == candidate[k];
        if (same)
            return static_cast<int>(i);
    }
    return -1;
}

bool registerValue(const RegisterInfo &reg, std::int32_t raw, double &value, const char *&unit)
{
    // Only the register's own bits are kept, so high bits beyond the width never reach a
    // conversion. The guard skips the mask for widths of 31 or more, whose shift would overflow.
    const std::int32_t field = reg.bits >= 31 ? raw : raw & ((std::int32_t{1} << reg.bits) - 1);
    switch (reg.unit) {
    case U::Number:
    // These registers have no unit, so value and unit are left as they were.
    case U::Hex: return false;
    case U::Position:
        value = positionFromField(field);
        unit = "microsteps";
        return true;
    case U::Speed:
        // For example, the word 67109 gives about 1000.00 steps/s.
        value = field / 67.108864;
        unit = "steps/s";
        return true;
    case U::Accel:
        value = fromField(field, kAccelField);
        unit = "steps/s^2";
        return true;
    case U::SpeedLimit:
        value = fromField(field, kMaxSpeedField);
        unit = "steps/s";
        return true;
    case U::FullStepSpeed:
        // The half-word offset means the field 0 still stands for a speed above zero.
        value = (field + 0.5) / kFullStepSpeedField.factor;
        unit = "steps/s";
        return true;
    case U::MinSpeed:
        // Only the low 12 bits are the speed. The 13th bit of the register is dropped, so the raw
        // value 0x1005 gives 5 / 4.194304, about 1.19 steps/s.
        value = (field & 0xFFF) / 4.194304;
        unit = "steps/s";
        return true;
    case U::IntSpeed:
        value = field / 16.777216;
        unit = "steps/s";
        return true;
    case U::Power:
        value = fromField(field, kPowerField);
        unit = "%";
        return true;
    case U::ThermalFactor:
        // The field 0 gives 1.0, and the top value 15 gives 1.46875.
        value = 1.0 + field / 32.0;
        unit = "x";
        return true;
    case U::Volts:
        value = vccFromReading(field);
        unit = "V";
        return true;
    case U::OcdThreshold:
        // The field 0 gives 375 mA, and 15 gives 6000 mA.
        value = (field + 1) * 375.0;
        unit = "mA";
        return true;
    case U::StallThreshold:
        // The field 0 gives 31.25 mA, and 127 gives 4000 mA.
        value = (field + 1) * 31.25;
        unit = "mA";
        return true;
    case U::StepMode:
        // Only the low three bits count, so the field 0 gives 1 and the field 7 gives 128.
        value = static_cast<double>(1 << (field & 7));
        unit = "microsteps/step";
        return true;
    }
    // Reached only for a RegisterUnit value that no case names.
    return false;
}

std::string formatRegister(const RegisterInfo &reg, std::int32_t raw)
{
    // A fixed 64-byte buffer, which snprintf never overruns; a longer text would be cut short.
    char text[64];
    double value = 0;
    const char *unit = "";
    if (!registerValue(reg, raw, value, unit)) {
        const std::int32_t field = raw & ((std::int32_t{1} << reg.bits) - 1);
        // The digits are padded to the width rounded up to whole nibbles. CONFIG (16 bits) prints
        // as four digits such as "0x2E88", and ALARM_EN (8 bits) prints as two.
        if (reg.unit == U::Hex)
            std::snprintf(text, sizeof text, "0x%0*X", (reg.bits + 3) / 4,
                          static_cast<unsigned>(field));
        else
            std::snprintf(text, sizeof text, "%d", field);
        return text;
    }
    // A whole value prints without decimals, as in "-1200 microsteps". A value with a fraction, or
    // one of magnitude 1e15 or more, prints with two decimals, as in "1000.06 steps/s".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f %s", value, unit);
    else
        std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

}  // namespace qdx::control
