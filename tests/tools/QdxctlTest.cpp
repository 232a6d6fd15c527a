// qdxctl as a script runs it: exit codes, standard output and error,
// signals, against simulated controllers on real pseudo-terminals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "MiniJson.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "qdxcontrol.h"
#include "qdxlink_handle.h"

namespace fs = std::filesystem;

namespace {

// A final newline adds no empty element, so "0\n" gives one line and "" gives none; most output
// checks count lines this way.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A file that cannot be opened reads as an empty string, which the trace checks then simply see as
// containing no frames.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders first, so fake trees such as proc/812/comm can be written in one
// call.
void writeFile(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// gtest makes a fresh fixture per test, so every test has its own scratch folder and its own
// SimProcess, whose destructor ends qdxsim after the test.
class QdxctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Joining the process id and the test name, e.g. qdxctl-test-4711-NoControllerIsExitThree,
        // keeps concurrent runs and the tests of one run apart.
        dir = fs::temp_directory_path() /
              ("qdxctl-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // remove_all first clears what an earlier run of the same name left; no-sysfs stays empty
        // and serves as a sysfs root in which no real FTDI device can be found.
        fs::remove_all(dir);
        fs::create_directories(dir / "no-sysfs");
    }
    void TearDown() override { fs::remove_all(dir); }

    void startSim(std::vector<std::string> args)
    {
        // An ASSERT in a helper only returns from the helper; the test goes on after a failed
        // start, and its qdxctl calls then find no controller.
        ASSERT_TRUE(sim.start(std::move(args))) << sim.describe();
    }

    // qdxctl with the simulated controllers (and no real ones) in view.
    RunResult ctl(std::vector<std::string> args, RunOptions options = {})
    {
        // Without a running sim the device list names dir/none, which does not exist; this is how
        // the tests that never call startSim reach exit 3.
        options.env.emplace("FTD2XX_DEVICES",
                            sim.running() ? sim.entry() : (dir / "none").string());
        // The doctor tests put their own FTD2XX_SYSFS_ROOT into options.env and expect qdxctl to
        // find their fake tree there, so a key already present must stay as given.
        options.env.emplace("FTD2XX_SYSFS_ROOT", (dir / "no-sysfs").string());
        options.env.emplace("QDX_TRACE", "");
        return runProgram(QDXCTL_PATH, args, options);
    }

    // Runs and expects success; returns standard output.
    std::string ok(std::vector<std::string> args)
    {
        const RunResult r = ctl(args);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        return r.out;
    }

    JsonValue json(std::vector<std::string> args)
    {
        // --json goes after the command's own options; parseJson throws on more than one value or
        // on malformed text, and gtest reports the exception as a failure of the test.
        args.push_back("--json");
        const std::string text = ok(args);
        EXPECT_EQ(lines(text).size(), 1u) << "one JSON object on one line: " << text;
        return parseJson(text);
    }

    SimProcess sim;
    fs::path dir;
};

// ---- choosing the controller ----

TEST_F(QdxctlTest, ListShowsEachControllerOnOneLine)
{
    startSim({"--serial", "A1", "--serial", "B2"});
    const std::vector<std::string> listed = lines(ok({"list"}));
    ASSERT_EQ(listed.size(), 2u);
    // rfind(x, 0) == 0 is a starts-with test: each line must begin with its serial and a space, in
    // the order the sim was given them.
    EXPECT_EQ(listed[0].rfind("A1 ", 0), 0u) << listed[0];
    EXPECT_NE(listed[0].find("controller"), std::string::npos);
    EXPECT_NE(listed[0].find("Quodrix QX-3 sim"), std::string::npos);
    EXPECT_EQ(listed[1].rfind("B2 ", 0), 0u) << listed[1];

    // The same listing as JSON; devices[1] is the second controller, B2.
    const JsonValue devices = json({"list"})["devices"];
    ASSERT_EQ(devices.array.size(), 2u);
    EXPECT_EQ(devices[1]["serial"].string, "B2");
    EXPECT_EQ(devices[1]["state"].string, "controller");
}

TEST_F(QdxctlTest, SeveralControllersNeedAChoice)
{
    startSim({"--serial", "A1", "--serial", "B2"});
    // Two controllers and no choice: exit 4, both serials on stderr so the user can pick one, and
    // nothing on stdout.
    const RunResult several = ctl({"pos"});
    EXPECT_EQ(several.exitCode, 4) << several.describe();
    EXPECT_NE(several.err.find("A1"), std::string::npos) << several.err;
    EXPECT_NE(several.err.find("B2"), std::string::npos) << several.err;
    EXPECT_EQ(several.out, "");

    // The choice reaches the chosen one only.
    EXPECT_EQ(ctl({"-d", "B2", "zero"}).exitCode, 0);
    // -d, --serial and --serial=A1 choose alike; only B2 moves to -42 while A1 stays at 0.
    EXPECT_EQ(ctl({"--serial", "B2", "set", "ABS_POS", "-42"}).exitCode, 0);
    EXPECT_EQ(ok({"-d", "B2", "pos"}), "-42\n");
    EXPECT_EQ(ok({"--serial=A1", "pos"}), "0\n");

    // A serial not among the connected ones is exit 3, as with no controller at all, and the
    // message names it.
    const RunResult missing = ctl({"-d", "C3", "pos"});
    EXPECT_EQ(missing.exitCode, 3) << missing.describe();
    EXPECT_NE(missing.err.find("C3"), std::string::npos) << missing.err;
}

TEST_F(QdxctlTest, NoControllerIsExitThree)
{
    // With no controller both a command and list end with exit 3; the command's message is a
    // single stderr line.
    const RunResult r = ctl({"pos"});
    EXPECT_EQ(r.exitCode, 3) << r.describe();
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(ctl({"list"}).exitCode, 3);
}

TEST_F(QdxctlTest, ControllerHeldByAnotherProgramIsExitFive)
{
    // setenv changes this test process's own environment, so qdx_open here sees the same sim that
    // ctl hands to qdxctl.
    startSim({});
    setenv("FTD2XX_DEVICES", sim.entry().c_str(), 1);
    setenv("FTD2XX_SYSFS_ROOT", (dir / "no-sysfs").c_str(), 1);
    // holder keeps the controller open in this process during both qdxctl runs, with and without a
    // serial, and is closed right after them so the last run finds it free.
    qdx_device *holder = nullptr;
    ASSERT_EQ(qdx_open(nullptr, &holder), QDX_OK) << qdx_open_error();
    const RunResult r = ctl({"pos"});
    const RunResult chosen = ctl({"-d", sim.serial(), "pos"});
    qdx_close(holder);
    EXPECT_EQ(r.exitCode, 5) << r.describe();
    EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
    // The library's text says what it is, once; no second explanation.
    const std::string held = "controller " + sim.serial() + " (" + sim.path() +
                             ") is busy: another program holds it (the panel, another qdxctl or "
                             "a script)";
    // Compared in full, so a prefix, a second line or a changed wording fails both runs.
    for (const RunResult *run : {&r, &chosen}) {
        EXPECT_EQ(run->exitCode, 5) << run->describe();
        EXPECT_EQ(run->err, "qdxctl: " + held + "\n");
    }
    EXPECT_EQ(ctl({"pos"}).exitCode, 0) << "free again";
}

TEST_F(QdxctlTest, AControllerThatDoesNotAnswerIsExitOneWithOrWithoutASerial)
{
    // The silent fault is on from the start, so the controller never answers.
    startSim({"--serial", "S1", "--fault", "silent on"});
    // With no serial, with one, and for list: each ends with exit 1 and a message about the
    // missing answer, not with exit 3.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"pos"}, {"-d", "S1", "pos"}, {"list"}}) {
        const RunResult r = ctl(args);
        EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(args) << r.describe();
        EXPECT_NE(r.err.find("answer"), std::string::npos) << r.err;
    }
}

// ---- initialise, move, wait ----

TEST_F(QdxctlTest, TheBenchScriptRunsTwiceAndEndsWhereTheFirstEnded)
{
    // The README's script, against the simulator it names.
    startSim({"--serial", "QDX00001", "--switch", "20"});
    // Each step names the controller with -d; every run's stdout is kept per step in printed[0] or
    // printed[1].
    const std::vector<std::vector<std::string>> script = {
        {"-d", "QDX00001", "init", "--speed", "2000"},
        {"-d", "QDX00001", "home", "--wait", "--timeout", "30"},
        {"-d", "QDX00001", "goto", "6400", "--wait", "--timeout", "30"},
        {"-d", "QDX00001", "pos"},
        {"-d", "QDX00001", "--json", "status"},
    };
    std::vector<std::string> printed[2];
    // ASSERT ends the test at the first failing step, since every later step of the script depends
    // on the earlier ones.
    for (auto &run : printed) {
        for (const auto &line : script) {
            const RunResult r = ctl(line);
            ASSERT_EQ(r.exitCode, 0) << ::testing::PrintToString(line) << r.describe();
            EXPECT_EQ(r.err, "");
            run.push_back(r.out);
        }
    }
    EXPECT_EQ(printed[0][1], "moving to the switch\n");
    // The second homing starts on the closed switch: released first, then
    // approached again, so it ends where the first did.
    EXPECT_EQ(printed[1][1], "switch closed: releasing it, then moving to the switch\n");
    EXPECT_EQ(printed[0][3], "6400\n");
    // Step 1, home, is left out because its text differs between the runs as checked above; init,
    // goto, pos and status must match byte for byte.
    for (std::size_t i : {0u, 2u, 3u, 4u})
        EXPECT_EQ(printed[1][i], printed[0][i]) << ::testing::PrintToString(script[i]);
    // The status line of the second run's last step: the motor rests on the closed switch and is
    // energised.
    const JsonValue status = parseJson(printed[1][4])["channels"][0];
    EXPECT_TRUE(status["switch_closed"].boolean);
    EXPECT_FALSE(status["hiz"].boolean);
}

TEST_F(QdxctlTest, InitRunsAgainAndAChangeTheDriverWouldRefuseNeedsRelease)
{
    startSim({});
    // The first init configures all three channels; the second, with the same values, prints
    // nothing and records what it sent in the trace.
    ok({"init", "--chan", "all"});
    const fs::path trace = dir / "again.txt";
    EXPECT_EQ(ok({"init", "--chan", "all", "--trace", trace.string()}), "");
    // The second run writes no register: its only command is the hard stop.
    std::size_t sets = 0;
    // Counts trace lines holding both "> " and SET(6); exactly one may appear, and it must name
    // driver 0xB8.
    for (const std::string &line : lines(readFile(trace)))
        if (line.find("> ") != std::string::npos && line.find("SET(6)") != std::string::npos) {
            ++sets;
            EXPECT_NE(line.find("driver 0xB8"), std::string::npos) << line;
        }
    EXPECT_EQ(sets, 1u);
    EXPECT_FALSE(json({"status", "--chan", "3"})["channels"][0]["hiz"].boolean) << "energised";

    // Channels 2 and 3 are energised after init, so a new step mode is refused with exit 1 and a
    // message naming the first such channel and the way out.
    const RunResult refused = ctl({"init", "--step-mode", "full", "--chan", "2,3"});
    EXPECT_EQ(refused.exitCode, 1) << refused.describe();
    EXPECT_EQ(refused.err, "qdxctl: init: cannot change STEP_MODE of channel 2 while its bridges "
                           "hold the motor: release it first (qdxctl init --release, "
                           "initialise(release=True))\n");
    // The refusal changed nothing: channel 2 still has STEP_MODE 7.
    EXPECT_EQ(ok({"get", "STEP_MODE", "--chan", "2"}), "7 (0x000007) 128 microsteps/step\n");
    // With --release the change goes through; with two channels each output line starts with its
    // channel number.
    EXPECT_EQ(ok({"init", "--step-mode", "full", "--chan", "2,3", "--release"}), "");
    EXPECT_EQ(ok({"get", "STEP_MODE", "--chan", "2,3"}),
              "2 0 (0x000000) 1 microsteps/step\n3 0 (0x000000) 1 microsteps/step\n");
    // After the releasing init the motor is held again.
    EXPECT_FALSE(json({"status", "--chan", "2"})["channels"][0]["hiz"].boolean) << "energised";
}

TEST_F(QdxctlTest, InitThenGotoWaitEndsAtItsTarget)
{
    startSim({"--switch", "100000"});
    EXPECT_EQ(ok({"init", "--speed", "2000", "--chan", "all"}), "");
    // The requested 2000 steps/s is stored as a register value that reads back as 1998.90 steps/s.
    EXPECT_EQ(ok({"get", "MAX_SPEED", "--chan", "3"}), "131 (0x000083) 1998.90 steps/s\n");
    // Only channels 1 and 3 move; the all-channel position shows channel 2 still at 0.
    EXPECT_EQ(ok({"goto", "-1500", "--wait", "--timeout", "10", "--chan", "1,3"}), "");
    EXPECT_EQ(ok({"pos", "--chan", "all"}), "1 -1500\n2 0\n3 -1500\n");
    const JsonValue status = json({"status"})["channels"][0];
    EXPECT_FALSE(status["busy"].boolean);
    EXPECT_EQ(status["motion"].string, "stopped");
}

TEST_F(QdxctlTest, GotoWaitThatStopsShortOfItsTargetFails)
{
    // The switch at 10 full steps (1280 microsteps at 1/128) hard-stops a
    // move that crosses it: the move has ended, but not at its target.
    startSim({"--switch", "10"});
    ok({"init", "--speed", "200", "--chan", "all"});
    // Both channels run into the switch; --wait reports each one on stderr and prints nothing on
    // stdout.
    const RunResult r = ctl({"goto", "5000", "--wait", "--timeout", "10", "--chan", "1,2"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("channel 1 stopped at 1280, not at 5000 (its home switch closed"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("channel 2 stopped at 1280"), std::string::npos) << r.err;
    // Channel 3 was not asked to move and stays at 0.
    EXPECT_EQ(ok({"pos", "--chan", "all"}), "1 1280\n2 1280\n3 0\n");

    // Back from the switch, a move that arrives is a success.
    EXPECT_EQ(ok({"goto", "-300", "--wait", "--timeout", "10", "--chan", "1,2"}), "");
    EXPECT_EQ(ok({"pos", "--chan", "1,2"}), "1 -300\n2 -300\n");
}

TEST_F(QdxctlTest, WaitTimeOutIsAFailureAndLeavesTheMotorRunning)
{
    startSim({"--switch", "100000"});
    ok({"init", "--speed", "100"});
    // At 100 steps/s a target of 2000000 cannot be reached within 0.3 s.
    const RunResult r = ctl({"goto", "2000000", "--wait", "--timeout", "0.3"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("still moving"), std::string::npos) << r.err;
    // The timeout ends qdxctl but not the move: status still shows busy, and hardstop then ends
    // it.
    EXPECT_TRUE(json({"status"})["channels"][0]["busy"].boolean);
    ok({"hardstop"});
}

TEST_F(QdxctlTest, HomeGoesUntilTheSwitchThenReleasesAClosedOne)
{
    startSim({"--switch", "1:10"});
    ok({"init"});
    // From an open switch, home prints one line and waits until the switch closes; the position
    // then reads 0.
    EXPECT_EQ(ok({"home", "200", "--wait", "--timeout", "10"}), "moving to the switch\n");
    EXPECT_EQ(ok({"pos"}), "0\n");
    EXPECT_TRUE(json({"status"})["channels"][0]["switch_closed"].boolean);

    // With the switch closed a GoUntil would run on for ever: ReleaseSW.
    const fs::path trace = dir / "trace.txt";
    // Without --wait home returns at once, and the separate wait command does the waiting.
    EXPECT_EQ(ok({"home", "200", "--trace", trace.string()}), "switch closed: releasing it\n");
    EXPECT_EQ(ok({"wait", "--timeout", "10"}), "");
    // This trace must hold driver 0x92 and no driver 0x83; the homing further down expects both,
    // in order.
    const std::string frames = readFile(trace);
    EXPECT_NE(frames.find("driver 0x92"), std::string::npos) << frames;
    EXPECT_EQ(frames.find("driver 0x83"), std::string::npos) << frames;
    const JsonValue status = json({"status"})["channels"][0];
    EXPECT_FALSE(status["switch_closed"].boolean);
    EXPECT_FALSE(status["busy"].boolean);

    // Waited for, homing from a closed switch releases it and goes until it
    // closes again: it ends at the switch, and a move forward from there
    // arrives (from where ReleaseSW ends it would close the switch).
    ok({"home", "200", "--wait", "--timeout", "10"});
    ok({"goto", "2000", "--wait", "--timeout", "10"});
    const fs::path again = dir / "again.txt";
    EXPECT_EQ(ok({"home", "200", "--wait", "--timeout", "20", "--trace", again.string()}),
              "switch closed: releasing it, then moving to the switch\n");
    const std::string both = readFile(again);
    ASSERT_NE(both.find("driver 0x92"), std::string::npos) << both;
    // The second find starts at the offset of driver 0x92, so driver 0x83 must come after it:
    // release first, then the approach.
    EXPECT_NE(both.find("driver 0x83", both.find("driver 0x92")), std::string::npos) << both;
    EXPECT_EQ(ok({"pos"}), "0\n");
    EXPECT_TRUE(json({"status"})["channels"][0]["switch_closed"].boolean);
    EXPECT_EQ(ok({"goto", "2000", "--wait", "--timeout", "10"}), "");
}

// One signal case: the signal, an optional command run to its end before, and the command that is
// waiting when the signal comes.
struct SignalCase {
    int signal;
    std::vector<std::string> start;  // run before, without waiting
    std::vector<std::string> waiting;
};

TEST_F(QdxctlTest, SignalDuringAWaitStopsTheMotorAndExits130)
{
    // SIGINT and SIGHUP each arrive once during goto --wait and once during a plain wait after a
    // move started without waiting; SIGTERM arrives during goto --wait and during home --wait
    // started while run -100 is going.
    const SignalCase cases[] = {
        {SIGINT, {}, {"goto", "2000000", "--wait"}},
        {SIGTERM, {}, {"goto", "-2000000", "--wait", "--timeout", "60"}},
        {SIGINT, {"goto", "-2000000"}, {"wait"}},
        {SIGTERM, {"run", "-100"}, {"home", "--wait"}},
        {SIGHUP, {}, {"goto", "-2000000", "--wait"}},
        {SIGHUP, {"goto", "2000000"}, {"wait"}},
    };
    // One sim serves all cases; each case starts from position 0 because it ends with zero.
    startSim({"--switch", "100000"});
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(strsignal(c.signal) + (" " + ::testing::PrintToString(c.waiting)));
        ok({"hiz"});  // STEP_MODE and CONFIG take writes only with the bridges off
        ok({"init", "--speed", "100"});
        // ok runs the start command to its end; it only starts the move and returns.
        if (!c.start.empty())
            ok(c.start);
        RunOptions options;
        const auto started = std::chrono::steady_clock::now();
        bool sent = false;
        // The signal goes out once, on the first call after 500 ms, so the motor has had time to
        // move.
        options.whileRunning = [&](int pid, const std::string &, const std::string &) {
            if (!sent &&
                std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500)) {
                kill(pid, c.signal);
                sent = true;
            }
        };
        const RunResult r = ctl(c.waiting, options);
        // 130 for every one of the three signals, with "interrupted" on stderr.
        EXPECT_EQ(r.exitCode, 130) << r.describe();
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        // The motor must really stand: not busy, motion stopped, and the same position 200 ms
        // later.
        const JsonValue status = json({"status"})["channels"][0];
        EXPECT_FALSE(status["busy"].boolean);
        EXPECT_EQ(status["motion"].string, "stopped");
        const std::string before = ok({"pos"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(ok({"pos"}), before) << "the motor stands";
        // A position of 0 would mean the signal came before any motion, and the case would prove
        // nothing.
        EXPECT_NE(before, "0\n") << "it had moved";
        // zero resets the position so the next case's "it had moved" check starts from 0 again.
        ok({"zero"});
    }
}

TEST_F(QdxctlTest, ASecondSignalWhileTheMotorDeceleratesStopsItAtOnce)
{
    // At the slowest deceleration the soft stop from 2000 full steps/s
    // would take minutes, beyond the run's time limit: the second signal
    // turns it into a hard stop.
    startSim({"--switch", "100000"});
    // A high ACC reaches speed quickly, while DEC set to 1 makes the soft stop as slow as the
    // comment above describes.
    ok({"init", "--speed", "2000", "--acc", "5000"});
    ok({"set", "DEC", "1"});
    RunOptions options;
    // 20 s is the time limit the comment above speaks of; a soft stop not cut short would exceed
    // it and show as timedOut.
    options.limit = std::chrono::milliseconds(20000);
    const auto started = std::chrono::steady_clock::now();
    int sent = 0;
    // The first SIGINT comes after 700 ms of acceleration; the second only once stderr shows
    // qdxctl has begun stopping, so it lands during the deceleration.
    options.whileRunning = [&](int pid, const std::string &, const std::string &err) {
        if (sent == 0 &&
            std::chrono::steady_clock::now() - started > std::chrono::milliseconds(700)) {
            kill(pid, SIGINT);
            sent = 1;
        } else if (sent == 1 && err.find("stopping the motor") != std::string::npos) {
            kill(pid, SIGINT);
            sent = 2;
        }
    };
    const RunResult r = ctl({"goto", "2000000", "--wait"}, options);
    // sent == 2 proves that the second signal really went out, so the run did not end on the first
    // one alone.
    EXPECT_EQ(sent, 2);
    EXPECT_FALSE(r.timedOut) << r.describe();
    EXPECT_EQ(r.exitCode, 130) << r.describe();
    EXPECT_NE(r.err.find("qdxctl: stopped at once (interrupted again)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("qdxctl: channel 1 stopped at "), std::string::npos) << r.err;
    const JsonValue status = json({"status"})["channels"][0];
    EXPECT_FALSE(status["busy"].boolean);
    EXPECT_FALSE(status["hiz"].boolean) << "a hard stop holds the motor";
}

TEST_F(QdxctlTest, AVeryLongTimeOutWaitsForTheMove)
{
    startSim({"--switch", "100000"});
    ok({"init", "--speed", "100"});
    // A timeout of 1e300 seconds must still be taken as a wait until the move ends, so the move
    // completes and pos shows the target.
    EXPECT_EQ(ok({"goto", "3000", "--wait", "--timeout", "1e300"}), "");
    EXPECT_EQ(ok({"pos"}), "3000\n");
}

TEST_F(QdxctlTest, NumbersAreDecimalOrHexadecimalNeverOctal)
{
    // A script that pads its numbers ("%04d") means decimal.
    startSim({});
    // Each case pairs the text given to set ABS_POS with what pos prints back: leading zeros
    // change nothing, and only 0x selects hexadecimal.
    const struct {
        const char *given;
        const char *position;
    } cases[] = {{"010", "10\n"}, {"-0100", "-100\n"}, {"0x10", "16\n"}, {"-0x10", "-16\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        ok({"set", "ABS_POS", c.given});
        EXPECT_EQ(ok({"pos"}), c.position);
    }
    // 0077 must go to 77; read as octal it would be 63.
    ok({"goto", "0077"});
    EXPECT_EQ(ok({"wait", "--timeout", "10"}), "");
    EXPECT_EQ(ok({"pos"}), "77\n");
    // 08 would be an invalid octal number but is accepted here as 8; a bare 0x has no digits and
    // is a usage error.
    EXPECT_EQ(ctl({"goto", "08"}).exitCode, 0) << "not a bad octal number";
    EXPECT_EQ(ctl({"goto", "0x"}).exitCode, 2);
}

TEST_F(QdxctlTest, RunAboveMaxSpeedSaysItWasLimited)
{
    startSim({});
    // Channels 1 and 2 get a MAX_SPEED for 1000; asking for 1200 is capped at the stored 1007.08,
    // said on stderr per channel, and still succeeds.
    ok({"init", "--speed", "1000", "--chan", "1,2"});
    const RunResult limited = ctl({"run", "1200", "--chan", "1,2"});
    EXPECT_EQ(limited.exitCode, 0) << limited.describe();
    EXPECT_NE(limited.err.find("channel 1: speed limited to its MAX_SPEED of 1007.08"),
              std::string::npos)
        << limited.err;
    EXPECT_NE(limited.err.find("channel 2"), std::string::npos) << limited.err;
    // Below MAX_SPEED nothing is written to stderr.
    const RunResult below = ctl({"run", "-500"});
    EXPECT_EQ(below.exitCode, 0);
    EXPECT_EQ(below.err, "");
    // stop --wait on all channels leaves every motor standing before the test ends.
    ok({"stop", "--wait", "--timeout", "10", "--chan", "all"});
}

TEST_F(QdxctlTest, InitTakesAPanelSettingsFile)
{
    startSim({});
    const fs::path ini = dir / "Quodrix.ini";
    // CRLF line endings and a decimal comma (Hold=12,5) must be read: Step=2 gives STEP_MODE 2,
    // Hold 12,5 gives 12.50 %, and Acc=33 sets both KVAL_ACC and KVAL_DEC to 32.81 %.
    writeFile(ini, "[General]\r\nLeft=120\r\n[Settings]\r\nChannel=3\r\nStep=2\r\n"
                   "[Current]\r\nHold=12,5\r\nAcc=33\r\nPower=66.25\r\n"
                   "[Speed]\r\nSpeed1=2500\r\n");
    ok({"init", "--settings", ini.string()});
    EXPECT_EQ(ok({"get", "STEP_MODE"}), "2 (0x000002) 4 microsteps/step\n");
    EXPECT_EQ(ok({"get", "KVAL_HOLD"}), "32 (0x000020) 12.50 %\n");
    // Power=66.25 becomes KVAL_RUN at 66.41 %, and Speed1=2500 becomes MAX_SPEED at 2502.44
    // steps/s.
    EXPECT_EQ(ok({"get", "KVAL_RUN"}), "170 (0x0000AA) 66.41 %\n");
    EXPECT_EQ(ok({"get", "KVAL_ACC"}), "84 (0x000054) 32.81 %\n");
    EXPECT_EQ(ok({"get", "KVAL_DEC"}), "84 (0x000054) 32.81 %\n");
    EXPECT_EQ(ok({"get", "MAX_SPEED"}), "164 (0x0000A4) 2502.44 steps/s\n");

    // The same file again: nothing differs, nothing is refused.
    ok({"init", "--settings", ini.string()});
    // STEP_MODE and CONFIG take writes only with the bridges off.
    const RunResult refused = ctl({"init", "--settings", ini.string(), "--step-mode", "3"});
    EXPECT_EQ(refused.exitCode, 1) << refused.describe();
    EXPECT_NE(refused.err.find("qdxctl init --release"), std::string::npos) << refused.err;
    // An option beside the file wins.
    ok({"init", "--settings", ini.string(), "--hold", "20"});
    EXPECT_EQ(ok({"get", "KVAL_HOLD"}), "51 (0x000033) 19.92 %\n");

    // The file is replaced by one whose second line holds no number; the message gives file:line
    // and the key as section.key in lower case, with exit 2.
    writeFile(ini, "[Current]\nHold=lots\n");
    const RunResult bad = ctl({"init", "--settings", ini.string()});
    EXPECT_EQ(bad.exitCode, 2) << bad.describe();
    EXPECT_NE(bad.err.find("Quodrix.ini:2: current.hold is not a number"), std::string::npos)
        << bad.err;
}

TEST_F(QdxctlTest, InitReadsItsSettingsFileOnceFromAPipe)
{
    startSim({});
    const fs::path ini = dir / "Quodrix.ini";
    writeFile(ini, "[Settings]\nStep=2\n[Current]\nHold=12,5\n");
    // As a script passes a file made on the fly: the pipe gives it once.
    RunOptions options;
    // The environment is built here by hand because the command runs through bash, not through
    // ctl.
    options.env.emplace("FTD2XX_DEVICES", sim.entry());
    options.env.emplace("FTD2XX_SYSFS_ROOT", (dir / "no-sysfs").string());
    options.env.emplace("QDX_TRACE", "");
    // Two ways a script passes a file made on the fly: the /dev/fd path of a process substitution,
    // and stdin redirected from one; either can be read only once.
    for (const std::string &given : {"--settings <(cat '" + ini.string() + "')",
                                     "--settings /dev/stdin < <(cat '" + ini.string() + "')"}) {
        SCOPED_TRACE(given);
        ok({"hiz", "--chan", "2"});  // so that the step mode may change
        const RunResult r = runProgram(
            "/bin/bash", {"-c", std::string(QDXCTL_PATH) + " init --chan 2 " + given}, options);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(ok({"get", "STEP_MODE", "--chan", "2"}), "2 (0x000002) 4 microsteps/step\n");
        EXPECT_EQ(ok({"get", "KVAL_HOLD", "--chan", "2"}), "32 (0x000020) 12.50 %\n");
        ok({"init", "--chan", "2", "--release"});  // back to the defaults
    }
}

struct BadSettings {
    const char *what;
    std::string path;
    const char *error;
};

TEST_F(QdxctlTest, SettingsThatCannotBeReadAreAUsageErrorAndNeverAWait)
{
    startSim({});
    const fs::path big = dir / "big.ini";
    // The header plus 1 MiB of ';' puts the file just over the size limit.
    writeFile(big, "[Settings]\nStep=2\n" + std::string(1024 * 1024, ';'));
    const fs::path fifo = dir / "fifo.ini";
    // A FIFO that no process opens for writing: opening it for reading would block, which qdxctl
    // must not do.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const BadSettings cases[] = {
        {"over 1 MiB", big.string(), "is larger than 1 MiB"},
        {"a device without end", "/dev/zero", "is not a regular file or a pipe"},
        {"a FIFO without a writer", fifo.string(), "a pipe without a writer"},
        {"a folder", dir.string(), "is not a regular file or a pipe"},
    };
    for (const BadSettings &c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        // The 20 s limit turns a hang into timedOut instead of a stuck test.
        options.limit = std::chrono::milliseconds(20000);
        const RunResult r = ctl({"init", "--settings", c.path}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        // Each message has the same form: the option, the path, then the reason.
        EXPECT_NE(r.err.find("qdxctl: --settings: " + c.path + ": " + c.error), std::string::npos)
            << r.err;
    }
    // KVAL_HOLD still has the value it had before, so none of the failed inits wrote anything.
    EXPECT_EQ(ok({"get", "KVAL_HOLD"}), "41 (0x000029) 16.02 %\n") << "nothing was sent";
}

TEST_F(QdxctlTest, ATraceThatCannotBeWrittenIsExitTwoAndSaysWhy)
{
    startSim({});
    const fs::path fifo = dir / "trace-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Three traces that cannot be written: a folder that does not exist, /dev/full, which fails
    // every write with ENOSPC, and a FIFO with no reader.
    for (const std::string &target :
         {(dir / "missing" / "t.log").string(), std::string("/dev/full"), fifo.string()}) {
        SCOPED_TRACE(target);
        RunOptions options;
        options.limit = std::chrono::milliseconds(10000);
        const RunResult r = ctl({"--trace", target, "pos"}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        // The one-line message starts with the option and its target; stdout stays empty, so pos
        // never printed a position.
        EXPECT_EQ(r.err.rfind("qdxctl: --trace " + target + ": ", 0), 0u) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

struct FaultCase {
    const char *flag;   // the simulator's name
    const char *named;  // what qdxctl says
};

TEST_F(QdxctlTest, GotoWaitAfterAFaultNamesItAndAStaleOneBlamesNothing)
{
    // Each simulator flag paired with the text qdxctl must print for it after "channel 1: ".
    const FaultCase cases[] = {
        {"stall-a", "lost steps (stall, bridge A)"}, {"stall-b", "lost steps (stall, bridge B)"},
        {"ocd", "stopped by overcurrent"},           {"uvlo", "stopped by undervoltage"},
        {"thsd", "stopped by thermal shutdown"},
    };
    startSim({"--switch", "100000"});
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.flag);
        // init and zero at the start of each case, so every case moves from 0 towards 30000.
        ok({"init", "--speed", "200"});
        ok({"zero"});
        // The fault is raised once the move is under way (its GoTo is in the
        // trace), and gone again at once: what stays is the latched flag.
        const fs::path trace = dir / (std::string(c.flag) + ".txt");
        RunOptions options;
        bool raised = false;
        options.whileRunning = [&](int, const std::string &, const std::string &) {
            // The trace is read again on every call until the fault is raised; a file not yet
            // written reads as empty. After that, frames stays empty and nothing more is read.
            const std::string frames = raised ? "" : readFile(trace);
            const std::size_t started = frames.find("driver 0x60");
            if (started != std::string::npos &&
                frames.find("GET(7)", started) != std::string::npos) {
                // command is true only when the reply starts with ok; describe adds qdxsim's own
                // output to the failure message.
                EXPECT_TRUE(sim.command(std::string("flag 1 ") + c.flag + " on")) << sim.describe();
                EXPECT_TRUE(sim.command(std::string("flag 1 ") + c.flag + " off"));
                raised = true;
            }
        };
        const RunResult r =
            ctl({"goto", "30000", "--wait", "--timeout", "30", "--json", "--trace", trace.string()},
                options);
        // ASSERT: without the fault every check below would test the wrong thing.
        ASSERT_TRUE(raised) << r.describe();
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_NE(r.err.find(std::string("qdxctl: channel 1: ") + c.named), std::string::npos)
            << r.err;
        // The fault is blamed on this move, not on an earlier command.
        EXPECT_EQ(r.err.find("another command"), std::string::npos) << r.err;
        // With --json the move's outcome is on stdout even when it fails: arrived false and the
        // fault's text.
        const JsonValue moved = parseJson(r.out)["channels"][0];
        EXPECT_FALSE(moved["arrived"].boolean) << r.out;
        EXPECT_EQ(moved["fault"].string, c.named) << r.out;

        // The flag is still latched; the next move clears it first and is
        // not blamed for it.
        EXPECT_TRUE(json({"status"})["channels"][0].has("stall_a"));
        // The move after the fault: exit 0, arrived, no fault text, and exactly at -100.
        const RunResult clean = ctl({"goto", "-100", "--wait", "--timeout", "30", "--json"});
        EXPECT_EQ(clean.exitCode, 0) << clean.describe();
        const JsonValue arrived = parseJson(clean.out)["channels"][0];
        EXPECT_TRUE(arrived["arrived"].boolean) << clean.out;
        EXPECT_EQ(arrived["fault"].string, "");
        EXPECT_EQ(arrived["position"].number, -100);
    }
    // A fault that lasts is named before the move, which is not started.
    ASSERT_TRUE(sim.command("flag 1 uvlo on"));
    const RunResult lasting = ctl({"goto", "500", "--wait"});
    EXPECT_EQ(lasting.exitCode, 1) << lasting.describe();
    EXPECT_NE(lasting.err.find("channel 1: stopped by undervoltage (the fault lasts)"),
              std::string::npos)
        << lasting.err;
    // uvlo goes off again so the sim is left without a lasting fault.
    ASSERT_TRUE(sim.command("flag 1 uvlo off"));
}

TEST_F(QdxctlTest, WatchInterruptedEndsWellAndStopsNothing)
{
    startSim({});
    // run 50 keeps channel 1 moving for the whole test; watch must never stop it.
    ok({"run", "50"});
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        RunOptions options;
        bool sent = false;
        // The signal goes out once watch has printed at least three lines.
        options.whileRunning = [&](int pid, const std::string &out, const std::string &) {
            if (!sent && lines(out).size() >= 3) {
                kill(pid, sig);
                sent = true;
            }
        };
        // watch 0 must go on sampling until the signal arrives; if it ended by itself, sent would
        // stay false and the test fails.
        const RunResult r = ctl({"watch", "0"}, options);
        EXPECT_TRUE(sent);
        // Unlike the commands that wait for a move, an interrupted watch ends with 0 and nothing
        // on stderr.
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(r.err, "");
        EXPECT_NE(json({"status"})["channels"][0]["motion"].string, "stopped")
            << "watch stops nothing";
    }
    // hardstop ends the run 50 started above.
    ok({"hardstop"});
}

// ---- output for people and for scripts ----

TEST_F(QdxctlTest, JsonOutputParses)
{
    // --vcc 12 sets the supply voltage that vcc must report within 0.5 V.
    startSim({"--serial", "J1", "--vcc", "12"});
    const JsonValue info = json({"info"});
    EXPECT_EQ(info["serial"].string, "J1");
    // The identity must start with Quodrix.
    EXPECT_EQ(info["identity"].string.rfind("Quodrix", 0), 0u);

    const JsonValue status = json({"status", "--chan", "all"})["channels"];
    ASSERT_EQ(status.array.size(), 3u);
    // All twelve flags of channel 3 must be JSON booleans, not numbers or strings.
    for (const char *key :
         {"busy", "hiz", "switch_closed", "switch_event", "uvlo", "cmd_not_performed", "wrong_cmd",
          "thermal_warning", "thermal_shutdown", "overcurrent", "stall_a", "stall_b"})
        EXPECT_EQ(status[2][key].kind, JsonValue::Bool) << key;
    EXPECT_EQ(status[2]["chan"].number, 3);
    // Right after start the sim reports its bridges off and uvlo latched.
    EXPECT_TRUE(status[0]["hiz"].boolean) << "bridges off at power-up";
    EXPECT_TRUE(status[0]["uvlo"].boolean) << "latched at power-up";
    EXPECT_EQ(status[0]["direction"].kind, JsonValue::String);
    EXPECT_EQ(status[0]["motion"].string, "stopped");

    const JsonValue vcc = json({"vcc", "--chan", "2"})["channels"][0];
    EXPECT_NEAR(vcc["volts"].number, 12.0, 0.5);
    // With --chan 1,3 the second element is channel 3, not channel 2.
    EXPECT_EQ(json({"pos", "--chan", "1,3"})["channels"][1]["chan"].number, 3);
    EXPECT_FALSE(json({"limits"})["channels"][0]["switch_closed"].boolean);

    // 25 registers; index 6 is MAX_SPEED with raw 0x41 and 991.82 steps/s, and index 23, CONFIG,
    // has no value key.
    const JsonValue regs = json({"regs"})["channels"][0]["registers"];
    ASSERT_EQ(regs.array.size(), 25u);
    EXPECT_EQ(regs[6]["name"].string, "MAX_SPEED");
    EXPECT_EQ(regs[6]["raw"].number, 0x41);
    EXPECT_EQ(regs[6]["unit"].string, "steps/s");
    EXPECT_NEAR(regs[6]["value"].number, 991.82, 0.01);
    EXPECT_FALSE(regs[23].has("value")) << "CONFIG has no unit";

    // The register name is accepted in lower case and reported in upper case.
    const JsonValue get = json({"get", "abs_pos"})["channels"][0];
    EXPECT_EQ(get["name"].string, "ABS_POS");
    EXPECT_EQ(get["value"].number, 0);

    // watch: one object per line, ten a second, with host time.
    const std::vector<std::string> samples = lines(ok({"watch", "0.5", "--json", "--status"}));
    // 0.5 s at ten samples a second is about five; 4 to 6 allows for timing at both ends.
    ASSERT_GE(samples.size(), 4u);
    ASSERT_LE(samples.size(), 6u);
    double last = -1;
    for (const std::string &line : samples) {
        const JsonValue s = parseJson(line);
        EXPECT_GT(s["elapsed"].number, last);
        last = s["elapsed"].number;
        // time is a 24-character host timestamp, and elapsed must rise with every sample.
        EXPECT_EQ(s["time"].string.size(), 24u) << s["time"].string;
        EXPECT_EQ(s["channels"][0]["position"].number, 0);
        EXPECT_EQ(s["channels"][0]["busy"].kind, JsonValue::Bool);
    }
}

TEST_F(QdxctlTest, WatchAfterAStallGoesOnAtTenASecondWithoutABurst)
{
    startSim({});
    // Stopped for 0.45 s (as a starved or suspended process is), watch has
    // missed four samples; it must not write them all at once.
    RunOptions options;
    const auto started = std::chrono::steady_clock::now();
    int stage = 0;
    // Each stage change happens once: SIGSTOP on the first call after 300 ms, SIGCONT on the first
    // after 750 ms.
    options.whileRunning = [&](int pid, const std::string &, const std::string &) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        if (stage == 0 && ms > 300) {
            kill(pid, SIGSTOP);
            stage = 1;
        } else if (stage == 1 && ms > 750) {
            kill(pid, SIGCONT);
            stage = 2;
        }
    };
    const RunResult r = ctl({"watch", "1.5", "--csv"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const std::vector<std::string> rows = lines(r.out);
    // Row 0 is the CSV header; at least five samples must follow it.
    ASSERT_GE(rows.size(), 6u) << r.out;
    double last = -1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // elapsed is the second column, after the first comma; consecutive samples must be at
        // least 0.04 s apart, so the missed ones are not written back to back.
        const double elapsed = std::stod(rows[i].substr(rows[i].find(',') + 1));
        if (last >= 0) {
            EXPECT_GE(elapsed - last, 0.04) << r.out;
        }
        last = elapsed;
    }
}

TEST_F(QdxctlTest, JsonIsUtf8WhateverBytesADeviceSends)
{
    // A device that is not a controller may answer the identity request
    // with any bytes; well-formed UTF-8 passes, anything else is U+FFFD.
    startSim({"--identity", "Bad\xFF\xC0\x80\xED\xA0\x80\x01\"x Gr\xC3\xBC\xC3\x9F"
                            "e \xE2\x82"});
    const RunResult r = ctl({"list", "--json"});
    // The device does not answer as a controller, so list ends with exit 3 yet still prints its
    // JSON listing.
    EXPECT_EQ(r.exitCode, 3) << r.describe();
    // Raw strings keep the backslashes of the JSON escapes literal; the bytes between them are
    // given as ordinary string escapes.
    EXPECT_NE(r.out.find(R"("identity":"Bad\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\u0001\"x Gr)"
                         "\xC3\xBC\xC3\x9F"
                         R"(e \ufffd\ufffd")"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(parseJson(r.out)["devices"][0]["state"].string, "other");
}

TEST_F(QdxctlTest, HumanOutputOneValuePerChannel)
{
    startSim({"--vcc", "12"});
    EXPECT_EQ(ok({"pos"}), "0\n");
    // One line per channel, led by the channel number when several are asked for; a single channel
    // prints the bare value.
    EXPECT_EQ(ok({"limits", "--chan", "2,3"}), "2 open\n3 open\n");
    const std::vector<std::string> vcc = lines(ok({"vcc", "--chan", "all"}));
    ASSERT_EQ(vcc.size(), 3u);
    EXPECT_EQ(vcc[1].rfind("2 1", 0), 0u) << vcc[1];
    const std::vector<std::string> regs = lines(ok({"regs"}));
    ASSERT_EQ(regs.size(), 25u);
    // Fixed columns: the padded name, the address, the raw value in six hex digits, then the value
    // and its unit.
    EXPECT_EQ(regs[6], "MAX_SPEED   0x07  0x000041  991.82 steps/s");
    const std::vector<std::string> csv = lines(ok({"watch", "0.3", "--csv", "--chan", "1,2"}));
    ASSERT_GE(csv.size(), 3u);
    EXPECT_EQ(csv[0], "time,elapsed,pos1,pos2");
    // The first 24 characters are the timestamp; the first sample is at elapsed 0.000 with both
    // positions 0.
    EXPECT_EQ(csv[1].substr(24), ",0.000,0,0");
}

TEST_F(QdxctlTest, OutputThatCannotBeWrittenIsAnError)
{
    startSim({});
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"pos"}, {"--json", "status"}, {"watch", "0.2"}, {"--help"}}) {
        RunOptions options;
        // /dev/full opens but fails every write with ENOSPC, whose text must reach stderr; exit 1
        // even for --help.
        options.stdoutPath = "/dev/full";
        const RunResult r = ctl(args, options);
        EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(args) << r.describe();
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    }
}

TEST_F(QdxctlTest, VersionAndHelp)
{
    // QDXCTL_VERSION joins the expected line by string-literal concatenation.
    EXPECT_EQ(ok({"--version"}), "qdxctl " QDXCTL_VERSION "\n");
    // The help's lines are wrapped: its words, one space apart.
    std::string help;
    // Leading spaces are cut before joining; a blank line contributes only the separating space.
    for (const std::string &line : lines(ok({"--help"}))) {
        const std::size_t start = line.find_first_not_of(' ');
        help += (help.empty() ? "" : " ") + (start == std::string::npos ? "" : line.substr(start));
    }
    for (const char *text : {"microsteps", "full steps per second", "Exit codes", "130", "--serial",
                             "doctor", "watch", "--release", "the motor then holds nothing",
                             "SIGHUP", "watch ends with 0", "did not answer"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    // The man page is troff, so --release appears there with escaped hyphens.
    const std::string man = readFile(QDXCTL_MAN);
    EXPECT_NE(man.find(".SH EXIT STATUS"), std::string::npos);
    EXPECT_NE(man.find("130"), std::string::npos);
    EXPECT_NE(man.find("\\-\\-release"), std::string::npos);
    EXPECT_NE(man.find("watch ends with 0"), std::string::npos);
}

// ---- the command table: help, usage lines and man page from one place ----

const char *const kCommandNames[] = {
    "list", "info", "init", "status", "pos",      "zero", "vcc",  "limits", "regs",   "get", "set",
    "run",  "goto", "home", "stop",   "hardstop", "hiz",  "wait", "watch",  "doctor", "help"};

// The first word of each entry of a help section ("Commands:" up to the
// blank line), in order.
std::vector<std::string> helpSectionNames(const std::string &help, const std::string &title)
{
    std::vector<std::string> names;
    bool inside = false;
    for (const std::string &line : lines(help)) {
        // The section begins at a line that is exactly the title and a colon, such as "Commands:",
        // and ends at the next empty line.
        if (line == title + ":") {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside && line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

// The first word of each .TP entry of a man page section.
std::vector<std::string> manSectionNames(const std::string &man, const std::string &title)
{
    std::vector<std::string> names;
    bool inside = false;
    for (const std::string &line : lines(man)) {
        // Each .SH line switches: collection runs only under ".SH COMMANDS" and stops at the next
        // section. ".B goto" gives "goto", as find's npos takes the rest of the line.
        if (line.rfind(".SH ", 0) == 0)
            inside = line == ".SH " + title;
        else if (inside && line.rfind(".B ", 0) == 0)
            names.push_back(line.substr(3, line.find(' ', 3) - 3));
    }
    return names;
}

TEST_F(QdxctlTest, HelpAndManPageListEveryCommandOnceAndEachHasItsOwnHelp)
{
    const std::string help = ok({"--help"});
    // help with no name must print exactly what --help does.
    EXPECT_EQ(ok({"help"}), help);
    const std::vector<std::string> expected(std::begin(kCommandNames), std::end(kCommandNames));
    // Order counts too: the help, the man page and kCommandNames must list the same commands in
    // the same sequence.
    EXPECT_EQ(helpSectionNames(help, "Commands"), expected) << help;
    EXPECT_EQ(manSectionNames(readFile(QDXCTL_MAN), "COMMANDS"), expected);

    for (const char *name : kCommandNames) {
        SCOPED_TRACE(name);
        // No sim is started: each command's own help must work without a controller, with exit 0,
        // an empty stderr and at least three lines starting with its usage line.
        const RunResult own = ctl({name, "--help"});
        EXPECT_EQ(own.exitCode, 0) << own.describe();
        EXPECT_EQ(own.err, "");
        const std::vector<std::string> text = lines(own.out);
        ASSERT_GE(text.size(), 3u) << own.out;
        EXPECT_EQ(text[0].rfind(std::string("usage: qdxctl [OPTIONS] ") + name, 0), 0u) << text[0];
        EXPECT_EQ(ok({"help", name}), own.out);
        // Nothing was opened: no controller is in view, and none was needed.
    }
    // An unknown name after help is a usage error that names it.
    const RunResult unknown = ctl({"help", "frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2) << unknown.describe();
    EXPECT_NE(unknown.err.find("frobnicate"), std::string::npos) << unknown.err;
}

TEST_F(QdxctlTest, AWrongArgumentCountIsExitTwoWithThatCommandsUsage)
{
    // No controller in view: a command line that got past its check would
    // end with exit 3, not 2.
    const std::vector<std::vector<std::string>> cases = {
        {"list", "x"},
        {"info", "x"},
        {"init", "x"},
        {"status", "x"},
        {"pos", "x"},
        {"zero", "x"},
        {"vcc", "x"},
        {"limits", "x"},
        {"regs", "x"},
        {"get"},
        {"get", "1", "2", "3"},
        {"set", "ABS_POS"},
        {"set", "1", "2", "3", "4"},
        {"run"},
        {"run", "1", "2"},
        {"goto"},
        {"goto", "1", "2"},
        {"home", "1", "2"},
        {"stop", "x"},
        {"hardstop", "x"},
        {"hiz", "x"},
        {"wait", "x"},
        {"watch", "1", "2"},
        {"doctor", "x"},
        {"help", "goto", "x"},
    };
    std::set<std::string> covered;
    for (const auto &args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        covered.insert(args[0]);
        // The usage line comes from the command's own help, so the error must quote whatever that
        // help says, in parentheses.
        const std::string usage = lines(ok({args[0], "--help"})).at(0);
        ASSERT_EQ(usage.rfind("usage: ", 0), 0u) << usage;
        const RunResult r = ctl(args);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> err = lines(r.err);
        // Two lines: the error with the usage, and the hint the usage-error test checks in full.
        ASSERT_EQ(err.size(), 2u) << r.err;
        EXPECT_NE(err[0].find("(" + usage + ")"), std::string::npos) << err[0];
    }
    // covered must hold every name in kCommandNames, so a command without a case fails here.
    EXPECT_EQ(covered, std::set<std::string>(std::begin(kCommandNames), std::end(kCommandNames)))
        << "a case for every command";
}

// %.17g keeps enough digits to give back the same double: 0.1 becomes "0.10000000000000001", while
// 16000 stays "16000".
std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

struct RangeCase {
    std::vector<std::string> args;  // the value out of range comes last
    qdxc_quantity quantity;
    bool above;  // the value just above the range, else just below
};

TEST_F(QdxctlTest, RangesInMessagesAndHelpAreTheCommandLayers)
{
    const RangeCase cases[] = {
        {{"goto"}, QDXC_Q_POSITION, true},
        {{"goto"}, QDXC_Q_POSITION, false},
        {{"run"}, QDXC_Q_RUN_SPEED, true},
        {{"home"}, QDXC_Q_HOME_SPEED, true},
        {{"init", "--speed"}, QDXC_Q_MAX_SPEED, true},
        {{"init", "--speed"}, QDXC_Q_MAX_SPEED, false},
        {{"init", "--acc"}, QDXC_Q_ACCELERATION, true},
        {{"init", "--acc"}, QDXC_Q_ACCELERATION, false},
        {{"init", "--hold"}, QDXC_Q_POWER, true},
        {{"init", "--run-power"}, QDXC_Q_POWER, false},
        {{"init", "--acc-power"}, QDXC_Q_POWER, true},
        {{"init", "--step-mode"}, QDXC_Q_STEP_MODE, true},
    };
    for (const RangeCase &c : cases) {
        qdxc_range_info range{};
        ASSERT_EQ(qdxc_range(c.quantity, &range), QDX_OK);
        std::vector<std::string> args = c.args;
        // One past the range, e.g. max + 1; stderr must contain qdxc_range's own text, so the
        // message and the library's range agree.
        args.push_back(number(c.above ? range.max + 1 : range.min - 1));
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = ctl(args);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_NE(r.err.find(range.text), std::string::npos) << range.text << "\n" << r.err;
        // Just inside the range gets past the check (and finds no controller).
        args.back() = number(c.above ? range.max : std::max(range.min, 0.0));
        // Back inside: max for the above cases, and for the below ones the minimum or 0 when the
        // minimum is negative (min -5 gives 0, min 0.5 gives 0.5); STEP_MODE always takes its
        // maximum.
        if (c.quantity == QDXC_Q_STEP_MODE)
            args.back() = number(range.max);
        const RunResult inside = ctl(args);
        EXPECT_EQ(inside.exitCode, 3) << inside.describe();
    }

    // The help shows the same ranges and the layer's defaults.
    std::string help;
    // Same joining as for the help phrases, with a space before every line; min() turns the npos
    // of a blank line into an empty remainder.
    for (const std::string &line : lines(ok({"--help"})))
        help += " " + line.substr(std::min(line.find_first_not_of(' '), line.size()));
    for (qdxc_quantity q : {QDXC_Q_POSITION, QDXC_Q_RUN_SPEED, QDXC_Q_MAX_SPEED,
                            QDXC_Q_ACCELERATION, QDXC_Q_POWER, QDXC_Q_STEP_MODE}) {
        qdxc_range_info range{};
        ASSERT_EQ(qdxc_range(q, &range), QDX_OK);
        EXPECT_NE(help.find(range.text), std::string::npos) << range.text;
    }
    // The help must print each default with %g, so a default of 2000 appears as "(default 2000)".
    qdxc_settings defaults{};
    qdxc_settings_default(&defaults);
    char text[64];
    std::snprintf(text, sizeof text, "default %g full steps/s", qdxc_home_speed_default());
    EXPECT_NE(help.find(text), std::string::npos) << text;
    for (double value : {double(defaults.step_mode), defaults.max_speed, defaults.acc,
                         defaults.hold_power, defaults.run_power, defaults.acc_power}) {
        std::snprintf(text, sizeof text, "(default %g)", value);
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
}

TEST_F(QdxctlTest, HomingSlowerThanTheDriverCanIsAUsageErrorNamingTheMinimum)
{
    // No sim is needed: exit 2 rather than 3 shows the speed is checked before any controller is
    // looked for.
    const RunResult r = ctl({"home", "1e-9", "--wait"});
    EXPECT_EQ(r.exitCode, 2) << r.describe();
    EXPECT_NE(r.err.find("SPEED must be at least 0.0149 full steps/s"), std::string::npos) << r.err;
}

// ---- usage errors: one line and a hint, exit 2, nothing sent ----

TEST_F(QdxctlTest, UsageErrorsSayWhatIsWrongInOneLine)
{
    startSim({});
    // Every case must be rejected before a controller is contacted; "home 0.0149", the figure the
    // minimum message shows, is among them.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--bogus", "pos"},
        {"pos", "extra"},
        {"--chan", "5", "pos"},
        {"--chan", "1,4", "pos"},
        {"--chan", "", "pos"},
        {"-d"},
        {"goto"},
        {"goto", "99999999"},
        {"goto", "2097152"},
        {"goto", "-2097153"},
        {"goto", "1.5"},
        {"goto", "ten"},
        {"home", "-50"},
        {"home", "0"},
        {"home", "16000"},
        {"home", "1e-9"},
        {"home", "0.0149"},
        {"run", "fast"},
        {"run", "16000"},
        {"run", "-15626"},
        {"run", "nan"},
        {"watch", "-1"},
        {"wait", "--timeout", "-1"},
        {"goto", "10", "--timeout", "5"},
        {"pos", "--wait"},
        {"status", "--csv"},
        {"watch", "--json", "--csv"},
        {"zero", "--json"},
        {"get"},
        {"get", "NO_SUCH"},
        {"get", "25", "0x21"},
        {"set", "STATUS", "0"},
        {"set", "KVAL_RUN", "256"},
        {"set", "ABS_POS", "-2097153"},
        {"set", "8", "0x300", "1"},
        {"set", "8", "0x09", "0x1000000"},
        {"set", "8", "0x09", "300"},
        {"set", "8", "0x09", "-129"},
        {"set", "0", "0xB8", "1"},
        {"init", "--speed", "99999"},
        {"init", "--hold", "150"},
        {"init", "--step-mode", "1/3"},
        {"init", "--settings", "/nonexistent/Quodrix.ini"},
        {"init", "--settings", ""},
        {"--json=yes", "pos"},
    };
    for (const auto &args : cases) {
        const RunResult r = ctl(args);
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args) << r.describe();
        const std::vector<std::string> err = lines(r.err);
        ASSERT_EQ(err.size(), 2u) << ::testing::PrintToString(args) << r.describe();
        EXPECT_EQ(err[0].rfind("qdxctl: ", 0), 0u) << err[0];
        EXPECT_EQ(err[1], "Try 'qdxctl --help' for the commands and options.");
        EXPECT_EQ(r.out, "");
    }
    // Nothing reached the controller.
    EXPECT_EQ(ok({"pos"}), "0\n");
    // cmd_not_performed false: the controller was not even sent a command it then refused.
    const JsonValue status = json({"status"})["channels"][0];
    EXPECT_FALSE(status["busy"].boolean);
    EXPECT_FALSE(status["cmd_not_performed"].boolean);
}

// ---- doctor ----

// A sysfs tree with one FTDI bridge on ttyUSB0, as the ftdi_sio driver
// lays it out, and a /dev beside it.
void fakeSysfs(const fs::path &root, const std::string &latency)
{
    // The USB device folder with vendor and product id files, serial and product name; latency
    // goes into the port's latency_timer.
    const fs::path usb = root / "sys/devices/pci0000:00/usb1/1-1";
    writeFile(usb / "idVendor", "0403\n");
    writeFile(usb / "idProduct", "6001\n");
    writeFile(usb / "serial", "FT12345\n");
    writeFile(usb / "product", "FT232R USB UART\n");
    const fs::path port = usb / "1-1:1.0/ttyUSB0";
    writeFile(port / "latency_timer", latency + "\n");
    fs::create_directories(root / "sys/bus/usb/drivers/ftdi_sio");
    // The symlinks join the tree as the comment above describes: the interface's driver link, the
    // bus device link and the usb-serial driver's port link.
    fs::create_directory_symlink(root / "sys/bus/usb/drivers/ftdi_sio", usb / "1-1:1.0/driver");
    fs::create_directories(root / "sys/bus/usb/devices");
    fs::create_directory_symlink(usb, root / "sys/bus/usb/devices/1-1");
    fs::create_directories(root / "sys/bus/usb-serial/drivers/ftdi_sio");
    fs::create_directory_symlink(port, root / "sys/bus/usb-serial/drivers/ftdi_sio/ttyUSB0");
    // /dev/ttyUSB0 is an empty regular file under the fake dev root.
    writeFile(root / "dev/ttyUSB0", "");
}

TEST_F(QdxctlTest, DoctorNamesEachProblemWithItsFix)
{
    startSim({"--serial", "SIM1"});
    fakeSysfs(dir, "16");
    // proc/<pid>/comm files give doctor its process list: systemd as PID 1, brltty and
    // ModemManager as running.
    writeFile(dir / "proc/1/comm", "systemd\n");
    writeFile(dir / "proc/812/comm", "brltty\n");
    writeFile(dir / "proc/813/comm", "ModemManager\n");
    // An empty rules folder: the udev rule is not installed.
    fs::create_directories(dir / "rules");
    RunOptions options;
    // options.env is replaced whole; ctl then adds the sim's FTD2XX_DEVICES and keeps this
    // FTD2XX_SYSFS_ROOT.
    options.env = {{"FTD2XX_SYSFS_ROOT", (dir / "sys").string()},
                   {"FTD2XX_DEV_ROOT", (dir / "dev").string()},
                   {"QDX_DOCTOR_UDEV_DIRS", (dir / "rules").string()},
                   {"QDX_DOCTOR_PROC", (dir / "proc").string()}};
    const RunResult r = ctl({"doctor", "-d", "SIM1"}, options);
    // Exit 1: the problems make doctor fail although the controller answers.
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    const std::string &o = r.out;
    EXPECT_NE(o.find("ok       FTDI device 1-1 serial FT12345 (FT232R USB UART), driver ftdi_sio"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("PROBLEM  ttyUSB0: latency timer 16 ms"), std::string::npos) << o;
    EXPECT_NE(o.find("PROBLEM  the udev rule 60-quodrix-ftdi.rules is not installed"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("brltty"), std::string::npos) << o;
    EXPECT_NE(o.find("ModemManager runs"), std::string::npos) << o;
    EXPECT_NE(o.find("ttyUSB0: group"), std::string::npos) << o;
    // doctor also times 100 exchanges with the chosen controller.
    EXPECT_NE(o.find("controller SIM1: 100 exchanges, round trip min"), std::string::npos) << o;
    // Every problem comes with its fix on the next line.
    const std::vector<std::string> out = lines(o);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i].rfind("PROBLEM", 0) == 0) {
            ASSERT_LT(i + 1, out.size());
            EXPECT_EQ(out[i + 1].rfind("         fix: ", 0), 0u) << out[i];
        }
}

TEST_F(QdxctlTest, DoctorIsQuietAboutAHealthyMachine)
{
    startSim({"--serial", "SIM1"});
    // Latency 2 ms, a rules path of two folders joined by a colon with the rule in the second, and
    // no brltty or ModemManager.
    fakeSysfs(dir, "2");
    writeFile(dir / "proc/1/comm", "systemd\n");
    writeFile(dir / "rules/60-quodrix-ftdi.rules", "# rule\n");
    RunOptions options;
    options.env = {
        {"FTD2XX_SYSFS_ROOT", (dir / "sys").string()},
        {"FTD2XX_DEV_ROOT", (dir / "dev").string()},
        {"QDX_DOCTOR_UDEV_DIRS", (dir / "none").string() + ":" + (dir / "rules").string()},
        {"QDX_DOCTOR_PROC", (dir / "proc").string()}};
    const RunResult r = ctl({"doctor", "-d", "SIM1"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out.find("PROBLEM"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("latency timer 2 ms"), std::string::npos) << r.out;
}

TEST_F(QdxctlTest, DoctorWithoutAnyDeviceSaysSo)
{
    // No sim and no FTD2XX_SYSFS_ROOT of its own: ctl supplies the empty no-sysfs folder, so no
    // FTDI device is found.
    RunOptions options;
    options.env = {{"QDX_DOCTOR_UDEV_DIRS", (dir / "rules").string()},
                   {"QDX_DOCTOR_PROC", (dir / "proc").string()}};
    const RunResult r = ctl({"doctor"}, options);
    EXPECT_EQ(r.exitCode, 3) << r.describe();
    EXPECT_NE(r.out.find("PROBLEM  no FTDI USB device is attached"), std::string::npos) << r.out;
    // The findings first, the verdict that refers to them last.
    const std::size_t finding = r.out.find("no FTDI USB device");
    // verdict is also where the search for the closing hints starts, so those hints must follow
    // it.
    const std::size_t verdict = r.out.find("PROBLEM  no controller to talk to");
    ASSERT_NE(verdict, std::string::npos) << r.out;
    EXPECT_LT(finding, verdict) << r.out;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 3u);
    // The last three lines are the verdict, its fix and the alternative for the simulator.
    EXPECT_EQ(out[out.size() - 3].rfind("PROBLEM  no controller to talk to", 0), 0u) << r.out;
    EXPECT_EQ(out[out.size() - 2].rfind("         fix: ", 0), 0u) << r.out;
    EXPECT_EQ(out.back().rfind("         or:  for the simulator", 0), 0u) << r.out;
    // Where the tools look: hardware, and the simulator.
    for (const char *text :
         {"lsusb", "dialout", "udev rule", "qdxsim --serial QDX00001 --run ./script.sh",
          "FTD2XX_DEVICES=/dev/pts/N=QDX00001"})
        EXPECT_NE(r.out.find(text, verdict), std::string::npos) << text << "\n" << r.out;
}

}  // namespace
