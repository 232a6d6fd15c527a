// The handle interface against simulated controllers (qdxsim) through
// libqdxlink.so and libftd2xx.so: listing, opening by serial number, busy,
// absent and several, per-handle errors, closed handles and the trace.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SilentPty.h"
#include "SimProcess.h"
#include "qdxlink_handle.h"

namespace {

// The identity the simulator reports when none is given; listing and identity results are compared
// against it.
constexpr const char *kSimIdentity = "Quodrix QX-3 sim 1.0";
constexpr uint8_t kSetAbsPos = 0x01;  // SetParam ABS_POS, 22 bits
constexpr uint8_t kGetAbsPos = 0x21;  // GetParam ABS_POS

// FTD2XX_DEVICES for the test, and no real bridge listed (an empty sysfs).
class Devices {
public:
    // Creates an empty temporary directory and points FTD2XX_SYSFS_ROOT at it, so only the
    // FTD2XX_DEVICES entries are listed. If mkdtemp fails, sysfs_ stays empty and the root is set
    // to an empty string.
    explicit Devices(const std::string &entries)
    {
        char dir[] = "/tmp/qdx_handle_sysfs_XXXXXX";
        if (mkdtemp(dir) != nullptr)
            sysfs_ = dir;
        // Overwrites any value an earlier test left behind.
        setenv("FTD2XX_DEVICES", entries.c_str(), 1);
        setenv("FTD2XX_SYSFS_ROOT", sysfs_.c_str(), 1);
    }
    // Removes both variables and the directory; rmdir deletes the directory only if it is still
    // empty.
    ~Devices()
    {
        unsetenv("FTD2XX_DEVICES");
        unsetenv("FTD2XX_SYSFS_ROOT");
        rmdir(sysfs_.c_str());
    }

private:
    std::string sysfs_;
};

// A copy of one listing row, taken before the list is freed.
struct ListEntry {
    std::string serial, identity, location;
    qdx_state state;
};

// Copies every row into owned strings before freeing the list, so callers keep no pointers into
// it.
std::vector<ListEntry> List()
{
    qdx_list *list = nullptr;
    EXPECT_EQ(qdx_list_devices(&list), QDX_OK);
    std::vector<ListEntry> out;
    for (size_t i = 0; i < qdx_list_count(list); ++i)
        out.push_back({qdx_list_serial(list, i), qdx_list_identity(list, i),
                       qdx_list_location(list, i), qdx_list_state(list, i)});
    qdx_list_free(list);
    return out;
}

std::string Identity(qdx_device *d)
{
    // Zeroed, so a failed call still returns an empty string.
    char text[256] = {};
    EXPECT_EQ(qdx_identity(d, text, sizeof text), QDX_OK);
    return text;
}

std::string Serial(qdx_device *d)
{
    char text[32] = {};
    EXPECT_EQ(qdx_serial(d, text, sizeof text), QDX_OK);
    return text;
}

// Closes the handle at the end of a test, whatever its outcome.
struct Handle {
    qdx_device *d = nullptr;
    ~Handle()
    {
        // A failed open leaves d null, and the close is then skipped.
        if (d != nullptr)
            qdx_close(d);
    }
};

TEST(HandleList, ListsEachDeviceWithItsState)
{
    // Three simulated controllers, a pseudo-terminal that never answers and a path with no device
    // behind it give one entry of each state.
    SimProcess sim({"--count", "3", "--serial", "A1", "--serial", "B2", "--serial", "C3"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    SilentPty silent;
    ASSERT_FALSE(silent.path().empty());
    // Entries are joined with ':' and each has the form path=serial; sim.entry() supplies the
    // entries for its own devices.
    Devices devices(sim.entry() + ":" + silent.path() + "=S1:/tmp/qdx-absent-device=Z9");

    const auto list = List();
    // The listing follows entry order: the three controllers, then S1, then Z9.
    ASSERT_EQ(list.size(), 5u);
    const char *serials[] = {"A1", "B2", "C3", "S1", "Z9"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(list[i].serial, serials[i]);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].state, QDX_STATE_CONTROLLER) << i;
        EXPECT_EQ(list[i].identity, kSimIdentity) << i;
        EXPECT_EQ(list[i].location, sim.path(i)) << i;
    }
    // The silent terminal opens but gives no identity, so it is listed as other, with an empty
    // identity.
    EXPECT_EQ(list[3].state, QDX_STATE_OTHER);
    EXPECT_EQ(list[3].identity, "");
    EXPECT_EQ(list[4].state, QDX_STATE_ABSENT);
    EXPECT_STREQ(qdx_state_text(list[4].state), "absent");

    // Listing left every device as it found it: each opens now.
    for (const char *serial : {"A1", "B2", "C3"}) {
        // Each Handle closes at the end of its loop turn, before the next open.
        Handle h;
        EXPECT_EQ(qdx_open(serial, &h.d), QDX_OK) << serial << ": " << qdx_open_error();
    }
}

TEST(HandleList, DeviceHeldByThisProcessIsListedAsItsController)
{
    SimProcess sim({"--count", "2", "--serial", "A1", "--serial", "B2"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    Devices devices(sim.entry());
    Handle a;
    // Opened before listing, so the listing meets a device this process already holds. It must
    // still report it as a controller with its identity, not as busy.
    ASSERT_EQ(qdx_open("A1", &a.d), QDX_OK) << qdx_open_error();
    const auto list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].state, QDX_STATE_CONTROLLER);
    EXPECT_EQ(list[0].identity, kSimIdentity);
    EXPECT_EQ(Identity(a.d), kSimIdentity) << "the handle still works";
}

TEST(HandleList, DeviceTheUserMayNotOpenIsNoPermission)
{
    // Only root can change user after the fork, so the test is skipped for anyone else.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    SimProcess sim({"--count", "2", "--serial", "P1", "--serial", "P2"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    // The pseudo-terminals themselves (the links are in a private folder).
    char real0[PATH_MAX], real1[PATH_MAX];
    ASSERT_NE(realpath(sim.path(0).c_str(), real0), nullptr);
    ASSERT_NE(realpath(sim.path(1).c_str(), real1), nullptr);
    Devices devices(std::string(real0) + "=P1:" + real1 + "=P2");
    // Owner-only access makes the first terminal unopenable for the child's user, while the second
    // stays open to all.
    ASSERT_EQ(chmod(real0, 0600), 0);
    ASSERT_EQ(chmod(real1, 0666), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child changes user and reports through the pipe, because a failed expectation in a
    // forked child does not reach this process's test result.
    const pid_t pid = fork();
    if (pid == 0) {
        // Exiting here leaves the pipe unwritten, so the parent's read of 3 bytes fails.
        if (setuid(65534) != 0)
            _exit(10);
        const auto list = List();
        char states[3] = {'-', '-', '-'};
        for (size_t i = 0; i < list.size() && i < 2; ++i)
            states[i] = static_cast<char>('0' + list[i].state);
        qdx_device *d = nullptr;
        // Open results are zero or negative, so '0' minus the result gives a character at or above
        // '0'; the parent reverses this.
        states[2] = static_cast<char>('0' - qdx_open("P1", &d));
        (void)!write(fds[1], states, sizeof states);
        _exit(0);
    }
    close(fds[1]);
    char states[3] = {};
    // Exactly three bytes show the child reached its report.
    ASSERT_EQ(read(fds[0], states, sizeof states), 3);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(states[0] - '0', QDX_STATE_NO_PERMISSION);
    EXPECT_EQ(states[1] - '0', QDX_STATE_CONTROLLER);
    // Undoes the encoding: '0' minus the character gives back the negative result.
    EXPECT_EQ('0' - states[2], QDX_PERMISSION);
}

TEST(HandleList, NullAndOutOfRange)
{
    // Null inputs give neutral answers: a zero count, empty text and the absent state.
    EXPECT_EQ(qdx_list_devices(nullptr), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdx_list_count(nullptr), 0u);
    EXPECT_STREQ(qdx_list_serial(nullptr, 0), "");
    EXPECT_EQ(qdx_list_state(nullptr, 3), QDX_STATE_ABSENT);
    // Freeing a null list must be harmless.
    qdx_list_free(nullptr);
}

// Two qdxsim processes with different identities: the identity that comes
// back over the wire tells which controller a handle reached.
class TwoSimulators : public ::testing::Test {
protected:
    // Both simulators start as members before SetUp runs. The Devices object is built only once
    // both are up, so it sits in a unique_ptr.
    void SetUp() override
    {
        ASSERT_TRUE(a.running()) << a.describe();
        ASSERT_TRUE(b.running()) << b.describe();
        devices = std::make_unique<Devices>(a.entry() + ":" + b.entry());
    }
    SimProcess a{{"--serial", "SIM-A", "--identity", "Quodrix A"}};
    SimProcess b{{"--serial", "SIM-B", "--identity", "Quodrix B"}};
    std::unique_ptr<Devices> devices;
};

TEST_F(TwoSimulators, OpenBySerialReachesThatController)
{
    // B is opened before A, so an open that ignored the serial and took the first-listed device
    // would show up as swapped identities below.
    Handle hb, ha;
    ASSERT_EQ(qdx_open("SIM-B", &hb.d), QDX_OK) << qdx_open_error();
    ASSERT_EQ(qdx_open("SIM-A", &ha.d), QDX_OK) << qdx_open_error();
    // A successful open leaves the open error text empty.
    EXPECT_STREQ(qdx_open_error(), "");
    EXPECT_EQ(Identity(ha.d), "Quodrix A");
    EXPECT_EQ(Identity(hb.d), "Quodrix B");
    EXPECT_EQ(Serial(ha.d), "SIM-A");
    EXPECT_EQ(Serial(hb.d), "SIM-B");

    // Each keeps its own state: a position written through one handle is
    // read back through that handle only.
    ASSERT_EQ(qdx_set(ha.d, 1, 22, kSetAbsPos, 1111), QDX_OK);
    ASSERT_EQ(qdx_set(hb.d, 1, 22, kSetAbsPos, 2222), QDX_OK);
    int32_t va = 0, vb = 0;
    ASSERT_EQ(qdx_get(ha.d, 1, 22, kGetAbsPos, &va), QDX_OK);
    ASSERT_EQ(qdx_get(hb.d, 1, 22, kGetAbsPos, &vb), QDX_OK);
    EXPECT_EQ(va, 1111);
    EXPECT_EQ(vb, 2222);
    uint8_t limits = 0xFF;
    // Only checks that the call succeeds on a live handle; the limits value itself is not checked.
    EXPECT_EQ(qdx_limits(ha.d, &limits), QDX_OK);
}

TEST_F(TwoSimulators, WithoutSerialSeveralAreNamed)
{
    Handle h;
    // With two controllers and no serial, the open refuses rather than pick one, and names both
    // serials in its error text.
    EXPECT_EQ(qdx_open(nullptr, &h.d), QDX_SEVERAL);
    EXPECT_EQ(h.d, nullptr);
    EXPECT_STREQ(qdx_open_error(),
                 "several controllers found: SIM-A, SIM-B (choose one by serial number)");
    // An empty serial counts the same as none.
    EXPECT_EQ(qdx_open("", &h.d), QDX_SEVERAL);
    // Nothing was left open.
    Handle ha, hb;
    EXPECT_EQ(qdx_open("SIM-A", &ha.d), QDX_OK);
    EXPECT_EQ(qdx_open("SIM-B", &hb.d), QDX_OK);
}

TEST_F(TwoSimulators, AbsentSerialIsNotFound)
{
    Handle h;
    EXPECT_EQ(qdx_open("SIM-C", &h.d), QDX_NOT_FOUND);
    EXPECT_EQ(h.d, nullptr);
    EXPECT_STREQ(qdx_open_error(), "no device with serial number \"SIM-C\" found");
    // SIM is a prefix of both serials, yet it matches neither.
    EXPECT_EQ(qdx_open("SIM", &h.d), QDX_NOT_FOUND) << "an exact match only";
}

TEST_F(TwoSimulators, HeldByAnotherProcessIsBusy)
{
    // Another process holds SIM-A until told to let go.
    int toChild[2], toParent[2];
    // Two pipes: toParent carries the child's reports, toChild carries the release.
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        qdx_device *d = nullptr;
        // The child opens SIM-A and keeps it until the parent writes to toChild.
        const char opened = qdx_open("SIM-A", &d) == QDX_OK ? 'y' : 'n';
        (void)!write(toParent[1], &opened, 1);
        char go;
        (void)!read(toChild[0], &go, 1);
        // The listing and the opens of the other process left it alone.
        char text[64];
        // After the parent's listing and opens, the child's handle must still reach its
        // controller.
        const char still = qdx_identity(d, text, sizeof text) == QDX_OK ? 'y' : 'n';
        (void)!write(toParent[1], &still, 1);
        qdx_close(d);
        _exit(0);
    }
    char opened = 0;
    ASSERT_EQ(read(toParent[0], &opened, 1), 1);
    ASSERT_EQ(opened, 'y');

    const auto list = List();
    ASSERT_EQ(list.size(), 2u);
    // The listing shows SIM-A, held elsewhere, as busy and SIM-B as a free controller.
    EXPECT_EQ(list[0].state, QDX_STATE_BUSY);
    EXPECT_EQ(list[1].state, QDX_STATE_CONTROLLER);

    Handle h;
    EXPECT_EQ(qdx_open("SIM-A", &h.d), QDX_BUSY);
    EXPECT_EQ(std::string(qdx_open_error()),
              "controller SIM-A (" + a.path() +
                  ") is busy: another program holds it (the panel, another qdxctl or a script)");
    // Without a serial number the busy one may be the controller meant: no
    // silent choice of the other.
    EXPECT_EQ(qdx_open(nullptr, &h.d), QDX_BUSY);
    EXPECT_NE(std::string(qdx_open_error()).find("busy"), std::string::npos) << qdx_open_error();
    EXPECT_EQ(h.d, nullptr);
    Handle other;
    // The busy refusal does not stop an open of the free controller by name.
    EXPECT_EQ(qdx_open("SIM-B", &other.d), QDX_OK);

    (void)!write(toChild[1], "g", 1);
    char still = 0;
    // Waits for the child's second report, which is sent after its identity check.
    ASSERT_EQ(read(toParent[0], &still, 1), 1);
    EXPECT_EQ(still, 'y') << "the holder's handle kept working";
    int status = 0;
    waitpid(pid, &status, 0);
    // Once the child has closed and exited, SIM-A opens here.
    EXPECT_EQ(qdx_open("SIM-A", &h.d), QDX_OK) << "free again";
}

TEST(HandleOpen, OnlyControllerOpensWithoutSerial)
{
    // A silent terminal listed first does not count, so the only controller opens without a
    // serial.
    SimProcess sim({"--serial", "ONLY1"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    SilentPty silent;
    Devices devices(silent.path() + "=S1:" + sim.entry());
    Handle h;
    ASSERT_EQ(qdx_open(nullptr, &h.d), QDX_OK) << qdx_open_error();
    EXPECT_EQ(Serial(h.d), "ONLY1");
}

TEST(HandleOpen, NoControllerIsNotFound)
{
    SilentPty silent;
    Devices devices(silent.path() + "=S1");
    Handle h;
    EXPECT_EQ(qdx_open(nullptr, &h.d), QDX_NOT_FOUND);
    // The error names each device tried and why it did not qualify.
    EXPECT_EQ(std::string(qdx_open_error()),
              "no Quodrix controller found (" + silent.path() + ": not answering)");
    // A null output pointer is refused as a bad argument.
    EXPECT_EQ(qdx_open(nullptr, nullptr), QDX_BAD_ARGUMENT);
}

TEST(HandleCalls, ClosedStaleAndMadeUpHandles)
{
    SimProcess sim({"--serial", "C1"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    Devices devices(sim.entry());
    qdx_device *d = nullptr;
    ASSERT_EQ(qdx_open("C1", &d), QDX_OK);
    ASSERT_EQ(qdx_close(d), QDX_OK);

    qdx_device *reopened = nullptr;
    ASSERT_EQ(qdx_open("C1", &reopened), QDX_OK);
    // The table never hands out a token twice, so the old pointer stays dead even though the same
    // device was reopened.
    EXPECT_NE(reopened, d) << "a token is never handed out twice";

    auto *madeUp = reinterpret_cast<qdx_device *>(uintptr_t{0x12345678});
    // Closed, made-up and null handles must give QDX_CLOSED from every call before any argument is
    // checked. The last get has a bit count of 99, yet it still gives QDX_CLOSED rather than
    // QDX_BAD_ARGUMENT.
    for (qdx_device *bad : {d, madeUp, static_cast<qdx_device *>(nullptr)}) {
        int32_t value = 0;
        uint8_t limits = 0;
        char text[32];
        int status = 0;
        // Closing an already closed handle also gives QDX_CLOSED, not QDX_OK.
        EXPECT_EQ(qdx_close(bad), QDX_CLOSED);
        EXPECT_EQ(qdx_set(bad, 1, 8, 0x16, 0), QDX_CLOSED);
        EXPECT_EQ(qdx_get(bad, 1, 22, kGetAbsPos, &value), QDX_CLOSED);
        EXPECT_EQ(qdx_limits(bad, &limits), QDX_CLOSED);
        EXPECT_EQ(qdx_identity(bad, text, sizeof text), QDX_CLOSED);
        EXPECT_EQ(qdx_serial(bad, text, sizeof text), QDX_CLOSED);
        EXPECT_EQ(qdx_error(bad, text, sizeof text, &status), QDX_CLOSED);
        EXPECT_EQ(qdx_get(bad, 1, 99, kGetAbsPos, &value), QDX_CLOSED);
    }
    // The made-up and stale handles did not disturb the live one.
    EXPECT_EQ(Identity(reopened), kSimIdentity) << "the live handle is untouched";
    EXPECT_EQ(qdx_close(reopened), QDX_OK);
}

TEST(HandleCalls, BadArgumentsSendNothing)
{
    SimProcess sim({"--serial", "C1"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    Devices devices(sim.entry());
    Handle h;
    ASSERT_EQ(qdx_open("C1", &h.d), QDX_OK);
    char text[8];
    int32_t value = 0;
    // Bit counts of 25 and -1 here, and 30 in the get below, are refused before anything is sent;
    // 8 and 22 pass this check elsewhere in these tests.
    EXPECT_EQ(qdx_set(h.d, 1, 25, 0x16, 0), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdx_set(h.d, 1, -1, 0x16, 0), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdx_get(h.d, 1, 22, kGetAbsPos, nullptr), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdx_get(h.d, 1, 30, kGetAbsPos, &value), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdx_limits(h.d, nullptr), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdx_identity(h.d, nullptr, 8), QDX_BAD_ARGUMENT);
    // A size of zero is refused, since not even the terminator fits.
    EXPECT_EQ(qdx_identity(h.d, text, 0), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdx_serial(h.d, nullptr, 8), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdx_error(h.d, nullptr, 8, nullptr), QDX_BAD_ARGUMENT);
    // A short buffer cuts the text and terminates it.
    EXPECT_EQ(qdx_identity(h.d, text, sizeof text), QDX_OK);
    // 8 bytes hold 7 characters plus the terminator, so the identity "Quodrix QX-3 sim 1.0" is cut
    // to "Quodrix".
    EXPECT_STREQ(text, "Quodrix");
}

TEST(HandleCalls, EachHandleHasItsOwnErrorText)
{
    SimProcess sim({"--count", "2", "--serial", "E1", "--serial", "E2"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    Devices devices(sim.entry());
    Handle a, b;
    ASSERT_EQ(qdx_open("E1", &a.d), QDX_OK);
    ASSERT_EQ(qdx_open("E2", &b.d), QDX_OK);

    // ABS_POS takes three value bytes: one is refused.
    EXPECT_EQ(qdx_set(a.d, 1, 8, kSetAbsPos, 0), QDX_REFUSED);
    // b succeeds while a fails, so any error state shared between handles would show up in the
    // texts below.
    EXPECT_EQ(qdx_set(b.d, 1, 22, kSetAbsPos, 0), QDX_OK);
    char text[80];
    int status = -1;
    ASSERT_EQ(qdx_error(a.d, text, sizeof text, &status), QDX_OK);
    EXPECT_STREQ(text, "Set data error: invalid parameters.");
    EXPECT_EQ(status, 4);
    ASSERT_EQ(qdx_error(b.d, text, sizeof text, &status), QDX_OK);
    // A handle whose last call succeeded reports an empty text and status 0.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(status, 0);

    // Silence: not responding, with the classic text.
    ASSERT_TRUE(sim.command("E2 silent on")) << sim.describe();
    // The command silences only E2: b's call fails as not responding, while a's text must stay
    // unchanged.
    EXPECT_EQ(qdx_set(b.d, 1, 22, kSetAbsPos, 0), QDX_NOT_RESPONDING);
    ASSERT_EQ(qdx_error(b.d, text, sizeof text, &status), QDX_OK);
    EXPECT_STREQ(text, "IO error: device not responding.");
    ASSERT_EQ(qdx_error(a.d, text, sizeof text, &status), QDX_OK);
    EXPECT_STREQ(text, "Set data error: invalid parameters.") << "the other handle's text stays";
}

TEST(HandleTexts, ResultAndStateWords)
{
    // Covers every result code from 0 down to -11, each of which needs a non-empty text.
    for (int r = 0; r >= -11; --r)
        EXPECT_STRNE(qdx_result_text(static_cast<qdx_result>(r)), "");
    EXPECT_STREQ(qdx_result_text(QDX_SEVERAL), "several controllers found");
    EXPECT_STREQ(qdx_state_text(QDX_STATE_NO_PERMISSION), "no permission");
    EXPECT_STREQ(qdx_state_text(QDX_STATE_CONTROLLER), "controller");
}

// Reads a whole file into one string; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HandleTrace, OneLinePerFrameWhileOn)
{
    SimProcess sim({"--serial", "T1"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    Devices devices(sim.entry());
    char file[] = "/tmp/qdx_trace_XXXXXX";
    // mkstemp creates the file only to get a unique name. The file is closed at once, and
    // qdx_trace opens it by that name.
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);

    Handle h;
    ASSERT_EQ(qdx_open("T1", &h.d), QDX_OK);
    // Tracing is on for exactly one exchange, the first get, which writes a request line and a
    // reply line. The second get comes after qdx_trace(nullptr) has turned tracing off, so it adds
    // nothing.
    ASSERT_EQ(qdx_trace(file), QDX_OK);
    int32_t value = 0;
    ASSERT_EQ(qdx_get(h.d, 1, 22, kGetAbsPos, &value), QDX_OK);
    ASSERT_EQ(qdx_trace(nullptr), QDX_OK);
    ASSERT_EQ(qdx_get(h.d, 1, 22, kGetAbsPos, &value), QDX_OK);

    std::istringstream lines(ReadFile(file));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    ASSERT_EQ(got.size(), 2u) << ReadFile(file);
    // Each line carries the frame bytes after > or < and a readable summary. Only fragments are
    // matched, because other parts of the line vary.
    EXPECT_NE(got[0].find(" > C0 07 02 31 21 "), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("GET(7) channel 0x1 count 3 driver 0x21"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find(" < C0 07 04 00 "), std::string::npos) << got[1];
    EXPECT_NE(got[1].find("GET(7) status 0 value 0x"), std::string::npos) << got[1];
    EXPECT_NE(got[0].find(sim.path()), std::string::npos) << "the line names the device";
    // Timestamps are monotonic seconds.
    EXPECT_LE(std::stod(got[0]), std::stod(got[1]));
    unlink(file);

    // A path that cannot be written gives QDX_IO.
    EXPECT_EQ(qdx_trace("/nonexistent-dir/trace"), QDX_IO);
}

// The simulator answering every request 250 ms late: each reply arrives
// inside the next exchange. No read may ever give another register's value;
// once the controller is prompt again the first exchange succeeds.
TEST(HandleLine, DelayedRepliesNeverGiveAnotherRegistersValue)
{
    SimProcess sim({"--serial", "D1"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    Devices devices(sim.entry());
    Handle h;
    ASSERT_EQ(qdx_open("D1", &h.d), QDX_OK) << qdx_open_error();

    struct Register {
        uint8_t address;
        int8_t bits;
        int32_t value;
    };
    // ABS_POS, MARK, MAX_SPEED, KVAL_HOLD: each holds a value no other does.
    const Register registers[] = {
        {0x01, 22, 1111}, {0x03, 22, 2222}, {0x07, 10, 333}, {0x09, 8, 44}};
    // Written while the controller is still prompt, so every register holds its own known value
    // before the delays begin.
    for (const auto &r : registers)
        ASSERT_EQ(qdx_set(h.d, 1, r.bits, r.address, r.value), QDX_OK);

    ASSERT_TRUE(sim.command("delay 250"));
    int wrong = 0;
    int failed = 0;
    // The 48 reads cycle through the four registers 12 times. Failures are allowed; only a wrong
    // value counts against the test.
    for (int i = 0; i < 48; ++i) {
        const Register &r = registers[i % 4];
        int32_t value = -1;
        // ORing the address with 0x20 gives the get of the same register, just as kGetAbsPos 0x21
        // pairs with kSetAbsPos 0x01.
        const qdx_result result = qdx_get(h.d, 1, r.bits, 0x20 | r.address, &value);
        if (result != QDX_OK)
            ++failed;
        else if (value != r.value)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << failed << " of 48 failed";

    ASSERT_TRUE(sim.command("delay 0"));
    // Sleeps longer than the 250 delay, so no late reply is still pending when the check runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int32_t value = -1;
    EXPECT_EQ(qdx_get(h.d, 1, 22, kGetAbsPos, &value), QDX_OK);
    EXPECT_EQ(value, 1111);
}

// A controller silent for a stretch of exchanges, long enough that every
// barrier code is among the requests it never answered: the first exchange
// after it speaks again succeeds, and so do the ones after.
TEST(HandleLine, SilentStretchEndsWithTheLineBackInStep)
{
    SimProcess sim({"--serial", "S1"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    Devices devices(sim.entry());
    Handle h;
    ASSERT_EQ(qdx_open("S1", &h.d), QDX_OK) << qdx_open_error();
    // A known value set before the silence, to be checked after it.
    ASSERT_EQ(qdx_set(h.d, 1, 22, kSetAbsPos, 3131), QDX_OK);
    ASSERT_TRUE(sim.command("silent on"));
    // Six rounds of two calls each, all of which must fail while the controller is silent.
    for (int i = 0; i < 6; ++i) {
        int32_t value = 0;
        uint8_t limits = 0;
        EXPECT_NE(qdx_get(h.d, 1, 22, kGetAbsPos, &value), QDX_OK);
        EXPECT_NE(qdx_limits(h.d, &limits), QDX_OK);
    }
    ASSERT_TRUE(sim.command("silent off"));
    // Every exchange, starting with the first, must succeed and return the value from before the
    // silence.
    for (int i = 0; i < 5; ++i) {
        int32_t value = 0;
        EXPECT_EQ(qdx_get(h.d, 1, 22, kGetAbsPos, &value), QDX_OK) << "exchange " << i;
        EXPECT_EQ(value, 3131);
    }
}

// fork(): the child inherits the parent's handles, but what it does with
// them never reaches the parent's device. Each child step is checked in the
// child and reported through its exit status.
struct ForkCase {
    const char *name;
    bool childReads;   // the child tries exchanges on the inherited handle
    bool childCloses;  // the child closes the inherited handle
    bool childExits;   // exit() (atexit handlers, stdio) rather than _exit()
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const ForkCase &c, std::ostream *out)
{
    *out << c.name;
}

class HandleFork : public ::testing::TestWithParam<ForkCase> {};

TEST_P(HandleFork, ChildNeverDisturbsTheParent)
{
    const ForkCase c = GetParam();
    SimProcess sim({"--serial", "F1"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    Devices devices(sim.entry());
    Handle h;
    ASSERT_EQ(qdx_open("F1", &h.d), QDX_OK) << qdx_open_error();
    // A known value, so any parent read the child disturbed would show a different one.
    ASSERT_EQ(qdx_set(h.d, 1, 22, kSetAbsPos, 4242), QDX_OK);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        // In the child, every exchange on the inherited handle must give QDX_FORKED. Any other
        // result counts as a failure, and the total is reported through the exit code.
        for (int i = 0; c.childReads && i < 200; ++i) {
            int32_t value = 0;
            if (qdx_get(h.d, 1, 22, kGetAbsPos, &value) != QDX_FORKED)
                ++failures;
        }
        if (c.childReads && qdx_set(h.d, 1, 22, kSetAbsPos, 1) != QDX_FORKED)
            ++failures;
        // Closing the inherited handle succeeds in the child, but it must not close the parent's
        // device, as the parent's reads check.
        if (c.childCloses && qdx_close(h.d) != QDX_OK)
            ++failures;
        // exit runs atexit handlers and flushes stdio, and neither may reach the parent's device;
        // _exit skips both.
        if (c.childExits)
            exit(failures);
        _exit(failures);
    }
    // The parent reads while the child does whatever it does.
    int wrong = 0;
    // These reads run alongside the child, so a child that touched the line would show up here as
    // failed or wrong reads.
    for (int i = 0; i < 200; ++i) {
        int32_t value = 0;
        if (qdx_get(h.d, 1, 22, kGetAbsPos, &value) != QDX_OK || value != 4242)
            ++wrong;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's calls did not all refuse";
    EXPECT_EQ(wrong, 0);
    // And after the child is gone.
    for (int i = 0; i < 20; ++i) {
        int32_t value = 0;
        ASSERT_EQ(qdx_get(h.d, 1, 22, kGetAbsPos, &value), QDX_OK) << "exchange " << i;
        EXPECT_EQ(value, 4242);
    }
}

// Four mixes of reading, closing and exit style; each case is named after its field so the output
// shows which one failed.
INSTANTIATE_TEST_SUITE_P(Children, HandleFork,
                         ::testing::Values(ForkCase{"ExitsAtOnce", false, false, true},
                                           ForkCase{"ClosesAndExits", false, true, true},
                                           ForkCase{"ReadsClosesAndEnds", true, true, false},
                                           ForkCase{"ReadsWhileTheParentReads", true, false, true}),
                         [](const auto &test) { return std::string(test.param.name); });

// The classic exports in a forked child: the parent's device refuses with a
// text of its own, and closing it in the child leaves the parent's intact.
TEST(ClassicFork, ChildRefusesAndTheParentCarriesOn)
{
    SimProcess sim({"--serial", "F2"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    Devices devices(sim.entry());
    // The classic calls work on one device opened without a handle, which the child inherits
    // through the fork.
    ASSERT_TRUE(QDX_OpenDevice());
    ASSERT_TRUE(QDX_Set(1, 22, kSetAbsPos, 777));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int32_t value = 0;
        const char *text = nullptr;
        // Each step adds 1 on the wrong outcome: the get must fail, the text must name the parent,
        // the set must fail and the close must succeed. The exit code is the sum of these.
        int failures = QDX_Get(1, 22, kGetAbsPos, &value) ? 1 : 0;
        QDX_GetLastError(&text);
        failures += std::string(text) == "IO error: device opened by the parent process." ? 0 : 1;
        failures += QDX_Set(1, 22, kSetAbsPos, 1) ? 1 : 0;
        failures += QDX_CloseDevice() ? 0 : 1;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent must keep reading 777 through the classic calls after the child has closed its
    // inherited device.
    for (int i = 0; i < 20; ++i) {
        int32_t value = 0;
        const char *text = nullptr;
        QDX_GetLastError(&text);
        ASSERT_TRUE(QDX_Get(1, 22, kGetAbsPos, &value)) << text;
        EXPECT_EQ(value, 777);
    }
    QDX_CloseDevice();
}

}  // namespace
