// The qdxsim program as a script runs it: the device line, --count and
// --serial, --run, signals, option errors, the control socket, --trace.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SimProcess.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// A private temporary folder.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "qdxsim-program-XXXXXX").string();
        if (mkdtemp(t.data()))
            path = t;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(QdxsimProgram, PrintsItsEntryAndEndsCleanlyOnSigintAndSigterm)
{
    for (int sig : {SIGINT, SIGTERM}) {
        // As a script starts it: no links, the default control socket.
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--serial", "SIMTEST1"}, SimProcess::kStartTimeout, false))
            << sim.describe();
        const std::string entry = sim.entry();
        EXPECT_EQ(entry.rfind("/dev/pts/", 0), 0u) << entry;
        EXPECT_EQ(sim.serial(), "SIMTEST1");
        EXPECT_EQ(access(sim.path().c_str(), R_OK | W_OK), 0);
        // The control socket is announced on stderr and removed at the end.
        ASSERT_TRUE(sim.waitForOutput("control socket ", 5s)) << sim.describe();
        const std::string out = sim.output();
        const auto at = out.find("control socket ") + 15;
        const std::string socket = out.substr(at, out.find('\n', at) - at);
        EXPECT_TRUE(fs::is_socket(socket)) << socket;
        ASSERT_TRUE(sim.signal(sig));
        const auto status = sim.wait(5s);
        ASSERT_TRUE(status) << sim.describe();
        EXPECT_EQ(SimProcess::exitCode(*status), 0) << "signal " << sig;
        EXPECT_FALSE(fs::exists(socket)) << socket;
    }
}

TEST(QdxsimProgram, SeveralControllersEachWithItsOwnPtyAndSerial)
{
    struct {
        std::vector<std::string> args;
        std::vector<std::string> serials;
    } const cases[] = {
        {{"--count", "3"}, {"QDX00001", "QDX00002", "QDX00003"}},
        {{"--serial", "A1", "--serial", "B2"}, {"A1", "B2"}},
        {{"--count", "3", "--serial", "QDX00002"}, {"QDX00002", "QDX00001", "QDX00003"}},
        {{"--count", "2", "--serial", "Z9"}, {"Z9", "QDX00001"}},
    };
    for (const auto &c : cases) {
        SimProcess sim(c.args);
        ASSERT_TRUE(sim.running()) << sim.describe();
        ASSERT_EQ(sim.devices().size(), c.serials.size()) << sim.entry();
        for (std::size_t i = 0; i < c.serials.size(); ++i) {
            EXPECT_EQ(sim.serial(i), c.serials[i]) << sim.entry();
            const std::string real = fs::canonical(sim.path(i)).string();
            EXPECT_EQ(real.rfind("/dev/pts/", 0), 0u) << real;
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(fs::canonical(sim.path(j)).string(), real);
        }
        EXPECT_EQ(sim.control("list").rfind("ok 1 " + c.serials[0] + " ", 0), 0u);
    }
}

TEST(QdxsimProgram, RunPassesEveryDeviceAndTheControlSocketAndReturnsTheExitCode)
{
    SimProcess sim({"--count", "2", "--run", "/bin/sh", "-c",
                    "echo \"$FTD2XX_DEVICES\"; echo \"$QDXSIM_CONTROL\"; exit 7"});
    ASSERT_FALSE(sim.entry().empty()) << sim.describe();
    const auto status = sim.wait(10s);
    ASSERT_TRUE(status) << sim.describe();
    EXPECT_EQ(SimProcess::exitCode(*status), 7);
    const auto out = lines(sim.stdoutText());
    ASSERT_EQ(out.size(), 3u) << sim.describe();
    EXPECT_EQ(out[1], sim.entry());
    EXPECT_EQ(out[2], sim.controlPath());
    EXPECT_EQ(sim.devices().size(), 2u);
}

TEST(QdxsimProgram, RunReplacesAnInheritedDeviceList)
{
    setenv("FTD2XX_DEVICES", "/dev/null=OTHER", 1);
    SimProcess sim({"--run", "/bin/sh", "-c", "echo \"$FTD2XX_DEVICES\""});
    unsetenv("FTD2XX_DEVICES");
    const auto status = sim.wait(10s);
    ASSERT_TRUE(status) << sim.describe();
    EXPECT_EQ(SimProcess::exitCode(*status), 0);
    const auto out = lines(sim.stdoutText());
    ASSERT_EQ(out.size(), 2u) << sim.describe();
    EXPECT_EQ(out[1], sim.entry());
}

TEST(QdxsimProgram, RunOfAMissingProgramFails)
{
    SimProcess sim({"--run", "/nonexistent/program"});
    const auto status = sim.wait(10s);
    ASSERT_TRUE(status) << sim.describe();
    EXPECT_EQ(SimProcess::exitCode(*status), 127);
}

TEST(QdxsimProgram, OptionErrorsAndHelp)
{
    struct {
        std::vector<std::string> args;
        int code;
    } const cases[] = {
        // Each exits 2 with the usage text.
        {{"--bogus"}, 2},
        {{"--vcc"}, 2},
        {{"--vcc", "twelve"}, 2},
        {{"--switch", "4:100"}, 2},
        {{"--switch", "1:x"}, 2},
        {{"--serial", "A:B"}, 2},
        {{"--serial", "A/B"}, 2},
        {{"--serial", "12345678901234567"}, 2},
        {{"--serial", "A1", "--serial", "A1"}, 2},
        {{"--count", "0"}, 2},
        {{"--count", "65"}, 2},
        {{"--count", "two"}, 2},
        {{"--count", "1", "--serial", "A1", "--serial", "B2"}, 2},
        {{"--bridge-latency", "-1"}, 2},
        {{"--bridge-latency", "256"}, 2},
        {{"--fault", "bogus"}, 2},
        {{"--fault", "flag 9 uvlo on"}, 2},
        {{"--trace"}, 2},
        {{"--run"}, 2},
    };
    for (const auto &t : cases) {
        SimProcess sim;
        EXPECT_FALSE(sim.start(t.args, 5s, false)) << t.args[0];
        ASSERT_TRUE(sim.exitStatus()) << sim.describe();
        EXPECT_EQ(SimProcess::exitCode(*sim.exitStatus()), t.code) << sim.describe();
        EXPECT_NE(sim.output().find("usage:"), std::string::npos) << sim.describe();
    }
    SimProcess help;
    help.start({"--help"}, 5s, false);
    const auto status = help.wait(5s);
    ASSERT_TRUE(status) << help.describe();
    EXPECT_EQ(SimProcess::exitCode(*status), 0);
    EXPECT_EQ(help.stdoutText().rfind("usage: qdxsim", 0), 0u) << help.describe();
}

TEST(QdxsimProgram, ControlSocketAnswersEachCommandOnItsLine)
{
    SimProcess sim({"--serial", "A1", "--serial", "B2", "--fault", "B2 drop 4"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    EXPECT_EQ(
        sim.control("B2 status").rfind("ok B2 line=up silent=off badcheck=off delay=0 drop=4", 0),
        0u)
        << sim.control("B2 status");
    EXPECT_EQ(sim.control("A1 silent on"), "ok");
    EXPECT_EQ(sim.control("A1 status").rfind("ok A1 line=up silent=on ", 0), 0u);
    EXPECT_EQ(sim.control("nonsense").rfind("error: unknown command nonsense", 0), 0u);
    EXPECT_TRUE(sim.running());
}

TEST(QdxsimProgram, ASecondQdxsimCannotTakeALiveControlSocket)
{
    TempDir dir;
    const std::string socket = (dir.path / "ctl.sock").string();
    SimProcess first({"--control", socket});
    ASSERT_TRUE(first.running()) << first.describe();
    SimProcess second;
    EXPECT_FALSE(second.start({"--control", socket}, 5s, false));
    ASSERT_TRUE(second.exitStatus()) << second.describe();
    EXPECT_EQ(SimProcess::exitCode(*second.exitStatus()), 1);
    EXPECT_NE(second.output().find("in use"), std::string::npos) << second.describe();
    EXPECT_EQ(first.control("status").rfind("ok", 0), 0u);
    // One left behind by a killed qdxsim is taken over.
    first.kill();
    ASSERT_TRUE(fs::is_socket(socket));
    SimProcess third({"--control", socket});
    EXPECT_TRUE(third.running()) << third.describe();
    EXPECT_EQ(third.control("status").rfind("ok", 0), 0u);
}

TEST(QdxsimProgram, HangupRemovesTheLinkAndBringsTheLineBackOnANewPty)
{
    SimProcess sim({"--serial", "HUP1"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    EXPECT_EQ(sim.control("hangup 300"), "ok");
    EXPECT_FALSE(fs::exists(sim.path()));
    EXPECT_NE(sim.control("status").find("line=down"), std::string::npos);
    ASSERT_TRUE(sim.waitForOutput("HUP1: line back on /dev/pts/", 5s)) << sim.describe();
    EXPECT_NE(sim.control("status").find("line=up"), std::string::npos);
    ASSERT_TRUE(fs::exists(sim.path()));
    EXPECT_EQ(fs::canonical(sim.path()).string().rfind("/dev/pts/", 0), 0u);
}

TEST(QdxsimProgram, SimProcessBoundsItsWaitsWhenNoDeviceLineComes)
{
    // A "qdxsim" that prints nothing and never ends: the start gives up in
    // time, kills it and keeps what it wrote.
    TempDir dir;
    const fs::path fake = dir.path / "silent-qdxsim";
    {
        std::ofstream f(fake);
        f << "#!/bin/sh\necho 'starting but never ready' >&2\nexec sleep 600\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    setenv("QDXSIM", fake.c_str(), 1);
    SimProcess sim;
    const auto t0 = std::chrono::steady_clock::now();
    const bool started = sim.start({}, 500ms);
    const auto took = std::chrono::steady_clock::now() - t0;
    unsetenv("QDXSIM");
    EXPECT_FALSE(started);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(sim.running());
    ASSERT_TRUE(sim.exitStatus());
    EXPECT_TRUE(WIFSIGNALED(*sim.exitStatus()));
    EXPECT_NE(sim.describe().find("no device line within 500 ms"), std::string::npos)
        << sim.describe();
    EXPECT_NE(sim.describe().find("starting but never ready"), std::string::npos) << sim.describe();
}

TEST(QdxsimProgram, TraceHasEveryByteAndEachFrameDecoded)
{
    TempDir dir;
    const std::string trace = (dir.path / "trace.txt").string();
    SimProcess sim({"--serial", "TR1", "--trace", trace, "--fault", "badcheck on"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    {
        // A raw client: GetParam ABS_POS of channel 1, then a frame with a
        // bad check.
        const int fd = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        const std::uint8_t request[] = {0xC0, 0x07, 0x02, 0x31, 0x21, 0x83,
                                        0xC0, 0x07, 0x02, 0x31, 0x21, 0x84};
        ASSERT_EQ(::write(fd, request, sizeof request), static_cast<ssize_t>(sizeof request));
        std::uint8_t buf[64];
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 2000), 0);
        EXPECT_GT(::read(fd, buf, sizeof buf), 0);
        ::close(fd);
    }
    sim.stop();
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    for (const char *expected :
         {" TR1 in C0 07 02 31 21 83 C0 07 02 31 21 84\n", " TR1 req get ch1 GetParam ABS_POS\n",
          " TR1 rep status 0 (ok) value 0x000000, with a bad check (fault)\n",
          " TR1 out C0 07 04 00 00 00 00 ", " TR1 note frame dropped: bad check"}) {
        EXPECT_NE(t.find(expected), std::string::npos) << expected << "\nin:\n" << t;
    }
    // Every line starts with its time in seconds.
    for (const auto &l : lines(t))
        EXPECT_TRUE(l.size() > 9 && l[l.find(' ') - 7] == '.') << l;
}

}  // namespace
