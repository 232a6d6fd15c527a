/*
 * Drives the library, and the command layer declared in Control.h, against simulated controllers
 * reached over pseudo-terminals, as a user's program would. Each test gets a device list of three
 * entries: a pty that never answers, a controller with a foreign identity, and the controller
 * under test. Every open therefore has to search past the first two. The suite points
 * FTD2XX_SYSFS_ROOT at an empty per-process folder once, and each TearDown closes the device so
 * the next test starts with nothing open. Tests that move motors go through open(), which also
 * writes known speeds and ramps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Control.h"
#include "SilentPty.h"
#include "SimProcess.h"
#include "qdxlink.h"

// Declared here for runWithDevices, which copies it into the spawned program's environment.
extern char **environ;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Status register masks used below. BUSY reads set when the channel is idle and clear while it
// moves; HiZ reads set when the bridge is in high impedance.
constexpr std::int32_t kHiZ = 0x01, kBusy = 0x02, kSwF = 0x04;

// Runs program with FTD2XX_DEVICES=devices; returns its exit code, or -1.
int runWithDevices(const std::string &program, const std::string &devices)
{
    // Copy every variable except FTD2XX_DEVICES, so the child sees exactly the one device list
    // given here, whatever this process has set.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "FTD2XX_DEVICES=", 15) != 0)
            env.emplace_back(*e);
    env.push_back("FTD2XX_DEVICES=" + devices);
    // posix_spawn wants a null-terminated array of char pointers. These point into env, which
    // outlives the spawn.
    std::vector<char *> cenv;
    for (auto &e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::string prog = program;
    char *argv[] = {prog.data(), nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout goes to /dev/null so its report does not mix with the test output; stderr
    // is left as it is.
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    // A failed spawn reports -1, which matches none of the exit codes the tests expect.
    if (rc != 0)
        return -1;
    int status = 0;
    // Retry a wait interrupted by a signal; any other wait failure gives -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child ended by a signal also gives -1, so only a normal exit yields 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string lastError()
{
    const char *text = nullptr;
    QDX_GetLastError(&text);
    // A null text is taken as empty, so comparisons with expected texts work either way.
    return text ? text : "";
}

// Before the simulated controller in the device list: a pseudo-terminal
// that never answers and a controller with another identity. Real FTDI
// devices of the machine are kept out through an empty sysfs root.
class IntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The pid in the name keeps parallel test processes from sharing or removing each other's
        // folder.
        sysfs_ = std::filesystem::temp_directory_path() /
                 ("qdx-empty-sysfs-" + std::to_string(getpid()));
        std::filesystem::create_directories(sysfs_);
        // An empty sysfs root lists no real FTDI bridge, so only the FTD2XX_DEVICES entries are
        // seen. It is set once for the whole suite.
        setenv("FTD2XX_SYSFS_ROOT", sysfs_.c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(sysfs_); }

    void SetUp() override
    {
        // Stop here if no silent pseudo-terminal could be made, since every device list below
        // starts with its path.
        ASSERT_FALSE(silent_.path().empty());
        ASSERT_TRUE(other_.start({"--identity", "Acme stepper 2.0", "--serial", "ACME0001"}))
            << other_.describe();
        // startSim sets the device list, so it runs after both other devices exist.
        startSim();
    }
    // Runs even when the test never opened a device; closing with nothing open then just returns
    // false.
    void TearDown() override { QDX_CloseDevice(); }

    void startSim()
    {
        ASSERT_TRUE(sim_.start({"--serial", "QDXTEST7", "--vcc", "24", "--switch", "1:300"}))
            << sim_.describe();
        // The order matters: silent pty first, foreign identity second, so an open must skip both
        // before reaching the simulator. Entries are separated by colons.
        useDevices(silent_.path() + ":" + other_.entry() + ":" + sim_.entry());
    }
    // Replaces the whole list rather than extending it. Tests call it before QDX_OpenDevice.
    static void useDevices(const std::string &list) { setenv("FTD2XX_DEVICES", list.c_str(), 1); }

    void open()
    {
        // On failure the library's last error text is printed with the assertion.
        ASSERT_TRUE(QDX_OpenDevice()) << lastError();
        // Known speeds and ramps on all channels (written while stopped).
        SetMaxSpeed(7, 15000);
        SetAcc(7, 20000);
        SetDec(7, 20000);
    }

    // Polls the status register until BUSY is released (bit set); false after 20 s.
    static bool waitNotBusy(std::uint8_t mask)
    {
        // The deadline uses the steady clock, so a change of wall time neither stretches nor cuts
        // it. It polls every 20 ms.
        const auto end = SteadyClock::now() + 20s;
        while (SteadyClock::now() < end) {
            if (GetStatusReg(mask) & kBusy)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Static so the suite-level set-up and tear-down, which have no fixture object, can share it.
    static inline std::filesystem::path sysfs_;
    SilentPty silent_;
    SimProcess other_;
    SimProcess sim_;
};

// The simulator sits third in the list, so a successful open with a Quodrix identity shows the
// search went past the silent and the foreign entries.
TEST_F(IntegrationTest, OpenFindsTheControllerBehindNonMatchingDevices)
{
    ASSERT_TRUE(QDX_OpenDevice()) << lastError();
    const char *id = nullptr;
    ASSERT_TRUE(QDX_GetInfo(&id)) << lastError();
    // rfind from position 0 can only match at the start, so this checks a prefix.
    EXPECT_EQ(std::string(id).rfind("Quodrix ", 0), 0u) << id;
    EXPECT_EQ(lastError(), "");
}

TEST_F(IntegrationTest, OpenFailsWithOnlyNonMatchingDevices)
{
    // The last error follows whichever device was asked last. The foreign controller answering
    // last leaves no text; the silent pty last leaves the time-out text.
    useDevices(silent_.path() + ":" + other_.entry());
    EXPECT_FALSE(QDX_OpenDevice());
    EXPECT_EQ(lastError(), "");  // the last device asked answered, with another identity
    useDevices(other_.entry() + ":" + silent_.path());
    EXPECT_FALSE(QDX_OpenDevice());
    EXPECT_EQ(lastError(), "IO error: device not responding.");
}

TEST_F(IntegrationTest, SerialNumberArrives)
{
    open();
    const char *sn = nullptr;
    ASSERT_TRUE(QDX_GetSN(&sn));
    EXPECT_STREQ(sn, "QDXTEST7");
}

TEST_F(IntegrationTest, SetAndGetRoundTripThroughTheCommandLayer)
{
    open();
    // Channel 2 gets a negative value while channel 1 stays at 0, so each channel keeps its own
    // register. 2097151 is the largest positive value of the 22-bit ABS_POS.
    EXPECT_TRUE(SetAbsPos(2, -1234));
    EXPECT_EQ(GetAbsPos(2), -1234);
    EXPECT_EQ(GetAbsPos(1), 0);
    EXPECT_TRUE(SetAbsPos(4, 2097151));
    EXPECT_EQ(GetAbsPos(4), 2097151);
    std::int32_t word = 0;
    // Read back the raw registers that open() wrote through the command layer. The expected words
    // are the ones the test ties to open()'s 15000 and 20000.
    EXPECT_TRUE(QDX_Get(1, 10, 0x27, &word));  // MAX_SPEED
    EXPECT_EQ(word, 983);
    EXPECT_TRUE(QDX_Get(1, 12, 0x25, &word));  // ACC
    EXPECT_EQ(word, 1374);
    EXPECT_TRUE(SetRunPower(7, 25));
    EXPECT_TRUE(QDX_Get(4, 8, 0x2A, &word));  // KVAL_RUN
    EXPECT_EQ(word, 64);
    // The supply voltage comes from --vcc 24 and may differ by 29.64/31.
    EXPECT_NEAR(GetVcc(1), 24.0, 29.64 / 31);
    // Still in HiZ from power-up; not busy.
    EXPECT_EQ(GetStatusReg(1) & (kHiZ | kBusy), kHiZ | kBusy);
}

TEST_F(IntegrationTest, RefusedCommandReportsTheStatusText)
{
    open();
    // HardStop takes channel 1 out of HiZ, so the STEP_MODE write is refused with status busy.
    // HardHiZ brings it back, and the same write then passes and clears the text.
    EXPECT_TRUE(HardStop(1));
    EXPECT_FALSE(SetStepMode(1, 3));  // STEP_MODE is written only in HiZ
    EXPECT_EQ(lastError(), "Set data error: device busy.");
    EXPECT_TRUE(HardHiZ(1));
    EXPECT_TRUE(SetStepMode(1, 3));
    EXPECT_EQ(lastError(), "");
}

TEST_F(IntegrationTest, RunMovesAtAboutTheCommandedRate)
{
    open();
    // Reverse, away from the switch; the ramp takes 50 ms.
    ASSERT_TRUE(::Run(1, false, 1000));
    // 200 ms is well past the ramp, so both samples are taken at steady speed.
    std::this_thread::sleep_for(200ms);
    const auto t1 = SteadyClock::now();
    const std::int32_t p1 = GetAbsPos(1);
    std::this_thread::sleep_for(1s);
    const auto t2 = SteadyClock::now();
    const std::int32_t p2 = GetAbsPos(1);
    // ABS_POS counts microsteps of the step mode (1/128 from power-up):
    // 1000 full steps/s are 128000 units/s.
    const double rate = (p1 - p2) / std::chrono::duration<double>(t2 - t1).count();
    // Reverse motion lowers ABS_POS, so p1 - p2 is positive. The bounds allow 40 % either way
    // around 128000 units/s for timing jitter.
    EXPECT_GT(rate, 600.0 * 128);
    EXPECT_LT(rate, 1400.0 * 128);
    EXPECT_TRUE(HardStop(1));
}

TEST_F(IntegrationTest, GoToReachesItsTarget)
{
    open();
    ASSERT_TRUE(GoTo(2, -3000));
    EXPECT_EQ(GetStatusReg(2) & kBusy, 0);  // busy while positioning
    // The target counts as reached when BUSY reads set again. Channel 1 staying at 0 shows that
    // only mask 2 moved.
    ASSERT_TRUE(waitNotBusy(2));
    EXPECT_EQ(GetAbsPos(2), -3000);
    EXPECT_EQ(GetAbsPos(1), 0);
}

TEST_F(IntegrationTest, GoUntilStopsAtTheSwitchAndZeroesThePosition)
{
    open();
    // Start away from zero so that the reset of ABS_POS at the switch is visible.
    ASSERT_TRUE(SetAbsPos(1, 5000));
    ASSERT_TRUE(GoUntil(1, false, true, 1000));
    ASSERT_TRUE(waitNotBusy(1));
    // After the search, ABS_POS is 0 and SW_F is set. Bit 0x01 of QDX_Lim reports the closed
    // switch, and it reads 0 again after the release.
    EXPECT_EQ(GetAbsPos(1), 0);
    EXPECT_EQ(GetStatusReg(1) & kSwF, kSwF);
    std::uint8_t limits = 0;
    EXPECT_TRUE(QDX_Lim(&limits));
    EXPECT_EQ(limits, 0x01);
    // Homing's other branch: back off the closed switch.
    ASSERT_TRUE(ReleaseSw(1, false, false));
    ASSERT_TRUE(waitNotBusy(1));
    EXPECT_EQ(GetStatusReg(1) & kSwF, 0);
    EXPECT_EQ(GetAbsPos(1), 0);
    EXPECT_TRUE(QDX_Lim(&limits));
    EXPECT_EQ(limits, 0x00);
}

TEST_F(IntegrationTest, StopsLeaveBusyClear)
{
    open();
    // Mask 7 moves all three channels at once; each is then stopped in its own way.
    ASSERT_TRUE(::Run(7, false, 2000));
    EXPECT_EQ(GetStatusReg(1) & kBusy, 0);  // accelerating
    ASSERT_TRUE(SoftStop(1));
    ASSERT_TRUE(HardStop(2));
    // A soft stop decelerates, so wait for channel 1; channel 2, stopped hard, is checked at the
    // same moment.
    ASSERT_TRUE(waitNotBusy(1));
    EXPECT_EQ(GetStatusReg(1) & (kHiZ | kBusy), kBusy);
    EXPECT_EQ(GetStatusReg(2) & (kHiZ | kBusy), kBusy);
    // An unchanged position 100 ms later shows the motor really stands, not just that BUSY reads
    // idle.
    const std::int32_t p = GetAbsPos(1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(GetAbsPos(1), p);
    // Channel 4 is still running from the Run above.
    EXPECT_TRUE(HardStop(4));
}

TEST_F(IntegrationTest, HardHiZSetsHiZ)
{
    open();
    ASSERT_TRUE(::Run(4, false, 1000));
    ASSERT_TRUE(HardHiZ(4));
    // A hard HiZ also ends BUSY, but unlike a hard stop it leaves HiZ set.
    EXPECT_EQ(GetStatusReg(4) & (kHiZ | kBusy), kHiZ | kBusy);
}

TEST_F(IntegrationTest, GetStatusClearsLatchedFlags)
{
    open();
    // UVLO is latched from power-up (active low) and released by GetStatus.
    EXPECT_EQ(GetStatus(1) & 0x200, 0);
    // The second read sees the flag released, so the first GetStatus cleared it. Channel 2, never
    // read with GetStatus, still shows it latched.
    EXPECT_EQ(GetStatus(1) & 0x200, 0x200);
    EXPECT_EQ(GetStatusReg(2) & 0x200, 0);
}

TEST_F(IntegrationTest, KilledSimulatorFailsTheNextExchangeAndRestartRecovers)
{
    open();
    // Killing the simulator leaves the library with an open handle whose peer is gone.
    sim_.kill();
    const auto t0 = SteadyClock::now();
    std::int32_t value = 0;
    EXPECT_FALSE(QDX_Get(1, 22, 0x21, &value));
    EXPECT_EQ(lastError(), "IO error: device not responding.");
    EXPECT_LT(SteadyClock::now() - t0, 10s);  // bounded by the time-outs, not a hang
    // Later exchanges keep failing the same way, not only the first one after the loss.
    EXPECT_FALSE(QDX_Set(1, 0, 0xB8, 0));
    EXPECT_EQ(lastError(), "IO error: device not responding.");

    // startSim makes a new simulator and device list. A fresh QDX_OpenDevice finds it, and its
    // ABS_POS starts at 0.
    startSim();
    ASSERT_TRUE(QDX_OpenDevice()) << lastError();
    EXPECT_TRUE(QDX_Get(1, 22, 0x21, &value)) << lastError();
    EXPECT_EQ(value, 0);
}

TEST_F(IntegrationTest, ASecondProcessCannotOpenTheHeldController)
{
    // The probe is given only the simulator. Exit 0 means it could open it; 1 means it could not,
    // while this process holds it.
    ASSERT_EQ(runWithDevices(QDX_OPEN_PROBE_PATH, sim_.entry()), 0);  // free: it opens
    open();
    EXPECT_EQ(runWithDevices(QDX_OPEN_PROBE_PATH, sim_.entry()), 1);
    // Our session is undisturbed.
    EXPECT_TRUE(SetAbsPos(1, 77));
    EXPECT_EQ(GetAbsPos(1), 77);
    ASSERT_TRUE(QDX_CloseDevice());
    // After the close, the controller is free again for another process.
    EXPECT_EQ(runWithDevices(QDX_OPEN_PROBE_PATH, sim_.entry()), 0);
}

TEST_F(IntegrationTest, SimulatorEndsCleanlyOnSigterm)
{
    open();
    EXPECT_TRUE(QDX_CloseDevice());
    // stop() returns a wait status; the check is that the simulator exited with 0.
    const int status = sim_.stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
