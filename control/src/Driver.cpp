#include "Driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "Convert.h"
#include "L6470.h"
#include "Status.h"

namespace qdx::control {

namespace {

std::uint8_t withFlags(std::uint8_t base, bool action, bool forward)
{
    return static_cast<std::uint8_t>(base | (action ? l6470::kActBit : 0) |
                                     (forward ? l6470::kDirBit : 0));
}

std::uint8_t channelMask(std::uint8_t mask)
{
    return mask & kAllChannels;
}

}  // namespace

bool Driver::badMask(std::uint8_t mask) const
{
    return mode_ == Mode::Strict && channelMask(mask) == 0;
}

int Driver::convertAndSet(std::uint8_t mask, std::int8_t bits, std::uint8_t command, double value,
                          const FieldConversion &conversion)
{
    if (mode_ == Mode::Strict && (badMask(mask) || !inRange(value, conversion)))
        return kBadArgument;
    return link_.set(mask, bits, command, toFieldClamped(value, conversion));
}

int Driver::read(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t &raw)
{
    if (badMask(mask))
        return kBadArgument;
    std::int32_t value = 0;
    const int result = link_.get(mask, bits, command, &value);
    if (result == kOk || mode_ == Mode::Panel)
        raw = value;
    return result;
}

int Driver::setAbsPos(std::uint8_t mask, std::int64_t position)
{
    if (mode_ == Mode::Strict && (badMask(mask) || !positionInRange(position)))
        return kBadArgument;
    return setParam(mask, l6470::kAbsPos, l6470::kBitsPosition, positionToField(position));
}

int Driver::getAbsPos(std::uint8_t mask, std::int32_t &position)
{
    std::int32_t raw = 0;
    const int result = read(mask, l6470::kBitsPosition, l6470::kGetParam | l6470::kAbsPos, raw);
    if (result == kOk || mode_ == Mode::Panel)
        position = positionFromField(raw);
    return result;
}

int Driver::setAcc(std::uint8_t mask, double stepsPerS2)
{
    return convertAndSet(mask, l6470::kBitsAccel, l6470::kSetParam | l6470::kAcc, stepsPerS2,
                         kAccelField);
}

int Driver::setDec(std::uint8_t mask, double stepsPerS2)
{
    return convertAndSet(mask, l6470::kBitsAccel, l6470::kSetParam | l6470::kDec, stepsPerS2,
                         kAccelField);
}

int Driver::setMaxSpeed(std::uint8_t mask, double stepsPerS)
{
    return convertAndSet(mask, l6470::kBitsSpeedLimit, l6470::kSetParam | l6470::kMaxSpeed,
                         stepsPerS, kMaxSpeedField);
}

int Driver::setFullStepSpeed(std::uint8_t mask, double stepsPerS)
{
    return convertAndSet(mask, l6470::kBitsSpeedLimit, l6470::kSetParam | l6470::kFsSpd, stepsPerS,
                         kFullStepSpeedField);
}

int Driver::setHoldPower(std::uint8_t mask, double percent)
{
    return convertAndSet(mask, l6470::kBitsKval, l6470::kSetParam | l6470::kKvalHold, percent,
                         kPowerField);
}

int Driver::setRunPower(std::uint8_t mask, double percent)
{
    return convertAndSet(mask, l6470::kBitsKval, l6470::kSetParam | l6470::kKvalRun, percent,
                         kPowerField);
}

int Driver::setAccPower(std::uint8_t mask, double percent)
{
    return convertAndSet(mask, l6470::kBitsKval, l6470::kSetParam | l6470::kKvalAcc, percent,
                         kPowerField);
}

int Driver::setDecPower(std::uint8_t mask, double percent)
{
    return convertAndSet(mask, l6470::kBitsKval, l6470::kSetParam | l6470::kKvalDec, percent,
                         kPowerField);
}

int Driver::getVcc(std::uint8_t mask, double &volts)
{
    std::int32_t raw = 0;
    const int result = read(mask, l6470::kBitsAdc, l6470::kGetParam | l6470::kAdcOut, raw);
    if (result == kOk || mode_ == Mode::Panel)
        volts = vccFromReading(raw);
    return result;
}

int Driver::setStepMode(std::uint8_t mask, std::int32_t mode)
{
    if (mode_ == Mode::Strict && (badMask(mask) || mode < 0 || mode > 7))
        return kBadArgument;
    return setParam(mask, l6470::kStepMode, l6470::kBitsStepMode, mode);
}

int Driver::setConfig(std::uint8_t mask, std::int32_t word)
{
    if (mode_ == Mode::Strict && (badMask(mask) || word < 0 || word > 0xFFFF))
        return kBadArgument;
    return setParam(mask, l6470::kConfig, l6470::kBitsConfig, word);
}

int Driver::getStatusReg(std::uint8_t mask, std::int32_t &status)
{
    return read(mask, l6470::kBitsStatus, l6470::kGetParam | l6470::kStatus, status);
}

int Driver::run(std::uint8_t mask, bool forward, double stepsPerS)
{
    return convertAndSet(mask, l6470::kBitsSpeed, withFlags(l6470::kRun, false, forward), stepsPerS,
                         kSpeedField);
}

int Driver::goTo(std::uint8_t mask, std::int64_t position)
{
    if (mode_ == Mode::Strict && (badMask(mask) || !positionInRange(position)))
        return kBadArgument;
    return link_.set(mask, l6470::kBitsPosition, l6470::kGoTo, positionToField(position));
}

int Driver::goUntil(std::uint8_t mask, bool action, bool forward, double stepsPerS)
{
    return convertAndSet(mask, l6470::kBitsSpeed, withFlags(l6470::kGoUntil, action, forward),
                         stepsPerS, kSpeedField);
}

int Driver::releaseSw(std::uint8_t mask, bool action, bool forward)
{
    if (badMask(mask))
        return kBadArgument;
    return link_.set(mask, l6470::kBitsNone, withFlags(l6470::kReleaseSw, action, forward), 0);
}

int Driver::softStop(std::uint8_t mask)
{
    if (badMask(mask))
        return kBadArgument;
    return link_.set(mask, l6470::kBitsNone, l6470::kSoftStop, 0);
}

int Driver::hardStop(std::uint8_t mask)
{
    if (badMask(mask))
        return kBadArgument;
    return link_.set(mask, l6470::kBitsNone, l6470::kHardStop, 0);
}

int Driver::hardHiZ(std::uint8_t mask)
{
    if (badMask(mask))
        return kBadArgument;
    return link_.set(mask, l6470::kBitsNone, l6470::kHardHiZ, 0);
}

int Driver::getStatus(std::uint8_t mask, std::int32_t &status)
{
    return read(mask, l6470::kBitsStatus, l6470::kGetStatus, status);
}

int Driver::getParam(std::uint8_t mask, std::uint8_t address, std::int8_t bits, std::int32_t &raw)
{
    return read(mask, bits, static_cast<std::uint8_t>(l6470::kGetParam | address), raw);
}

int Driver::setParam(std::uint8_t mask, std::uint8_t address, std::int8_t bits, std::int32_t raw)
{
    if (badMask(mask))
        return kBadArgument;
    return link_.set(mask, bits, static_cast<std::uint8_t>(l6470::kSetParam | address), raw);
}

// ---- behaviour ----

int initialise(Driver &driver, std::uint8_t mask, const Initialisation &v)
{
    const bool strict = driver.mode() == Mode::Strict;
    if (strict) {
        // Every value checked before the first byte goes out: a bad value
        // leaves the drivers as they were.
        if ((mask & kAllChannels) == 0 || v.stepMode < 0 || v.stepMode > 7 ||
            !inRange(v.fullStepSpeed, kFullStepSpeedField) ||
            !inRange(v.maxSpeed, kMaxSpeedField) || !inRange(v.acc, kAccelField) ||
            !inRange(v.dec, kAccelField) || v.config < 0 || v.config > 0xFFFF ||
            !inRange(v.holdPower, kPowerField) || !inRange(v.runPower, kPowerField) ||
            !inRange(v.accPower, kPowerField) || !inRange(v.decPower, kPowerField))
            return kBadArgument;
    }
    int first = kOk;
    // One step; false when the behaviour must stop here.
    auto step = [&](int result) {
        if (result != kOk && first == kOk)
            first = result;
        return !(strict && result != kOk);
    };
    std::int32_t ignored = 0;
    const bool ok =
        step(driver.setStepMode(mask, v.stepMode)) &&
        step(driver.setFullStepSpeed(mask, v.fullStepSpeed)) &&
        step(driver.setMaxSpeed(mask, v.maxSpeed)) && step(driver.setAcc(mask, v.acc)) &&
        step(driver.setDec(mask, v.dec)) && step(driver.setConfig(mask, v.config)) &&
        step(driver.setHoldPower(mask, v.holdPower)) &&
        step(driver.setRunPower(mask, v.runPower)) && step(driver.setAccPower(mask, v.accPower)) &&
        step(driver.setDecPower(mask, v.decPower)) &&
        (!(mask & 1) || step(driver.getStatus(1, ignored))) &&
        (!(mask & 2) || step(driver.getStatus(2, ignored))) &&
        (!(mask & 4) || step(driver.getStatus(4, ignored)));
    if (ok)
        step(driver.hardStop(mask));
    return first;
}

int home(Driver &driver, std::uint8_t mask, double stepsPerS, HomeAction *action)
{
    if (action)
        *action = HomeAction::None;
    if (driver.mode() == Mode::Strict &&
        ((mask & kAllChannels) == 0 || !(stepsPerS > 0) || !inRange(stepsPerS, kSpeedField)))
        return kBadArgument;
    std::int32_t status = 0;
    const int read = driver.getStatusReg(mask, status);
    if (read != kOk && driver.mode() == Mode::Strict)
        return read;
    if (statusFlag(static_cast<std::uint16_t>(status), Flag::SwitchClosed)) {
        if (action)
            *action = HomeAction::ReleaseSwitch;
        const int result = driver.releaseSw(mask, false, false);
        return read != kOk ? read : result;
    }
    if (action)
        *action = HomeAction::GoUntil;
    const int result = driver.goUntil(mask, false, true, stepsPerS);
    return read != kOk ? read : result;
}

int waitIdle(Driver &driver, std::uint8_t mask, double timeoutSeconds, double pollSeconds,
             const volatile int *cancel)
{
    using Clock = std::chrono::steady_clock;
    if ((mask & kAllChannels) == 0 || std::isnan(timeoutSeconds) || std::isnan(pollSeconds))
        return kBadArgument;
    // Beyond a year a time is as good as no limit; capping it there keeps
    // the clock arithmetic below from overflowing (1e300 s would wrap the
    // deadline into the past and the poll into a busy loop).
    constexpr double kYear = 365.0 * 24 * 3600;
    const auto poll = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(pollSeconds > 0 ? std::min(pollSeconds, kYear) : 0.020));
    const bool limited = timeoutSeconds >= 0 && timeoutSeconds <= kYear;
    const auto deadline = limited
                              ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(timeoutSeconds))
                              : Clock::time_point::max();
    for (;;) {
        if (cancel && *cancel)
            return kCancelled;
        bool busy = false;
        for (std::uint8_t channel = 1; channel <= 4; channel <<= 1) {
            if (!(mask & channel))
                continue;
            std::int32_t status = 0;
            const int result = driver.getStatusReg(channel, status);
            if (result != kOk)
                return result;
            busy = busy || statusFlag(static_cast<std::uint16_t>(status), Flag::Busy);
        }
        if (!busy)
            return kOk;
        const auto now = Clock::now();
        if (now >= deadline)
            return kTimeout;
        // Sleep one poll (or up to the deadline) in short slices, so that a
        // cancel is seen promptly.
        const auto until = deadline - now > poll ? now + poll : deadline;
        while (Clock::now() < until) {
            if (cancel && *cancel)
                return kCancelled;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(5)));
        }
    }
}

int checkArrival(Driver &driver, std::uint8_t mask, std::int32_t target, Arrival &arrival)
{
    arrival = Arrival{};
    int number = 1;
    for (std::uint8_t channel = 1; channel <= 4; channel <<= 1, ++number) {
        if (!(mask & channel))
            continue;
        std::int32_t position = 0;
        int result = driver.getAbsPos(channel, position);
        if (result != kOk)
            return result;
        if (position == target)
            continue;
        std::int32_t status = 0;
        result = driver.getStatusReg(channel, status);
        if (result != kOk)
            return result;
        arrival.arrived = false;
        arrival.channel = number;
        arrival.position = position;
        arrival.atSwitch = statusFlag(static_cast<std::uint16_t>(status), Flag::SwitchClosed);
        return kOk;
    }
    return kOk;
}

}  // namespace qdx::control
