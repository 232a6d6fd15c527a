/*
 * Driver turns each L6470 command into one link_ exchange, converting values through Convert.h. In
 * Strict mode it refuses a mask without a channel bit, or an out-of-range value, with kBadArgument
 * before anything is sent; in Panel mode it clamps, sends, and hands back reads even when they
 * fail. The free functions below build device behaviour from those calls: blind and changed-only
 * initialisation, homing, polling for idle, arrival and fault checks, and stopping. They walk the
 * channels as bits 1, 2, 4 numbered 1 to 3 and return the first code that is not kOk, reporting
 * the channel concerned in an Arrival or InitRefusal.
 */
#include "Driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "Convert.h"
#include "L6470.h"
#include "Status.h"

namespace qdx::control {

namespace {

// ORs the ACT and DIR bits into the command byte; with both false the base command goes out
// unchanged, which homing uses for ReleaseSW with reset, reverse.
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

// Only Strict mode refuses a mask without a channel bit; in Panel mode such a mask reaches the
// link as given.
bool Driver::badMask(std::uint8_t mask) const
{
    return mode_ == Mode::Strict && channelMask(mask) == 0;
}

int Driver::convertAndSet(std::uint8_t mask, std::int8_t bits, std::uint8_t command, double value,
                          const FieldConversion &conversion)
{
    // In Panel mode an out-of-range value is clamped rather than refused: MAX_SPEED 20000 becomes
    // 15610 x 0.065536 = 1023.017, plus 0.5 and truncated, 1023.
    if (mode_ == Mode::Strict && (badMask(mask) || !inRange(value, conversion)))
        return kBadArgument;
    return link_.set(mask, bits, command, toFieldClamped(value, conversion));
}

int Driver::read(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t &raw)
{
    if (badMask(mask))
        return kBadArgument;
    // In Panel mode raw gets whatever value holds after the call, 0 if the link left it untouched;
    // in Strict mode a failed read leaves the caller's raw as it was.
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
    // Saturated, then masked: in Panel mode 3000000 steps goes out as kPosMax.
    return setParam(mask, l6470::kAbsPos, l6470::kBitsPosition, positionToField(position));
}

int Driver::getAbsPos(std::uint8_t mask, std::int32_t &position)
{
    std::int32_t raw = 0;
    const int result = read(mask, l6470::kBitsPosition, l6470::kGetParam | l6470::kAbsPos, raw);
    // Decodes only when read stored something, so Strict callers keep their own position on
    // failure.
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
    // As for positions: decoded on success, or always in Panel mode.
    if (result == kOk || mode_ == Mode::Panel)
        volts = vccFromReading(raw);
    return result;
}

int Driver::setStepMode(std::uint8_t mask, std::int32_t mode)
{
    if (mode_ == Mode::Strict && (badMask(mask) || !kStepModeRange.contains(mode)))
        return kBadArgument;
    // The mode word goes out unconverted; only Strict mode checks it against 0 .. 7.
    return setParam(mask, l6470::kStepMode, l6470::kBitsStepMode, mode);
}

int Driver::setConfig(std::uint8_t mask, std::int32_t word)
{
    if (mode_ == Mode::Strict && (badMask(mask) || !kConfigRange.contains(word)))
        return kBadArgument;
    return setParam(mask, l6470::kConfig, l6470::kBitsConfig, word);
}

// GetParam of STATUS, unlike getStatus below, which sends the GetStatus command.
int Driver::getStatusReg(std::uint8_t mask, std::int32_t &status)
{
    return read(mask, l6470::kBitsStatus, l6470::kGetParam | l6470::kStatus, status);
}

int Driver::run(std::uint8_t mask, bool forward, double stepsPerS)
{
    // Run never carries the ACT bit; 1000 steps/s gives 1000 x 67.108864 = 67108.864, plus 0.5 and
    // truncated, a speed word of 67109.
    return convertAndSet(mask, l6470::kBitsSpeed, withFlags(l6470::kRun, false, forward), stepsPerS,
                         kSpeedField);
}

int Driver::goTo(std::uint8_t mask, std::int64_t position)
{
    if (mode_ == Mode::Strict && (badMask(mask) || !positionInRange(position)))
        return kBadArgument;
    // Sent with the GoTo opcode itself rather than through setParam, and with no direction bit.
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
    // ReleaseSW carries no data bits, so only the command byte with its ACT and DIR flags matters.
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
    // The register address is ORed into the GetParam opcode; the caller supplies the field width
    // and decodes raw itself.
    return read(mask, bits, static_cast<std::uint8_t>(l6470::kGetParam | address), raw);
}

int Driver::setParam(std::uint8_t mask, std::uint8_t address, std::int8_t bits, std::int32_t raw)
{
    if (badMask(mask))
        return kBadArgument;
    // raw goes out unconverted, so the caller owns its range; initialiseChanged uses this with
    // words already converted.
    return link_.set(mask, bits, static_cast<std::uint8_t>(l6470::kSetParam | address), raw);
}

// ---- behaviour ----

namespace {

// Every value of an initialisation within its range, and a channel in mask.
bool validInitialisation(std::uint8_t mask, const Initialisation &v)
{
    // Unlike badMask, this requires a channel bit whatever the mode, and every member must pass
    // firstInvalid.
    return (mask & kAllChannels) != 0 && firstInvalid(v) == InitMember::Count;
}

// When the driver takes a write of the register (the L6470's register table).
enum class WriteWhen { Always, Stopped, HighImpedance };

// One row of initialiseChanged's table: the register name for refusal messages, its address and
// width, the word it should hold, and when the driver takes a write.
struct InitWrite {
    const char *name;
    std::uint8_t address;
    std::int8_t bits;
    std::int32_t word;
    WriteWhen when;
};

// Keeps the low 16 bits of a STATUS read; anything above them is dropped before the flags are
// tested.
std::uint16_t word16(std::int32_t status)
{
    return static_cast<std::uint16_t>(status);
}

// Fills report for a channel (bit and number 1..3) with its position.
int report(Driver &driver, std::uint8_t channel, int number, std::uint16_t status, bool fault,
           Arrival &arrival)
{
    // ABS_POS is read before arrival is touched, so a failed read returns the link's code and
    // leaves arrival as it was.
    std::int32_t position = 0;
    const int result = driver.getAbsPos(channel, position);
    if (result != kOk)
        return result;
    arrival.arrived = false;
    arrival.channel = number;
    arrival.position = position;
    arrival.atSwitch = statusFlag(status, Flag::SwitchClosed);
    arrival.fault = fault;
    arrival.status = status;
    return kOk;
}

// Reads the STATUS register (latched flags kept) of every channel of mask
// into status (index 0 channel 1); the first channel with a fault flag is
// reported in arrival (fault true).
int readStatuses(Driver &driver, std::uint8_t mask, std::uint16_t (&status)[3], Arrival &arrival)
{
    // Two passes: every status is read before any fault is looked for, so status holds all
    // channels of mask even when one faults, and the fault reported is that of the lowest channel.
    int number = 1;
    // channel and number advance together (1/1, 2/2, 4/3); the loop ends when channel shifts to 8.
    for (std::uint8_t channel = 1; channel <= 4; channel <<= 1, ++number) {
        if (!(mask & channel))
            continue;
        std::int32_t raw = 0;
        const int result = driver.getStatusReg(channel, raw);
        if (result != kOk)
            return result;
        status[number - 1] = word16(raw);
    }
    number = 1;
    for (std::uint8_t channel = 1; channel <= 4; channel <<= 1, ++number)
        if ((mask & channel) && hasFault(status[number - 1]))
            return report(driver, channel, number, status[number - 1], true, arrival);
    return kOk;
}

}  // namespace

InitMember firstInvalid(const Initialisation &v)
{
    // Index i is cast to InitMember, so each entry's position decides the member reported;
    // maxSpeed 20000 with all else valid returns index 2. The static_assert checks only the count.
    const bool valid[] = {
        kStepModeRange.contains(v.stepMode), inRange(v.fullStepSpeed, kFullStepSpeedField),
        inRange(v.maxSpeed, kMaxSpeedField), inRange(v.acc, kAccelField),
        inRange(v.dec, kAccelField),         kConfigRange.contains(v.config),
        inRange(v.holdPower, kPowerField),   inRange(v.runPower, kPowerField),
        inRange(v.accPower, kPowerField),    inRange(v.decPower, kPowerField),
    };
    static_assert(sizeof valid / sizeof valid[0] == static_cast<std::size_t>(InitMember::Count));
    for (std::size_t i = 0; i < sizeof valid / sizeof valid[0]; ++i)
        if (!valid[i])
            return static_cast<InitMember>(i);
    return InitMember::Count;
}

int initialise(Driver &driver, std::uint8_t mask, const Initialisation &v)
{
    // Strict mode checks everything first and stops at the first failed step; Panel mode sends
    // every step whatever fails.
    const bool strict = driver.mode() == Mode::Strict;
    // Every value checked before the first byte goes out: a bad value leaves
    // the drivers as they were.
    if (strict && !validInitialisation(mask, v))
        return kBadArgument;
    int first = kOk;
    // One step; false when the behaviour must stop here.
    auto step = [&](int result) {
        if (result != kOk && first == kOk)
            first = result;
        return !(strict && result != kOk);
    };
    std::int32_t ignored = 0;
    // The && chain short-circuits, so in Strict mode a failure skips every later step, HardStop
    // included. The `!(mask & n) ||` terms skip GetStatus for channels not in mask.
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
    // In Panel mode ok is always true, so HardStop is sent even after failed steps.
    if (ok)
        step(driver.hardStop(mask));
    // The first failure's code, even though Panel mode carried on after it.
    return first;
}

std::string describe(const InitRefusal &refusal)
{
    // registerName comes from the InitWrite table and channel is 1 .. 3.
    const std::string what = std::string("cannot change ") + refusal.registerName + " of channel " +
                             std::to_string(refusal.channel);
    if (refusal.moving)
        return what + " while its motor moves: stop it first (qdxctl stop --wait; soft_stop() and "
                      "wait()) or release it (qdxctl init --release, initialise(release=True))";
    return what + " while its bridges hold the motor: release it first (qdxctl init --release, "
                  "initialise(release=True))";
}

int initialiseChanged(Driver &driver, std::uint8_t mask, const Initialisation &v, bool release,
                      InitRefusal &refusal)
{
    // Cleared first, so the refusal's fields are set only when kRefused is returned; Panel mode
    // always gets kBadArgument.
    refusal = InitRefusal{};
    if (driver.mode() != Mode::Strict || !validInitialisation(mask, v))
        return kBadArgument;
    // Words are converted with the same clamped conversions the setters use, so a read-back word
    // equals what a setter would send; STEP_MODE and CONFIG are sent as given.
    const InitWrite writes[] = {
        {"STEP_MODE", l6470::kStepMode, l6470::kBitsStepMode, v.stepMode, WriteWhen::HighImpedance},
        {"FS_SPD", l6470::kFsSpd, l6470::kBitsSpeedLimit,
         toFieldClamped(v.fullStepSpeed, kFullStepSpeedField), WriteWhen::Always},
        {"MAX_SPEED", l6470::kMaxSpeed, l6470::kBitsSpeedLimit,
         toFieldClamped(v.maxSpeed, kMaxSpeedField), WriteWhen::Always},
        {"ACC", l6470::kAcc, l6470::kBitsAccel, toFieldClamped(v.acc, kAccelField),
         WriteWhen::Stopped},
        {"DEC", l6470::kDec, l6470::kBitsAccel, toFieldClamped(v.dec, kAccelField),
         WriteWhen::Stopped},
        {"CONFIG", l6470::kConfig, l6470::kBitsConfig, v.config, WriteWhen::HighImpedance},
        {"KVAL_HOLD", l6470::kKvalHold, l6470::kBitsKval, toFieldClamped(v.holdPower, kPowerField),
         WriteWhen::Always},
        {"KVAL_RUN", l6470::kKvalRun, l6470::kBitsKval, toFieldClamped(v.runPower, kPowerField),
         WriteWhen::Always},
        {"KVAL_ACC", l6470::kKvalAcc, l6470::kBitsKval, toFieldClamped(v.accPower, kPowerField),
         WriteWhen::Always},
        {"KVAL_DEC", l6470::kKvalDec, l6470::kBitsKval, toFieldClamped(v.decPower, kPowerField),
         WriteWhen::Always},
    };
    constexpr std::size_t kWrites = sizeof writes / sizeof writes[0];
    int result = kOk;
    // Releasing first lets the STATUS reads below find the bridges high impedance, so registers
    // that need it are not refused; a failed HardHiZ ends the call before any read.
    if (release && (result = driver.hardHiZ(mask)) != kOk)
        return result;
    // The channels each register is to be written to: those where it holds
    // another value. Everything is read before the first write, so that a
    // change the driver would refuse is found while nothing has changed.
    std::uint8_t writeTo[kWrites] = {};
    int number = 1;
    for (std::uint8_t channel = 1; channel <= 4; channel <<= 1, ++number) {
        if (!(mask & channel))
            continue;
        std::int32_t status = 0;
        if ((result = driver.getStatusReg(channel, status)) != kOk)
            return result;
        // STATUS per channel decides which registers that channel can take: HiZ for STEP_MODE and
        // CONFIG, stopped for ACC and DEC.
        const bool highImpedance = statusFlag(word16(status), Flag::HiZ);
        const bool stopped = statusMotion(word16(status)) == Motion::Stopped;
        for (std::size_t i = 0; i < kWrites; ++i) {
            const InitWrite &w = writes[i];
            std::int32_t raw = 0;
            if ((result = driver.getParam(channel, w.address, w.bits, raw)) != kOk)
                return result;
            // Only the register's width is compared: with a width of 8, a read of 0x1A5 compares
            // as 0xA5. An equal register needs no write and cannot be refused.
            if ((raw & ((std::int32_t{1} << w.bits) - 1)) == w.word)
                continue;
            // moving is true only for ACC or DEC, which selects describe's "stop it first"
            // message; STEP_MODE and CONFIG give the "release it" one.
            if ((w.when == WriteWhen::HighImpedance && !highImpedance) ||
                (w.when == WriteWhen::Stopped && !stopped)) {
                refusal.channel = number;
                refusal.registerName = w.name;
                refusal.moving = w.when == WriteWhen::Stopped;
                return kRefused;
            }
            // Channel bits accumulate so that each register is written once, to every channel
            // where it differs.
            writeTo[i] = static_cast<std::uint8_t>(writeTo[i] | channel);
        }
    }
    // Writes go in table order; a failure returns at once, leaving earlier registers written.
    for (std::size_t i = 0; i < kWrites; ++i)
        if (writeTo[i] && (result = driver.setParam(writeTo[i], writes[i].address, writes[i].bits,
                                                    writes[i].word)) != kOk)
            return result;
    // Same closing as initialise: GetStatus per channel clears latched flags, then HardStop, even
    // when nothing was written.
    std::int32_t ignored = 0;
    for (std::uint8_t channel = 1; channel <= 4; channel <<= 1)
        if ((mask & channel) && (result = driver.getStatus(channel, ignored)) != kOk)
            return result;
    return driver.hardStop(mask);
}

double homeSpeedMin()
{
    // One unit of the 20-bit speed word, 1 / 67.108864, about 0.0149 steps/s; an accepted speed
    // then converts to a word of at least 1.
    return fromField(1, kSpeedField);
}

int homeByLowestSwitch(Driver &driver, std::uint8_t mask, double stepsPerS, HomeAction *action)
{
    if (action)
        *action = HomeAction::None;
    // The negated >= also refuses NaN.
    if (driver.mode() == Mode::Strict &&
        ((mask & kAllChannels) == 0 || !(stepsPerS >= homeSpeedMin()) ||
         !inRange(stepsPerS, kSpeedField)))
        return kBadArgument;
    std::int32_t status = 0;
    // One read for the whole mask, so the lowest channel's switch decides for all of them.
    const int read = driver.getStatusReg(mask, status);
    if (read != kOk && driver.mode() == Mode::Strict)
        return read;
    // In Panel mode a failed read does not stop homing: the command is still sent as status
    // decides, and the read's failure is returned instead of the command's.
    if (statusFlag(static_cast<std::uint16_t>(status), Flag::SwitchClosed)) {
        if (action)
            *action = HomeAction::ReleaseSwitch;
        // ACT false resets ABS_POS; ReleaseSW goes in reverse, GoUntil forward.
        const int result = driver.releaseSw(mask, false, false);
        return read != kOk ? read : result;
    }
    if (action)
        *action = HomeAction::GoUntil;
    const int result = driver.goUntil(mask, false, true, stepsPerS);
    return read != kOk ? read : result;
}

int homeEachChannel(Driver &driver, std::uint8_t mask, double stepsPerS, std::uint8_t *released)
{
    if (released)
        *released = 0;
    if (driver.mode() == Mode::Strict && (mask & kAllChannels) == 0)
        return kBadArgument;
    // Each channel is homed alone by its own switch, in channel order; the first failure returns,
    // leaving later channels unhomed.
    for (std::uint8_t channel = 1; channel <= 4; channel <<= 1) {
        if (!(mask & channel))
            continue;
        HomeAction action = HomeAction::None;
        const int result = homeByLowestSwitch(driver, channel, stepsPerS, &action);
        // action is set before the command is sent, so a channel is marked released even when its
        // ReleaseSW failed.
        if (action == HomeAction::ReleaseSwitch && released)
            *released = static_cast<std::uint8_t>(*released | channel);
        if (result != kOk)
            return result;
    }
    return kOk;
}

int waitIdle(Driver &driver, std::uint8_t mask, double timeoutSeconds, double pollSeconds,
             const volatile int *cancel)
{
    using Clock = std::chrono::steady_clock;
    // A negative timeout, or one above a year, means no limit; a poll of zero or less means 20 ms.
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
        // Channels are read one at a time; any BUSY flag keeps the wait going, and a failed read
        // ends it with that code.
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
        // The deadline is checked only after a poll finds a busy channel, so a timeout of 0 still
        // polls once and returns kOk when everything is idle.
        if (now >= deadline)
            return kTimeout;
        // Sleep one poll (or up to the deadline) in short slices, so that a
        // cancel is seen promptly.
        const auto until = deadline - now > poll ? now + poll : deadline;
        // With a 20 ms poll and 3 ms left, the sleep ends at the deadline and the next pass polls
        // once more before kTimeout.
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
    // Arrival is reset, then faults are checked first; a faulted channel is reported with fault
    // true and kOk returned.
    arrival = Arrival{};
    std::uint16_t status[3] = {};
    int result = readStatuses(driver, mask, status, arrival);
    if (result != kOk || arrival.fault)
        return result;
    // The first channel whose ABS_POS differs from target is reported with its switch and status;
    // when all match, arrival stays Arrival{}.
    int number = 1;
    for (std::uint8_t channel = 1; channel <= 4; channel <<= 1, ++number) {
        if (!(mask & channel))
            continue;
        std::int32_t position = 0;
        result = driver.getAbsPos(channel, position);
        if (result != kOk)
            return result;
        if (position == target)
            continue;
        arrival.arrived = false;
        arrival.channel = number;
        arrival.position = position;
        arrival.atSwitch = statusFlag(status[number - 1], Flag::SwitchClosed);
        arrival.status = status[number - 1];
        return kOk;
    }
    return kOk;
}

int clearFaults(Driver &driver, std::uint8_t mask, Arrival &fault)
{
    // Only channels with a fault flag get GetStatus, which clears latched flags, followed by a
    // second STATUS read to see whether the fault persists.
    fault = Arrival{};
    if ((mask & kAllChannels) == 0)
        return kBadArgument;
    int number = 1;
    for (std::uint8_t channel = 1; channel <= 4; channel <<= 1, ++number) {
        if (!(mask & channel))
            continue;
        std::int32_t status = 0;
        int result = driver.getStatusReg(channel, status);
        if (result != kOk)
            return result;
        if (!hasFault(word16(status)))
            continue;
        std::int32_t cleared = 0;
        if ((result = driver.getStatus(channel, cleared)) != kOk ||
            (result = driver.getStatusReg(channel, status)) != kOk)
            return result;
        // A fault that survives the clear is reported and ends the loop with kFault; lower
        // channels already cleared stay cleared.
        if (hasFault(word16(status))) {
            result = report(driver, channel, number, word16(status), true, fault);
            return result != kOk ? result : kFault;
        }
    }
    return kOk;
}

int homeEachChannelAndWait(Driver &driver, std::uint8_t mask, double stepsPerS,
                           double timeoutSeconds, double pollSeconds, const volatile int *cancel,
                           Arrival &arrival, bool &released)
{
    using Clock = std::chrono::steady_clock;
    // Strict mode only. Phases: clear faults, home each channel, wait, send released channels
    // forward to their switches, wait again, then check every switch is closed.
    arrival = Arrival{};
    released = false;
    if (driver.mode() != Mode::Strict || (mask & kAllChannels) == 0 ||
        !(stepsPerS >= homeSpeedMin()) || !inRange(stepsPerS, kSpeedField) ||
        std::isnan(timeoutSeconds) || std::isnan(pollSeconds))
        return kBadArgument;
    // One time limit for every phase: what is left of it for the next wait.
    const auto start = Clock::now();
    // A negative timeout passes through as no limit; otherwise what remains, floored at 0: 10 s
    // with 12 s spent gives 0, so the next wait polls once.
    auto left = [&]() {
        if (timeoutSeconds < 0)
            return timeoutSeconds;
        const double spent = std::chrono::duration<double>(Clock::now() - start).count();
        return std::max(0.0, timeoutSeconds - spent);
    };
    // A persistent fault returns kFault with arrival naming the channel.
    int result = clearFaults(driver, mask, arrival);
    if (result != kOk)
        return result;
    std::uint8_t releasing = 0;
    // released tells the caller whether any channel started off its switch, even when homing
    // failed midway.
    result = homeEachChannel(driver, mask, stepsPerS, &releasing);
    released = releasing != 0;
    if (result != kOk)
        return result;
    // Waits for ReleaseSW and GoUntil moves alike across the whole mask.
    if ((result = waitIdle(driver, mask, left(), pollSeconds, cancel)) != kOk)
        return result;
    std::uint16_t status[3] = {};
    if (releasing) {
        if ((result = readStatuses(driver, mask, status, arrival)) != kOk)
            return result;
        if (arrival.fault)
            return kFault;
        int number = 1;
        for (std::uint8_t channel = 1; channel <= 4; channel <<= 1, ++number) {
            if (!(releasing & channel))
                continue;
            // Still closed: the release was stopped before the switch opened.
            if (statusFlag(status[number - 1], Flag::SwitchClosed)) {
                result = report(driver, channel, number, status[number - 1], false, arrival);
                return result != kOk ? result : kStoppedShort;
            }
            if ((result = driver.goUntil(channel, false, true, stepsPerS)) != kOk)
                return result;
        }
        // Only released channels move in this phase, so only they are waited for.
        if ((result = waitIdle(driver, releasing, left(), pollSeconds, cancel)) != kOk)
            return result;
    }
    if ((result = readStatuses(driver, mask, status, arrival)) != kOk)
        return result;
    if (arrival.fault)
        return kFault;
    int number = 1;
    for (std::uint8_t channel = 1; channel <= 4; channel <<= 1, ++number) {
        // Any channel whose switch is not closed stopped short and is reported with fault false.
        if ((mask & channel) && !statusFlag(status[number - 1], Flag::SwitchClosed)) {
            result = report(driver, channel, number, status[number - 1], false, arrival);
            return result != kOk ? result : kStoppedShort;
        }
    }
    return kOk;
}

int stop(Driver &driver, std::uint8_t mask, StopHow how, double timeoutSeconds, double pollSeconds,
         const volatile int *cancel, StopHow &stoppedBy)
{
    if ((mask & kAllChannels) == 0 || std::isnan(timeoutSeconds) || std::isnan(pollSeconds))
        return kBadArgument;
    // A soft stop waits; on timeout, cancel or a link failure it falls back to a hard stop, and
    // stoppedBy tells the caller which stop ended it.
    if (how == StopHow::Soft) {
        stoppedBy = StopHow::Soft;
        int result = driver.softStop(mask);
        if (result == kOk) {
            // A negative timeout would mean no limit in waitIdle, so the soft stop gets
            // kInterruptStopTimeout instead and a motor that keeps moving is still stopped hard.
            const double timeout = timeoutSeconds < 0 ? kInterruptStopTimeout : timeoutSeconds;
            result = waitIdle(driver, mask, timeout, pollSeconds, cancel);
            if (result == kOk)
                return kOk;
        }
        // Still moving after the time given, a second request to stop, or a
        // soft stop that failed: stop hard, whatever the reason.
        how = StopHow::Hard;
    }
    stoppedBy = how;
    // HiZ stops at once and releases the bridges; any other how, including a failed soft stop,
    // becomes HardStop.
    const int result = how == StopHow::HiZ ? driver.hardHiZ(mask) : driver.hardStop(mask);
    if (result != kOk)
        return result;
    // No cancel pointer: once a hard stop is sent, its wait runs until idle or kHardStopTimeout.
    return waitIdle(driver, mask, kHardStopTimeout, pollSeconds, nullptr);
}

}  // namespace qdx::control
