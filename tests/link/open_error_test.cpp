// Why QDX_OpenDevice found no controller (QDX_GetOpenError), through the
// shared libraries with pseudo-terminals as the devices.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PtyPeer.h"
#include "qdxlink.h"

using ptypeer::Chunk;
using testwake::Frame;
using testwake::Reply;

namespace {

// Reads the open-failure text and turns a null pointer into "(null)", so an unset text fails the
// comparison instead of crashing it.
std::string OpenError()
{
    const char *text = nullptr;
    QDX_GetOpenError(&text);
    return text != nullptr ? text : "(null)";
}

std::string LastError()
{
    const char *text = nullptr;
    QDX_GetLastError(&text);
    return text;
}

// Script for a PtyPeer: a frame with code 3 gets one chunk holding a code-3 reply with text, and
// any other frame gets no reply, so only the identity query is answered.
ptypeer::Script Identity(const std::string &text)
{
    return [text](const Frame &r, size_t) -> std::vector<Chunk> {
        if (r.code == 3)
            return {{Reply(3, testwake::Text(text))}};
        return {};
    };
}

class OpenErrorTest : public ::testing::Test {
protected:
    // Closing in TearDown means each test starts without whatever the previous test left open.
    void TearDown() override { QDX_CloseDevice(); }
    void Only(const std::string &entries)
    {
        // The entries given here are the paths QDX_OpenDevice tries in these tests; an empty
        // string gives it none.
        device = std::make_unique<ptypeer::OnlyDevice>(entries);
    }

    std::unique_ptr<ptypeer::OnlyDevice> device;
};

TEST_F(OpenErrorTest, SuccessLeavesItEmpty)
{
    ptypeer::PtyPeer peer;
    peer.serve(Identity("Quodrix QDX-3"));
    Only(peer.path());
    ASSERT_TRUE(QDX_OpenDevice());
    EXPECT_EQ(OpenError(), "");
}

TEST_F(OpenErrorTest, NoDeviceAttached)
{
    Only("");
    EXPECT_FALSE(QDX_OpenDevice());
    EXPECT_EQ(OpenError(), "no device attached");
}

TEST_F(OpenErrorTest, AbsentPath)
{
    Only("/tmp/qdx-no-such-device-here");
    EXPECT_FALSE(QDX_OpenDevice());
    EXPECT_EQ(OpenError(), "cannot open /tmp/qdx-no-such-device-here: absent (no such device)");
}

TEST_F(OpenErrorTest, HeldByAnotherProgramIsBusy)
{
    ptypeer::PtyPeer peer;
    peer.serve(Identity("Quodrix QDX-3"));
    Only(peer.path());
    const int other = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // An exclusive, non-blocking flock on a second descriptor to the same pty is what the library
    // is expected to report as busy.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(QDX_OpenDevice());
    EXPECT_EQ(OpenError(), "controller at " + peer.path() +
                               " is busy: another program holds it (the panel, another qdxctl or "
                               "a script)");
    ::close(other);
    // Closing the only descriptor that holds the flock releases it, so the same open now succeeds.
    EXPECT_TRUE(QDX_OpenDevice()) << "free again";
}

TEST_F(OpenErrorTest, NoPermission)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    ptypeer::PtyPeer peer;
    Only(peer.path());
    // Mode 0600 leaves the pty to its owner, so the unprivileged child below is refused.
    ASSERT_EQ(::chmod(peer.path().c_str(), 0600), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only root may switch to uid 65534. Exit status 10 marks a failed switch, 1 an unexpected
        // open and 0 the expected refusal. _exit keeps the child from running the test framework's
        // exit handling.
        if (::setuid(65534) != 0)
            ::_exit(10);
        const bool opened = QDX_OpenDevice();
        const std::string text = OpenError();
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(opened ? 1 : 0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    // Reads until end of file, which comes once the child exits because the parent closed its own
    // write end first.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, "cannot open " + peer.path() +
                        ": permission denied (is the user in the dialout group?)");
}

TEST_F(OpenErrorTest, SilentDeviceIsNotAnsweringAndKeepsTheExchangeText)
{
    ptypeer::PtyPeer peer;
    peer.serve([](const Frame &, size_t) -> std::vector<Chunk> { return {}; });
    Only(peer.path());
    EXPECT_FALSE(QDX_OpenDevice());
    EXPECT_EQ(OpenError(), "cannot open " + peer.path() + ": not answering");
    EXPECT_EQ(LastError(), "IO error: device not responding.");
}

TEST_F(OpenErrorTest, TheLastDeviceTriedGivesTheReason)
{
    ptypeer::PtyPeer silent, other;
    silent.serve([](const Frame &, size_t) -> std::vector<Chunk> { return {}; });
    other.serve(Identity("Some other gadget"));
    // The silent peer is tried first and the one with a foreign identity last; the reported reason
    // is the last one's, and the exchange text is expected to be empty.
    Only(silent.path() + ":" + other.path());
    EXPECT_FALSE(QDX_OpenDevice());
    EXPECT_EQ(OpenError(), "cannot open " + other.path() + ": another identity");
    EXPECT_EQ(LastError(), "");
}

}  // namespace
