// The qdxsim program as a script runs it: the device line, --count and
// --serial, --run, signals, option errors, the control socket, --trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// The control socket qdxsim announced on stderr ("" when none).
std::string announcedSocket(const SimProcess &sim)
{
    const std::string out = sim.output();
    const auto at = out.find("qdxsim: control socket ");
    if (at == std::string::npos)
        return {};
    const auto from = at + 23;
    return out.substr(from, out.find('\n', from) - from);
}

// As a script starts it (no options naming places): every device is listed
// as a link in a private folder, next to the control socket, and the folder
// is gone once qdxsim has ended, however it ended.
TEST(QdxsimProgram, PrintsItsEntryAndRemovesItsFolderWhenItEnds)
{
    struct {
        const char *name;
        int signal;  // 0: the --run program ends by itself
        std::vector<std::string> extra;
    } const endings[] = {
        {"SIGINT", SIGINT, {}},
        {"SIGTERM", SIGTERM, {}},
        {"SIGHUP", SIGHUP, {}},
        {"the --run program ends", 0, {"--run", "/bin/sh", "-c", "sleep 0.3"}},
    };
    for (const auto &e : endings) {
        SCOPED_TRACE(e.name);
        SimProcess sim;
        std::vector<std::string> args = {"--serial", "SIMTEST1"};
        args.insert(args.end(), e.extra.begin(), e.extra.end());
        ASSERT_TRUE(sim.start(args, SimProcess::kStartTimeout, false)) << sim.describe();
        EXPECT_EQ(sim.serial(), "SIMTEST1");
        const fs::path socket = announcedSocket(sim);
        ASSERT_EQ(sim.controlPath(), socket.string()) << sim.describe();
        const fs::path folder = socket.parent_path();
        EXPECT_EQ(folder.filename().string().rfind("qdxsim-", 0), 0u) << folder;
        EXPECT_EQ(sim.path(), (folder / "dev" / "SIMTEST1").string());
        EXPECT_TRUE(fs::is_symlink(sim.path())) << sim.path();
        EXPECT_EQ(fs::canonical(sim.path()).string().rfind("/dev/pts/", 0), 0u);
        EXPECT_EQ(access(sim.path().c_str(), R_OK | W_OK), 0);
        EXPECT_TRUE(fs::is_socket(socket)) << socket;
        EXPECT_EQ(sim.control("status").rfind("ok SIMTEST1 ", 0), 0u);
        if (e.signal) {
            ASSERT_TRUE(sim.signal(e.signal));
        }
        const auto status = sim.wait(5s);
        ASSERT_TRUE(status) << sim.describe();
        EXPECT_EQ(SimProcess::exitCode(*status), 0) << sim.describe();
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
}

TEST(QdxsimProgram, NoLinksListsThePseudoTerminalsThemselves)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--serial", "A1", "--no-links"}, SimProcess::kStartTimeout, false))
        << sim.describe();
    EXPECT_EQ(sim.path().rfind("/dev/pts/", 0), 0u) << sim.entry();
    EXPECT_FALSE(fs::is_symlink(sim.path()));
    // The last of --links and --no-links counts.
    TempDir dir;
    SimProcess linked;
    ASSERT_TRUE(linked.start({"--no-links", "--links", (dir.path / "d").string()},
                             SimProcess::kStartTimeout, false))
        << linked.describe();
    EXPECT_EQ(linked.path(), (dir.path / "d" / "QDX00001").string());
}

TEST(QdxsimProgram, NothingIsLeftInTmp)
{
    // Every way of starting it from here: with places SimProcess chose, as
    // a script does, and killed (SimProcess removes what qdxsim could not).
    // Other tests may make folders of their own meanwhile: only these
    // three are looked at.
    std::vector<fs::path> folders;
    {
        SimProcess chosen({"--serial", "T1"});
        ASSERT_TRUE(chosen.running()) << chosen.describe();
        SimProcess own;
        ASSERT_TRUE(own.start({"--serial", "T2"}, SimProcess::kStartTimeout, false))
            << own.describe();
        SimProcess killed;
        ASSERT_TRUE(killed.start({"--serial", "T3"}, SimProcess::kStartTimeout, false))
            << killed.describe();
        for (const SimProcess *sim : {&chosen, &own, &killed}) {
            const fs::path folder = fs::path(sim->controlPath()).parent_path();
            EXPECT_EQ(folder.filename().string().rfind("qdxsim-", 0), 0u) << folder;
            ASSERT_TRUE(fs::is_directory(folder)) << folder;
            folders.push_back(folder);
        }
        killed.kill();
        EXPECT_FALSE(fs::exists(folders.back())) << killed.describe();
    }
    for (const auto &folder : folders)
        EXPECT_FALSE(fs::exists(folder)) << folder << " was left behind";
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
    // The program's output alone: qdxsim announced the devices on stderr.
    const auto out = lines(sim.stdoutText());
    ASSERT_EQ(out.size(), 2u) << sim.describe();
    EXPECT_EQ(out[0], sim.entry());
    EXPECT_EQ(out[1], sim.controlPath());
    EXPECT_EQ(sim.devices().size(), 2u);
    EXPECT_NE(sim.output().find("qdxsim: FTD2XX_DEVICES=" + sim.entry() + "\n"), std::string::npos)
        << sim.describe();
}

TEST(QdxsimProgram, RunAsAScriptRunsItLeavesStdoutToTheProgram)
{
    // No places named: qdxsim's own folder; a missing program's complaint
    // and every announcement on stderr.
    for (const char *program : {"/bin/true", "/nonexistent/program"}) {
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--run", program}, SimProcess::kStartTimeout, false))
            << sim.describe();
        ASSERT_TRUE(sim.wait(10s)) << sim.describe();
        EXPECT_EQ(sim.stdoutText(), "") << sim.describe();
        EXPECT_NE(sim.output().find("qdxsim: control socket "), std::string::npos);
    }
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
    ASSERT_EQ(out.size(), 1u) << sim.describe();
    EXPECT_EQ(out[0], sim.entry());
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

    // The version of the build, as CMake has it.
    SimProcess version;
    version.start({"--version"}, 5s, false);
    const auto versionStatus = version.wait(5s);
    ASSERT_TRUE(versionStatus) << version.describe();
    EXPECT_EQ(SimProcess::exitCode(*versionStatus), 0);
    EXPECT_EQ(version.stdoutText(), std::string("qdxsim ") + QDX_PROJECT_VERSION + "\n");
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

// A GetParam ABS_POS of channel 1.
constexpr std::uint8_t kGetAbsPos[] = {0xC0, 0x07, 0x02, 0x31, 0x21, 0x83};

// Sends one request to the device at path and waits for a reply.
::testing::AssertionResult answers(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return ::testing::AssertionFailure() << "cannot open " << path << ": " << strerror(errno);
    const bool sent = ::write(fd, kGetAbsPos, sizeof kGetAbsPos) == sizeof kGetAbsPos;
    pollfd p{fd, POLLIN, 0};
    std::uint8_t buf[64];
    const bool replied = sent && poll(&p, 1, 2000) > 0 && ::read(fd, buf, sizeof buf) > 0;
    ::close(fd);
    if (!replied)
        return ::testing::AssertionFailure() << "no reply on " << path;
    return ::testing::AssertionSuccess();
}

// Two lines hung up and back on new pseudo-terminals, the second back
// first: it gets the lowest free number, which is likely the one the first
// had. A client that opens the first device by the path in the device line
// must still reach the first device.
TEST(QdxsimProgram, ADevicePathStaysWithItsDeviceAcrossHangups)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--serial", "AAA", "--serial", "BBB"}, SimProcess::kStartTimeout, false))
        << sim.describe();
    const std::string aaa = sim.path(0);
    const std::string before = fs::canonical(aaa).string();
    ASSERT_EQ(sim.control("AAA hangup 400"), "ok");
    ASSERT_EQ(sim.control("BBB hangup 100"), "ok");
    ASSERT_TRUE(sim.waitForOutput("BBB: line back on", 5s)) << sim.describe();
    ASSERT_TRUE(sim.waitForOutput("AAA: line back on", 5s)) << sim.describe();
    EXPECT_TRUE(answers(aaa));
    EXPECT_NE(sim.control("AAA status").find(" replies=1 "), std::string::npos)
        << sim.control("status") << "\nAAA was on " << before << "\n"
        << sim.describe();
    EXPECT_NE(sim.control("BBB status").find(" replies=0 "), std::string::npos)
        << sim.control("status");
}

// The environment for one test: restored by the destructor.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

unsigned modeOf(const fs::path &p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Under umask 000 the control socket is still 0600, in a folder only its
// owner can enter: $XDG_RUNTIME_DIR when that is such a folder, else a
// folder of its own under /tmp.
TEST(QdxsimProgram, TheControlSocketIsPrivateWhateverTheUmask)
{
    TempDir dir;
    const fs::path runtime = dir.path / "runtime";
    const fs::path shared = dir.path / "shared";
    fs::create_directory(runtime);
    fs::create_directory(shared);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(shared, fs::perms::all, fs::perm_options::replace);
    struct {
        const char *name;
        std::optional<std::string> runtimeDir;  // XDG_RUNTIME_DIR; nothing: unset
        fs::path expectedBase;
    } const cases[] = {
        {"unset", std::nullopt, "/tmp"},
        {"private", runtime.string(), runtime},
        {"open to others", shared.string(), "/tmp"},
        {"missing", (dir.path / "missing").string(), "/tmp"},
        {"relative", "runtime", "/tmp"},
    };
    ScopedUmask mask(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtimeDir ? c.runtimeDir->c_str() : nullptr);
        SimProcess sim;
        ASSERT_TRUE(sim.start({}, SimProcess::kStartTimeout, false)) << sim.describe();
        const fs::path socket = sim.controlPath();
        EXPECT_EQ(socket.parent_path().parent_path(), c.expectedBase) << socket;
        EXPECT_EQ(modeOf(socket.parent_path()), 0700u) << socket;
        EXPECT_EQ(modeOf(socket) & 0777, 0600u) << socket;
        EXPECT_TRUE(sim.command("status"));
    }
    // A socket at a named place: 0600 as well.
    const fs::path named = shared / "ctl.sock";
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--control", named.string()}, SimProcess::kStartTimeout, false))
        << sim.describe();
    EXPECT_EQ(modeOf(named) & 0777, 0600u);
}

// Whether a process of user `nobody` can connect to the socket at path:
// 0 connected, else the errno of connect().
int connectAsNobody(const std::string &path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (::setuid(65534) != 0)
            _exit(200);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            _exit(201);
        _exit(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 0 : errno);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(QdxsimProgram, AnotherUserCannotConnectToTheControlSocket)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ScopedUmask mask(0);
    // In its own folder, and at a named place in a folder anyone may enter.
    TempDir dir;
    fs::permissions(dir.path, fs::perms::all, fs::perm_options::replace);
    SimProcess own;
    ASSERT_TRUE(own.start({}, SimProcess::kStartTimeout, false)) << own.describe();
    SimProcess named;
    ASSERT_TRUE(named.start({"--control", (dir.path / "ctl.sock").string()},
                            SimProcess::kStartTimeout, false))
        << named.describe();
    for (const SimProcess *sim : {&own, &named}) {
        EXPECT_EQ(connectAsNobody(sim->controlPath()), EACCES) << sim->controlPath();
        EXPECT_EQ(sim->control("1 silent on"), "ok");
    }
}

// With no descriptor left, accept() fails and leaves the connection
// queued: qdxsim leaves the socket alone for a while instead of polling it
// again at once, and serves the connection once descriptors are free.
TEST(QdxsimProgram, OutOfDescriptorsItWaitsInsteadOfSpinning)
{
    TempDir dir;
    const std::string trace = (dir.path / "trace.txt").string();
    SimProcess sim({"--serial", "FD1", "--trace", trace});
    ASSERT_TRUE(sim.running()) << sim.describe();
    // A new descriptor takes the lowest free number: a limit at that number
    // leaves none.
    std::vector<int> open;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(sim.pid()) + "/fd"))
        open.push_back(std::stoi(e.path().filename().string()));
    int lowestFree = 0;
    while (std::find(open.begin(), open.end(), lowestFree) != open.end())
        ++lowestFree;
    rlimit old{};
    ASSERT_EQ(prlimit(sim.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    const rlimit low{static_cast<rlim_t>(lowestFree), old.rlim_max};
    ASSERT_EQ(prlimit(sim.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sim.controlPath().c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, "status\n", 7, MSG_NOSIGNAL), 7);
    ASSERT_TRUE(sim.waitForOutput("cannot accept a connection", 5s)) << sim.describe();
    std::this_thread::sleep_for(1s);
    const auto attempts = [&] {
        std::ifstream in(trace);
        int n = 0;
        for (std::string l; std::getline(in, l);)
            n += l.find(" control note control socket: cannot accept") != std::string::npos;
        return n;
    };
    // A pause of 250 ms between attempts makes about five in this second; a
    // loop without one makes many thousands.
    const int failed = attempts();
    EXPECT_GE(failed, 1);
    EXPECT_LE(failed, 20);
    // stderr is told once.
    const std::string out = sim.output();
    EXPECT_EQ(out.find("cannot accept"), out.rfind("cannot accept")) << out;

    ASSERT_EQ(prlimit(sim.pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0) << sim.describe();
    char buf[256] = {};
    ASSERT_GT(::read(fd, buf, sizeof buf - 1), 0);
    EXPECT_EQ(std::string(buf).rfind("ok FD1 line=up", 0), 0u) << buf;
    ::close(fd);
}

}  // namespace
