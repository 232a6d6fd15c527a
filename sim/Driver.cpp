/*
 * Simulates one stepper driver: a register table, a motion model and the command set. Motion lives
 * in a continuous position x_ in full steps, with a speed and a direction. advance() splits
 * elapsed time into pieces of constant acceleration, chosen by piece() from the mode. A piece is
 * cut short at a switch edge, which switchEvents() then handles. ABS_POS and the electrical
 * position are derived from x_ through two offsets, so position writes, step-mode changes and
 * reset move the offsets, not the motor. Status flags raised by commands and faults persist until
 * getStatus() clears them.
 */
#include "Driver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Wire.h"

namespace qdxsim {

using namespace l6470;

namespace {

enum class Access { None, ReadOnly, Always, Stopped, HiZ };

struct RegisterInfo {
    int bits;
    std::uint32_t reset;
    Access access;
};

// Field width, reset value and when the register may be written.
constexpr RegisterInfo kRegisters[0x20] = {
    {0, 0, Access::None},          // 0x00: SetParam(0) is NOP
    {22, 0, Access::Stopped},      // ABS_POS
    {9, 0, Access::Stopped},       // EL_POS
    {22, 0, Access::Always},       // MARK
    {20, 0, Access::ReadOnly},     // SPEED
    {12, 0x08A, Access::Stopped},  // ACC
    {12, 0x08A, Access::Stopped},  // DEC
    {10, 0x041, Access::Always},   // MAX_SPEED
    {13, 0, Access::Stopped},      // MIN_SPEED
    {8, 0x29, Access::Always},     // KVAL_HOLD
    {8, 0x29, Access::Always},     // KVAL_RUN
    {8, 0x29, Access::Always},     // KVAL_ACC
    {8, 0x29, Access::Always},     // KVAL_DEC
    {14, 0x0408, Access::HiZ},     // INT_SPEED
    {8, 0x19, Access::HiZ},        // ST_SLP
    {8, 0x29, Access::HiZ},        // FN_SLP_ACC
    {8, 0x29, Access::HiZ},        // FN_SLP_DEC
    {4, 0x0, Access::Always},      // K_THERM
    {5, 0, Access::ReadOnly},      // ADC_OUT
    {4, 0x8, Access::Always},      // OCD_TH
    {7, 0x40, Access::Always},     // STALL_TH
    {10, 0x027, Access::Always},   // FS_SPD
    {8, 0x07, Access::HiZ},        // STEP_MODE
    {8, 0xFF, Access::Stopped},    // ALARM_EN
    {16, 0x2E88, Access::HiZ},     // CONFIG
    {16, 0, Access::ReadOnly},     // STATUS
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kLspdOpt = 1u << 12;
constexpr std::uint16_t kConfigOcSd = 1u << 7;
// Rounding guard when the position is cut to whole microsteps: a position
// meant to sit on a microstep may come out a hair below it.
constexpr double kFineGuard = 1e-7;
// Distances and times below these count as reached.
constexpr double kTinySteps = 1e-9;

std::uint32_t fieldMask(int bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
}

// Bit 21 is the sign: 0x3FFFFF reads −1 and 0x200000 reads −2097152.
std::int64_t signExtend22(std::uint32_t v)
{
    v &= kPosMask;
    const auto s = static_cast<std::int64_t>(v);
    return (v & 0x200000u) ? s - 0x400000 : s;
}

}  // namespace

int Driver::registerBits(std::uint8_t reg)
{
    return reg < 0x20 ? kRegisters[reg].bits : 0;
}

int Driver::setCommandBits(std::uint8_t c)
{
    if (c == kNop)
        return 0;
    if (c < 0x20) {
        const RegisterInfo &r = kRegisters[c];
        return r.access == Access::None ? -1 : r.bits;
    }
    switch (c & ~kDirBit) {
    case kMove:
    case kGoToDir: return 22;
    case kRun: return 20;
    default: break;
    }
    switch (c & ~(kDirBit | kActBit)) {
    case kGoUntil: return 20;
    case kReleaseSw: return 0;
    default: break;
    }
    switch (c) {
    case kGoTo: return 22;
    case kGoHome:
    case kGoMark:
    case kResetPos:
    case kResetDevice:
    case kSoftStop:
    case kHardStop:
    case kSoftHiZ:
    case kHardHiZ: return 0;
    default: return -1;
    }
}

int Driver::getCommandBits(std::uint8_t c)
{
    if (c == kGetStatus)
        return 16;
    if ((c & ~kParamMask) == kGetParam) {
        const int bits = registerBits(c & kParamMask);
        return bits == 0 ? -1 : bits;
    }
    return -1;
}

Driver::Driver(double switchPosition) : switchPosition_(switchPosition)
{
    reset();
    setSwitchPosition(switchPosition);
}

void Driver::setSwitchPosition(double p)
{
    switchPosition_ = p;
    switchClosed_ = x_ >= p;
}

void Driver::reset()
{
    for (std::size_t i = 0; i < regs_.size(); ++i)
        regs_[i] = kRegisters[i].reset;
    // Makes the electrical position 0 at the present rotor position, and ABS_POS is then zeroed on
    // that grid; x_ is kept, so a reset does not move the motor.
    elOffset_ = -static_cast<std::int64_t>(std::floor(x_ * 128 + kFineGuard));
    setAbsCounter(0);
    speed_ = 0.0;
    forward_ = false;
    hiZ_ = true;
    mode_ = Mode::Hold;
    hiZAfterStop_ = false;
    swEvn_ = notPerfCmd_ = wrongCmd_ = false;
    // UVLO is latched on top of the present conditions, so it shows until a GetStatus finds no
    // undervoltage.
    latched_ = present_;
    latched_[static_cast<std::size_t>(Fault::Uvlo)] = true;
}

int Driver::microsteps() const
{
    // STEP_MODE bits 0–2 select 2^n microsteps per step, from 1 (0) to 128 (7).
    return 1 << std::min<std::uint32_t>(regs_[kStepMode] & 0x07, 7);
}

// Word 0 of ACC or DEC would never move the motor; the smallest word is used.
double Driver::maxSpeed() const
{
    return regs_[kMaxSpeed] / kMaxSpeedPerStepS;
}
double Driver::acc() const
{
    return std::max<std::uint32_t>(regs_[kAcc], 1) / kAccPerStepS2;
}
double Driver::dec() const
{
    return std::max<std::uint32_t>(regs_[kDec], 1) / kAccPerStepS2;
}
double Driver::minSpeed() const
{
    // Bit 12 of MIN_SPEED is the low-speed optimisation flag, not part of the speed.
    return (regs_[kMinSpeed] & 0xFFF) / kMinSpeedPerStepS;
}

// Run and GoUntil run at their speed held between MIN_SPEED and MAX_SPEED.
double Driver::runTarget() const
{
    return std::min(std::max(runSpeed_, minSpeed()), maxSpeed());
}

std::int64_t Driver::electrical() const
{
    // Position in 1/128 steps; kFineGuard lifts 2.9999999 × 128 onto microstep 384 before
    // flooring.
    return static_cast<std::int64_t>(std::floor(x_ * 128 + kFineGuard)) + elOffset_;
}

// Whole units of 1/perStep step, on the grid that the electrical position
// anchors (a step-mode change or an EL_POS write moves the grid).
std::int64_t Driver::fine(int perStep) const
{
    const std::int64_t grain = 128 / perStep;
    const std::int64_t e = electrical();
    // Floor division for negatives too: with grain 16, e = −1 gives −1 and e = −17 gives −2.
    return e >= 0 ? e / grain : -((-e + grain - 1) / grain);
}

std::int64_t Driver::absCounter() const
{
    return fine(microsteps()) + offset_;
}

void Driver::setAbsCounter(std::int64_t value)
{
    // Stores the counter as an offset from the present fine position, so later motion counts on
    // from value.
    offset_ = value - fine(microsteps());
}

std::int32_t Driver::absPos() const
{
    return static_cast<std::int32_t>(signExtend22(static_cast<std::uint32_t>(absCounter())));
}

bool Driver::bridgesDisabled() const
{
    return present_[static_cast<std::size_t>(Fault::Uvlo)] ||
           present_[static_cast<std::size_t>(Fault::ThSd)] ||
           (present_[static_cast<std::size_t>(Fault::Ocd)] && (regs_[kConfig] & kConfigOcSd));
}

void Driver::setFault(Fault f, bool on)
{
    const auto i = static_cast<std::size_t>(f);
    // Clearing a fault leaves its latch for GetStatus. A fault that disables the bridges stops the
    // motor at once in high impedance.
    present_[i] = on;
    if (on)
        latched_[i] = true;
    if (on && bridgesDisabled())
        hardStop(true);
}

Driver::Piece Driver::piece() const
{
    // Returns the acceleration, duration, end speed and closing event of the motion segment that
    // starts now.
    const double s = speed_;
    switch (mode_) {
    case Mode::Hold: return {0.0, kInf, 0.0, End::None};
    case Mode::Run:
    case Mode::GoUntil: {
        const double t = runTarget();
        // Moving against the requested direction: brake to zero, and endPiece then turns round.
        if (s > 0.0 && forward_ != runForward_)
            return {-dec(), s / dec(), 0.0, End::Reversed};
        if (s < t)
            return {acc(), (t - s) / acc(), t, End::SpeedReached};
        if (s > t)
            return {-dec(), (s - t) / dec(), t, End::SpeedReached};
        return {0.0, kInf, s, End::None};
    }
    case Mode::SoftStop: return {-dec(), s / dec(), 0.0, End::Stop};
    case Mode::ReleaseSw: return {0.0, kInf, s, End::None};
    case Mode::GoTo: {
        const double rem = target_ - x_;
        const double dist = std::fabs(rem);
        if (dist <= kTinySteps && s == 0.0)
            return {0.0, 0.0, 0.0, End::Arrive};
        if (s > 0.0 && forward_ != (rem > 0.0))
            return {-dec(), s / dec(), 0.0, End::Reversed};
        if (dist <= kTinySteps)
            return {0.0, 0.0, 0.0, End::Arrive};
        const double braking = s * s / (2.0 * dec());
        // The tolerance catches rounding at the braking point. The exact deceleration then lands
        // on the target: s = 100, dist = 50 gives a = −100 for 1 s, covering 100 − 50 = 50 steps.
        if (s > 0.0 && braking >= dist * (1.0 - 1e-6)) {
            // Brake so as to reach zero speed exactly at the target.
            return {-s * s / (2.0 * dist), 2.0 * dist / s, 0.0, End::Arrive};
        }
        const double v = maxSpeed();
        if (s < v) {
            // Accelerate to the top speed, or only to the point where
            // braking at DEC ends at the target (a triangle).
            const double peak = std::sqrt((dist + s * s / (2.0 * acc())) /
                                          (1.0 / (2.0 * acc()) + 1.0 / (2.0 * dec())));
            const double to = std::min(peak, v);
            return {acc(), std::max(0.0, (to - s) / acc()), to, End::SpeedReached};
        }
        if (s > v)
            return {-dec(), (s - v) / dec(), v, End::SpeedReached};
        // The cruise ends at the braking point, where the braking branch takes over.
        return {0.0, (dist - braking) / s, s, End::SpeedReached};  // cruise to the braking point
    }
    }
    return {0.0, kInf, 0.0, End::None};
}

// Time until the switch closes (moving forward while open) or opens
// (moving back while closed) within h, or infinity.
double Driver::switchTime(double a, double h) const
{
    double d = 0.0;
    if (!switchClosed_ && forward_)
        d = switchPosition_ - x_;
    else if (switchClosed_ && !forward_)
        d = x_ - (switchPosition_ - kSwitchHysteresis);
    else
        return kInf;
    // Already at or past the edge: the event is due now.
    if (d <= 0.0)
        return 0.0;
    const double s = speed_;
    // Solves d = s·t + a·t²/2 as t = 2d / (s + √disc), which also holds at a = 0: s = 10, d = 5
    // gives 0.5 s. A negative disc means braking stops short of the edge.
    const double disc = s * s + 2.0 * a * d;
    if (disc < 0.0 || (s == 0.0 && a <= 0.0))
        return kInf;
    const double t = 2.0 * d / (s + std::sqrt(disc));
    return t <= h ? t : kInf;
}

void Driver::move(double h, double a)
{
    const double s = speed_;
    double dx = s * h + 0.5 * a * h * h;
    double s1 = s + a * h;
    if (s1 < 0.0) {
        // Rounding past zero: stop where the speed reaches zero.
        s1 = 0.0;
        // The stop distance replaces the overshoot, so x_ never moves back within a piece.
        dx = a < 0.0 ? s * s / (-2.0 * a) : 0.0;
    }
    x_ += forward_ ? dx : -dx;
    speed_ = s1;
}

void Driver::endPiece(const Piece &p)
{
    speed_ = p.endSpeed;
    switch (p.end) {
    case End::None:
    case End::SpeedReached: break;
    case End::Reversed:
        speed_ = 0.0;
        // After braking to zero, turn towards the target (GoTo) or the requested direction (Run,
        // GoUntil).
        forward_ = mode_ == Mode::GoTo ? target_ > x_ : runForward_;
        break;
    case End::Arrive:
        // Snapping to the target removes accumulated rounding before holding with the bridges on.
        x_ = target_;
        hardStop(false);
        break;
    case End::Stop: hardStop(hiZAfterStop_); break;
    }
}

void Driver::advance(double dt)
{
    pieces_ = 0;
    // Each piece ends at an event that changes the next piece, so a handful
    // covers any time span; the bound only guards against a rounding loop.
    while (dt > 0.0 && mode_ != Mode::Hold && pieces_ < 64) {
        // Direction is picked only at rest; while moving, piece() brakes and reverses instead.
        if (mode_ == Mode::GoTo && speed_ == 0.0)
            forward_ = target_ > x_;
        const Piece p = piece();
        ++pieces_;
        // The piece is cut at its own end or at an earlier switch crossing, whichever comes first.
        double h = std::min(dt, p.duration);
        const double ts = switchTime(p.a, h);
        const bool atSwitch = ts <= h;
        if (atSwitch)
            h = ts;
        move(h, p.a);
        dt -= h;
        if (atSwitch) {
            // Placing x_ exactly on the edge makes the comparisons in switchEvents succeed despite
            // rounding.
            x_ = switchClosed_ ? switchPosition_ - kSwitchHysteresis : switchPosition_;
            switchEvents();
            // A piece that ends at the same moment is taken up again by the
            // next round, from the state the switch left.
        } else if (p.duration <= h) {
            endPiece(p);
        }
    }
}

std::uint8_t Driver::motStatus() const
{
    if (mode_ == Mode::Hold)
        return kStopped;
    const Piece p = piece();
    // A GoTo at zero speed reports acceleration, since it is about to start.
    if (mode_ == Mode::GoTo && speed_ == 0.0)
        return kAccelerating;
    if (p.a > 0.0)
        return kAccelerating;
    if (p.a < 0.0)
        return kDecelerating;
    return speed_ > 0.0 ? kConstant : kStopped;
}

bool Driver::busy() const
{
    switch (mode_) {
    case Mode::Hold: return false;
    // Run counts as busy only while its speed is still changing.
    case Mode::Run: {
        const std::uint8_t m = motStatus();
        return m == kAccelerating || m == kDecelerating;
    }
    default: return true;
    }
}

std::uint16_t Driver::status() const
{
    std::uint16_t s = 0;
    if (hiZ_)
        s |= kStHiZ;
    // BUSY is active low: the bit is set when no motion command is in progress.
    if (!busy())
        s |= kStBusy;
    if (switchClosed())
        s |= kStSwF;
    if (swEvn_)
        s |= kStSwEvn;
    if (forward_)
        s |= kStDir;
    s |= static_cast<std::uint16_t>(motStatus() << kStMotShift);
    if (notPerfCmd_)
        s |= kStNotPerfCmd;
    if (wrongCmd_)
        s |= kStWrongCmd;
    // Active low: the bit is 1 while neither the condition nor its latch is there.
    constexpr std::uint16_t kBits[] = {kStUvlo, kStThWrn,     kStThSd,
                                       kStOcd,  kStStepLossA, kStStepLossB};
    // kBits must list the flags in the order of the Fault enumerators, since present_ and latched_
    // use the same index.
    for (std::size_t i = 0; i < present_.size(); ++i)
        if (!present_[i] && !latched_[i])
            s |= kBits[i];
    return s;
}

std::uint16_t Driver::getStatus()
{
    const std::uint16_t s = status();
    swEvn_ = notPerfCmd_ = wrongCmd_ = false;
    // Event flags clear, and each latch drops back to whether its condition is still present.
    latched_ = present_;  // a condition still present stays flagged
    return s;
}

std::uint32_t Driver::param(std::uint8_t reg) const
{
    switch (reg) {
    case kAbsPos: return static_cast<std::uint32_t>(absCounter()) & kPosMask;
    case kElPos: {
        // Step (bits 8..7) and microstep in 1/128 (bits 6..0), cut to the
        // resolution of the selected step mode.
        const std::int64_t e = (electrical() % 512 + 512) % 512;
        const std::int64_t grain = 128 / microsteps();
        return static_cast<std::uint32_t>(e - e % grain);
    }
    // Speed is rounded to the register's unit and wrapped to 20 bits.
    case kSpeed: return static_cast<std::uint32_t>(std::lround(speed_ * kSpeedPerStepS)) & 0xFFFFF;
    case kAdcOut: return adcOut_;
    // Reading STATUS here leaves flags untouched, unlike GetStatus.
    case kStatus: return status();
    default: return regs_[reg];
    }
}

Driver::Outcome Driver::refuse()
{
    notPerfCmd_ = true;
    return Outcome::Refused;
}

Driver::Outcome Driver::wrong()
{
    wrongCmd_ = true;
    return Outcome::Invalid;
}

Driver::Outcome Driver::setParam(std::uint8_t reg, std::uint32_t value)
{
    // reg is below 0x20, since execute forwards only such commands.
    const RegisterInfo &r = kRegisters[reg];
    switch (r.access) {
    case Access::None:
    case Access::ReadOnly: return wrong();
    case Access::Stopped:
        // Refusals and writes to read-only registers set a status flag and change nothing.
        if (!stopped())
            return refuse();
        break;
    case Access::HiZ:
        if (!hiZ_)
            return refuse();
        break;
    case Access::Always: break;
    }
    // Bits above the field width are dropped before storing.
    value &= fieldMask(r.bits);
    switch (reg) {
    case kAbsPos: setAbsCounter(signExtend22(value)); break;
    case kElPos: {
        // A new electrical position: the rotor follows it, ABS_POS stays.
        const std::int64_t counter = absCounter();
        const std::int64_t grain = 128 / microsteps();
        const auto e = static_cast<std::int64_t>(value) - static_cast<std::int64_t>(value) % grain;
        elOffset_ = e - static_cast<std::int64_t>(std::floor(x_ * 128 + kFineGuard));
        setAbsCounter(counter);
        break;
    }
    case kStepMode: {
        // The counter keeps its value while fine() changes unit, so it is read before and
        // reapplied after the write.
        const std::int64_t counter = absCounter();
        const bool changed = (value & 0x07) != (regs_[kStepMode] & 0x07);
        regs_[reg] = value;
        // The counter keeps its value and counts on in the new unit; the
        // electrical position goes back to its first microstep.
        if (changed)
            elOffset_ = -static_cast<std::int64_t>(std::floor(x_ * 128 + kFineGuard));
        setAbsCounter(counter);
        break;
    }
    default: regs_[reg] = value; break;
    }
    return Outcome::Ok;
}

void Driver::hardStop(bool hiZ)
{
    speed_ = 0.0;
    mode_ = Mode::Hold;
    hiZ_ = hiZ;
}

void Driver::startGoTo(std::int64_t delta)
{
    const std::int64_t grain = 128 / microsteps();
    // Target in full steps on the electrical grid: with 128 microsteps, elOffset_ 0 and fine 0,
    // delta 256 gives target 2.0.
    target_ = static_cast<double>((fine(microsteps()) + delta) * grain - elOffset_) / 128.0;
    mode_ = Mode::GoTo;
    hiZ_ = false;
}

Driver::Outcome Driver::execute(std::uint8_t c, std::uint32_t value)
{
    if (c == kNop)
        return Outcome::Ok;
    if (c < 0x20)
        return setParam(c, value);
    const bool dir = (c & kDirBit) != 0;
    const bool act = (c & kActBit) != 0;
    const std::int64_t here = absCounter();
    // Stops and resets stay allowed while the bridges are disabled; every other known command is
    // refused.
    const bool motion = setCommandBits(c) >= 0 && c != kSoftStop && c != kHardStop &&
                        c != kSoftHiZ && c != kHardHiZ && c != kResetPos && c != kResetDevice;
    if (motion && bridgesDisabled())
        return refuse();
    switch (c & ~kDirBit) {
    case kRun:
        mode_ = Mode::Run;
        // Run may change speed and direction at any time; a reversal is handled by braking in
        // piece().
        runSpeed_ = (value & 0xFFFFF) / kSpeedPerStepS;
        runForward_ = dir;
        hiZ_ = false;
        if (speed_ == 0.0)
            forward_ = dir;
        return Outcome::Ok;
    case kMove: {
        if (!stopped())
            return refuse();
        const std::int64_t n = value & kPosMask;
        startGoTo(dir ? n : -n);
        return Outcome::Ok;
    }
    case kGoToDir: {
        if (busy())
            return refuse();
        const std::uint32_t target = value & kPosMask;
        // Distance around the 22-bit ring in the chosen direction: here 0x3FFFF0 and target 0x10
        // give ahead 32.
        const std::uint32_t ahead = (target - static_cast<std::uint32_t>(here)) & kPosMask;
        const std::uint32_t behind = (static_cast<std::uint32_t>(here) - target) & kPosMask;
        startGoTo(dir ? static_cast<std::int64_t>(ahead) : -static_cast<std::int64_t>(behind));
        return Outcome::Ok;
    }
    default: break;
    }
    switch (c & ~(kDirBit | kActBit)) {
    case kGoUntil:
        mode_ = Mode::GoUntil;
        runSpeed_ = (value & 0xFFFFF) / kSpeedPerStepS;
        runForward_ = dir;
        action_ = act;
        hiZ_ = false;
        if (speed_ == 0.0)
            forward_ = dir;
        return Outcome::Ok;
    case kReleaseSw:
        action_ = act;
        hiZ_ = false;
        forward_ = dir;
        // An open switch counts as released already, so the action happens now and the motor
        // holds.
        if (!switchClosed()) {
            // Already open: the release has happened; act on it at once.
            if (act)
                regs_[kMark] = static_cast<std::uint32_t>(here) & kPosMask;
            else
                setAbsCounter(0);
            hardStop(false);
            return Outcome::Ok;
        }
        mode_ = Mode::ReleaseSw;
        speed_ =
            (regs_[kMinSpeed] & kLspdOpt) ? kReleaseFloor : std::max(minSpeed(), kReleaseFloor);
        return Outcome::Ok;
    default: break;
    }
    switch (c) {
    case kGoTo:
    case kGoHome:
    case kGoMark: {
        if (busy())
            return refuse();
        const std::uint32_t target = c == kGoTo     ? (value & kPosMask)
                                     : c == kGoHome ? 0u
                                                    : regs_[kMark];
        // Shortest way round: here 0 and target 0x3FFFFF give a delta of −1.
        startGoTo(signExtend22(target - static_cast<std::uint32_t>(here)));
        return Outcome::Ok;
    }
    case kResetPos: setAbsCounter(0); return Outcome::Ok;
    case kResetDevice: reset(); return Outcome::Ok;
    case kSoftStop:
    case kSoftHiZ:
        hiZAfterStop_ = c == kSoftHiZ;
        // A soft stop at rest stops at once, keeping high impedance if already in it or if
        // requested.
        if (speed_ == 0.0)
            hardStop(hiZAfterStop_ || hiZ_);
        else
            mode_ = Mode::SoftStop;
        return Outcome::Ok;
    // The bridges stay off after a hard stop if a fault is still disabling them.
    case kHardStop: hardStop(bridgesDisabled()); return Outcome::Ok;
    case kHardHiZ: hardStop(true); return Outcome::Ok;
    default: return wrong();
    }
}

Driver::Outcome Driver::read(std::uint8_t c, std::uint32_t &value)
{
    value = 0;
    if (c == kGetStatus) {
        value = getStatus();
        return Outcome::Ok;
    }
    if ((c & ~kParamMask) == kGetParam && registerBits(c & kParamMask) != 0) {
        value = param(c & kParamMask);
        return Outcome::Ok;
    }
    return wrong();
}

void Driver::switchEvents()
{
    if (!switchClosed_ && x_ >= switchPosition_) {
        switchClosed_ = true;
        swEvn_ = true;
        // SW_MODE 0 means the switch stops the motor hard at the edge, dropping any overshoot;
        // otherwise only GoUntil reacts, with a soft stop.
        const bool hard = (regs_[kConfig] & kConfigSwMode) == 0;
        if (hard)
            x_ = switchPosition_;
        if (mode_ == Mode::GoUntil) {
            // ABS_POS as it was at the switch edge.
            const double keep = x_;
            x_ = switchPosition_;
            if (action_)
                regs_[kMark] = static_cast<std::uint32_t>(absCounter()) & kPosMask;
            else
                setAbsCounter(0);
            x_ = keep;
            if (!hard) {
                mode_ = Mode::SoftStop;
                hiZAfterStop_ = false;
            }
        }
        if (hard)
            hardStop(false);
    } else if (switchClosed_ && x_ <= switchPosition_ - kSwitchHysteresis) {
        switchClosed_ = false;
        // An opening edge acts only on a pending ReleaseSw, recording the position at release and
        // holding.
        if (mode_ != Mode::ReleaseSw)
            return;
        if (action_)
            regs_[kMark] = static_cast<std::uint32_t>(absCounter()) & kPosMask;
        else
            setAbsCounter(0);
        hardStop(false);
    }
}

}  // namespace qdxsim
