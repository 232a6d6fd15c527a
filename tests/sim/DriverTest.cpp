/*
 * Checks the Driver model of one motor channel. execute() takes a command byte and its value and
 * returns an Outcome, read() fetches a register, and advance() moves the model on by a number of
 * seconds. After that, speed(), position(), absPos() and the status words show the result.
 * status() reads the flags without side effects, while getStatus() returns them and clears what is
 * latched. The constructor takes where the home switch sits in full steps, and tests reach it with
 * GoUntil, Run and ReleaseSw, then check ABS_POS, MARK and the switch flags. Register words are
 * built from physical units by the helpers below, and expectations are traced from those rounded
 * words.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Driver.h"

namespace {

using qdxsim::Driver;
using Outcome = Driver::Outcome;

// Register words for physical units.
std::uint32_t speedWord(double stepsPerS)
{
    // Rounds to the nearest word. For example, speedWord(100) = lround(6710.89) = 6711, which is
    // 0x1A37 and reads back as about 100.0017 steps/s.
    return static_cast<std::uint32_t>(std::lround(stepsPerS * 67.108864));
}
// The speed a Run word stands for: within 0.0075 steps/s of the one asked for.
constexpr double kWordStep = 1 / 67.108864;
std::uint32_t maxSpeedWord(double stepsPerS)
{
    // maxSpeedWord(1000) = lround(65.536) = 66, so the limit the tests meet is 66 / 0.065536,
    // about 1007 steps/s, not 1000.
    return static_cast<std::uint32_t>(std::lround(stepsPerS * 0.065536));
}
std::uint32_t accWord(double stepsPerS2)
{
    // accWord(1000) = lround(68.72) = 69, which gives a ramp of about 1004 steps/s^2.
    return static_cast<std::uint32_t>(std::lround(stepsPerS2 * 0.068719476736));
}

// These are status bits as the tests read them. BUSY and UVLO are active low, so a set bit means
// not busy, or no undervoltage.
constexpr std::uint16_t kHiZ = 1, kBusy = 2, kSwF = 4, kSwEvn = 8, kDir = 16, kUvlo = 0x200;
int motStatus(std::uint16_t s)
{
    // Bits 5 and 6 give 0 for stopped, 1 for accelerating, 2 for decelerating and 3 for constant
    // speed, as the Run test asserts.
    return (s >> 5) & 3;
}

// A channel out of reset in full-step mode (so that ABS_POS counts full
// steps), with a 1000 steps/s speed limit, 1000 steps/s^2 ramps and the home
// switch far away unless a test moves it.
class DriverTest : public ::testing::Test {
protected:
    // 1e9 full steps puts the switch out of reach of every test here.
    Driver d{1e9};
    void SetUp() override
    {
        ASSERT_EQ(d.execute(0x16, 0x00), Outcome::Ok);  // STEP_MODE: full steps
        ASSERT_EQ(d.execute(0x07, maxSpeedWord(1000)), Outcome::Ok);
        ASSERT_EQ(d.execute(0x05, accWord(1000)), Outcome::Ok);
        ASSERT_EQ(d.execute(0x06, accWord(1000)), Outcome::Ok);
    }
    // Both return the speeds the rounded words stand for, so expectations use the same quantised
    // numbers the driver sees.
    double maxSpeed() const { return maxSpeedWord(1000) / 0.065536; }
    double ramp() const { return accWord(1000) / 0.068719476736; }
};

TEST_F(DriverTest, PowerUpStateIsHiZNotBusyWithUvloLatched)
{
    // status() leaves the latches alone, which is why UVLO still reads as latched on the first
    // getStatus().
    const std::uint16_t s = d.status();
    EXPECT_EQ(s & kHiZ, kHiZ);
    EXPECT_EQ(s & kBusy, kBusy);  // active low: not busy
    EXPECT_EQ(s & kUvlo, 0);      // active low: latched
    EXPECT_EQ(motStatus(s), 0);
    EXPECT_EQ(d.getStatus() & kUvlo, 0);
    EXPECT_EQ(d.getStatus() & kUvlo, kUvlo);  // cleared by the first GetStatus
}

TEST_F(DriverTest, RunRampsUpHoldsSpeedAndRampsDownOnSoftStop)
{
    ASSERT_EQ(d.execute(0x51, speedWord(500)), Outcome::Ok);
    EXPECT_EQ(d.status() & kHiZ, 0);
    // At 0.25 s the speed is 0.25 * ~1004, about 251 steps/s.
    d.advance(0.25);
    EXPECT_NEAR(d.speed(), 250.0 * ramp() / 1000, 1.0);
    EXPECT_EQ(motStatus(d.status()), 1);  // accelerating
    EXPECT_EQ(d.status() & kBusy, 0);     // busy until the speed is reached
    EXPECT_EQ(d.status() & kDir, kDir);
    // 0.75 s in all is past the roughly 0.5 s ramp up to 500.
    d.advance(0.5);
    EXPECT_NEAR(d.speed(), 500.0, kWordStep);
    EXPECT_EQ(motStatus(d.status()), 3);   // constant speed
    EXPECT_EQ(d.status() & kBusy, kBusy);  // not busy at speed
    const double p0 = d.position();
    d.advance(1.0);
    // At constant speed, one second covers speed() steps.
    EXPECT_NEAR(d.position() - p0, d.speed(), 1e-6);

    // SoftStop (0xB0) ramps down at DEC, so the axis travels 500^2 / (2 * ~1004), about 124.5
    // steps, before it holds.
    ASSERT_EQ(d.execute(0xB0, 0), Outcome::Ok);
    EXPECT_EQ(motStatus(d.status()), 2);
    EXPECT_EQ(d.status() & kBusy, 0);
    const double p1 = d.position();
    d.advance(1.0);
    EXPECT_EQ(d.speed(), 0.0);
    EXPECT_EQ(motStatus(d.status()), 0);
    EXPECT_EQ(d.status() & (kBusy | kHiZ), kBusy);  // holding, not busy
    // Stopping distance v^2 / 2a.
    EXPECT_NEAR(d.position() - p1, 500.0 * 500.0 / (2 * ramp()), 0.5);
}

TEST_F(DriverTest, RunSpeedIsLimitedByMaxSpeedAndReversesThroughZero)
{
    // 0x50 runs in reverse and 0x51 forward. 5000 steps/s is capped at the limit of about 1007
    // steps/s.
    ASSERT_EQ(d.execute(0x50, speedWord(5000)), Outcome::Ok);
    d.advance(2.0);
    EXPECT_NEAR(d.speed(), maxSpeed(), 1e-9);
    EXPECT_FALSE(d.forward());
    EXPECT_LT(d.absPos(), 0);
    ASSERT_EQ(d.execute(0x51, speedWord(200)), Outcome::Ok);
    EXPECT_EQ(motStatus(d.status()), 2);  // first decelerates
    // Coming down from the limit takes maxSpeed / ramp, about 1.003 s, and 0.1 s more puts the
    // axis back on the forward side.
    d.advance(maxSpeed() / ramp() + 0.1);
    EXPECT_TRUE(d.forward());
    d.advance(0.5);
    EXPECT_NEAR(d.speed(), 200.0, kWordStep);
}

TEST_F(DriverTest, LiveSpeedChangeRampsToTheNewSpeed)
{
    // A new forward Run while already running ramps down to 300 without stopping or changing
    // direction.
    ASSERT_EQ(d.execute(0x51, speedWord(800)), Outcome::Ok);
    d.advance(2.0);
    ASSERT_EQ(d.execute(0x51, speedWord(300)), Outcome::Ok);
    EXPECT_EQ(motStatus(d.status()), 2);
    d.advance(1.0);
    EXPECT_NEAR(d.speed(), 300.0, kWordStep);
    EXPECT_TRUE(d.forward());
}

struct GoToCase {
    const char *name;
    std::int32_t start;
    std::int32_t target;
};

// gtest prints a failing case by its name.
void PrintTo(const GoToCase &c, std::ostream *os)
{
    *os << c.name;
}

class GoToTest : public DriverTest, public ::testing::WithParamInterface<GoToCase> {};

TEST_P(GoToTest, TrapezoidReachesTheExactTarget)
{
    const GoToCase c = GetParam();
    // ABS_POS is written as a 22-bit two's-complement word, so -2500 goes in as -2500 & 0x3FFFFF.
    ASSERT_EQ(d.execute(0x01, static_cast<std::uint32_t>(c.start) & 0x3FFFFF), Outcome::Ok);
    ASSERT_EQ(d.execute(0x60, static_cast<std::uint32_t>(c.target) & 0x3FFFFF), Outcome::Ok);
    // BUSY, which is active low, drops as soon as the GoTo is accepted.
    EXPECT_EQ(d.status() & kBusy, 0);
    double peak = 0;
    // At most 400 slices of 50 ms, 20 s in all, bound the loop.
    for (int i = 0; i < 400 && d.busy(); ++i) {
        d.advance(0.05);
        peak = std::max(peak, d.speed());
    }
    EXPECT_FALSE(d.busy());
    EXPECT_EQ(d.absPos(), c.target);
    EXPECT_EQ(d.speed(), 0.0);
    EXPECT_LE(peak, maxSpeed() + 1e-9);
    // The driver ends holding with the bridges on, not in HiZ.
    EXPECT_EQ(d.status() & (kBusy | kHiZ), kBusy);
}

// From 2097000 to -2097000 is 304 steps across the 22-bit wrap (4194304 - 4194000), against
// 4194000 steps the other way. Only the short way can end inside the loop's 20 s.
INSTANTIATE_TEST_SUITE_P(Targets, GoToTest,
                         ::testing::Values(GoToCase{"ReachesMaxSpeed", 0, 3000},
                                           GoToCase{"Triangle", 0, 100}, GoToCase{"OneStep", 0, 1},
                                           GoToCase{"Reverse", 500, -2500},
                                           GoToCase{"AlreadyThere", 0, 0},
                                           GoToCase{"ShortestWayAcrossTheWrap", 2097000, -2097000}),
                         [](const ::testing::TestParamInfo<GoToCase> &i) {
                             return std::string(i.param.name);
                         });  // shortest way: across the wrap

TEST_F(DriverTest, GoToWhileMovingTheOtherWayTurnsAround)
{
    // After 2 s in reverse at about 1000 steps/s, the axis is far below 0 and moving away. The
    // GoTo must ramp down, reverse and still stop exactly on 0.
    ASSERT_EQ(d.execute(0x50, speedWord(1000)), Outcome::Ok);
    d.advance(2.0);  // at speed, not busy
    ASSERT_EQ(d.execute(0x60, 0), Outcome::Ok);
    d.advance(20.0);
    EXPECT_EQ(d.absPos(), 0);
    EXPECT_FALSE(d.busy());
}

TEST_F(DriverTest, AbsPosWrapsAsA22BitCounter)
{
    // 0x1FFFF0 is 2097136, 15 below the highest count 2097151.
    ASSERT_EQ(d.execute(0x01, 0x1FFFF0), Outcome::Ok);
    EXPECT_EQ(d.absPos(), 2097136);
    ASSERT_EQ(d.execute(0x51, speedWord(100)), Outcome::Ok);
    d.advance(3.0);
    // About 295 steps past 2097151: counted on from -2097152.
    EXPECT_GE(d.absPos(), -2097152);
    EXPECT_LT(d.absPos(), -2096800);
    std::uint32_t raw = 0;
    // The raw register word of a negative count lies in the upper half of the 22-bit range.
    ASSERT_EQ(d.read(0x21, raw), Outcome::Ok);
    EXPECT_GE(raw, 0x200000u);
    EXPECT_LE(raw, 0x3FFFFFu);
}

TEST_F(DriverTest, HardStopHoldsAndHardHiZReleases)
{
    ASSERT_EQ(d.execute(0x51, speedWord(800)), Outcome::Ok);
    d.advance(1.0);
    // HardStop (0xB8) drops the speed to 0 at once and holds. HardHiZ (0xA8) also stops at once
    // but releases the bridges, and the axis then stays put.
    ASSERT_EQ(d.execute(0xB8, 0), Outcome::Ok);
    EXPECT_EQ(d.speed(), 0.0);
    EXPECT_EQ(d.status() & (kBusy | kHiZ), kBusy);
    ASSERT_EQ(d.execute(0x51, speedWord(800)), Outcome::Ok);
    d.advance(1.0);
    ASSERT_EQ(d.execute(0xA8, 0), Outcome::Ok);
    EXPECT_EQ(d.speed(), 0.0);
    EXPECT_EQ(d.status() & (kBusy | kHiZ), kBusy | kHiZ);
    const double p = d.position();
    d.advance(1.0);
    EXPECT_EQ(d.position(), p);
}

TEST_F(DriverTest, WriteAccessFollowsTheRegisterTable)
{
    struct {
        std::uint8_t reg;
        std::uint32_t value;
        Outcome inHiZ, holding, moving;
    } const cases[] = {
        {0x01, 5, Outcome::Ok, Outcome::Ok, Outcome::Refused},            // ABS_POS: stopped
        {0x03, 5, Outcome::Ok, Outcome::Ok, Outcome::Ok},                 // MARK: always
        {0x05, 0x45, Outcome::Ok, Outcome::Ok, Outcome::Refused},         // ACC: stopped
        {0x06, 0x45, Outcome::Ok, Outcome::Ok, Outcome::Refused},         // DEC: stopped
        {0x07, 0x41, Outcome::Ok, Outcome::Ok, Outcome::Ok},              // MAX_SPEED: always
        {0x09, 0x20, Outcome::Ok, Outcome::Ok, Outcome::Ok},              // KVAL_HOLD: always
        {0x15, 0x27, Outcome::Ok, Outcome::Ok, Outcome::Ok},              // FS_SPD: always
        {0x16, 0x07, Outcome::Ok, Outcome::Refused, Outcome::Refused},    // STEP_MODE: HiZ
        {0x18, 0x2E88, Outcome::Ok, Outcome::Refused, Outcome::Refused},  // CONFIG: HiZ
        {0x04, 0, Outcome::Invalid, Outcome::Invalid, Outcome::Invalid},  // SPEED: read only
        {0x12, 0, Outcome::Invalid, Outcome::Invalid, Outcome::Invalid},  // ADC_OUT
        {0x19, 0, Outcome::Invalid, Outcome::Invalid, Outcome::Invalid},  // STATUS
    };
    // Each register is tried on a fresh driver in three states: in HiZ as built, holding after
    // HardStop, and moving 0.1 s into a Run. Refused means the state forbids the write, and
    // Invalid means the register can never be written.
    for (const auto &c : cases) {
        Driver x{1e9};
        EXPECT_EQ(x.execute(c.reg, c.value), c.inHiZ) << "HiZ, register " << int(c.reg);
        x.execute(0xB8, 0);
        EXPECT_EQ(x.execute(c.reg, c.value), c.holding) << "holding, register " << int(c.reg);
        x.execute(0x51, speedWord(500));
        x.advance(0.1);
        EXPECT_EQ(x.execute(c.reg, c.value), c.moving) << "moving, register " << int(c.reg);
    }
}

class SwitchTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The switch sits 400 full steps ahead of the start.
        d.setSwitchPosition(400);
    }
};

TEST_F(SwitchTest, GoUntilStopsAtTheSwitchAndResetsAbsPos)
{
    // ABS_POS starts at 12345 to show that GoUntil (0x83) resets it to 0 at the switch, while
    // position() still counts 400 full steps from the start.
    ASSERT_EQ(d.execute(0x01, 12345), Outcome::Ok);
    ASSERT_EQ(d.execute(0x83, speedWord(50)), Outcome::Ok);
    EXPECT_TRUE(d.busy());
    d.advance(20.0);
    EXPECT_FALSE(d.busy());
    EXPECT_EQ(d.speed(), 0.0);
    EXPECT_EQ(d.absPos(), 0);
    EXPECT_EQ(d.position(), 400.0);
    const std::uint16_t s = d.getStatus();
    EXPECT_EQ(s & (kSwF | kSwEvn), kSwF | kSwEvn);
    EXPECT_EQ(d.getStatus() & (kSwF | kSwEvn), kSwF);  // SW_EVN latched, cleared
    std::uint32_t raw = 1;
    // 0x39 reads register 0x19, the read-only STATUS word, which still shows SW_F.
    ASSERT_EQ(d.read(0x39, raw), Outcome::Ok);
    EXPECT_EQ(raw & kSwF, kSwF);
}

TEST_F(SwitchTest, GoUntilWithActionCopiesAbsPosToMark)
{
    ASSERT_EQ(d.execute(0x01, 100), Outcome::Ok);
    // 0x8B is GoUntil with its action bit set. ABS_POS therefore keeps counting and is copied to
    // MARK, register 0x03, which is read as 0x23.
    ASSERT_EQ(d.execute(0x8B, speedWord(200)), Outcome::Ok);
    d.advance(10.0);
    EXPECT_EQ(d.absPos(), 500);  // 100 + 400 steps travelled, not reset
    std::uint32_t mark = 0;
    ASSERT_EQ(d.read(0x23, mark), Outcome::Ok);
    EXPECT_EQ(mark, 500u);
}

TEST_F(SwitchTest, UserSwitchModeSoftStopsPastTheSwitch)
{
    // Bit 0x10 of CONFIG selects the user switch mode. GoUntil then resets ABS_POS at the switch
    // and soft-stops, so ABS_POS ends at the ramp-down distance, 500^2 / (2 * ~1004), about 124.5
    // steps.
    ASSERT_EQ(d.execute(0x18, 0x2E88 | 0x10), Outcome::Ok);  // SW_MODE = 1, in HiZ
    ASSERT_EQ(d.execute(0x83, speedWord(500)), Outcome::Ok);
    d.advance(10.0);
    EXPECT_FALSE(d.busy());
    // Reset at the switch, then the deceleration distance v^2 / 2a beyond it.
    EXPECT_NEAR(d.absPos(), 500.0 * 500.0 / (2 * ramp()), 1.5);
}

TEST_F(SwitchTest, RunIntoTheSwitchHardStopsWithoutTouchingAbsPos)
{
    // Unlike GoUntil, a Run that meets the switch stops dead at 400 and leaves ABS_POS as it
    // counted.
    ASSERT_EQ(d.execute(0x51, speedWord(500)), Outcome::Ok);
    d.advance(5.0);
    EXPECT_EQ(d.speed(), 0.0);
    EXPECT_EQ(d.absPos(), 400);
    EXPECT_TRUE(d.switchClosed());
}

TEST_F(SwitchTest, ReleaseSwBacksOffAtMinimumSpeedUntilTheSwitchOpens)
{
    ASSERT_EQ(d.execute(0x83, speedWord(200)), Outcome::Ok);
    d.advance(5.0);
    ASSERT_TRUE(d.switchClosed());
    ASSERT_EQ(d.execute(0x08, 0), Outcome::Ok);  // MIN_SPEED 0: 5 steps/s
    // ReleaseSw (0x92) moves in reverse at MIN_SPEED from its first instant, with no ramp.
    ASSERT_EQ(d.execute(0x92, 0), Outcome::Ok);
    EXPECT_TRUE(d.busy());
    EXPECT_NEAR(d.speed(), 5.0, 1e-9);
    EXPECT_FALSE(d.forward());
    // The switch opens 4 steps below where it closed: 0.8 s at 5 steps/s.
    d.advance(0.7);
    EXPECT_TRUE(d.busy());
    EXPECT_TRUE(d.switchClosed());
    d.advance(0.2);
    EXPECT_FALSE(d.busy());
    EXPECT_FALSE(d.switchClosed());
    EXPECT_EQ(d.absPos(), 0);  // reset where it opened
    EXPECT_EQ(d.speed(), 0.0);
}

TEST_F(SwitchTest, ReleaseSwAtHigherMinimumSpeedWithMark)
{
    ASSERT_EQ(d.execute(0x83, speedWord(200)), Outcome::Ok);
    d.advance(5.0);
    // The MIN_SPEED word lround(40 * 4.194304) = 168 gives about 40 steps/s. 0x9A is ReleaseSw
    // with its action bit, so ABS_POS keeps counting from the 0 that GoUntil left and the place
    // where the switch opened goes to MARK. At 40 steps/s the 4 steps take 0.1 s.
    ASSERT_EQ(d.execute(0x08, static_cast<std::uint32_t>(std::lround(40 * 4.194304))), Outcome::Ok);
    ASSERT_EQ(d.execute(0x9A, 0), Outcome::Ok);
    EXPECT_NEAR(d.speed(), 40.0, 0.2);
    d.advance(1.0);
    EXPECT_FALSE(d.busy());
    std::uint32_t mark = 0;
    ASSERT_EQ(d.read(0x23, mark), Outcome::Ok);
    EXPECT_EQ(mark, 0x3FFFFCu);  // -4: where the switch opened
    EXPECT_EQ(d.absPos(), -4);   // ABS_POS itself kept counting
}

// The driver's own units: speeds in full steps/s, positions in microsteps of
// the selected step mode (1/128 after power-up).
class UnitsTest : public ::testing::Test {
protected:
    // Unlike DriverTest, STEP_MODE keeps its reset value here.
    Driver d{1e9};
    void SetUp() override
    {
        ASSERT_EQ(d.execute(0x07, maxSpeedWord(1000)), Outcome::Ok);
        ASSERT_EQ(d.execute(0x05, accWord(1000)), Outcome::Ok);
        ASSERT_EQ(d.execute(0x06, accWord(1000)), Outcome::Ok);
    }
    std::uint32_t reg(std::uint8_t r)
    {
        // Reads register r through its get form, 0x20 | r.
        std::uint32_t v = 0;
        EXPECT_EQ(d.read(static_cast<std::uint8_t>(0x20 | r), v), Outcome::Ok);
        return v;
    }
};

TEST_F(UnitsTest, RunCountsMicrostepsOfTheStepModeAtFullStepsPerSecond)
{
    EXPECT_EQ(d.microsteps(), 128);
    ASSERT_EQ(d.execute(0x51, speedWord(100)), Outcome::Ok);
    d.advance(1.0);  // at speed after 0.1 s
    const std::int32_t p0 = d.absPos();
    d.advance(1.0);
    EXPECT_NEAR(d.absPos() - p0, 12800, 1);     // 100 full steps at 1/128
    EXPECT_NEAR(reg(0x04), speedWord(100), 1);  // SPEED in full steps
    const double v = speedWord(100) / 67.108864, a = accWord(1000) / 0.068719476736;
    // position() counts full steps: 2 s of running, less the v^2 / 2a lost on the ramp.
    EXPECT_NEAR(d.position(), 2 * v - v * v / (2 * a), 1e-9);
}

TEST_F(UnitsTest, TenStepsPerSecondForAMinuteAt128thIs76800Microsteps)
{
    // speedWord(10) = 671, which is about 9.9987 steps/s.
    ASSERT_EQ(d.execute(0x51, speedWord(10)), Outcome::Ok);
    d.advance(60.0);
    // 600 full steps, less the word's resolution (0.015 steps/s) and half
    // the 10 ms ramp.
    EXPECT_NEAR(d.absPos(), 76800, 20);
}

TEST_F(UnitsTest, MoveAndGoToCountInTheSelectedStepMode)
{
    for (std::uint32_t mode = 0; mode <= 7; ++mode) {
        Driver x{1e9};
        // Mode n divides a full step by 1 << n, so Move 1000 in mode 3 ends at absPos 1000 and
        // position 125 full steps. ACC and DEC keep their reset values on this fresh driver.
        ASSERT_EQ(x.execute(0x16, mode), Outcome::Ok);
        ASSERT_EQ(x.execute(0x07, maxSpeedWord(1000)), Outcome::Ok);
        ASSERT_EQ(x.execute(0x41, 1000), Outcome::Ok);  // Move forward 1000
        x.advance(30.0);
        EXPECT_EQ(x.absPos(), 1000) << "mode " << mode;
        EXPECT_DOUBLE_EQ(x.position(), 1000.0 / (1 << mode)) << "mode " << mode;
        // -300 is written as a 22-bit two's-complement word.
        ASSERT_EQ(x.execute(0x60, static_cast<std::uint32_t>(-300) & 0x3FFFFF), Outcome::Ok);
        x.advance(30.0);
        EXPECT_EQ(x.absPos(), -300) << "mode " << mode;
        EXPECT_DOUBLE_EQ(x.position(), -300.0 / (1 << mode)) << "mode " << mode;
    }
}

TEST_F(UnitsTest, StepModeChangeKeepsTheCounterAndResetsTheElectricalPosition)
{
    ASSERT_EQ(d.execute(0x41, 12805), Outcome::Ok);  // 100 full steps and 5 microsteps
    d.advance(10.0);
    ASSERT_EQ(d.absPos(), 12805);
    EXPECT_EQ(reg(0x02), 5u);                    // EL_POS: step 0, microstep 5
    ASSERT_EQ(d.execute(0xA8, 0), Outcome::Ok);  // HardHiZ: STEP_MODE is written in HiZ
    ASSERT_EQ(d.execute(0x16, 0x00), Outcome::Ok);
    EXPECT_EQ(d.microsteps(), 1);
    // The counter keeps its value (it no longer means where the axis is);
    // the axis did not move; the electrical position is back at its start.
    EXPECT_EQ(d.absPos(), 12805);
    // The axis still stands where 12805 microsteps of 1/128 put it: 100 full steps plus 5/128.
    EXPECT_DOUBLE_EQ(d.position(), 100.0 + 5.0 / 128);
    EXPECT_EQ(reg(0x02), 0u);
    // From here the counter counts full steps.
    ASSERT_EQ(d.execute(0x41, 3), Outcome::Ok);
    d.advance(10.0);
    EXPECT_EQ(d.absPos(), 12808);
    EXPECT_DOUBLE_EQ(d.position(), 103.0 + 5.0 / 128);
    EXPECT_EQ(reg(0x02), 3u << 7);  // step 3 of the electrical cycle
    // Writing the same mode again changes nothing.
    ASSERT_EQ(d.execute(0xA8, 0), Outcome::Ok);
    ASSERT_EQ(d.execute(0x16, 0x00), Outcome::Ok);
    EXPECT_EQ(reg(0x02), 3u << 7);
}

TEST_F(UnitsTest, ElPosFollowsTheAxisAtTheStepModesResolution)
{
    // EL_POS holds the step of the electrical cycle in bits 7-8 and the microstep of 128 in bits
    // 0-6. Three half steps give step 1, microstep 64: 1 << 7 | 64 = 0x0C0.
    ASSERT_EQ(d.execute(0x16, 0x01), Outcome::Ok);  // half steps, in HiZ
    ASSERT_EQ(d.execute(0x41, 3), Outcome::Ok);     // three half steps
    d.advance(5.0);
    EXPECT_EQ(reg(0x02), 0x0C0u);                    // step 1, microstep 64
    ASSERT_EQ(d.execute(0x02, 0x045), Outcome::Ok);  // written while stopped
    // The written 0x045, step 0 and microstep 69, drops to the half-step grid at microstep 64.
    EXPECT_EQ(reg(0x02), 0x040u);                    // cut to half steps
    ASSERT_EQ(d.execute(0x40, 1), Outcome::Ok);      // one half step back
    d.advance(5.0);
    EXPECT_EQ(reg(0x02), 0x000u);
    ASSERT_EQ(d.execute(0x40, 1), Outcome::Ok);  // and once more: wraps to step 3
    d.advance(5.0);
    EXPECT_EQ(reg(0x02), 0x1C0u);
}

TEST_F(UnitsTest, AbsPosWrapsIn128thsAt22Bits)
{
    // 0x1FFF00 is 256 microsteps below the wrap at 2097152.
    ASSERT_EQ(d.execute(0x01, 0x1FFF00), Outcome::Ok);
    ASSERT_EQ(d.execute(0x51, speedWord(10)), Outcome::Ok);
    d.advance(1.0);
    // 1280 microsteps less the ramp, 256 of them before the wrap.
    EXPECT_NEAR(d.absPos(), -2097152 + 1280 - 256, 7);
    ASSERT_EQ(d.execute(0xB8, 0), Outcome::Ok);
    // GoTo takes the short way back across the wrap.
    ASSERT_EQ(d.execute(0x60, 0x1FFF00), Outcome::Ok);
    d.advance(10.0);
    EXPECT_EQ(d.absPos(), 0x1FFF00);
    // The GoTo returns to the written count, so the axis is back where it started, at 0 full
    // steps.
    EXPECT_NEAR(d.position(), 0.0, 1e-9);
}

TEST_F(UnitsTest, ADayOfRunningIsComputedInAFewPieces)
{
    ASSERT_EQ(d.execute(0x51, speedWord(100)), Outcome::Ok);
    d.advance(86400.0);
    // A day of running in one advance() is computed as at most three pieces rather than stepped
    // through.
    EXPECT_LE(d.lastAdvancePieces(), 3);
    const double v = speedWord(100) / 67.108864;
    const double travelled = v * 86400.0 - v * v / (2 * accWord(1000) / 0.068719476736);
    EXPECT_NEAR(d.position(), travelled, 1e-6);
    // The 1e-7 keeps floor from losing a whole microstep to rounding just below it.
    const auto counter = static_cast<std::int64_t>(std::floor(travelled * 128 + 1e-7));
    // Maps the count into the 22-bit range -2097152 to 2097151. The extra + 0x400000 stops C++'s %
    // from giving a negative remainder.
    const auto wrapped = ((counter + 0x200000) % 0x400000 + 0x400000) % 0x400000 - 0x200000;
    EXPECT_EQ(d.absPos(), wrapped);
}

TEST_F(UnitsTest, SplittingTimeDoesNotChangeTheMotion)
{
    // A trapezoid GoTo, a reversal and a soft stop, advanced in one go and
    // in 7 ms slices, end in the same place.
    Driver a{1e9}, b{1e9};
    for (Driver *x : {&a, &b}) {
        x->execute(0x07, maxSpeedWord(800));
        // No ACC or DEC is written, so both drivers use the reset ramps.
        x->execute(0x60, 150000);
    }
    a.advance(0.9);
    // The 128 slices of 0.9 s are about 7 ms each.
    for (int i = 0; i < 128; ++i)
        b.advance(0.9 / 128);
    EXPECT_NEAR(a.position(), b.position(), 1e-6);
    // Run 0x50 takes over from the GoTo in mid-move and reverses both drivers.
    for (Driver *x : {&a, &b})
        ASSERT_EQ(x->execute(0x50, speedWord(300)), Outcome::Ok);  // Run back
    a.advance(2.0);
    for (int i = 0; i < 300; ++i)
        b.advance(2.0 / 300);
    EXPECT_NEAR(a.position(), b.position(), 1e-6);
    EXPECT_EQ(a.absPos(), b.absPos());
    EXPECT_FALSE(a.forward());
}

TEST_F(UnitsTest, SwitchSitsAtAPhysicalPlaceWhateverTheStepMode)
{
    for (std::uint32_t mode : {0u, 4u, 7u}) {
        // The constructor argument puts the switch at 250 full steps, where ABS_POS reads 250 <<
        // mode microsteps whatever the mode.
        Driver x{250.0};
        ASSERT_EQ(x.execute(0x16, mode), Outcome::Ok);
        ASSERT_EQ(x.execute(0x07, maxSpeedWord(1000)), Outcome::Ok);
        ASSERT_EQ(x.execute(0x51, speedWord(400)), Outcome::Ok);
        x.advance(5.0);
        EXPECT_TRUE(x.switchClosed());
        EXPECT_EQ(x.position(), 250.0);
        EXPECT_EQ(x.absPos(), 250 << mode) << "mode " << mode;
    }
}

TEST_F(UnitsTest, DefaultSwitchIsTensOfSecondsAwayAtThePanelsSpeeds)
{
    // The panel runs at 100 steps/s by default and homes (GoUntil forward)
    // at 50 steps/s, both with 1000 steps/s^2 ramps.
    Driver run;
    ASSERT_EQ(run.execute(0x05, accWord(1000)), Outcome::Ok);
    ASSERT_EQ(run.execute(0x51, speedWord(100)), Outcome::Ok);
    run.advance(10.0);
    EXPECT_FALSE(run.switchClosed());
    run.advance(20.0);
    EXPECT_TRUE(run.switchClosed());
    Driver home;
    ASSERT_EQ(home.execute(0x05, accWord(1000)), Outcome::Ok);
    ASSERT_EQ(home.execute(0x83, speedWord(50)), Outcome::Ok);
    home.advance(30.0);
    EXPECT_TRUE(home.busy());
    home.advance(30.0);
    EXPECT_FALSE(home.busy());
    EXPECT_EQ(home.absPos(), 0);
    EXPECT_TRUE(home.switchClosed());
}

TEST_F(UnitsTest, FaultFlagsAreActiveLowAndLatchedUntilGetStatus)
{
    constexpr std::uint16_t kThWrn = 0x400, kThSd = 0x800, kOcd = 0x1000, kLossA = 0x2000,
                            kLossB = 0x4000;
    // Clearing the power-up UVLO latch first makes all six flags read high.
    d.getStatus();  // clears the power-up UVLO
    const std::uint16_t clear = kUvlo | kThWrn | kThSd | kOcd | kLossA | kLossB;
    EXPECT_EQ(d.status() & clear, clear);
    struct {
        Driver::Fault fault;
        std::uint16_t bit;
        bool disablesBridges;
    } const cases[] = {
        {Driver::Fault::Uvlo, kUvlo, true},     {Driver::Fault::ThWrn, kThWrn, false},
        {Driver::Fault::ThSd, kThSd, true},     {Driver::Fault::Ocd, kOcd, true},
        {Driver::Fault::StallA, kLossA, false}, {Driver::Fault::StallB, kLossB, false},
    };
    // Each case starts a forward Run at 200 steps/s and raises the fault one second later.
    for (const auto &c : cases) {
        ASSERT_EQ(d.execute(0x51, speedWord(200)), Outcome::Ok) << c.bit;
        d.advance(1.0);
        d.setFault(c.fault, true);
        EXPECT_EQ(d.status() & clear, clear & ~c.bit) << c.bit;
        EXPECT_EQ(d.getStatus() & c.bit, 0) << c.bit;
        // While the fault lasts, getStatus() cannot clear it.
        EXPECT_EQ(d.getStatus() & c.bit, 0) << "still present " << c.bit;
        // Uvlo, ThSd and Ocd switch the bridges off, stop the axis and refuse a Run. ThWrn and the
        // two stall flags leave the axis moving.
        EXPECT_EQ(d.hiZ(), c.disablesBridges) << c.bit;
        EXPECT_EQ(d.speed() == 0.0, c.disablesBridges) << c.bit;
        EXPECT_EQ(d.execute(0x51, speedWord(100)),
                  c.disablesBridges ? Outcome::Refused : Outcome::Ok)
            << c.bit;
        d.setFault(c.fault, false);
        // After the fault goes, the flag stays latched until one getStatus().
        EXPECT_EQ(d.status() & c.bit, 0) << "latched " << c.bit;
        EXPECT_EQ(d.getStatus() & c.bit, 0) << c.bit;
        EXPECT_EQ(d.getStatus() & c.bit, c.bit) << "cleared " << c.bit;
        // HardStop turns the bridges back on, so the next case can start its Run.
        ASSERT_EQ(d.execute(0xB8, 0), Outcome::Ok);
    }
}

TEST_F(UnitsTest, OvercurrentLeavesTheBridgesOnWithoutOcSd)
{
    d.getStatus();
    // With bit 0x80 of CONFIG cleared in HiZ, an overcurrent still pulls the OCD flag low but
    // leaves the bridges on and the axis moving.
    ASSERT_EQ(d.execute(0x18, 0x2E88 & ~0x80), Outcome::Ok);  // OC_SD off, in HiZ
    ASSERT_EQ(d.execute(0x51, speedWord(200)), Outcome::Ok);
    d.advance(1.0);
    d.setFault(Driver::Fault::Ocd, true);
    EXPECT_EQ(d.status() & 0x1000, 0);
    EXPECT_FALSE(d.hiZ());
    EXPECT_GT(d.speed(), 0.0);
}

TEST(DriverCommands, FieldWidthsOfSetAndGetCommands)
{
    // Each entry gives the number of value bits a command takes: -1 where the command has no such
    // form, and 0 where it takes no value. For example, 0x05 writes ACC with 12 bits and 0x25
    // reads it, while 0x20, 0x1C, 0xF0 and 0x3C have no form either way.
    struct {
        std::uint8_t cmd;
        int set, get;
    } const cases[] = {
        {0x01, 22, -1}, {0x21, -1, 22}, {0x05, 12, -1}, {0x25, -1, 12}, {0x07, 10, -1},
        {0x09, 8, -1},  {0x32, -1, 5},  {0x12, 5, -1},  {0x16, 8, -1},  {0x18, 16, -1},
        {0x39, -1, 16}, {0x50, 20, -1}, {0x51, 20, -1}, {0x60, 22, -1}, {0x82, 20, -1},
        {0x8B, 20, -1}, {0x92, 0, -1},  {0x9B, 0, -1},  {0xA8, 0, -1},  {0xB0, 0, -1},
        {0xB8, 0, -1},  {0xD0, -1, 16}, {0x00, 0, -1},  {0x20, -1, -1}, {0x1C, -1, -1},
        {0xF0, -1, -1}, {0x3C, -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Driver::setCommandBits(c.cmd), c.set) << std::hex << int(c.cmd);
        EXPECT_EQ(Driver::getCommandBits(c.cmd), c.get) << std::hex << int(c.cmd);
    }
}

}  // namespace
