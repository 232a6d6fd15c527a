// FTD2XX.dll over COM ports, run under wine (or Windows) against qdxsim:
// qdx-wine-run links a COM port to each simulated controller and lists them
// in FTD2XX_DEVICES ("COM5=QDX00001;COM6=QDX00002"). Covers the device list
// the variable gives, open and close, busy and absent ports (in this
// process and from a second one), reads that time out, a Wake exchange with
// the controller, the receive queue, purge, and a close from another thread
// while a read waits.
//
// The same executable is its own second process: run with
// --ftd2xx-child, it opens a device and reports (see childMain).
#include "FtHandle.h"
#include "com_port.h"
#include "ftd2xx.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Helpers

// Sets (or with nullopt removes) FTD2XX_DEVICES for its lifetime, in the
// process's environment block (what the layer reads).
class DevicesSetting {
public:
    explicit DevicesSetting(std::optional<std::string> value)
    {
        char buffer[4096];
        const DWORD n = ::GetEnvironmentVariableA("FTD2XX_DEVICES", buffer, sizeof buffer);
        if (n > 0 && n < sizeof buffer)
            old_ = std::string(buffer, n);
        set(value);
    }
    ~DevicesSetting() { set(old_); }
    DevicesSetting(const DevicesSetting &) = delete;
    DevicesSetting &operator=(const DevicesSetting &) = delete;

private:
    static void set(const std::optional<std::string> &value)
    {
        ::SetEnvironmentVariableA("FTD2XX_DEVICES", value ? value->c_str() : nullptr);
    }
    std::optional<std::string> old_;
};

DWORD deviceCount()
{
    DWORD n = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    return n;
}

std::string devicePath(DWORD index)
{
    char path[256] = {};
    EXPECT_EQ(FTX_GetDevicePath(index, path, sizeof path), FT_OK);
    return path;
}

std::string listedSerial(DWORD index)
{
    char serial[17] = {};
    EXPECT_EQ(
        FT_GetDeviceInfoDetail(index, nullptr, nullptr, nullptr, nullptr, serial, nullptr, nullptr),
        FT_OK);
    return serial;
}

// The ports of bridges the system knows come first in the list; the
// entries of FTD2XX_DEVICES follow them (none under wine).
DWORD systemPorts()
{
    DevicesSetting none(std::nullopt);
    return deviceCount();
}

// The simulated controllers the harness set up, by COM name and serial.
struct SimPort {
    std::string com;
    std::string serial;
};

std::vector<SimPort> simPorts()
{
    std::vector<SimPort> out;
    char buffer[4096];
    const DWORD n = ::GetEnvironmentVariableA("FTD2XX_DEVICES", buffer, sizeof buffer);
    std::string list(buffer, n < sizeof buffer ? n : 0);
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string item = list.substr(start, end - start);
        const std::size_t eq = item.find('=');
        if (!item.empty())
            out.push_back({item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1)});
        start = end + 1;
    }
    return out;
}

// Tests that need the simulated controllers: the harness's FTD2XX_DEVICES
// names two. The list is set again to exactly those for each test.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ports_ = simPorts();
        ASSERT_GE(ports_.size(), 2u) << "FTD2XX_DEVICES must name two simulated controllers: run "
                                        "this test through qdx-wine-run --sims 2";
        base_ = systemPorts();
    }

    // Index of the nth simulated controller in the list.
    DWORD index(std::size_t n) const { return base_ + static_cast<DWORD>(n); }

    std::vector<SimPort> ports_;
    DWORD base_ = 0;
};

void setUpLine(FT_HANDLE h)
{
    ASSERT_EQ(FT_SetLatencyTimer(h, 2), FT_OK);
    ASSERT_EQ(FT_SetBaudRate(h, 115200), FT_OK);
    ASSERT_EQ(FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(h, 200, 200), FT_OK);
    ASSERT_EQ(FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
}

// The identity request, a Wake frame without address: start, command 3,
// length 0, check.
const unsigned char kIdentityRequest[] = {0xC0, 0x03, 0x00, 0xEB};
const char kIdentity[] = "Quodrix QX-3 sim 1.0";
// Its reply: start, command, length, the text, check (none of which needs
// escaping for this text: the check is compared unescaped below).
constexpr DWORD kIdentityReplySize = 3 + sizeof kIdentity - 1 + 1;

void sendIdentityRequest(FT_HANDLE h)
{
    DWORD written = 0;
    ASSERT_EQ(FT_Write(h, const_cast<unsigned char *>(kIdentityRequest), sizeof kIdentityRequest,
                       &written),
              FT_OK);
    ASSERT_EQ(written, sizeof kIdentityRequest);
}

// Reads one byte, as the link library does; nullopt when none came in time.
std::optional<unsigned char> readByte(FT_HANDLE h)
{
    unsigned char b = 0;
    DWORD got = 0;
    const FT_STATUS st = FT_Read(h, &b, 1, &got);
    EXPECT_EQ(st, FT_OK);
    if (st != FT_OK || got != 1)
        return std::nullopt;
    return b;
}

// The text of an identity reply, unescaped; empty on any fault.
std::string readIdentityReply(FT_HANDLE h)
{
    auto next = [&]() -> std::optional<unsigned char> {
        auto b = readByte(h);
        if (b && *b == 0xDB) {
            const auto t = readByte(h);
            if (!t)
                return std::nullopt;
            return *t == 0xDC ? 0xC0 : 0xDB;
        }
        return b;
    };
    if (readByte(h) != 0xC0)
        return {};
    if (next() != 0x03)
        return {};
    const auto length = next();
    if (!length)
        return {};
    std::string text;
    for (unsigned i = 0; i < *length; ++i) {
        const auto b = next();
        if (!b)
            return {};
        text.push_back(static_cast<char>(*b));
    }
    if (!next())  // the check byte
        return {};
    return text;
}

// Waits (up to a few seconds) until the receive queue holds at least n bytes.
DWORD waitQueued(FT_HANDLE h, DWORD n)
{
    DWORD queued = 0;
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
        if (queued >= n)
            break;
        ::Sleep(10);
    }
    return queued;
}

// ---------------------------------------------------------------------------
// The second process

std::string selfPath()
{
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// A child of this executable that opens device index, then sets the event
// ready (whether the open worked or not), then waits for the event done or
// until it is killed, and exits with FTX_GetOpenFailure (closing the device
// only if close is true).
class Child {
public:
    Child(DWORD index, bool close)
    {
        static int serial = 0;
        const std::string tag =
            std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++serial);
        readyName_ = "qdx-ftd2xx-test-ready-" + tag;
        doneName_ = "qdx-ftd2xx-test-done-" + tag;
        ready_ = ::CreateEventA(nullptr, TRUE, FALSE, readyName_.c_str());
        done_ = ::CreateEventA(nullptr, TRUE, FALSE, doneName_.c_str());
        std::string command = "\"" + selfPath() + "\" --ftd2xx-child " + std::to_string(index) +
                              " " + readyName_ + " " + doneName_ + (close ? " close" : " keep");
        STARTUPINFOA si{};
        si.cb = sizeof si;
        started_ = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, &si, &pi_) != 0;
    }
    ~Child()
    {
        if (started_) {
            ::TerminateProcess(pi_.hProcess, 99);
            ::WaitForSingleObject(pi_.hProcess, INFINITE);
            ::CloseHandle(pi_.hProcess);
            ::CloseHandle(pi_.hThread);
        }
        ::CloseHandle(ready_);
        ::CloseHandle(done_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return started_; }
    // Waits until the child has tried its open (or has ended).
    void waitReady()
    {
        const HANDLE events[2] = {ready_, pi_.hProcess};
        ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    }
    // Lets the child end on its own; its exit code.
    DWORD finish()
    {
        ::SetEvent(done_);
        return exitCode();
    }
    // Ends the child as a crash would: no close, no exit code of its own.
    void kill()
    {
        ::TerminateProcess(pi_.hProcess, 99);
        exitCode();
    }

private:
    DWORD exitCode()
    {
        ::WaitForSingleObject(pi_.hProcess, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

    std::string readyName_;
    std::string doneName_;
    HANDLE ready_ = nullptr;
    HANDLE done_ = nullptr;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

int childMain(int argc, char **argv)
{
    if (argc != 6)
        return 98;
    FT_HANDLE h = nullptr;
    FT_Open(std::atoi(argv[2]), &h);
    const DWORD reason = FTX_GetOpenFailure();
    const HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    const HANDLE done = ::OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
    ::SetEvent(ready);
    ::WaitForSingleObject(done, INFINITE);
    if (h && std::strcmp(argv[5], "close") == 0)
        FT_Close(h);
    return static_cast<int>(reason);  // with "keep", the device is left to the system
}

// ---------------------------------------------------------------------------
// The device list from FTD2XX_DEVICES

TEST(ComDeviceList, EntriesOfTheVariable)
{
    const DWORD base = systemPorts();
    struct Case {
        const char *value;
        std::vector<std::pair<std::string, std::string>> want;  // path, serial
    };
    const Case cases[] = {
        {"", {}},
        {";;", {}},
        {"COM5", {{"COM5", ""}}},
        {"COM11=QDX00001;COM12=QDX00002", {{"COM11", "QDX00001"}, {"COM12", "QDX00002"}}},
        {"com5=A1;\\\\.\\com12=B2;\\\\.\\COM3", {{"COM5", "A1"}, {"COM12", "B2"}, {"COM3", ""}}},
        {";COM3;;=SER;COM4;", {{"COM3", ""}, {"COM4", ""}}},
        {"COM7=ABCDEFGHIJKLMNOPQRS", {{"COM7", "ABCDEFGHIJKLMNOP"}}},
        // Listed as written, so that the indices of the others hold; they fail to open.
        {"COM0;COMx=S;LPT1;C:\\x;COM257",
         {{"COM0", ""}, {"COMx", "S"}, {"LPT1", ""}, {"C:\\x", ""}, {"COM257", ""}}},
    };
    for (const Case &c : cases) {
        DevicesSetting devices(std::string(c.value));
        ASSERT_EQ(deviceCount(), base + c.want.size()) << c.value;
        DWORD listed = 0;
        EXPECT_EQ(FT_ListDevices(&listed, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
        EXPECT_EQ(listed, base + c.want.size()) << c.value;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const DWORD at = base + static_cast<DWORD>(i);
            EXPECT_EQ(devicePath(at), c.want[i].first) << c.value << " #" << i;
            EXPECT_EQ(listedSerial(at), c.want[i].second) << c.value << " #" << i;
        }
    }
}

TEST(ComDeviceList, NamesThatAreNoComPortFailToOpenAsNotSerial)
{
    const DWORD base = systemPorts();
    DevicesSetting devices(std::string("COM0;COMx;LPT1;NUL;C:\\windows\\win.ini;COM257"));
    for (DWORD i = 0; i < 6; ++i) {
        Handle h;
        EXPECT_EQ(h.open(base + i), FT_DEVICE_NOT_OPENED) << devicePath(base + i);
        EXPECT_EQ(FTX_GetOpenFailure(), static_cast<DWORD>(FTX_OPEN_NOT_TTY))
            << devicePath(base + i);
        EXPECT_EQ(h.h, nullptr);
    }
}

TEST(ComDeviceList, ChangedVariableIsSeenByOpen)
{
    const DWORD base = systemPorts();
    DevicesSetting first(std::string("COM250"));
    ASSERT_EQ(deviceCount(), base + 1);
    {
        // Another value of the same length, which the C runtime could well
        // put where the last one was: FT_Open must still see the change.
        DevicesSetting second(std::string("COMxy"));
        Handle h;
        EXPECT_EQ(h.open(base), FT_DEVICE_NOT_OPENED);
        EXPECT_EQ(FTX_GetOpenFailure(), static_cast<DWORD>(FTX_OPEN_NOT_TTY));
        EXPECT_EQ(devicePath(base), "COMxy");
    }
}

TEST(ComOpenReasons, SystemErrorsMapToReasons)
{
    struct Case {
        DWORD error;
        DWORD reason;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, FTX_OPEN_ABSENT},
        {ERROR_PATH_NOT_FOUND, FTX_OPEN_ABSENT},
        {ERROR_DEV_NOT_EXIST, FTX_OPEN_ABSENT},
        {ERROR_DEVICE_NOT_CONNECTED, FTX_OPEN_ABSENT},
        {ERROR_ACCESS_DENIED, FTX_OPEN_BUSY},
        {ERROR_SHARING_VIOLATION, FTX_OPEN_BUSY},
        {ERROR_BUSY, FTX_OPEN_BUSY},
        {ERROR_INVALID_FUNCTION, FTX_OPEN_NOT_TTY},
        {ERROR_NOT_ENOUGH_MEMORY, FTX_OPEN_OTHER},
        {ERROR_GEN_FAILURE, FTX_OPEN_OTHER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ftd2xx::openErrorReason(c.error), c.reason) << c.error;
}

// ---------------------------------------------------------------------------
// Open and close

TEST_F(SimTest, OpenReportsTheListedSerialAndCloses)
{
    for (std::size_t n = 0; n < 2; ++n) {
        Handle h;
        ASSERT_EQ(h.open(index(n)), FT_OK) << ports_[n].com;
        EXPECT_EQ(FTX_GetOpenFailure(), static_cast<DWORD>(FTX_OPEN_OK));
        EXPECT_EQ(devicePath(index(n)), ports_[n].com);
        char serial[17] = {};
        char description[64] = {};
        FT_DEVICE type = 99;
        DWORD id = 99;
        ASSERT_EQ(FT_GetDeviceInfo(h.h, &type, &id, serial, description, nullptr), FT_OK);
        EXPECT_EQ(std::string(serial), ports_[n].serial);
        EXPECT_EQ(type, static_cast<FT_DEVICE>(FT_DEVICE_UNKNOWN));
        EXPECT_EQ(id, 0u);
        DWORD flags = 0;
        FT_HANDLE held = nullptr;
        ASSERT_EQ(FT_GetDeviceInfoDetail(index(n), &flags, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, &held),
                  FT_OK);
        EXPECT_EQ(flags, FT_FLAGS_OPENED);
        EXPECT_EQ(held, h.h);
        const FT_HANDLE old = h.h;
        EXPECT_EQ(h.close(), FT_OK);
        EXPECT_EQ(FT_Close(old), FT_INVALID_HANDLE);
        // Closed means free again, for this process.
        ASSERT_EQ(h.open(index(n)), FT_OK);
    }
}

TEST_F(SimTest, SecondOpenInThisProcessIsBusyUnderAnySpelling)
{
    const std::string com = ports_[0].com;
    std::string lower = com;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    DevicesSetting devices(com + ";" + lower + ";\\\\.\\" + com);
    Handle first;
    ASSERT_EQ(first.open(base_), FT_OK);
    for (DWORD i = 0; i < 3; ++i) {
        Handle again;
        EXPECT_EQ(again.open(base_ + i), FT_DEVICE_NOT_OPENED) << i;
        EXPECT_EQ(FTX_GetOpenFailure(), static_cast<DWORD>(FTX_OPEN_BUSY)) << i;
        EXPECT_EQ(again.h, nullptr);
    }
}

TEST_F(SimTest, PortHeldHereIsBusyForAnotherProcess)
{
    Handle h;
    ASSERT_EQ(h.open(index(0)), FT_OK);
    Child child(index(0), true);
    ASSERT_TRUE(child.started());
    child.waitReady();
    EXPECT_EQ(child.finish(), static_cast<DWORD>(FTX_OPEN_BUSY));
}

TEST_F(SimTest, PortHeldByAnotherProcessIsBusyHereUntilItCloses)
{
    Child child(index(1), true);
    ASSERT_TRUE(child.started());
    child.waitReady();
    {
        Handle h;
        EXPECT_EQ(h.open(index(1)), FT_DEVICE_NOT_OPENED);
        EXPECT_EQ(FTX_GetOpenFailure(), static_cast<DWORD>(FTX_OPEN_BUSY));
    }
    ASSERT_EQ(child.finish(), static_cast<DWORD>(FTX_OPEN_OK));
    Handle h;
    EXPECT_EQ(h.open(index(1)), FT_OK);
}

TEST_F(SimTest, PortOpenedByAThreadThatEndedStaysBusyForAnotherProcess)
{
    // The device outlives the thread that opened it; the port's lock must
    // too (a lock owned by that thread would count as let go).
    Handle h;
    std::thread opener([&] { ASSERT_EQ(h.open(index(0)), FT_OK); });
    opener.join();
    ASSERT_NE(h.h, nullptr);
    Child child(index(0), true);
    ASSERT_TRUE(child.started());
    child.waitReady();
    EXPECT_EQ(child.finish(), static_cast<DWORD>(FTX_OPEN_BUSY));
    // Closed on this thread, it is free for the other process.
    std::thread closer([&] { EXPECT_EQ(h.close(), FT_OK); });
    closer.join();
    Child next(index(0), true);
    ASSERT_TRUE(next.started());
    next.waitReady();
    EXPECT_EQ(next.finish(), static_cast<DWORD>(FTX_OPEN_OK));
}

TEST_F(SimTest, PortOfAProcessThatEndedWithoutClosingIsFree)
{
    for (const bool crash : {false, true}) {
        {
            Child child(index(0), false);
            ASSERT_TRUE(child.started());
            child.waitReady();
            Handle h;
            EXPECT_EQ(h.open(index(0)), FT_DEVICE_NOT_OPENED) << crash;
            if (crash) {
                child.kill();
            } else {
                ASSERT_EQ(child.finish(), static_cast<DWORD>(FTX_OPEN_OK));
            }
        }
        Handle h;
        EXPECT_EQ(h.open(index(0)), FT_OK) << (crash ? "killed" : "exited");
    }
}

TEST_F(SimTest, AbsentPortIsAbsentAndLeavesNothingHeld)
{
    DevicesSetting devices(std::string("COM250=NOPE;\\\\.\\COM249"));
    for (DWORD i = 0; i < 2; ++i) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            Handle h;
            EXPECT_EQ(h.open(base_ + i), FT_DEVICE_NOT_OPENED);
            EXPECT_EQ(FTX_GetOpenFailure(), static_cast<DWORD>(FTX_OPEN_ABSENT)) << i;
        }
    }
    Handle past;
    EXPECT_EQ(past.open(base_ + 2), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FTX_GetOpenFailure(), static_cast<DWORD>(FTX_OPEN_ABSENT));
}

// ---------------------------------------------------------------------------
// Line set-up and transfers

TEST_F(SimTest, LineSetUpAcceptsWhatTheLinkUsesAndRefusesTheRest)
{
    Handle h;
    ASSERT_EQ(h.open(index(0)), FT_OK);
    setUpLine(h.h);
    EXPECT_EQ(FT_SetBaudRate(h.h, 12345), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(FT_SetDataCharacteristics(h.h, 6, FT_STOP_BITS_1, FT_PARITY_NONE),
              FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetLatencyTimer(h.h, 1), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetLatencyTimer(h.h, 255), FT_OK);
    EXPECT_EQ(FT_SetDataCharacteristics(h.h, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_EVEN), FT_OK);
    EXPECT_EQ(FT_SetDataCharacteristics(h.h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
}

TEST_F(SimTest, ReadWithNothingArrivingEndsEmptyAtItsTimeOut)
{
    Handle h;
    ASSERT_EQ(h.open(index(0)), FT_OK);
    setUpLine(h.h);
    ASSERT_EQ(FT_SetTimeouts(h.h, 100, 100), FT_OK);
    for (DWORD want : {1u, 16u}) {
        unsigned char buffer[16];
        DWORD got = 99;
        EXPECT_EQ(FT_Read(h.h, buffer, want, &got), FT_OK);
        EXPECT_EQ(got, 0u);
    }
    DWORD queued = 99;
    EXPECT_EQ(FT_GetQueueStatus(h.h, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);
}

TEST_F(SimTest, IdentityExchangeWithEachController)
{
    Handle a, b;
    ASSERT_EQ(a.open(index(0)), FT_OK);
    ASSERT_EQ(b.open(index(1)), FT_OK);
    setUpLine(a.h);
    setUpLine(b.h);
    for (int round = 0; round < 3; ++round) {
        sendIdentityRequest(a.h);
        sendIdentityRequest(b.h);
        EXPECT_EQ(readIdentityReply(a.h), kIdentity) << round;
        EXPECT_EQ(readIdentityReply(b.h), kIdentity) << round;
    }
}

TEST_F(SimTest, ReadWithoutTimeOutReturnsOnceTheReplyIsIn)
{
    // Without a time-out nothing but the bytes can end the read: one that
    // waited to fill the layer's whole receive block would never return.
    Handle h;
    ASSERT_EQ(h.open(index(0)), FT_OK);
    setUpLine(h.h);
    ASSERT_EQ(FT_SetTimeouts(h.h, 0, 0), FT_OK);
    for (int round = 0; round < 2; ++round) {
        sendIdentityRequest(h.h);
        unsigned char reply[kIdentityReplySize];
        DWORD got = 0;
        ASSERT_EQ(FT_Read(h.h, reply, sizeof reply, &got), FT_OK);
        ASSERT_EQ(got, sizeof reply);
        EXPECT_EQ(std::string(reply + 3, reply + 3 + reply[2]), kIdentity);
    }
}

TEST_F(SimTest, QueueStatusCountsTheReplyAndAReadOfThatCountTakesIt)
{
    Handle h;
    ASSERT_EQ(h.open(index(0)), FT_OK);
    setUpLine(h.h);
    sendIdentityRequest(h.h);
    const DWORD queued = waitQueued(h.h, kIdentityReplySize);
    ASSERT_EQ(queued, kIdentityReplySize);
    std::vector<unsigned char> reply(queued);
    DWORD got = 0;
    ASSERT_EQ(FT_Read(h.h, reply.data(), queued, &got), FT_OK);
    ASSERT_EQ(got, queued);
    EXPECT_EQ(reply[0], 0xC0);
    EXPECT_EQ(reply[1], 0x03);
    EXPECT_EQ(reply[2], sizeof kIdentity - 1);
    EXPECT_EQ(std::string(reply.begin() + 3, reply.begin() + 3 + reply[2]), kIdentity);
    DWORD after = 99;
    EXPECT_EQ(FT_GetQueueStatus(h.h, &after), FT_OK);
    EXPECT_EQ(after, 0u);
}

TEST_F(SimTest, PurgeDropsWhatWasReceived)
{
    Handle h;
    ASSERT_EQ(h.open(index(0)), FT_OK);
    setUpLine(h.h);
    // Once with the reply all in the port's queue, once with part of it
    // already taken into the layer's own buffer by a read.
    for (const bool partRead : {false, true}) {
        sendIdentityRequest(h.h);
        ASSERT_EQ(waitQueued(h.h, kIdentityReplySize), kIdentityReplySize);
        if (partRead) {
            ASSERT_EQ(readByte(h.h), 0xC0);
        }
        ASSERT_EQ(FT_Purge(h.h, FT_PURGE_RX), FT_OK);
        DWORD queued = 99;
        EXPECT_EQ(FT_GetQueueStatus(h.h, &queued), FT_OK);
        EXPECT_EQ(queued, 0u) << partRead;
        unsigned char b;
        DWORD got = 99;
        EXPECT_EQ(FT_Read(h.h, &b, 1, &got), FT_OK);
        EXPECT_EQ(got, 0u) << partRead;
    }
    // The line still works after a purge.
    sendIdentityRequest(h.h);
    EXPECT_EQ(readIdentityReply(h.h), kIdentity);
}

TEST_F(SimTest, CloseFromAnotherThreadEndsAWaitingRead)
{
    // Without a time-out a read waits for ever; write and read time-outs
    // of 0 too.
    for (const ULONG timeout : {0ul, 60000ul}) {
        Handle h;
        ASSERT_EQ(h.open(index(1)), FT_OK);
        setUpLine(h.h);
        ASSERT_EQ(FT_SetTimeouts(h.h, timeout, timeout), FT_OK);
        const FT_HANDLE handle = h.h;
        FT_STATUS readStatus = FT_OK;
        DWORD got = 99;
        HANDLE started = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread reader([&] {
            unsigned char b;
            ::SetEvent(started);
            readStatus = FT_Read(handle, &b, 1, &got);
        });
        ::WaitForSingleObject(started, INFINITE);
        ::Sleep(200);  // let the read reach its wait; the outcome is the same if it has not
        EXPECT_EQ(h.close(), FT_OK);
        reader.join();
        ::CloseHandle(started);
        EXPECT_EQ(readStatus, FT_INVALID_HANDLE) << timeout;
        EXPECT_EQ(got, 0u);
        // The port is free again.
        Handle again;
        EXPECT_EQ(again.open(index(1)), FT_OK) << timeout;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--ftd2xx-child") == 0)
        return childMain(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
