// libqdxcontrol's C interface against a simulated controller on a real
// pseudo-terminal, through the real link library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <thread>

#include "SimProcess.h"
#include "qdxcontrol.h"

namespace {

// Fixture owning one simulator process and one opened device; each test calls start first, and
// TearDown closes whatever start managed to open.
class QdxcontrolTest : public ::testing::Test {
protected:
    // Starts the simulator with the given arguments and publishes its entry in FTD2XX_DEVICES
    // before qdx_open, so the open finds the simulated controller. An ASSERT failure here returns
    // only from start, so device stays null and TearDown skips the close.
    void start(std::vector<std::string> args)
    {
        ASSERT_TRUE(sim.start(std::move(args))) << sim.describe();
        // The final 1 overwrites any value already in the environment, so a previous test's
        // simulator is never picked up.
        setenv("FTD2XX_DEVICES", sim.entry().c_str(), 1);
        ASSERT_EQ(qdx_open(nullptr, &device), QDX_OK) << qdx_open_error();
    }
    void TearDown() override
    {
        // Null when start failed or was never called, as in tests that only use the tables.
        if (device) {
            EXPECT_EQ(qdx_close(device), QDX_OK);
        }
    }
    // Reads one register of the channel chosen by mask, looked up by name. The value starts at -1,
    // so a failed read also shows up as -1 in the caller's comparison, besides the failed EXPECT
    // here.
    std::int32_t reg(const char *name, std::uint8_t mask = 1)
    {
        std::int32_t raw = -1;
        EXPECT_EQ(
            qdxc_get_register(device, mask, static_cast<size_t>(qdxc_register_find(name)), &raw),
            QDX_OK);
        return raw;
    }

    std::string errorText()
    {
        // Starts empty so that, if qdx_error writes nothing, the result is "" rather than stack
        // garbage.
        char text[256] = "";
        EXPECT_EQ(qdx_error(device, text, sizeof text, nullptr), QDX_OK);
        return text;
    }
    std::uint16_t status(std::uint8_t mask = 1)
    {
        std::uint16_t s = 0;
        EXPECT_EQ(qdxc_get_status(device, mask, &s), QDX_OK);
        return s;
    }
    // Passes only the step mode, one value for both acceleration slots, and the hold power. The
    // remaining settings go as NaN or -1.
    qdx_result initialise(std::uint8_t mask, unsigned flags, int stepMode, double acc = NAN,
                          double hold = NAN)
    {
        return qdxc_initialise_flags(device, mask, flags, stepMode, NAN, NAN, acc, acc, -1, hold,
                                     NAN, NAN, NAN);
    }

    SimProcess sim;
    qdx_device *device = nullptr;
};

TEST_F(QdxcontrolTest, InitialiseRunsAgainAndRefusesWhatTheDriverWouldRefuse)
{
    start({"--switch", "100000"});
    // Mask 7 covers channels 1, 2 and 4 at once; later calls pick single bits.
    ASSERT_EQ(initialise(7, 0, -1), QDX_OK);
    EXPECT_EQ(qdxc_status_flag(status(), QDXC_FLAG_HIZ), 0) << "energised";
    // The same again: nothing to change, nothing refused, still energised.
    ASSERT_EQ(qdxc_initialise(device, 7, -1, NAN, NAN, NAN, NAN, -1, NAN, NAN, NAN, NAN), QDX_OK)
        << errorText();
    EXPECT_EQ(qdxc_status_flag(status(4), QDXC_FLAG_HIZ), 0);

    // Another step mode with the bridges on: refused before anything is
    // written (the new hold power is not written either).
    const std::int32_t hold = reg("KVAL_HOLD", 2);
    // Step mode 3 differs from the 7 set above while channel 2 is energised, so the call must fail
    // before sending anything, including hold power 50.
    EXPECT_EQ(initialise(2, 0, 3, NAN, 50), QDX_REFUSED);
    EXPECT_EQ(errorText(), "cannot change STEP_MODE of channel 2 while its bridges hold the "
                           "motor: release it first (qdxctl init --release, "
                           "initialise(release=True))");
    EXPECT_EQ(reg("STEP_MODE", 2), 7);
    EXPECT_EQ(reg("KVAL_HOLD", 2), hold);
    // CMD_NOT_PERFORMED clear shows the refusal came from the library, not from the driver
    // rejecting a write.
    EXPECT_EQ(qdxc_status_flag(status(2), QDXC_FLAG_CMD_NOT_PERFORMED), 0)
        << "the driver was never asked";

    // Released first, it is taken, and the motor is energised again.
    ASSERT_EQ(initialise(2, QDXC_INIT_RELEASE, 3, NAN, 50), QDX_OK) << errorText();
    EXPECT_EQ(reg("STEP_MODE", 2), 3);
    // Hold power 50 gives raw 128, half of the 8-bit range.
    EXPECT_EQ(reg("KVAL_HOLD", 2), 128);
    EXPECT_EQ(qdxc_status_flag(status(2), QDXC_FLAG_HIZ), 0);
    EXPECT_EQ(reg("STEP_MODE", 1), 7) << "other channels untouched";

    // Acceleration while the motor runs: refused, the motor runs on.
    ASSERT_EQ(qdxc_run(device, 1, 100, nullptr), QDX_OK);
    // Channel 1 is running at 100 after qdxc_run, so ACC 500 is refused.
    EXPECT_EQ(initialise(1, 0, -1, 500), QDX_REFUSED);
    EXPECT_NE(errorText().find("cannot change ACC of channel 1 while its motor moves"),
              std::string::npos);
    EXPECT_NE(qdxc_status_motion(status()), QDXC_STOPPED);
    // With the release flag the motor is stopped first, so the write is taken; 500 becomes raw 34.
    ASSERT_EQ(initialise(1, QDXC_INIT_RELEASE, -1, 500), QDX_OK) << errorText();
    EXPECT_EQ(reg("ACC"), 34);
    EXPECT_EQ(qdxc_status_motion(status()), QDXC_STOPPED);

    // Flag value 2 is not a defined initialise flag, so it is refused as a bad argument.
    EXPECT_EQ(initialise(1, 2, -1), QDX_BAD_ARGUMENT) << "an unknown flag";
}

TEST_F(QdxcontrolTest, FaultsAreNamedAfterTheMoveAndStaleOnesBlameNothing)
{
    start({"--switch", "100000"});
    ASSERT_EQ(initialise(1, 0, -1), QDX_OK);
    // A stall latched before the move: cleared first, the clean move passes.
    ASSERT_TRUE(sim.command("flag 1 stall-a on")) << sim.describe();
    ASSERT_TRUE(sim.command("flag 1 stall-a off")) << sim.describe();
    EXPECT_EQ(qdxc_status_flag(status(), QDXC_FLAG_STALL_A), 1);
    int channel = 0;
    // Clearing before the move keeps the stale latch from being blamed on the move that follows.
    ASSERT_EQ(qdxc_clear_faults(device, 1, &channel), QDX_OK) << errorText();
    EXPECT_EQ(qdxc_status_flag(status(), QDXC_FLAG_STALL_A), 0);
    ASSERT_EQ(qdxc_goto(device, 1, 3000), QDX_OK);
    ASSERT_EQ(qdxc_wait(device, 1, 10, 0, nullptr), QDX_OK);
    EXPECT_EQ(qdxc_check_arrival(device, 1, 3000, nullptr, nullptr, nullptr), QDX_OK);

    // Thermal shutdown on the way: the bridges go off and the move ends.
    ASSERT_EQ(qdxc_goto(device, 1, 2000000), QDX_OK);
    // The 100 ms pause lets the move get under way before the fault, so the reported position lies
    // beyond the previous target of 3000.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(sim.command("flag 1 thsd on")) << sim.describe();
    ASSERT_EQ(qdxc_wait(device, 1, 10, 0, nullptr), QDX_OK);
    std::int32_t position = 0;
    int atSwitch = -1;
    // Channel, position and switch state are filled in on a fault; atSwitch 0 shows the move was
    // not ended by the switch.
    EXPECT_EQ(qdxc_check_arrival(device, 1, 2000000, &channel, &position, &atSwitch), QDX_FAULT);
    EXPECT_EQ(channel, 1);
    EXPECT_GT(position, 3000);
    EXPECT_EQ(atSwitch, 0);
    EXPECT_EQ(errorText(), "channel 1: stopped by thermal shutdown");

    // While it lasts, clearing leaves it: the next move would be refused.
    EXPECT_EQ(qdxc_clear_faults(device, 1, &channel), QDX_FAULT);
    EXPECT_EQ(errorText(), "channel 1: stopped by thermal shutdown (the fault lasts)");
    ASSERT_TRUE(sim.command("flag 1 thsd off")) << sim.describe();
    EXPECT_EQ(qdxc_clear_faults(device, 1, &channel), QDX_OK) << errorText();
}

TEST_F(QdxcontrolTest, HomingSlowerThanTheDriverCanIsRefusedWithTheMinimum)
{
    start({"--switch", "1:10"});
    // The minimum comes from the library itself, so the error text and the accepted speed can be
    // checked against one value.
    const double low = qdxc_home_speed_min();
    EXPECT_NEAR(low, 0.0149, 0.0001);
    // Three speeds below the minimum: one far below, one about half, and the largest double just
    // under it, which checks the boundary exactly.
    for (double speed : {1e-9, 0.0074, std::nextafter(low, 0.0)}) {
        SCOPED_TRACE(speed);
        int released = -1;
        EXPECT_EQ(qdxc_home(device, 1, speed, &released), QDX_BAD_ARGUMENT);
        EXPECT_NE(errorText().find("below the minimum of 0.0149012 full steps/s"),
                  std::string::npos)
            << errorText();
        // home_wait must refuse the same speeds as home, before starting any motion.
        EXPECT_EQ(qdxc_home_wait(device, 1, speed, 1, 0, nullptr, nullptr, nullptr, nullptr),
                  QDX_BAD_ARGUMENT);
    }
    EXPECT_EQ(qdxc_status_flag(status(), QDXC_FLAG_BUSY), 0) << "nothing was started";
    // The minimum speed itself is accepted, so the comparison is strict less-than.
    ASSERT_EQ(qdxc_home(device, 1, low, nullptr), QDX_OK) << "the minimum itself moves";
    EXPECT_EQ(qdxc_status_flag(status(), QDXC_FLAG_BUSY), 1);
    ASSERT_EQ(qdxc_hard_stop(device, 1), QDX_OK);
}

TEST_F(QdxcontrolTest, HomeWaitEndsWhereTheSwitchClosesHoweverItBegins)
{
    start({"--switch", "1:10"});
    ASSERT_EQ(initialise(1, 0, -1), QDX_OK);
    int released = -1;
    // Starting away from the switch, the switch is approached and not released, so released reads
    // 0.
    ASSERT_EQ(qdxc_home_wait(device, 1, 200, 20, 0, nullptr, &released, nullptr, nullptr), QDX_OK)
        << errorText();
    EXPECT_EQ(released, 0);
    // Beyond the switch (it stays closed), then home again: released and
    // approached again, it ends at the same place, so a move forward of
    // the same length arrives instead of closing the switch on its way.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // 1280 lies beyond the switch in this simulator, which stays closed there, as the check
        // below shows.
        ASSERT_EQ(qdxc_goto(device, 1, 1280), QDX_OK);
        ASSERT_EQ(qdxc_wait(device, 1, 10, 0, nullptr), QDX_OK);
        ASSERT_EQ(qdxc_check_arrival(device, 1, 1280, nullptr, nullptr, nullptr), QDX_OK)
            << errorText();
        EXPECT_EQ(qdxc_status_flag(status(), QDXC_FLAG_SWITCH_CLOSED), 1);
        ASSERT_EQ(qdxc_home_wait(device, 1, 200, 30, 0, nullptr, &released, nullptr, nullptr),
                  QDX_OK)
            << errorText();
        // Starting with the switch closed, homing first releases it and approaches it again, so
        // released reads 1 and the position is again 0.
        EXPECT_EQ(released, 1);
        std::int32_t position = -1;
        ASSERT_EQ(qdxc_get_position(device, 1, &position), QDX_OK);
        EXPECT_EQ(position, 0);
        EXPECT_EQ(qdxc_status_flag(status(), QDXC_FLAG_SWITCH_CLOSED), 1);
    }
}

TEST(QdxcontrolFaults, DescribeIsSnprintfLike)
{
    // Overcurrent (bit 12) and stall A (bit 13) read 0; every other
    // active-low bit high.
    const std::uint16_t status = 0x7E00 & ~(1u << 12) & ~(1u << 13);
    const std::string full = "stopped by overcurrent, lost steps (stall, bridge A)";
    // A null buffer of size 0 only measures; the return is the full text length without the
    // terminator, as with snprintf.
    EXPECT_EQ(qdxc_describe_faults(status, nullptr, 0), full.size());
    char small[12];
    // Filled with 'x' so a missing terminator would make the string compare fail.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(qdxc_describe_faults(status, small, sizeof small), full.size());
    // 12 bytes hold 11 characters plus the terminator, and the return still gives the full length.
    EXPECT_STREQ(small, full.substr(0, 11).c_str());
    char text[128];
    EXPECT_EQ(qdxc_describe_faults(status, text, sizeof text), full.size());
    EXPECT_EQ(text, full);
    // With every active-low bit high no fault is active: the length is 0 and the buffer is set to
    // the empty string.
    EXPECT_EQ(qdxc_describe_faults(0x7E00, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
}

TEST_F(QdxcontrolTest, InitialiseWritesThePanelsWordsToEveryChannel)
{
    start({"--switch", "10"});
    ASSERT_EQ(qdxc_initialise(device, 7, -1, NAN, NAN, NAN, NAN, -1, NAN, NAN, NAN, NAN), QDX_OK);
    // One bit per channel, so each channel's registers are read and checked separately.
    for (std::uint8_t mask : {1, 2, 4}) {
        EXPECT_EQ(reg("STEP_MODE", mask), 7);
        EXPECT_EQ(reg("FS_SPD", mask), 983);
        EXPECT_EQ(reg("MAX_SPEED", mask), 983);
        EXPECT_EQ(reg("ACC", mask), 69);
        EXPECT_EQ(reg("DEC", mask), 69);
        EXPECT_EQ(reg("CONFIG", mask), 0x1E00);
        EXPECT_EQ(reg("KVAL_HOLD", mask), 26);
        EXPECT_EQ(reg("KVAL_RUN", mask), 64);
        EXPECT_EQ(reg("KVAL_ACC", mask), 102);
        EXPECT_EQ(reg("KVAL_DEC", mask), 102);
    }
    // GetStatus cleared the power-up UVLO latch; the hard stop left HiZ.
    std::uint16_t status = 0;
    ASSERT_EQ(qdxc_get_status(device, 1, &status), QDX_OK);
    EXPECT_EQ(qdxc_status_flag(status, QDXC_FLAG_UVLO), 0);
    EXPECT_EQ(qdxc_status_flag(status, QDXC_FLAG_HIZ), 0);
}

TEST_F(QdxcontrolTest, OutOfRangeValuesAreRefusedAndNothingIsSent)
{
    // No arguments: the simulator runs without a switch setting.
    start({});
    const std::int32_t maxSpeed = reg("MAX_SPEED");
    // Each call below has one argument out of range or, with mask 0, no channel; none of them may
    // reach the driver.
    EXPECT_EQ(qdxc_set_max_speed(device, 1, 20000), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_set_max_speed(device, 0, 1000), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_set_run_power(device, 1, 150), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_goto(device, 1, 99999999), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_run(device, 1, -16000, nullptr), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_home(device, 1, -50, nullptr), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_set_step_mode(device, 1, 9), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_initialise(device, 7, -1, NAN, 99999, NAN, NAN, -1, NAN, NAN, NAN, NAN),
              QDX_BAD_ARGUMENT);
    // STATUS is refused as a target for writing, and 256 does not fit the 8 bits of KVAL_RUN.
    EXPECT_EQ(qdxc_set_register(device, 1, static_cast<size_t>(qdxc_register_find("STATUS")), 0),
              QDX_BAD_ARGUMENT);
    EXPECT_EQ(
        qdxc_set_register(device, 1, static_cast<size_t>(qdxc_register_find("KVAL_RUN")), 256),
        QDX_BAD_ARGUMENT);
    EXPECT_EQ(reg("MAX_SPEED"), maxSpeed);
    EXPECT_EQ(reg("STEP_MODE"), 7);
    // Preset to 5 so that reading 0 proves the position was actually written.
    std::int32_t position = 5;
    EXPECT_EQ(qdxc_get_position(device, 1, &position), QDX_OK);
    EXPECT_EQ(position, 0);
    std::uint16_t status = 0;
    ASSERT_EQ(qdxc_get_status(device, 1, &status), QDX_OK);
    EXPECT_EQ(qdxc_status_flag(status, QDXC_FLAG_BUSY), 0) << "nothing was started";
}

TEST_F(QdxcontrolTest, SeveralRegistersAreSetAllOrNothing)
{
    start({});
    // A bad value anywhere in the call sends none of the good ones before it.
    const std::int32_t hold = reg("KVAL_HOLD");
    const std::int32_t maxSpeed = reg("MAX_SPEED");
    // Each call holds a valid value before the invalid one, so it passes only if every value is
    // checked before the first write.
    EXPECT_EQ(qdxc_set_power(device, 1, 50, 100, NAN, NAN), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_set_speed_profile(device, 1, 500, NAN, NAN, 1e6), QDX_BAD_ARGUMENT);
    EXPECT_EQ(reg("KVAL_HOLD"), hold);
    EXPECT_EQ(reg("MAX_SPEED"), maxSpeed);
    // NaN leaves a register as it is; the given ones are written.
    ASSERT_EQ(qdxc_set_power(device, 1, NAN, 25, NAN, 50), QDX_OK);
    EXPECT_EQ(reg("KVAL_HOLD"), hold);
    EXPECT_EQ(reg("KVAL_RUN"), 64);
    EXPECT_EQ(reg("KVAL_DEC"), 128);
    ASSERT_EQ(qdxc_set_speed_profile(device, 1, 1000, NAN, NAN, NAN), QDX_OK);
    // 1000 steps/s is written as raw 66.
    EXPECT_EQ(reg("MAX_SPEED"), 66);
}

TEST_F(QdxcontrolTest, GotoAndWaitEndAtTheTarget)
{
    start({"--switch", "100000"});
    ASSERT_EQ(qdxc_initialise(device, 3, -1, NAN, 2000, 20000, 20000, -1, NAN, NAN, NAN, NAN),
              QDX_OK);
    // Mask 3 drives channels 1 and 2 together; each is then checked to stand at the target.
    ASSERT_EQ(qdxc_goto(device, 3, -3000), QDX_OK);
    ASSERT_EQ(qdxc_wait(device, 3, 10, 0, nullptr), QDX_OK);
    for (std::uint8_t mask : {1, 2}) {
        std::int32_t position = 0;
        ASSERT_EQ(qdxc_get_position(device, mask, &position), QDX_OK);
        EXPECT_EQ(position, -3000);
    }
}

TEST_F(QdxcontrolTest, WaitTimesOutAndIsCancelledWithoutStoppingTheMotor)
{
    start({"--switch", "100000"});
    ASSERT_EQ(qdxc_initialise(device, 1, -1, NAN, 100, NAN, NAN, -1, NAN, NAN, NAN, NAN), QDX_OK);
    // 2000000 steps at max speed 100 take far longer than the 0.2 s wait, so the wait must time
    // out.
    ASSERT_EQ(qdxc_goto(device, 1, 2000000), QDX_OK);
    // The cast is needed because the timeout code is compared as a plain int, not as a qdx_result.
    EXPECT_EQ(static_cast<int>(qdxc_wait(device, 1, 0.2, 0, nullptr)), QDXC_TIMEOUT);
    volatile int cancel = 0;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = 1;
    });
    // Here the wait is ended by the flag, which the other thread sets after 100 ms.
    EXPECT_EQ(static_cast<int>(qdxc_wait(device, 1, -1, 0.01, &cancel)), QDXC_CANCELLED);
    canceller.join();
    std::uint16_t status = 0;
    ASSERT_EQ(qdxc_get_status(device, 1, &status), QDX_OK);
    // Neither the timeout nor the cancel sends a stop, so the motor must be stopped here before
    // TearDown.
    EXPECT_EQ(qdxc_status_flag(status, QDXC_FLAG_BUSY), 1) << "still moving";
    ASSERT_EQ(qdxc_hard_stop(device, 1), QDX_OK);
}

// The stop policy on a simulated driver: channel 1 decelerates slowly (10 s
// from its speed), channel 2 at once.
TEST_F(QdxcontrolTest, StopDeceleratesOrStopsHardAsThePolicySays)
{
    start({"--switch", "100000"});
    qdxc_settings slow;
    qdxc_settings_default(&slow);
    // ACC 20000 brings both channels to speed 1000 in about 0.05 s; only DEC differs between them.
    slow.acc = 20000;
    slow.dec = 100;
    qdxc_settings quick = slow;
    quick.dec = 20000;
    ASSERT_EQ(qdxc_initialise_settings(device, 1, &slow, 0), QDX_OK) << errorText();
    ASSERT_EQ(qdxc_initialise_settings(device, 2, &quick, 0), QDX_OK) << errorText();
    auto runAtSpeed = [&](std::uint8_t mask) {
        ASSERT_EQ(qdxc_run(device, mask, 1000, nullptr), QDX_OK);
        // Polls up to 500 times at 10 ms, about 5 s, for the driver to report constant speed.
        for (int i = 0; i < 500 && qdxc_status_motion(status(mask)) != QDXC_CONSTANT_SPEED; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(qdxc_status_motion(status(mask)), QDXC_CONSTANT_SPEED);
    };
    auto standsEnergised = [&](std::uint8_t mask) {
        const std::uint16_t s = status(mask);
        EXPECT_EQ(qdxc_status_flag(s, QDXC_FLAG_BUSY), 0);
        EXPECT_EQ(qdxc_status_flag(s, QDXC_FLAG_HIZ), 0);
        EXPECT_EQ(qdxc_status_motion(s), QDXC_STOPPED);
    };

    // A soft stop that ends in time stays soft.
    runAtSpeed(2);
    qdxc_stop_how how = QDXC_STOP_HIZ;
    // Channel 2 decelerates from 1000 at 20000, in about 0.05 s, so the soft stop finishes and is
    // reported as soft; how starts as HIZ so a missing write shows.
    ASSERT_EQ(qdxc_stop(device, 2, QDXC_STOP_SOFT, -1, nullptr, &how), QDX_OK) << errorText();
    EXPECT_EQ(how, QDXC_STOP_SOFT);
    standsEnergised(2);

    // One that would take longer than given stops hard.
    runAtSpeed(1);
    // Channel 1 would need 10 s to stop, longer than the 0.2 s given, so the library stops it
    // hard.
    ASSERT_EQ(qdxc_stop(device, 1, QDXC_STOP_SOFT, 0.2, nullptr, &how), QDX_OK) << errorText();
    EXPECT_EQ(how, QDXC_STOP_HARD);
    standsEnergised(1);

    // A second interrupt during the wait stops hard, long before the default
    // time is up.
    runAtSpeed(1);
    volatile int cancel = 0;
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = 1;
    });
    // The flag set after 100 ms acts as the second interrupt and turns the soft stop into a hard
    // one.
    const qdx_result r = qdxc_stop(device, 1, QDXC_STOP_SOFT, -1, &cancel, &how);
    interrupter.join();
    ASSERT_EQ(r, QDX_OK) << errorText();
    EXPECT_EQ(how, QDXC_STOP_HARD);
    standsEnergised(1);

    // High impedance: stopped at once, the bridges let go.
    runAtSpeed(3);
    // Mask 3 runs and stops both channels; afterwards both must be in high impedance and not busy.
    ASSERT_EQ(qdxc_stop(device, 3, QDXC_STOP_HIZ, -1, nullptr, &how), QDX_OK) << errorText();
    EXPECT_EQ(how, QDXC_STOP_HIZ);
    for (std::uint8_t mask : {1, 2}) {
        EXPECT_EQ(qdxc_status_flag(status(mask), QDXC_FLAG_HIZ), 1);
        EXPECT_EQ(qdxc_status_flag(status(mask), QDXC_FLAG_BUSY), 0);
    }
}

TEST_F(QdxcontrolTest, HomeGoesToTheSwitchThenReleasesIt)
{
    start({"--switch", "1:10"});
    ASSERT_EQ(qdxc_initialise(device, 1, -1, NAN, NAN, NAN, NAN, -1, NAN, NAN, NAN, NAN), QDX_OK);
    int released = -1;
    ASSERT_EQ(qdxc_home(device, 1, 200, &released), QDX_OK);
    EXPECT_EQ(released, 0);
    ASSERT_EQ(qdxc_wait(device, 1, 10, 0, nullptr), QDX_OK);
    std::uint16_t status = 0;
    ASSERT_EQ(qdxc_get_status(device, 1, &status), QDX_OK);
    ASSERT_EQ(qdxc_status_flag(status, QDXC_FLAG_SWITCH_CLOSED), 1);
    std::int32_t position = -1;
    ASSERT_EQ(qdxc_get_position(device, 1, &position), QDX_OK);
    EXPECT_EQ(position, 0);
    // Switch closed: a GoUntil would run on; homing releases it instead.
    ASSERT_EQ(qdxc_home(device, 1, 200, &released), QDX_OK);
    EXPECT_EQ(released, 1);
    ASSERT_EQ(qdxc_wait(device, 1, 10, 0, nullptr), QDX_OK);
    ASSERT_EQ(qdxc_get_status(device, 1, &status), QDX_OK);
    EXPECT_EQ(qdxc_status_flag(status, QDXC_FLAG_SWITCH_CLOSED), 0);
    EXPECT_EQ(qdxc_status_motion(status), QDXC_STOPPED);
}

TEST_F(QdxcontrolTest, RunSaysWhenMaxSpeedLimitsIt)
{
    start({});
    // Both channels get max speed 1000, so the runs below are compared against it.
    ASSERT_EQ(qdxc_set_max_speed(device, 3, 1000), QDX_OK);
    int limited = -1;
    // 900 in either direction lies under the limit, so limited reads 0; 1200 exceeds it and reads
    // 1.
    ASSERT_EQ(qdxc_run(device, 3, -900, &limited), QDX_OK);
    EXPECT_EQ(limited, 0);
    ASSERT_EQ(qdxc_run(device, 3, 1200, &limited), QDX_OK);
    EXPECT_EQ(limited, 1);
    ASSERT_EQ(qdxc_soft_stop(device, 3), QDX_OK);
}

TEST_F(QdxcontrolTest, ClearStatusClearsLatchedFlagsGetStatusKeepsThem)
{
    start({});
    std::uint16_t status = 0;
    ASSERT_EQ(qdxc_get_status(device, 2, &status), QDX_OK);
    // UVLO is latched by the simulator at power-up, and plain GetStatus reads leave it set.
    EXPECT_EQ(qdxc_status_flag(status, QDXC_FLAG_UVLO), 1) << "latched at power-up";
    ASSERT_EQ(qdxc_get_status(device, 2, &status), QDX_OK);
    EXPECT_EQ(qdxc_status_flag(status, QDXC_FLAG_UVLO), 1);
    // ClearStatus hands back the word as it was before clearing, so UVLO still reads 1 here and 0
    // only on the next read.
    ASSERT_EQ(qdxc_clear_status(device, 2, &status), QDX_OK);
    EXPECT_EQ(qdxc_status_flag(status, QDXC_FLAG_UVLO), 1) << "the word before clearing";
    ASSERT_EQ(qdxc_get_status(device, 2, &status), QDX_OK);
    EXPECT_EQ(qdxc_status_flag(status, QDXC_FLAG_UVLO), 0);
}

TEST_F(QdxcontrolTest, FailedExchangeReportsItsKindAndLeavesTheValue)
{
    start({});
    // Command built from the device's serial; after it the simulator no longer answers.
    ASSERT_TRUE(sim.command(sim.serial() + " silent on")) << sim.describe();
    // Preset values show that a failed exchange leaves the outputs untouched.
    std::int32_t position = 1234;
    EXPECT_EQ(qdxc_get_position(device, 1, &position), QDX_NOT_RESPONDING);
    EXPECT_EQ(position, 1234);
    double volts = -1;
    EXPECT_EQ(qdxc_get_vcc(device, 1, &volts), QDX_NOT_RESPONDING);
    EXPECT_EQ(volts, -1);
}

TEST(QdxcontrolTables, NamesAndDefaults)
{
    EXPECT_STREQ(qdxc_flag_name(QDXC_FLAG_SWITCH_CLOSED), "switch_closed");
    // QDXC_FLAG_COUNT is one past the last flag: the name is empty and the flag reads as -1.
    EXPECT_STREQ(qdxc_flag_name(QDXC_FLAG_COUNT), "");
    EXPECT_EQ(qdxc_status_flag(0, QDXC_FLAG_COUNT), -1);
    EXPECT_STREQ(qdxc_motion_name(QDXC_CONSTANT_SPEED), "constant speed");
    EXPECT_EQ(qdxc_register_count(), 25u);
    // The lookup ignores case: "max_speed" finds the register called MAX_SPEED elsewhere.
    EXPECT_EQ(qdxc_register_find("max_speed"), 6);
    EXPECT_EQ(qdxc_register_find(nullptr), -1);
    char text[8];
    // Raw 0x41 (65) of register 6 formats as 991.82 followed by more text, but the 8-byte buffer
    // keeps only 7 characters plus the terminator.
    ASSERT_EQ(qdxc_register_format(6, 0x41, text, sizeof text), QDX_OK);
    EXPECT_STREQ(text, "991.82 ") << "cut at size - 1";
    // As documented, 32 bytes hold the text of every register's every value.
    for (std::size_t i = 0; i < qdxc_register_count(); ++i) {
        std::int8_t bits = 0;
        ASSERT_EQ(qdxc_register_info(i, nullptr, &bits, nullptr), QDX_OK);
        // The shift is done in 64 bits so a 31-bit register does not overflow int; for 8 bits top
        // is 255, and the loop tries 0, 1, 127, 128 and 255.
        const std::int32_t top = static_cast<std::int32_t>((std::int64_t{1} << bits) - 1);
        for (std::int32_t raw : {0, 1, top / 2, top / 2 + 1, top}) {
            char wide[64];
            ASSERT_EQ(qdxc_register_format(i, raw, wide, sizeof wide), QDX_OK);
            EXPECT_LT(std::strlen(wide), 32u) << qdxc_register_name(i) << " " << raw;
        }
    }
    int step = 0;
    double hold = 0;
    std::int32_t config = 0;
    // Null pointers skip the defaults the test does not check.
    qdxc_initialise_defaults(&step, nullptr, nullptr, nullptr, nullptr, &config, &hold, nullptr,
                             nullptr, nullptr);
    EXPECT_EQ(step, 7);
    EXPECT_EQ(config, 0x1E00);
    EXPECT_EQ(hold, 10.0);
}

}  // namespace
