// The example programs open the controller through libqdxlink.so and
// libftd2xx.so; the test plays the controller on the master side of a
// pseudo-terminal and checks the bytes on the line and the programs' output.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SimProcess.h"
#include "TestWake.h"

using fake::Bytes;
using testwake::Frame;

namespace {

// Paired with the slave path in FTD2XX_DEVICES as path=serial; OpenPrintIdentityAndSerial expects
// it back, unchanged, in the program output.
constexpr const char *kSerial = "QXE2E0001";

// What one Play run returns: the raw request frames, the child's standard output, and its waitpid
// status.
struct Session {
    std::vector<Bytes> requests;  // each request frame as it came on the line
    std::string output;
    // Stays -1 when the pipe cannot be made and Play returns before forking. WIFEXITED(-1) is
    // false, so the tests' first assertion fails.
    int status = -1;
};

class EndToEnd : public ::testing::Test {
protected:
    // The slave end is put in raw mode so frame bytes pass through untouched. A cooked terminal
    // would echo them back to the master and translate line endings, corrupting frames.
    void SetUp() override
    {
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        slavePath = name;

        // mkdtemp replaces the XXXXXX in place, so dir holds the real directory name afterwards.
        // The child gets it as FTD2XX_SYSFS_ROOT.
        char dir[] = "/tmp/qdx_e2e_sysfs_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        sysfsRoot = dir;
    }

    void TearDown() override
    {
        close(master);
        close(slave);
        // rmdir only succeeds while the directory is empty.
        rmdir(sysfsRoot.c_str());
    }

    // Runs argv with the pseudo-terminal as the only D2XX device and answers
    // each request frame with reply(request).
    Session Play(std::vector<std::string> argv, const testwake::Answer &reply)
    {
        Session run;
        int out[2];
        if (pipe(out) != 0)
            return run;

        const std::string devices = slavePath + "=" + kSerial;
        const pid_t pid = fork();
        // Child side: stdout goes into the pipe, and the master is closed so only the parent plays
        // the controller. The environment is set before exec, so only the child sees these
        // variables.
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            close(master);
            setenv("FTD2XX_DEVICES", devices.c_str(), 1);
            setenv("FTD2XX_SYSFS_ROOT", sysfsRoot.c_str(), 1);
            std::vector<char *> args;
            for (auto &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            // execv takes a path and does not search PATH. A failed exec exits with 127, which the
            // tests' status checks then report.
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        // Non-blocking, so a wake-up without data never stalls the loop.
        fcntl(out[0], F_SETFL, O_NONBLOCK);

        Bytes line;
        // The 20 s deadline bounds a hung program; a child still writing at that point is killed
        // below.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool outputOpen = true;
        // The loop ends when the child's stdout reaches end of file, usually at exit, or at the
        // deadline.
        while (outputOpen && std::chrono::steady_clock::now() < deadline) {
            pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
            // The 100 ms poll timeout lets the deadline be checked even when neither side sends
            // anything.
            if (poll(fds, 2, 100) < 0)
                break;
            uint8_t buf[512];
            if (fds[0].revents & POLLIN) {
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    line.insert(line.end(), buf, buf + n);
                // Bytes build up in line until Decode finds a whole frame, so a frame split over
                // several reads is reassembled. The raw bytes are stored so the tests can compare
                // exact wire bytes.
                if (auto request = testwake::Decode(line)) {
                    run.requests.push_back(line);
                    line.clear();
                    // An answer of nullopt leaves the request unanswered; this is how a silent
                    // controller is played.
                    if (auto answer = reply(*request))
                        (void)!write(master, answer->data(), answer->size());
                }
            }
            // POLLHUP is watched because at the end of the pipe poll may report only the hang-up.
            // The read then returns 0 and ends the loop.
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = read(out[0], buf, sizeof buf);
                if (n > 0)
                    run.output.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
                else if (n == 0)
                    outputOpen = false;
            }
        }
        if (!line.empty())
            run.requests.push_back(line);  // a broken request, shown on failure
        close(out[0]);
        // Output still open means the deadline passed. Killing the child first keeps waitpid from
        // blocking forever.
        if (outputOpen)
            kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
        return run;
    }

    int master = -1;
    int slave = -1;
    std::string slavePath;
    std::string sysfsRoot;
};

// Builds a controller that answers only command code 3, with a code-3 reply carrying text; every
// other code goes unanswered.
testwake::Answer Identity(const std::string &text)
{
    return [text](const Frame &r) -> std::optional<Bytes> {
        if (r.code == 3)
            return testwake::Reply(3, testwake::Text(text));
        return std::nullopt;
    };
}

// Expected byte for byte for every identity request that appears in Session::requests.
const Bytes kIdentityRequest{0xC0, 0x03, 0x00, 0xEB};

struct Program {
    const char *name;
    std::vector<std::string> argv;
};

// Each test runs once per Program; the instance name comes from Program::name.
class Examples : public EndToEnd, public ::testing::WithParamInterface<Program> {
protected:
    void SetUp() override
    {
#ifdef QDX_E2E_NO_PYTHON
        // Skips the Python instance before SetUp opens a pseudo-terminal, so TearDown has no
        // descriptors to close.
        if (std::string(GetParam().name) == "Python")
            GTEST_SKIP() << "the library is built with sanitizers";
#endif
        EndToEnd::SetUp();
    }
};

TEST_P(Examples, OpenPrintIdentityAndSerial)
{
    const Session run = Play(GetParam().argv, Identity("Quodrix QDX-3 e2e"));
    // Asserting a normal exit first makes a crash or kill report the output instead of a
    // meaningless exit code.
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    // The open's identity exchange, then the program's own; the serial number
    // comes from the bridge, not the line.
    EXPECT_EQ(run.requests, (std::vector<Bytes>{kIdentityRequest, kIdentityRequest}));
    EXPECT_EQ(run.output,
              std::string("Identity: Quodrix QDX-3 e2e\nSerial number: ") + kSerial + "\n");
}

TEST_P(Examples, OtherIdentityIsNotOpened)
{
    const Session run = Play(GetParam().argv, Identity("Some other gadget"));
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    // Exit status 1 with a single identity request: the program stops after the open rejects the
    // other identity and makes no second exchange.
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output;
    EXPECT_EQ(run.requests, (std::vector<Bytes>{kIdentityRequest}));
    EXPECT_EQ(run.output,
              "No controller found.\nReason: cannot open " + slavePath + ": another identity\n");
}

TEST_P(Examples, SilentLineGivesTheIoError)
{
    // Every frame goes unanswered, so the open's identity request is the only one on the line.
    const Session run = Play(GetParam().argv, [](const Frame &) { return std::nullopt; });
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output;
    EXPECT_EQ(run.requests, (std::vector<Bytes>{kIdentityRequest}));
    EXPECT_EQ(run.output,
              "No controller found. IO error: device not responding.\nReason: cannot open " +
                  slavePath + ": not answering\n");
}

// QDX_TRACE=FILE turns the frame trace on when the library loads: one line
// per frame, each way, with the raw bytes and the decoded frame.
TEST_F(EndToEnd, TraceFileFromTheEnvironment)
{
    // mkstemp creates the file so the path exists; only its name is passed on, through QDX_TRACE.
    char file[] = "/tmp/qdx_e2e_trace_XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    // Set in the parent before Play forks, so the child inherits it. It is unset afterwards so
    // later tests in this process run without a trace.
    setenv("QDX_TRACE", file, 1);
    const Session run = Play({QDX_INFO_PROGRAM}, Identity("Quodrix QDX-3 e2e"));
    unsetenv("QDX_TRACE");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;

    FILE *f = fopen(file, "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    char line[1024];
    // A line over 1023 characters would be split into several entries and change the count checked
    // below.
    while (fgets(line, sizeof line, f) != nullptr)
        lines.emplace_back(line);
    fclose(f);
    unlink(file);
    // Two identity exchanges: request and reply each.
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Even lines are requests (>) and odd lines replies (<). Only a reply's leading bytes are
        // fixed, since the rest depends on the identity text.
        const bool out = i % 2 == 0;
        EXPECT_NE(lines[i].find(slavePath + (out ? " > C0 03 00 EB | INFO(3)" : " < C0 03 11 ")),
                  std::string::npos)
            << lines[i];
    }
    EXPECT_NE(lines[1].find("INFO(3) \"Quodrix QDX-3 e2e\""), std::string::npos) << lines[1];
}

#ifndef QDX_E2E_NO_PYTHON
// The Python example's listing and argument handling, against qdxsim.
struct PythonRun {
    std::string out, err;
    int status = -1;
};

// Output goes to temporary files rather than pipes, so the parent can wait first without the child
// blocking on a full pipe.
PythonRun RunPython(const std::vector<std::string> &args, const std::string &devices)
{
    PythonRun run;
    char outName[] = "/tmp/qdx_e2e_out_XXXXXX";
    char errName[] = "/tmp/qdx_e2e_err_XXXXXX";
    const int out = mkstemp(outName);
    const int err = mkstemp(errName);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        setenv("FTD2XX_DEVICES", devices.c_str(), 1);
        setenv("FTD2XX_SYSFS_ROOT", "/nonexistent-sysfs", 1);
        std::vector<std::string> argv{QDX_PYTHON3, QDX_INFO_SCRIPT};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> raw;
        for (auto &a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    waitpid(pid, &run.status, 0);
    // Rewinds first: after dup2 and fork the child shares the file offset, which its writes left
    // at the end.
    auto slurp = [](int fd) {
        std::string text;
        char buf[512];
        lseek(fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(fd);
        return text;
    };
    run.out = slurp(out);
    run.err = slurp(err);
    unlink(outName);
    unlink(errName);
    return run;
}

TEST(PythonExample, ListsTheControllers)
{
    // Two simulated controllers, PYA and PYB; sim.entry() supplies the FTD2XX_DEVICES value for
    // the child.
    SimProcess sim({"--count", "2", "--serial", "PYA", "--serial", "PYB"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    const PythonRun run = RunPython({"--list", QDXLINK_LIBRARY}, sim.entry());
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out << run.err;
    // One line per controller, in order: padded serial, kind, path, then identity.
    EXPECT_EQ(run.out, "PYA              controller    " + sim.path(0) +
                           "  Quodrix QX-3 sim 1.0\n" + "PYB              controller    " +
                           sim.path(1) + "  Quodrix QX-3 sim 1.0\n");

    // --serial selects just one of the two controllers.
    const PythonRun one = RunPython({"--serial", "PYB", QDXLINK_LIBRARY}, sim.entry());
    EXPECT_EQ(WEXITSTATUS(one.status), 0) << one.err;
    EXPECT_EQ(one.out, "Identity: Quodrix QX-3 sim 1.0\nSerial number: PYB\n");
}

TEST(PythonExample, BadArgumentsGiveTheUsageLine)
{
    const std::string usage =
        "usage: qdx_info.py [--list | --serial SERIAL] [path/to/libqdxlink.so]\n";
    // Each case must exit with 2, print nothing on stdout, show no traceback, and end stderr with
    // the usage line. The last case is a library path that cannot be loaded.
    for (const auto &args : std::vector<std::vector<std::string>>{{"--bogus"},
                                                                  {"--serial"},
                                                                  {"a.so", "b.so"},
                                                                  {"--list", "--serial", "X"},
                                                                  {"/nonexistent/libqdxlink.so"}}) {
        const PythonRun run = RunPython(args, "");
        ASSERT_TRUE(WIFEXITED(run.status)) << args[0];
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(run.err.find("Traceback"), std::string::npos) << run.err;
        ASSERT_GE(run.err.size(), usage.size()) << run.err;
        // Only the tail is compared, so an error message before the usage line is allowed.
        EXPECT_EQ(run.err.substr(run.err.size() - usage.size()), usage) << run.err;
    }
}
#endif

// Names each instance by its Program, e.g. OpenPrintIdentityAndSerial/C and
// OpenPrintIdentityAndSerial/Python.
INSTANTIATE_TEST_SUITE_P(
    Programs, Examples,
    ::testing::Values(Program{"C", {QDX_INFO_PROGRAM}},
                      Program{"Python", {QDX_PYTHON3, QDX_INFO_SCRIPT, QDXLINK_LIBRARY}}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
