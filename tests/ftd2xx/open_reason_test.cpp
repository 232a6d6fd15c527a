// Why an open failed (FTX_GetOpenFailure), the device details read without
// opening (FT_CreateDeviceInfoList, FT_GetDeviceInfoDetail, FTX_GetDevicePath),
// and opens that index into the list read last.
#include "support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

namespace ftd2xx_test {
namespace {

class OpenReasonTest : public LayerTest {};

// Index 5 is past the one-entry list, which gives FT_DEVICE_NOT_FOUND and the ABSENT reason. The
// next successful open must reset the reason to FTX_OPEN_OK rather than leave the stale one.
TEST_F(OpenReasonTest, SuccessfulOpenClearsTheReason)
{
    Pty pty;
    EnvSetting list("FTD2XX_DEVICES", pty.path());
    Handle h;
    ASSERT_EQ(h.open(5), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FTX_GetOpenFailure(), DWORD{FTX_OPEN_ABSENT});
    ASSERT_EQ(h.open(0), FT_OK);
    EXPECT_EQ(FTX_GetOpenFailure(), DWORD{FTX_OPEN_OK});
}

// name picks both the path tried in the test body and the test's name; reason is what
// FTX_GetOpenFailure must then return.
struct PathCase {
    const char *name;
    DWORD reason;
};

void PrintTo(const PathCase &c, std::ostream *out)
{
    *out << c.name;
}

class PathReason : public OpenReasonTest, public ::testing::WithParamInterface<PathCase> {};

// Paths that cannot be opened, each with its reason; FT_Open's status stays
// FT_DEVICE_NOT_OPENED for all.
TEST_P(PathReason, ReasonTellsWhy)
{
    TempDir dir;
    writeFile(dir.path() / "plain", "not a tty");
    const std::string name = GetParam().name;
    // Any name not matched earlier, here Directory, uses the temporary directory itself.
    const std::string path = name == "Missing"   ? (dir.path() / "missing").string()
                             : name == "Plain"   ? (dir.path() / "plain").string()
                             : name == "DevNull" ? std::string("/dev/null")
                                                 : dir.path().string();
    EnvSetting list("FTD2XX_DEVICES", path);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FTX_GetOpenFailure(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathReason,
                         ::testing::Values(PathCase{"Missing", FTX_OPEN_ABSENT},
                                           PathCase{"Plain", FTX_OPEN_NOT_TTY},
                                           PathCase{"DevNull", FTX_OPEN_NOT_TTY},
                                           PathCase{"Directory", FTX_OPEN_NOT_TTY}),
                         [](const auto &test) { return std::string(test.param.name); });

// First, an flock taken through a separate open of the pty makes the library's open report BUSY.
// After that descriptor closes the library succeeds, and a second FT_Open in this process is BUSY
// too.
TEST_F(OpenReasonTest, HeldByAnotherDescriptionIsBusy)
{
    Pty pty;
    EnvSetting list("FTD2XX_DEVICES", pty.path());
    // Another program's lock: flock on another open file description.
    const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FTX_GetOpenFailure(), DWORD{FTX_OPEN_BUSY});
    ::close(other);

    Handle ok;
    ASSERT_EQ(ok.open(0), FT_OK);
    // Held by this process: busy too.
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FTX_GetOpenFailure(), DWORD{FTX_OPEN_BUSY});
}

// chmod 0666 lets user 65534 open the pty after setuid. The child passes the reason out as its
// exit code, with 10 for a failed setuid and 20 for an unexpected status. TIOCEXCL is cleared only
// after waitpid, so it holds for the whole attempt.
TEST_F(OpenReasonTest, ExclusiveFlagOfAnotherProgramIsBusy)
{
    Pty pty;
    EnvSetting list("FTD2XX_DEVICES", pty.path());
    // Another program with the exclusive flag, seen by a user who is not
    // root (root passes TIOCEXCL; the flock is what stops it).
    const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            ::_exit(10);
        FT_HANDLE h = nullptr;
        const FT_STATUS st = FT_Open(0, &h);
        ::_exit(st == FT_DEVICE_NOT_OPENED ? static_cast<int>(FTX_GetOpenFailure()) : 20);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::ioctl(other, TIOCNXCL);
    ::close(other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), FTX_OPEN_BUSY);
}

// The pty is created by root and set to 0600, so once the child becomes user 65534 it may not open
// it. Without root there is no way to switch users, so the test skips.
TEST_F(OpenReasonTest, NoPermissionIsPermission)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    Pty pty;
    EnvSetting list("FTD2XX_DEVICES", pty.path());
    ASSERT_EQ(::chmod(pty.path().c_str(), 0600), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setuid(65534) != 0)
            ::_exit(10);
        FT_HANDLE h = nullptr;
        const FT_STATUS st = FT_Open(0, &h);
        ::_exit(st == FT_DEVICE_NOT_OPENED ? static_cast<int>(FTX_GetOpenFailure()) : 20);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), FTX_OPEN_PERMISSION);
}

TEST_F(OpenReasonTest, DetailsWithoutOpening)
{
    Pty a, b;
    // Each path carries a serial after "="; the two entries are joined with a colon.
    EnvSetting list("FTD2XX_DEVICES", a.path() + "=SERA:" + b.path() + "=SERB");
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(FT_CreateDeviceInfoList(nullptr), FT_INVALID_PARAMETER);

    Handle held;
    ASSERT_EQ(held.open(1), FT_OK);
    for (DWORD i = 0; i < 2; ++i) {
        // Every output is preset to a marker value (99, "x", a handle of 1), so each one must
        // actually be written.
        DWORD flags = 99, type = 99, id = 99, loc = 99;
        char serial[17] = "x", description[64] = "x", path[256] = "x";
        FT_HANDLE h = reinterpret_cast<FT_HANDLE>(uintptr_t{1});
        ASSERT_EQ(FT_GetDeviceInfoDetail(i, &flags, &type, &id, &loc, serial, description, &h),
                  FT_OK);
        ASSERT_EQ(FTX_GetDevicePath(i, path, sizeof path), FT_OK);
        EXPECT_STREQ(serial, i == 0 ? "SERA" : "SERB");
        EXPECT_STREQ(description, "");
        EXPECT_EQ(path, i == 0 ? a.path() : b.path());
        EXPECT_EQ(type, DWORD{FT_DEVICE_UNKNOWN});
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(loc, 0u);
        // Index 1 is held open, so only its entry reports FT_FLAGS_OPENED and the live handle;
        // index 0 reports 0 and nullptr.
        EXPECT_EQ(flags, i == 1 ? FT_FLAGS_OPENED : 0u);
        EXPECT_EQ(h, i == 1 ? held.h : nullptr);
    }
    // Index 2 is one past the list; with every output pointer null, the answer must still be
    // FT_DEVICE_NOT_FOUND.
    EXPECT_EQ(
        FT_GetDeviceInfoDetail(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        FT_DEVICE_NOT_FOUND);
    char small[4];
    // A 4-byte buffer receives the first 3 characters plus the terminator: truncation succeeds
    // rather than fails. A null buffer or a size of 0 is refused.
    ASSERT_EQ(FTX_GetDevicePath(0, small, sizeof small), FT_OK);
    EXPECT_EQ(std::string(small), a.path().substr(0, 3));
    EXPECT_EQ(FTX_GetDevicePath(0, nullptr, 4), FT_INVALID_PARAMETER);
    EXPECT_EQ(FTX_GetDevicePath(0, small, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(FTX_GetDevicePath(7, small, sizeof small), FT_DEVICE_NOT_FOUND);
}

// FT_Open takes its index into the list read last; a changed environment
// makes it read the list anew.
TEST_F(OpenReasonTest, OpenIndexesTheListReadLast)
{
    Pty a, b;
    EnvSetting list("FTD2XX_DEVICES", a.path() + "=SERA");
    // deviceCount reads the list holding only SERA. The inner EnvSetting then replaces it, and
    // restores it when the block ends.
    ASSERT_EQ(deviceCount(), 1u);
    {
        EnvSetting other("FTD2XX_DEVICES", b.path() + "=SERB");
        Handle h;
        ASSERT_EQ(h.open(0), FT_OK);
        char serial[17] = {};
        ASSERT_EQ(FT_GetDeviceInfo(h.h, nullptr, nullptr, serial, nullptr, nullptr), FT_OK);
        EXPECT_STREQ(serial, "SERB") << "the environment changed: the list is read anew";
    }
}

}  // namespace
}  // namespace ftd2xx_test
