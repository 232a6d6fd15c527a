/*
 * Decodes the driver's 16-bit STATUS word through one table that gives each condition its bit, its
 * name, whether the bit is active low, and whether it is latched. statusFlag picks the row by the
 * Flag's value and undoes the active-low inversion, so every answer means the condition holds.
 * hasFault and describeFaults are built on statusFlag. The motion state is read from a two-bit
 * field instead of a flag.
 */
#include "Status.h"

#include "L6470.h"

namespace qdx::control {

// statusFlag indexes this table by the Flag value, so the rows must stay in the enumeration's
// order. The activeLow column matches the bits of l6470::kStatusActiveLow.
const FlagInfo kFlags[kFlagCount] = {
    {Flag::HiZ, "hiz", l6470::kStatusHiZ, false, false},
    {Flag::Busy, "busy", l6470::kStatusBusy, true, false},
    {Flag::SwitchClosed, "switch_closed", l6470::kStatusSwitchClosed, false, false},
    {Flag::SwitchEvent, "switch_event", l6470::kStatusSwitchEvent, false, true},
    {Flag::Forward, "forward", l6470::kStatusForward, false, false},
    {Flag::CmdNotPerformed, "cmd_not_performed", l6470::kStatusNotPerformed, false, true},
    {Flag::WrongCmd, "wrong_cmd", l6470::kStatusWrongCmd, false, true},
    {Flag::Uvlo, "uvlo", l6470::kStatusUvlo, true, true},
    {Flag::ThermalWarning, "thermal_warning", l6470::kStatusThermalWarning, true, false},
    {Flag::ThermalShutdown, "thermal_shutdown", l6470::kStatusThermalShutdown, true, false},
    {Flag::Overcurrent, "overcurrent", l6470::kStatusOvercurrent, true, true},
    {Flag::StallA, "stall_a", l6470::kStatusStallA, true, true},
    {Flag::StallB, "stall_b", l6470::kStatusStallB, true, true},
    {Flag::StepClock, "step_clock", l6470::kStatusStepClock, false, false},
};

bool statusFlag(std::uint16_t status, Flag flag)
{
    const FlagInfo &info = kFlags[static_cast<std::size_t>(flag)];
    // With an active-low bit, a 0 means the condition holds. So a status word of 0 reports busy,
    // undervoltage, both thermal conditions, overcurrent and both stalls all at once.
    const bool set = (status & info.bit) != 0;
    return info.activeLow ? !set : set;
}

Motion statusMotion(std::uint16_t status)
{
    // Takes bits 5 and 6. For example, 0x0060 gives 3, which is ConstantSpeed. Two bits can hold
    // only the four values the enumeration names.
    return static_cast<Motion>((status & l6470::kStatusMotionMask) >> l6470::kStatusMotionShift);
}

const char *motionName(Motion motion)
{
    switch (motion) {
    case Motion::Stopped: return "stopped";
    case Motion::Accelerating: return "accelerating";
    case Motion::Decelerating: return "decelerating";
    case Motion::ConstantSpeed: return "constant speed";
    }
    // Reached only for a Motion value that no case names.
    return "";
}

bool hasFault(std::uint16_t status)
{
    // A thermal warning is not checked here, so a warning alone gives false.
    return statusFlag(status, Flag::StallA) || statusFlag(status, Flag::StallB) ||
           statusFlag(status, Flag::Overcurrent) || statusFlag(status, Flag::Uvlo) ||
           statusFlag(status, Flag::ThermalShutdown);
}

std::string describeFaults(std::uint16_t status)
{
    std::string text;
    auto add = [&](const char *part) {
        if (!text.empty())
            text += ", ";
        text += part;
    };
    // The order of these checks fixes the order of the parts in the text. A status word of 0 gives
    // all four parts: "stopped by overcurrent, lost steps (stall, bridges A and B), stopped by
    // undervoltage, stopped by thermal shutdown".
    if (statusFlag(status, Flag::Overcurrent))
        add("stopped by overcurrent");
    const bool a = statusFlag(status, Flag::StallA);
    const bool b = statusFlag(status, Flag::StallB);
    // The two stall bits make one part between them, not two.
    if (a && b)
        add("lost steps (stall, bridges A and B)");
    else if (a)
        add("lost steps (stall, bridge A)");
    else if (b)
        add("lost steps (stall, bridge B)");
    if (statusFlag(status, Flag::Uvlo))
        add("stopped by undervoltage");
    if (statusFlag(status, Flag::ThermalShutdown))
        add("stopped by thermal shutdown");
    return text;
}

}  // namespace qdx::control
