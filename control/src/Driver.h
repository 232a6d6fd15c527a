// The driver's operations in engineering units over a Link, and the device
// behaviour every front end shares: the open initialisation, homing, waiting
// until a move has ended.
//
// Two modes:
//   Mode::Panel   the panel's rules: out-of-range values are clamped
//                 silently, a read stores whatever arrived (also on
//                 failure), a multi-step behaviour carries on after a failed
//                 step (and reports the first failure).
//   Mode::Strict  the C interface's rules: an out-of-range value (or a mask
//                 without a channel) is kBadArgument and nothing is sent, a
//                 read stores its value only on success, a behaviour stops
//                 at the first failure.
// Either way a read returns its own result: nobody guesses from an error
// text.
#ifndef QDX_CONTROL_DRIVER_H
#define QDX_CONTROL_DRIVER_H

#include <cstdint>
#include <string>

#include "Link.h"

namespace qdx::control {

enum class Mode { Panel, Strict };

inline constexpr std::uint8_t kAllChannels = 7;

class Driver {
public:
    Driver(Link &link, Mode mode) : link_(link), mode_(mode) {}

    Mode mode() const { return mode_; }
    Link &link() { return link_; }

    // ---- the 22 operations ----
    int setAbsPos(std::uint8_t mask, std::int64_t position);
    int getAbsPos(std::uint8_t mask, std::int32_t &position);
    int setAcc(std::uint8_t mask, double stepsPerS2);
    int setDec(std::uint8_t mask, double stepsPerS2);
    int setMaxSpeed(std::uint8_t mask, double stepsPerS);
    int setFullStepSpeed(std::uint8_t mask, double stepsPerS);
    int setHoldPower(std::uint8_t mask, double percent);
    int setRunPower(std::uint8_t mask, double percent);
    int setAccPower(std::uint8_t mask, double percent);
    int setDecPower(std::uint8_t mask, double percent);
    int getVcc(std::uint8_t mask, double &volts);
    // Strict: mode 0 .. 7, word 0 .. 0xFFFF. Panel: sent unchanged.
    int setStepMode(std::uint8_t mask, std::int32_t mode);
    int setConfig(std::uint8_t mask, std::int32_t word);
    // STATUS register as delivered (Panel: not masked); latched flags stay.
    int getStatusReg(std::uint8_t mask, std::int32_t &status);
    int run(std::uint8_t mask, bool forward, double stepsPerS);
    int goTo(std::uint8_t mask, std::int64_t position);
    int goUntil(std::uint8_t mask, bool action, bool forward, double stepsPerS);
    int releaseSw(std::uint8_t mask, bool action, bool forward);
    int softStop(std::uint8_t mask);
    int hardStop(std::uint8_t mask);
    int hardHiZ(std::uint8_t mask);
    // The GetStatus command: the status word, clearing latched flags.
    int getStatus(std::uint8_t mask, std::int32_t &status);

    // Any register by address and width (the register table's raw access).
    int getParam(std::uint8_t mask, std::uint8_t address, std::int8_t bits, std::int32_t &raw);
    int setParam(std::uint8_t mask, std::uint8_t address, std::int8_t bits, std::int32_t raw);

private:
    bool badMask(std::uint8_t mask) const;
    int convertAndSet(std::uint8_t mask, std::int8_t bits, std::uint8_t command, double value,
                      const struct FieldConversion &conversion);
    int read(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t &raw);

    Link &link_;
    Mode mode_;
};

// ---- the shared device behaviour ----

// The values of the open initialisation; the defaults are the panel's (and
// those of qdxctl init and the Python package: they take them from here).
struct Initialisation {
    std::int32_t stepMode = 7;  // 1/128 microstep
    double fullStepSpeed = 15000;
    double maxSpeed = 15000;
    double acc = 1000;
    double dec = 1000;
    std::int32_t config = 0x1E00;
    double holdPower = 10;
    double runPower = 25;
    double accPower = 40;
    double decPower = 40;
};

// The members of an Initialisation in the order the initialisation writes
// them (STEP_MODE first, KVAL_DEC last).
enum class InitMember {
    StepMode,
    FullStepSpeed,
    MaxSpeed,
    Acc,
    Dec,
    Config,
    HoldPower,
    RunPower,
    AccPower,
    DecPower,
    Count
};
// The first member of values outside its range, or InitMember::Count when
// every value is within.
InitMember firstInvalid(const Initialisation &values);

// The homing speed where none is given (the panel's Home button, qdxctl
// home, the Python package's home()), full steps/s.
inline constexpr double kHomeSpeedDefault = 50;

// The panel's fourteen steps for every channel in mask: STEP_MODE, FS_SPD,
// MAX_SPEED, ACC, DEC, CONFIG, KVAL_HOLD, KVAL_RUN, KVAL_ACC, KVAL_DEC, a
// GetStatus per channel (clearing latched flags), then a hard stop. Strict
// mode checks every value before anything is sent.
int initialise(Driver &driver, std::uint8_t mask, const Initialisation &values);

// Why initialiseChanged refused before writing anything.
struct InitRefusal {
    int channel = 0;                // 1..3; 0 when nothing was refused
    const char *registerName = "";  // "STEP_MODE", "CONFIG", "ACC", "DEC"
    bool moving = false;            // the register takes writes only with the motor stopped
};
// The reason and the remedy in one line, e.g. "cannot change STEP_MODE of
// channel 1 while its bridges hold the motor: release it first (...)".
std::string describe(const InitRefusal &refusal);

// The open initialisation as the C interface runs it (strict mode), safe to
// run again: every channel's STATUS and the ten registers are read first,
// and a register is written only to the channels of mask where it holds
// another value (an identical second run writes no register, and the motor
// stays energised). The driver takes STEP_MODE and CONFIG only with its
// bridges in high impedance, ACC and DEC only with the motor stopped: a
// change that a channel's state would make the driver refuse is kRefused
// before anything is written, with refusal filled. With release the bridges
// of mask go to high impedance first (HardHiZ: the motor then holds
// nothing), so every change is taken. Then, as initialise: a GetStatus per
// channel and the hard stop that energises the bridges.
int initialiseChanged(Driver &driver, std::uint8_t mask, const Initialisation &values, bool release,
                      InitRefusal &refusal);

enum class HomeAction { None, ReleaseSwitch, GoUntil };

// Homing as the panel's Home button does it, for all channels of mask at
// once, decided by the lowest one's switch: reads STATUS of the lowest
// channel in mask; when its switch is closed, ReleaseSW (reset, reverse,
// minimum speed) to every channel in mask, else GoUntil (reset, forward) at
// stepsPerS. A GoUntil given with the switch already closed would see no
// closing and run on.
int homeByLowestSwitch(Driver &driver, std::uint8_t mask, double stepsPerS,
                       HomeAction *action = nullptr);

// Homing as the C interface does it: channel by channel over mask, each
// decided by its own switch as homeByLowestSwitch decides for one channel.
// Stops at the first failure. *released (when not null) is the mask of the
// channels sent ReleaseSW.
int homeEachChannel(Driver &driver, std::uint8_t mask, double stepsPerS,
                    std::uint8_t *released = nullptr);

// The slowest GoUntil: the speed of the speed field's word 1 (full steps/s).
// A slower one would be sent as word 0 and never reach the switch; strict
// homing refuses it.
double homeSpeedMin();

// Waits until no channel in mask is busy, reading STATUS (latched flags are
// not cleared) every pollSeconds (<= 0: 20 ms). timeoutSeconds < 0 (or
// beyond a year, infinity included) waits without limit. kCancelled within
// one poll once *cancel is non-zero; kTimeout when the time ran out (the
// motor is not stopped).
int waitIdle(Driver &driver, std::uint8_t mask, double timeoutSeconds, double pollSeconds,
             const volatile int *cancel);

// Where a move ended. A channel of mask that stands elsewhere than target
// was stopped on its way: its home switch closed (which hard-stops the
// driver) or a stop command stopped it; a caller must not take that for
// arrival. kOk with arrived true when every channel stands at target, else
// the first channel (1..3) that does not, its position and whether its
// switch is closed.
//
// The latched fault flags come first: a channel whose STATUS shows a stall,
// overcurrent, undervoltage or thermal shutdown is reported with fault true
// and its STATUS word (arrived false), even when it stands at target: a
// stall means its position counter no longer tells where the axis is.
struct Arrival {
    bool arrived = true;
    int channel = 0;
    std::int32_t position = 0;
    bool atSwitch = false;
    bool fault = false;
    std::uint16_t status = 0;  // of that channel
};
int checkArrival(Driver &driver, std::uint8_t mask, std::int32_t target, Arrival &arrival);

// Before a move that is waited for and checked: the latched flags say what
// happened since the last GetStatus, so a stall or overcurrent left from an
// earlier move would blame this one. Reads each channel's STATUS; where a
// fault flag is latched, GetStatus clears the flags and STATUS is read again.
// Channels without one are left alone (their switch event and other latched
// flags stay). A fault flag that is still there is a condition that lasts:
// kFault, with fault filled for the first such channel (fault true).
int clearFaults(Driver &driver, std::uint8_t mask, Arrival &fault);

// Homing that ends at the same place however it begins, waited for, each
// channel by its own switch (as homeEachChannel). The
// latched faults are cleared first (clearFaults). A channel whose switch is
// open goes until it closes (GoUntil forward at stepsPerS, ABS_POS reset
// there); a channel whose switch is closed is released first (ReleaseSW,
// which ends where the switch opens, a few steps short of where it closes)
// and, once released, goes until it closes again. Each phase is waited for
// as waitIdle does, within one time limit for the whole homing (kTimeout,
// kCancelled: the motor is not stopped). kFault when a fault flag shows
// after a phase; kStoppedShort when a channel ends with its switch open (a
// stop or a switch that stayed closed); arrival then tells the channel.
// released is true when any channel was released first.
int homeEachChannelAndWait(Driver &driver, std::uint8_t mask, double stepsPerS,
                           double timeoutSeconds, double pollSeconds, const volatile int *cancel,
                           Arrival &arrival, bool &released);

// How to stop.
enum class StopHow { Soft, Hard, HiZ };

// How long the interrupt policy lets a soft stop decelerate before it stops
// hard, and how long a hard stop is waited for, seconds.
inline constexpr double kInterruptStopTimeout = 30;
inline constexpr double kHardStopTimeout = 2;

// The one stop policy (an interrupt while channels move): stops every
// channel in mask and waits until none is busy. Soft: SoftStop, then wait up
// to timeoutSeconds (< 0: kInterruptStopTimeout; beyond a year, infinity
// included: no limit) polling every pollSeconds (<= 0: 20 ms); when the
// channels are still busy then, or *cancel becomes non-zero during the wait,
// or the SoftStop itself fails, a HardStop follows. Hard or HiZ: that
// command. A hard stop is waited for at most kHardStopTimeout (kTimeout when
// a channel is still busy then). stoppedBy tells the last stop command sent.
// A NaN timeout or no channel in mask is kBadArgument, nothing sent.
int stop(Driver &driver, std::uint8_t mask, StopHow how, double timeoutSeconds, double pollSeconds,
         const volatile int *cancel, StopHow &stoppedBy);

}  // namespace qdx::control

#endif
