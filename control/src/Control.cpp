/*
 * Puts the flat C++ functions of Control.h (SetAbsPos, GoTo, InitialiseChannels, ...) over one
 * shared Driver. That driver runs in panel mode and talks through a ClassicLink, which forwards
 * every register access to QDX_Set and QDX_Get of qdxlink.h. Each setter and command returns true
 * only when the driver's result is kOk. The plain getters return 0 when the read fails. The Read*
 * forms instead return false and leave the caller's variable untouched.
 */
#include "Control.h"

#include "Driver.h"
#include "qdxlink.h"

namespace {

using namespace qdx::control;

// The classic exports as a Link. Their flag says only success or failure.
class ClassicLink final : public Link {
public:
    // QDX_Set's flag holds no reason, so every failure becomes kRefused and callers cannot tell
    // one failure from another.
    int set(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t value) override
    {
        return QDX_Set(mask, bits, command, value) ? kOk : kRefused;
    }
    int get(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t *value) override
    {
        return QDX_Get(mask, bits, command, value) ? kOk : kRefused;
    }
};

// Both statics are built on the first call, which C++11 makes thread-safe, and live until exit.
// The link is declared first, so it exists before the driver is built with it. Every exported
// function here goes through this one driver.
Driver &panel()
{
    static ClassicLink link;
    static Driver driver(link, Mode::Panel);
    return driver;
}

// Only kOk is success; any other result, kRefused included, is failure.
bool ok(int result)
{
    return result == kOk;
}

}  // namespace

bool SetAbsPos(std::uint8_t mask, std::int32_t position)
{
    return ok(panel().setAbsPos(mask, position));
}

// A failed read returns 0, which looks the same as a real position 0. ReadAbsPos tells the two
// apart.
std::int32_t GetAbsPos(std::uint8_t mask)
{
    std::int32_t position = 0;
    (void)panel().getAbsPos(mask, position);
    return position;
}

bool SetAcc(std::uint8_t mask, double stepsPerS2)
{
    return ok(panel().setAcc(mask, stepsPerS2));
}
bool SetDec(std::uint8_t mask, double stepsPerS2)
{
    return ok(panel().setDec(mask, stepsPerS2));
}

bool SetMaxSpeed(std::uint8_t mask, double stepsPerS)
{
    return ok(panel().setMaxSpeed(mask, stepsPerS));
}

bool SetFullStepSpeed(std::uint8_t mask, double stepsPerS)
{
    return ok(panel().setFullStepSpeed(mask, stepsPerS));
}

bool SetHoldPower(std::uint8_t mask, double percent)
{
    return ok(panel().setHoldPower(mask, percent));
}

bool SetRunPower(std::uint8_t mask, double percent)
{
    return ok(panel().setRunPower(mask, percent));
}

bool SetAccPower(std::uint8_t mask, double percent)
{
    return ok(panel().setAccPower(mask, percent));
}

bool SetDecPower(std::uint8_t mask, double percent)
{
    return ok(panel().setDecPower(mask, percent));
}

// A failed read returns 0 volts; ReadVcc reports the failure instead.
double GetVcc(std::uint8_t mask)
{
    double volts = 0;
    (void)panel().getVcc(mask, volts);
    return volts;
}

bool SetStepMode(std::uint8_t mask, std::int32_t mode)
{
    return ok(panel().setStepMode(mask, mode));
}

bool SetConfig(std::uint8_t mask, std::int32_t word)
{
    return ok(panel().setConfig(mask, word));
}

// As GetAbsPos, a failed read returns 0.
std::int32_t GetStatusReg(std::uint8_t mask)
{
    std::int32_t status = 0;
    (void)panel().getStatusReg(mask, status);
    return status;
}

// Direction is a separate flag here, so stepsPerS is passed on as given with forward beside it.
bool Run(std::uint8_t mask, bool forward, double stepsPerS)
{
    return ok(panel().run(mask, forward, stepsPerS));
}

bool GoTo(std::uint8_t mask, std::int32_t position)
{
    return ok(panel().goTo(mask, position));
}

bool GoUntil(std::uint8_t mask, bool action, bool forward, double stepsPerS)
{
    return ok(panel().goUntil(mask, action, forward, stepsPerS));
}

bool ReleaseSw(std::uint8_t mask, bool action, bool forward)
{
    return ok(panel().releaseSw(mask, action, forward));
}

bool SoftStop(std::uint8_t mask)
{
    return ok(panel().softStop(mask));
}
bool HardStop(std::uint8_t mask)
{
    return ok(panel().hardStop(mask));
}
bool HardHiZ(std::uint8_t mask)
{
    return ok(panel().hardHiZ(mask));
}

std::int32_t GetStatus(std::uint8_t mask)
{
    std::int32_t status = 0;
    (void)panel().getStatus(mask, status);
    return status;
}

// The value is read into a local first, so a failed read leaves the caller's position as it was.
bool ReadAbsPos(std::uint8_t mask, std::int32_t &position)
{
    std::int32_t value = 0;
    if (!ok(panel().getAbsPos(mask, value)))
        return false;
    position = value;
    return true;
}

bool ReadVcc(std::uint8_t mask, double &volts)
{
    double value = 0;
    if (!ok(panel().getVcc(mask, value)))
        return false;
    volts = value;
    return true;
}

bool ReadStatusReg(std::uint8_t mask, std::int32_t &status)
{
    std::int32_t value = 0;
    if (!ok(panel().getStatusReg(mask, value)))
        return false;
    status = value;
    return true;
}

// The ten arguments are copied into an Initialisation and passed to the struct overload, so both
// forms share one path.
bool InitialiseChannels(std::uint8_t mask, std::int32_t stepMode, double fullStepSpeed,
                        double maxSpeed, double acc, double dec, std::int32_t config,
                        double holdPower, double runPower, double accPower, double decPower)
{
    Initialisation values;
    values.stepMode = stepMode;
    values.fullStepSpeed = fullStepSpeed;
    values.maxSpeed = maxSpeed;
    values.acc = acc;
    values.dec = dec;
    values.config = config;
    values.holdPower = holdPower;
    values.runPower = runPower;
    values.accPower = accPower;
    values.decPower = decPower;
    return InitialiseChannels(mask, values);
}

bool InitialiseChannels(std::uint8_t mask, const Initialisation &values)
{
    return ok(initialise(panel(), mask, values));
}

// The shared panel driver and stepsPerS are passed through unchanged; only a kOk result returns
// true.
bool HomeByLowestSwitch(std::uint8_t mask, double stepsPerS)
{
    return ok(homeByLowestSwitch(panel(), mask, stepsPerS));
}
