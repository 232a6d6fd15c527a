// One simulated L6470 channel: its registers with their reset values, the
// STATUS word, and motion in real time (speed ramps, positioning, switch).
//
// Units, as the driver has them: speeds (SPEED, MAX_SPEED, MIN_SPEED, FS_SPD,
// Run, GoUntil) in full steps per second; ABS_POS, MARK, GoTo targets, Move
// distances and EL_POS in microsteps of the selected STEP_MODE (1/128 after
// power-up: Run at 100 steps/s moves ABS_POS by 12800 per second).
//
// The axis has a physical position, kept in full steps as a real number
// (every microstep is an exact binary fraction of it). ABS_POS is a wrapping
// 22-bit counter over that position: a change of step mode keeps the
// counter's value and counts on in the new unit from there, and resets the
// electrical position to its first microstep, as the datasheet says (the
// counter then no longer means what it meant).
//
// Motion is computed piece by piece in closed form (constant acceleration
// between events: a speed reached, the braking point, the target, the
// switch), so advancing by a day costs no more than advancing by a tick.
//
// The home switch sits at a physical position (full steps from the position
// at construction). It closes when the motor reaches it going forward and
// opens again kSwitchHysteresis full steps below it.
#ifndef QDX_SIM_DRIVER_H
#define QDX_SIM_DRIVER_H

#include <array>
#include <cstdint>

namespace qdxsim {

class Driver {
public:
    enum class Outcome {
        Ok,
        Refused,  // not in the present state (register writable only stopped / in HiZ, busy)
        Invalid,  // unknown command or register, read-only register
    };

    // Fault conditions behind the STATUS flags (all active low there).
    // Undervoltage, thermal shutdown and overcurrent (with CONFIG's OC_SD)
    // put the bridges in high impedance, and motion commands are refused
    // while the condition lasts. The flag stays latched after the condition
    // ends until GetStatus.
    enum class Fault { Uvlo, ThWrn, ThSd, Ocd, StallA, StallB, Count };

    static constexpr double kSwitchHysteresis = 4.0;  // full steps
    static constexpr double kReleaseFloor = 5.0;      // steps/s: ReleaseSW never slower

    // Bits of a register's field; 0 for an unknown address.
    static int registerBits(std::uint8_t reg);
    // Bits of a command's data field for a set request (SetParam included);
    // -1 for a command a set request cannot carry.
    static int setCommandBits(std::uint8_t command);
    // Same for a get request (GetParam, GetStatus).
    static int getCommandBits(std::uint8_t command);

    explicit Driver(double switchPosition = 2000.0);

    // Power-up state: registers at their reset values, HiZ, UVLO latched,
    // ABS_POS and EL_POS 0. The physical position and the switch stay.
    void reset();

    // Moves the motor on by dt seconds of real time.
    void advance(double dt);
    // Pieces of constant acceleration the last advance() computed.
    int lastAdvancePieces() const { return pieces_; }

    // A set request's command byte with its data word (extra bits ignored).
    Outcome execute(std::uint8_t command, std::uint32_t value);
    // A get request's command byte; GetStatus clears the latched flags.
    Outcome read(std::uint8_t command, std::uint32_t &value);

    std::uint16_t status() const;            // STATUS as GetParam reads it
    std::uint16_t getStatus();               // the GetStatus command
    std::int32_t absPos() const;             // sign-extended ABS_POS
    int microsteps() const;                  // ABS_POS units per full step (STEP_MODE)
    double speed() const { return speed_; }  // full steps/s, >= 0
    bool forward() const { return forward_; }
    bool hiZ() const { return hiZ_; }
    bool busy() const;
    bool switchClosed() const { return switchClosed_; }
    double position() const { return x_; }  // physical, full steps
    double switchPosition() const { return switchPosition_; }
    void setSwitchPosition(double p);
    void setAdcReading(std::uint8_t reading) { adcOut_ = reading & 0x1F; }

    void setFault(Fault f, bool on);
    bool fault(Fault f) const { return present_[static_cast<std::size_t>(f)]; }

private:
    enum class Mode { Hold, Run, GoTo, GoUntil, ReleaseSw, SoftStop };
    enum class End { None, SpeedReached, Reversed, Arrive, Stop };
    // A piece of motion with constant acceleration a (on the speed's
    // magnitude) that lasts duration seconds unless the switch comes first.
    struct Piece {
        double a;
        double duration;
        double endSpeed;
        End end;
    };

    Piece piece() const;
    void move(double h, double a);
    double switchTime(double a, double h) const;
    void endPiece(const Piece &p);
    Outcome setParam(std::uint8_t reg, std::uint32_t value);
    std::uint32_t param(std::uint8_t reg) const;
    std::uint8_t motStatus() const;
    bool stopped() const { return mode_ == Mode::Hold; }
    bool bridgesDisabled() const;
    double maxSpeed() const;
    double minSpeed() const;
    double runTarget() const;
    double acc() const;
    double dec() const;
    std::int64_t electrical() const;       // electrical position in 1/128 steps, unwrapped
    std::int64_t fine(int perStep) const;  // position in whole 1/perStep steps
    std::int64_t absCounter() const;       // unwrapped ABS_POS
    void setAbsCounter(std::int64_t value);
    void startGoTo(std::int64_t delta);
    void hardStop(bool hiZ);
    void switchEvents();
    Outcome refuse();
    Outcome wrong();

    std::array<std::uint32_t, 0x20> regs_{};
    std::uint8_t adcOut_ = 0;
    double switchPosition_;
    bool switchClosed_ = false;

    double x_ = 0.0;             // physical position, full steps
    std::int64_t offset_ = 0;    // ABS_POS = fine(microsteps) + offset_, wrapped
    std::int64_t elOffset_ = 0;  // electrical() = floor(x_ * 128) + elOffset_
    double speed_ = 0.0;         // full steps/s, >= 0
    bool forward_ = false;
    bool hiZ_ = true;
    Mode mode_ = Mode::Hold;
    bool hiZAfterStop_ = false;
    double runSpeed_ = 0.0;  // Run, GoUntil
    bool runForward_ = false;
    bool action_ = false;  // GoUntil, ReleaseSW: copy to MARK
    double target_ = 0.0;  // GoTo, physical
    int pieces_ = 0;

    bool swEvn_ = false;
    bool notPerfCmd_ = false;
    bool wrongCmd_ = false;
    std::array<bool, static_cast<std::size_t>(Fault::Count)> present_{};
    std::array<bool, static_cast<std::size_t>(Fault::Count)> latched_{};
};

}  // namespace qdxsim

#endif
