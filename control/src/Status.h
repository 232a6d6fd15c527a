// The STATUS word decoded: each named condition true when it holds (the
// driver's active-low bits undone).
#ifndef QDX_CONTROL_STATUS_H
#define QDX_CONTROL_STATUS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qdx::control {

enum class Flag {
    HiZ,
    Busy,
    SwitchClosed,
    SwitchEvent,
    Forward,
    CmdNotPerformed,
    WrongCmd,
    Uvlo,
    ThermalWarning,
    ThermalShutdown,
    Overcurrent,
    StallA,
    StallB,
    StepClock,
};
inline constexpr std::size_t kFlagCount = 14;

enum class Motion { Stopped, Accelerating, Decelerating, ConstantSpeed };

struct FlagInfo {
    Flag flag;
    const char *name;   // "busy", "switch_closed", ...
    std::uint16_t bit;  // in the STATUS word
    bool activeLow;     // the bit reads 0 while the condition holds
    bool latched;       // cleared by GetStatus only
};

// In the order of Flag.
extern const FlagInfo kFlags[kFlagCount];

bool statusFlag(std::uint16_t status, Flag flag);
Motion statusMotion(std::uint16_t status);
const char *motionName(Motion motion);

// The driver faults that end or spoil a move: stall (step loss) on either
// bridge, overcurrent, undervoltage, thermal shutdown. A thermal warning is
// not one: the driver carries on.
bool hasFault(std::uint16_t status);
// Those faults as one text, "" when there is none: "stopped by overcurrent",
// "lost steps (stall, bridge A)", "stopped by undervoltage", "stopped by
// thermal shutdown", several joined with ", " in that order.
std::string describeFaults(std::uint16_t status);

}  // namespace qdx::control

#endif
