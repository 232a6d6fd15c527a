// The driver's registers by name, with their width and unit.
#ifndef QDX_CONTROL_REGISTERS_H
#define QDX_CONTROL_REGISTERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qdx::control {

enum class RegisterUnit {
    Number,          // shown as a plain number
    Hex,             // a bit field, shown in hexadecimal
    Position,        // microsteps, 22-bit signed
    Speed,           // SPEED: steps/s, word / 67.108864
    Accel,           // ACC, DEC: steps/s^2
    SpeedLimit,      // MAX_SPEED: steps/s, word / 0.065536
    FullStepSpeed,   // FS_SPD: steps/s, (word + 0.5) / 0.065536
    MinSpeed,        // MIN_SPEED: steps/s, low 12 bits / 4.194304
    IntSpeed,        // INT_SPEED: steps/s, word / 16.777216
    Power,           // KVAL_*: percent, word / 2.56
    ThermalFactor,   // K_THERM: 1 + word / 32
    Volts,           // ADC_OUT
    OcdThreshold,    // mA, (word + 1) x 375
    StallThreshold,  // mA, (word + 1) x 31.25
    StepMode,        // microsteps per full step, 2^(word & 7)
};

struct RegisterInfo {
    const char *name;
    std::uint8_t address;
    std::int8_t bits;
    bool writable;
    RegisterUnit unit;
};

// In address order, ABS_POS (0x01) .. STATUS (0x19).
extern const RegisterInfo kRegisters[];
extern const std::size_t kRegisterCount;

// The raw values a register takes: 0 .. 2^bits - 1, and for a position
// register (ABS_POS, MARK) also the negative positions of the 22-bit range,
// such a register being read back as a signed number.
struct RawRange {
    std::int32_t low;
    std::int32_t high;
    bool isSigned;
};
RawRange rawRange(const RegisterInfo &reg);

// Index by name (case-insensitive) or -1.
int findRegister(std::string_view name);
// The raw value in its unit; false for a register shown without one.
bool registerValue(const RegisterInfo &reg, std::int32_t raw, double &value, const char *&unit);
// The raw value in its unit as text, e.g. "1000.06 steps/s", "-1200 microsteps".
std::string formatRegister(const RegisterInfo &reg, std::int32_t raw);

}  // namespace qdx::control

#endif
