// The C interface of qdxcontrol.h: the command layer's strict mode over a
// handle of qdxlink_handle.h.
#include "qdxcontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Convert.h"
#include "Driver.h"
#include "L6470.h"
#include "Registers.h"
#include "Status.h"

namespace {

using namespace qdx::control;

class HandleLink final : public Link {
public:
    explicit HandleLink(qdx_device *device) : device_(device) {}
    int set(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t value) override
    {
        return qdx_set(device_, mask, bits, command, value);
    }
    int get(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t *value) override
    {
        return qdx_get(device_, mask, bits, command, value);
    }

private:
    qdx_device *device_;
};

// One strict driver over the handle, for the length of one call.
struct Session {
    explicit Session(qdx_device *device) : link(device), driver(link, Mode::Strict) {}
    HandleLink link;
    Driver driver;
};

qdx_result result(int r)
{
    return static_cast<qdx_result>(r);
}

bool noChannel(std::uint8_t mask)
{
    return (mask & kAllChannels) == 0;
}

constexpr std::uint8_t kChannels[] = {1, 2, 4};

// The field of a raw register value to be written: the register's unsigned
// field, or for a position register also a signed 22-bit number.
bool rawFits(const RegisterInfo &reg, std::int32_t raw, std::int32_t &field)
{
    const std::int64_t top = (std::int64_t{1} << reg.bits) - 1;
    if (raw >= 0 && raw <= top) {
        field = raw;
        return true;
    }
    if (reg.unit == RegisterUnit::Position && positionInRange(raw)) {
        field = positionToField(raw);
        return true;
    }
    return false;
}

using Setter = int (Driver::*)(std::uint8_t, double);

struct Setting {
    double value;  // NaN: leave the register as it is
    Setter set;
    const FieldConversion &field;
};

// Several registers in one call, all or nothing as far as the arguments go:
// every given value is checked before the first request is sent.
template <std::size_t N>
qdx_result setSeveral(qdx_device *device, std::uint8_t mask, const Setting (&settings)[N])
{
    if (noChannel(mask))
        return QDX_BAD_ARGUMENT;
    for (const Setting &s : settings)
        if (!std::isnan(s.value) && !inRange(s.value, s.field))
            return QDX_BAD_ARGUMENT;
    Session session(device);
    for (const Setting &s : settings) {
        if (std::isnan(s.value))
            continue;
        const int r = (session.driver.*s.set)(mask, s.value);
        if (r != kOk)
            return result(r);
    }
    return QDX_OK;
}

// Sets the handle's error text for a failure decided here, without an
// exchange (a closed handle has no text to set).
__attribute__((format(printf, 2, 3))) void note(qdx_device *device, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    (void)qdx_note_error(device, text);
}

void noteFault(qdx_device *device, const Arrival &fault, const char *after = "")
{
    note(device, "channel %d: %s%s", fault.channel, describeFaults(fault.status).c_str(), after);
}

// A homing speed outside what GoUntil can be given: QDX_BAD_ARGUMENT with a
// text that names the range.
bool badHomeSpeed(qdx_device *device, double speed)
{
    const double low = homeSpeedMin();
    if (speed >= low && inRange(speed, kSpeedField))
        return false;
    if (std::isnan(speed))
        note(device, "the homing speed is not a number");
    else if (speed < low)
        note(device, "homing speed %g full steps/s is below the minimum of %.6g full steps/s",
             speed, low);
    else
        note(device, "homing speed %g full steps/s is above the maximum of %g full steps/s", speed,
             kSpeedField.high);
    return true;
}

}  // namespace

extern "C" {

// ---- status ----

int qdxc_status_flag(uint16_t status, qdxc_flag flag)
{
    if (flag < 0 || static_cast<std::size_t>(flag) >= kFlagCount)
        return -1;
    return statusFlag(status, static_cast<Flag>(flag)) ? 1 : 0;
}

const char *qdxc_flag_name(qdxc_flag flag)
{
    if (flag < 0 || static_cast<std::size_t>(flag) >= kFlagCount)
        return "";
    return kFlags[flag].name;
}

qdxc_motion qdxc_status_motion(uint16_t status)
{
    return static_cast<qdxc_motion>(statusMotion(status));
}

const char *qdxc_motion_name(qdxc_motion motion)
{
    if (motion < QDXC_STOPPED || motion > QDXC_CONSTANT_SPEED)
        return "";
    return motionName(static_cast<Motion>(motion));
}

qdx_result qdxc_get_status(qdx_device *device, uint8_t mask, uint16_t *status)
{
    if (!status)
        return QDX_BAD_ARGUMENT;
    Session s(device);
    std::int32_t raw = 0;
    const int r = s.driver.getStatusReg(mask, raw);
    if (r == kOk)
        *status = static_cast<uint16_t>(raw);
    return result(r);
}

qdx_result qdxc_clear_status(qdx_device *device, uint8_t mask, uint16_t *status)
{
    if (!status)
        return QDX_BAD_ARGUMENT;
    Session s(device);
    std::int32_t raw = 0;
    const int r = s.driver.getStatus(mask, raw);
    if (r == kOk)
        *status = static_cast<uint16_t>(raw);
    return result(r);
}

// ---- registers ----

size_t qdxc_register_count(void)
{
    return kRegisterCount;
}

const char *qdxc_register_name(size_t index)
{
    return index < kRegisterCount ? kRegisters[index].name : "";
}

qdx_result qdxc_register_info(size_t index, uint8_t *address, int8_t *bits, int *writable)
{
    if (index >= kRegisterCount)
        return QDX_BAD_ARGUMENT;
    const RegisterInfo &reg = kRegisters[index];
    if (address)
        *address = reg.address;
    if (bits)
        *bits = reg.bits;
    if (writable)
        *writable = reg.writable ? 1 : 0;
    return QDX_OK;
}

int qdxc_register_find(const char *name)
{
    return name ? findRegister(name) : -1;
}

qdx_result qdxc_register_format(size_t index, int32_t raw, char *text, size_t size)
{
    if (index >= kRegisterCount || !text || size == 0)
        return QDX_BAD_ARGUMENT;
    std::snprintf(text, size, "%s", formatRegister(kRegisters[index], raw).c_str());
    return QDX_OK;
}

qdx_result qdxc_register_value(size_t index, int32_t raw, double *value, const char **unit)
{
    if (index >= kRegisterCount || !value)
        return QDX_BAD_ARGUMENT;
    double v = 0;
    const char *u = "";
    if (!registerValue(kRegisters[index], raw, v, u))
        return QDX_BAD_ARGUMENT;
    *value = v;
    if (unit)
        *unit = u;
    return QDX_OK;
}

qdx_result qdxc_get_register(qdx_device *device, uint8_t mask, size_t index, int32_t *raw)
{
    if (index >= kRegisterCount || !raw)
        return QDX_BAD_ARGUMENT;
    const RegisterInfo &reg = kRegisters[index];
    Session s(device);
    std::int32_t value = 0;
    const int r = s.driver.getParam(mask, reg.address, reg.bits, value);
    if (r == kOk)
        *raw = value & static_cast<std::int32_t>((std::int64_t{1} << reg.bits) - 1);
    return result(r);
}

qdx_result qdxc_set_register(qdx_device *device, uint8_t mask, size_t index, int32_t raw)
{
    if (index >= kRegisterCount)
        return QDX_BAD_ARGUMENT;
    const RegisterInfo &reg = kRegisters[index];
    std::int32_t field = 0;
    if (!reg.writable || !rawFits(reg, raw, field))
        return QDX_BAD_ARGUMENT;
    Session s(device);
    return result(s.driver.setParam(mask, reg.address, reg.bits, field));
}

// ---- operations ----

qdx_result qdxc_get_position(qdx_device *device, uint8_t mask, int32_t *position)
{
    if (!position)
        return QDX_BAD_ARGUMENT;
    Session s(device);
    return result(s.driver.getAbsPos(mask, *position));
}

qdx_result qdxc_set_position(qdx_device *device, uint8_t mask, int32_t position)
{
    Session s(device);
    return result(s.driver.setAbsPos(mask, position));
}

qdx_result qdxc_get_vcc(qdx_device *device, uint8_t mask, double *volts)
{
    if (!volts)
        return QDX_BAD_ARGUMENT;
    Session s(device);
    return result(s.driver.getVcc(mask, *volts));
}

qdx_result qdxc_run(qdx_device *device, uint8_t mask, double speed, int *limited)
{
    const double magnitude = std::fabs(speed);
    if (noChannel(mask) || !inRange(magnitude, kSpeedField))
        return QDX_BAD_ARGUMENT;
    Session s(device);
    if (limited) {
        // The driver runs no faster than MAX_SPEED: read it of each channel.
        *limited = 0;
        for (std::uint8_t channel : kChannels) {
            if (!(mask & channel))
                continue;
            std::int32_t word = 0;
            const int r =
                s.driver.getParam(channel, l6470::kMaxSpeed, l6470::kBitsSpeedLimit, word);
            if (r != kOk)
                return result(r);
            if (fromField(word & 0x3FF, kMaxSpeedField) < magnitude)
                *limited = 1;
        }
    }
    return result(s.driver.run(mask, !std::signbit(speed), magnitude));
}

qdx_result qdxc_goto(qdx_device *device, uint8_t mask, int32_t position)
{
    Session s(device);
    return result(s.driver.goTo(mask, position));
}

qdx_result qdxc_home(qdx_device *device, uint8_t mask, double speed, int *released)
{
    if (noChannel(mask))
        return QDX_BAD_ARGUMENT;
    if (badHomeSpeed(device, speed))
        return QDX_BAD_ARGUMENT;
    if (released)
        *released = 0;
    Session s(device);
    // Channel by channel: each one's own switch decides.
    for (std::uint8_t channel : kChannels) {
        if (!(mask & channel))
            continue;
        HomeAction action = HomeAction::None;
        const int r = home(s.driver, channel, speed, &action);
        if (action == HomeAction::ReleaseSwitch && released)
            *released = 1;
        if (r != kOk)
            return result(r);
    }
    return QDX_OK;
}

double qdxc_home_speed_min(void)
{
    return homeSpeedMin();
}

qdx_result qdxc_home_wait(qdx_device *device, uint8_t mask, double speed, double timeout_s,
                          double poll_s, const volatile int *cancel, int *released, int *channel,
                          int32_t *position)
{
    if (noChannel(mask) || std::isnan(timeout_s) || std::isnan(poll_s))
        return QDX_BAD_ARGUMENT;
    if (badHomeSpeed(device, speed))
        return QDX_BAD_ARGUMENT;
    Session s(device);
    Arrival arrival;
    bool anyReleased = false;
    const int r =
        homeAndWait(s.driver, mask, speed, timeout_s, poll_s, cancel, arrival, anyReleased);
    if (released)
        *released = anyReleased ? 1 : 0;
    if (r == kFault || r == kStoppedShort) {
        if (channel)
            *channel = arrival.channel;
        if (position)
            *position = arrival.position;
    }
    if (r == kFault)
        noteFault(device, arrival);
    else if (r == kStoppedShort && arrival.atSwitch)
        note(device,
             "channel %d stopped at %d with its home switch still closed (stopped while "
             "releasing it)",
             arrival.channel, arrival.position);
    else if (r == kStoppedShort)
        note(device, "channel %d stopped at %d before its home switch closed", arrival.channel,
             arrival.position);
    return result(r);
}

qdx_result qdxc_soft_stop(qdx_device *device, uint8_t mask)
{
    Session s(device);
    return result(s.driver.softStop(mask));
}

qdx_result qdxc_hard_stop(qdx_device *device, uint8_t mask)
{
    Session s(device);
    return result(s.driver.hardStop(mask));
}

qdx_result qdxc_hiz(qdx_device *device, uint8_t mask)
{
    Session s(device);
    return result(s.driver.hardHiZ(mask));
}

qdx_result qdxc_wait(qdx_device *device, uint8_t mask, double timeout_s, double poll_s,
                     const volatile int *cancel)
{
    Session s(device);
    return result(waitIdle(s.driver, mask, timeout_s, poll_s, cancel));
}

qdx_result qdxc_set_hold_power(qdx_device *device, uint8_t mask, double percent)
{
    Session s(device);
    return result(s.driver.setHoldPower(mask, percent));
}

qdx_result qdxc_set_run_power(qdx_device *device, uint8_t mask, double percent)
{
    Session s(device);
    return result(s.driver.setRunPower(mask, percent));
}

qdx_result qdxc_set_acc_power(qdx_device *device, uint8_t mask, double percent)
{
    Session s(device);
    return result(s.driver.setAccPower(mask, percent));
}

qdx_result qdxc_set_dec_power(qdx_device *device, uint8_t mask, double percent)
{
    Session s(device);
    return result(s.driver.setDecPower(mask, percent));
}

qdx_result qdxc_set_max_speed(qdx_device *device, uint8_t mask, double speed)
{
    Session s(device);
    return result(s.driver.setMaxSpeed(mask, speed));
}

qdx_result qdxc_set_full_step_speed(qdx_device *device, uint8_t mask, double speed)
{
    Session s(device);
    return result(s.driver.setFullStepSpeed(mask, speed));
}

qdx_result qdxc_set_acc(qdx_device *device, uint8_t mask, double acc)
{
    Session s(device);
    return result(s.driver.setAcc(mask, acc));
}

qdx_result qdxc_set_dec(qdx_device *device, uint8_t mask, double dec)
{
    Session s(device);
    return result(s.driver.setDec(mask, dec));
}

qdx_result qdxc_check_arrival(qdx_device *device, uint8_t mask, int32_t target, int *channel,
                              int32_t *position, int *at_switch)
{
    if (noChannel(mask) || !positionInRange(target))
        return QDX_BAD_ARGUMENT;
    Session s(device);
    Arrival arrival;
    const int r = checkArrival(s.driver, mask, target, arrival);
    if (r != kOk)
        return result(r);
    if (arrival.arrived)
        return QDX_OK;
    if (channel)
        *channel = arrival.channel;
    if (position)
        *position = arrival.position;
    if (at_switch)
        *at_switch = arrival.atSwitch ? 1 : 0;
    if (arrival.fault) {
        noteFault(device, arrival);
        return QDX_FAULT;
    }
    note(device, "channel %d stopped at %d, not at %d (%s)", arrival.channel, arrival.position,
         target,
         arrival.atSwitch ? "its home switch closed on the way" : "a stop command on the way");
    return QDX_STOPPED_SHORT;
}

qdx_result qdxc_clear_faults(qdx_device *device, uint8_t mask, int *channel)
{
    Session s(device);
    Arrival fault;
    const int r = clearFaults(s.driver, mask, fault);
    if (r == kFault) {
        if (channel)
            *channel = fault.channel;
        noteFault(device, fault, " (the fault lasts)");
    }
    return result(r);
}

size_t qdxc_describe_faults(uint16_t status, char *text, size_t size)
{
    const std::string faults = describeFaults(status);
    if (text && size > 0) {
        const std::size_t n = std::min(faults.size(), size - 1);
        std::memcpy(text, faults.data(), n);
        text[n] = '\0';
    }
    return faults.size();
}

qdx_result qdxc_set_power(qdx_device *device, uint8_t mask, double hold, double run, double acc,
                          double dec)
{
    const Setting settings[] = {{hold, &Driver::setHoldPower, kPowerField},
                                {run, &Driver::setRunPower, kPowerField},
                                {acc, &Driver::setAccPower, kPowerField},
                                {dec, &Driver::setDecPower, kPowerField}};
    return setSeveral(device, mask, settings);
}

qdx_result qdxc_set_speed_profile(qdx_device *device, uint8_t mask, double max_speed,
                                  double full_step_speed, double acc, double dec)
{
    const Setting settings[] = {{max_speed, &Driver::setMaxSpeed, kMaxSpeedField},
                                {full_step_speed, &Driver::setFullStepSpeed, kFullStepSpeedField},
                                {acc, &Driver::setAcc, kAccelField},
                                {dec, &Driver::setDec, kAccelField}};
    return setSeveral(device, mask, settings);
}

qdx_result qdxc_set_step_mode(qdx_device *device, uint8_t mask, int mode)
{
    Session s(device);
    return result(s.driver.setStepMode(mask, mode));
}

qdx_result qdxc_initialise(qdx_device *device, uint8_t mask, int step_mode, double full_step_speed,
                           double max_speed, double acc, double dec, int32_t config,
                           double hold_power, double run_power, double acc_power, double dec_power)
{
    return qdxc_initialise_flags(device, mask, 0, step_mode, full_step_speed, max_speed, acc, dec,
                                 config, hold_power, run_power, acc_power, dec_power);
}

qdx_result qdxc_initialise_flags(qdx_device *device, uint8_t mask, unsigned flags, int step_mode,
                                 double full_step_speed, double max_speed, double acc, double dec,
                                 int32_t config, double hold_power, double run_power,
                                 double acc_power, double dec_power)
{
    if (flags & ~QDXC_INIT_RELEASE)
        return QDX_BAD_ARGUMENT;
    Initialisation v;  // the panel's defaults
    auto take = [](double given, double &value) {
        if (!std::isnan(given))
            value = given;
    };
    if (step_mode >= 0)
        v.stepMode = step_mode;
    take(full_step_speed, v.fullStepSpeed);
    take(max_speed, v.maxSpeed);
    take(acc, v.acc);
    take(dec, v.dec);
    if (config >= 0)
        v.config = config;
    take(hold_power, v.holdPower);
    take(run_power, v.runPower);
    take(acc_power, v.accPower);
    take(dec_power, v.decPower);
    Session s(device);
    InitRefusal refusal;
    const int r = initialiseChanged(s.driver, mask, v, (flags & QDXC_INIT_RELEASE) != 0, refusal);
    if (r == kRefused && refusal.channel != 0)
        note(device, "%s", describe(refusal).c_str());
    return result(r);
}

void qdxc_initialise_defaults(int *step_mode, double *full_step_speed, double *max_speed,
                              double *acc, double *dec, int32_t *config, double *hold_power,
                              double *run_power, double *acc_power, double *dec_power)
{
    const Initialisation v;
    if (step_mode)
        *step_mode = v.stepMode;
    if (full_step_speed)
        *full_step_speed = v.fullStepSpeed;
    if (max_speed)
        *max_speed = v.maxSpeed;
    if (acc)
        *acc = v.acc;
    if (dec)
        *dec = v.dec;
    if (config)
        *config = v.config;
    if (hold_power)
        *hold_power = v.holdPower;
    if (run_power)
        *run_power = v.runPower;
    if (acc_power)
        *acc_power = v.accPower;
    if (dec_power)
        *dec_power = v.decPower;
}

}  // extern "C"
