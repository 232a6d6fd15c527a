// The frame trace never holds up or ends the program that traces: targets
// that cannot be written are refused with the reason, a reader that stops
// reading costs trace lines (counted) but not exchanges, a reader that goes
// away ends the trace without SIGPIPE, and QDX_TRACE is not opened while the
// library loads.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SimProcess.h"
#include "qdxlink_handle.h"

namespace {

constexpr uint8_t kGetAbsPos = 0x21;

std::string TraceError()
{
    char text[256] = {};
    EXPECT_EQ(qdx_trace_error(text, sizeof text), QDX_OK);
    return text;
}

// A private folder with a FIFO in it, removed afterwards.
class Fifo {
public:
    Fifo()
    {
        char dir[] = "/tmp/qdx_trace_XXXXXX";
        if (mkdtemp(dir) != nullptr)
            dir_ = dir;
        path_ = dir_ + "/fifo";
        ok_ = !dir_.empty() && mkfifo(path_.c_str(), 0600) == 0;
    }
    ~Fifo()
    {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    bool ok() const { return ok_; }
    const std::string &path() const { return path_; }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_, path_;
    bool ok_ = false;
};

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.running()) << sim.describe();
        char dir[] = "/tmp/qdx_trace_sysfs_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        sysfs = dir;
        setenv("FTD2XX_DEVICES", sim.entry().c_str(), 1);
        setenv("FTD2XX_SYSFS_ROOT", sysfs.c_str(), 1);
        ASSERT_EQ(qdx_open("TR1", &device), QDX_OK) << qdx_open_error();
    }
    void TearDown() override
    {
        EXPECT_EQ(qdx_trace(nullptr), QDX_OK);
        qdx_close(device);
        unsetenv("FTD2XX_DEVICES");
        unsetenv("FTD2XX_SYSFS_ROOT");
        rmdir(sysfs.c_str());
    }
    // n exchanges; how many succeeded.
    int Exchanges(int n)
    {
        int ok = 0;
        for (int i = 0; i < n; ++i) {
            int32_t value = 0;
            ok += qdx_get(device, 1, 22, kGetAbsPos, &value) == QDX_OK ? 1 : 0;
        }
        return ok;
    }

    SimProcess sim{{"--serial", "TR1"}};
    std::string sysfs;
    qdx_device *device = nullptr;
};

TEST_F(TraceTest, UnwritableTargetsAreRefusedWithTheReason)
{
    Fifo fifo;
    ASSERT_TRUE(fifo.ok());
    const struct {
        std::string path;
        const char *reason;
    } cases[] = {
        {"/nonexistent-folder/trace.log", "No such file or directory"},
        {"/dev/full", "No space left on device"},
        {fifo.path(), "no process reads that FIFO"},
        {fifo.dir(), "Is a directory"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qdx_trace(c.path.c_str()), QDX_IO) << c.path;
        const std::string text = TraceError();
        EXPECT_NE(text.find("cannot trace to " + c.path), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        // Exchanges go on untraced.
        EXPECT_EQ(Exchanges(2), 2);
    }
    EXPECT_EQ(qdx_trace(nullptr), QDX_OK);
    EXPECT_EQ(TraceError(), "");
}

TEST_F(TraceTest, ReaderThatStopsReadingCostsLinesNotExchanges)
{
    Fifo fifo;
    ASSERT_TRUE(fifo.ok());
    // A reader that opens the FIFO and then never reads.
    const int reader = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(qdx_trace(fifo.path().c_str()), QDX_OK) << TraceError();
    // Far more than a pipe holds: the writer would block once it is full.
    EXPECT_EQ(Exchanges(1500), 1500);
    const std::string text = TraceError();
    EXPECT_NE(text.find("trace lines dropped"), std::string::npos) << text;
    close(reader);
}

TEST_F(TraceTest, ReaderThatGoesAwayEndsTheTraceNotTheProgram)
{
    // SIGPIPE's default action would end this test program.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction old {};
    sigaction(SIGPIPE, &dfl, &old);
    Fifo fifo;
    ASSERT_TRUE(fifo.ok());
    const int reader = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(qdx_trace(fifo.path().c_str()), QDX_OK) << TraceError();
    EXPECT_EQ(Exchanges(3), 3);
    close(reader);
    EXPECT_EQ(Exchanges(5), 5);
    const std::string text = TraceError();
    EXPECT_NE(text.find("trace stopped"), std::string::npos) << text;
    sigaction(SIGPIPE, &old, nullptr);
}

// QDX_TRACE naming a FIFO nobody reads: a program loads the library, opens
// the controller and ends as usual (the trace is tried when the first frame
// goes out, and fails without waiting).
TEST_F(TraceTest, EnvironmentTraceIsNotOpenedWhileLoading)
{
    Fifo fifo;
    ASSERT_TRUE(fifo.ok());
    qdx_close(device);  // the program opens it
    device = nullptr;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QDX_TRACE", fifo.path().c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(QDX_INFO_PROGRAM, QDX_INFO_PROGRAM, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the program hung on its trace target";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(qdx_open("TR1", &device), QDX_OK) << qdx_open_error();
}

}  // namespace
