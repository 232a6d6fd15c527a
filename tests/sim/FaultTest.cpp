// The simulator's faults, several controllers and bridge timing, seen from
// the host side: through the real library (its classic QDX_* interface) and
// the D2XX layer, or as raw bytes on the pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "SimProcess.h"
#include "qdxlink.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char *kNotResponding = "IO error: device not responding.";

std::string lastError()
{
    const char *text = nullptr;
    QDX_GetLastError(&text);
    return text ? text : "";
}

bool getAbsPos(std::uint8_t mask, std::int32_t &value)
{
    return QDX_Get(mask, 22, 0x21, &value);
}

std::int32_t getStatus(std::uint8_t mask)
{
    std::int32_t v = -1;
    EXPECT_TRUE(QDX_Get(mask, 16, 0xD0, &v)) << lastError();
    return v;
}

// One simulated controller, opened through the library. Real FTDI devices
// of the machine are kept out through an empty sysfs root.
class FaultTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sysfs_ = std::filesystem::temp_directory_path() /
                 ("qdx-fault-sysfs-" + std::to_string(getpid()));
        std::filesystem::create_directories(sysfs_);
        setenv("FTD2XX_SYSFS_ROOT", sysfs_.c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(sysfs_); }

    void SetUp() override
    {
        ASSERT_TRUE(sim_.start({"--serial", "FLT1"})) << sim_.describe();
        open();
    }
    void TearDown() override { QDX_CloseDevice(); }
    void open()
    {
        setenv("FTD2XX_DEVICES", sim_.entry().c_str(), 1);
        ASSERT_TRUE(QDX_OpenDevice()) << lastError() << "\n" << sim_.describe();
    }
    void control(const std::string &command) { ASSERT_EQ(sim_.control(command), "ok") << command; }

    static inline std::filesystem::path sysfs_;
    SimProcess sim_;
};

TEST_F(FaultTest, SilentControllerTimesOutAndAnswersAgainWhenItSpeaks)
{
    std::int32_t v = 0;
    control("silent on");
    const auto t0 = SteadyClock::now();
    EXPECT_FALSE(getAbsPos(1, v));
    EXPECT_EQ(lastError(), kNotResponding);
    EXPECT_LT(SteadyClock::now() - t0, 2s);
    // Nor is a request carried out while silent.
    EXPECT_FALSE(QDX_Set(1, 22, 0x01, 500));
    control("silent off");
    EXPECT_TRUE(getAbsPos(1, v)) << lastError();
    EXPECT_EQ(v, 0);
}

TEST_F(FaultTest, BadCheckIsDroppedByTheHost)
{
    std::int32_t v = 0;
    control("badcheck on");
    EXPECT_FALSE(getAbsPos(1, v));
    EXPECT_EQ(lastError(), kNotResponding);
    control("badcheck off");
    EXPECT_TRUE(getAbsPos(1, v)) << lastError();
}

TEST_F(FaultTest, LateRepliesWithinTheHostsWaitArriveLaterOnesTimeOut)
{
    std::int32_t v = 0;
    control("delay 80");
    auto t0 = SteadyClock::now();
    EXPECT_TRUE(getAbsPos(1, v)) << lastError();
    EXPECT_GE(SteadyClock::now() - t0, 80ms);
    control("delay 350");
    t0 = SteadyClock::now();
    EXPECT_FALSE(getAbsPos(1, v));
    EXPECT_EQ(lastError(), kNotResponding);
    EXPECT_LT(SteadyClock::now() - t0, 350ms);  // the host gave up first
    control("delay 0");
    std::this_thread::sleep_for(300ms);  // the late reply has come and gone
    EXPECT_TRUE(getAbsPos(1, v)) << lastError();
}

TEST_F(FaultTest, EveryNthReplyIsLost)
{
    control("drop 3");
    // The controller loses every third reply. An exchange whose reply was
    // lost leaves its request pending, so the next one first sends a barrier
    // request to bring the line back in step: two requests, two replies. So
    // after the first loss every other exchange meets a lost reply, and
    // every exchange that succeeds reads the right position.
    std::vector<bool> ok;
    for (int i = 0; i < 9; ++i) {
        std::int32_t v = -1;
        const bool got = getAbsPos(1, v);
        ok.push_back(got);
        if (got) {
            EXPECT_EQ(v, 0) << "exchange " << i;
        }
    }
    // Replies are counted from the simulator's start, so the first loss
    // comes within the first three exchanges.
    const auto first = std::find(ok.begin(), ok.end(), false) - ok.begin();
    ASSERT_LT(first, 3);
    for (auto i = first; i < static_cast<long>(ok.size()); ++i)
        EXPECT_EQ(ok[static_cast<std::size_t>(i)], (i - first) % 2 == 1) << "exchange " << i;
    control("drop 0");
    std::int32_t v = -1;
    EXPECT_TRUE(getAbsPos(1, v)) << lastError();
    EXPECT_EQ(v, 0);
}

TEST_F(FaultTest, HangupFailsTheExchangeAndTheControllerComesBackWithItsState)
{
    ASSERT_TRUE(QDX_Set(2, 22, 0x01, 777)) << lastError();  // ABS_POS of channel 2
    control("hangup 400");
    std::int32_t v = 0;
    const auto t0 = SteadyClock::now();
    EXPECT_FALSE(getAbsPos(2, v));
    EXPECT_FALSE(lastError().empty());
    EXPECT_LT(SteadyClock::now() - t0, 2s);
    // Unplugged: no device to open.
    EXPECT_FALSE(QDX_OpenDevice());
    ASSERT_TRUE(sim_.waitForOutput("FLT1: line back on", 5s)) << sim_.describe();
    open();
    EXPECT_TRUE(getAbsPos(2, v)) << lastError();
    EXPECT_EQ(v, 777);  // the controller itself kept running
}

TEST_F(FaultTest, FaultFlagsReadActiveLowInTheStatusOfTheirChannel)
{
    for (std::uint8_t mask : {1, 2, 4})
        getStatus(mask);  // clears the power-up UVLO
    struct {
        const char *name;
        std::int32_t bits;
        bool hiZ;
    } const cases[] = {
        {"uvlo", 0x0200, true},     {"thwrn", 0x0400, false}, {"thsd", 0x0800, true},
        {"ocd", 0x1000, true},      {"stall", 0x6000, false}, {"stall-a", 0x2000, false},
        {"stall-b", 0x4000, false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(QDX_Set(2, 0, 0xB8, 0)) << lastError();  // HardStop: bridges on
        control(std::string("flag 2 ") + c.name + " on");
        const std::int32_t s = getStatus(2);
        EXPECT_EQ(s & 0x7E00, 0x7E00 & ~c.bits) << c.name;
        EXPECT_EQ(s & 0x0001, c.hiZ ? 1 : 0) << c.name;
        EXPECT_EQ(getStatus(1) & 0x7E00, 0x7E00) << c.name << " on channel 1";
        // A run is refused while the bridges are off.
        EXPECT_EQ(QDX_Set(2, 20, 0x51, 0x1000), !c.hiZ) << c.name;
        if (c.hiZ) {
            EXPECT_EQ(lastError(), "Set data error: device busy.") << c.name;
        }
        ASSERT_TRUE(QDX_Set(2, 0, 0xB8, 0)) << lastError();
        control(std::string("flag 2 ") + c.name + " off");
        EXPECT_EQ(getStatus(2) & c.bits, 0) << c.name << ": latched until read";
        EXPECT_EQ(getStatus(2) & c.bits, c.bits) << c.name << ": cleared";
    }
}

TEST(SeveralControllers, EachOnItsOwnPtyWithItsOwnSerialAndAxes)
{
    const auto sysfs =
        std::filesystem::temp_directory_path() / ("qdx-several-sysfs-" + std::to_string(getpid()));
    std::filesystem::create_directories(sysfs);
    setenv("FTD2XX_SYSFS_ROOT", sysfs.c_str(), 1);
    SimProcess sim({"--count", "3", "--serial", "AX1", "--serial", "BX2"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    ASSERT_EQ(sim.devices().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        setenv("FTD2XX_DEVICES", sim.deviceEntry(i).c_str(), 1);
        ASSERT_TRUE(QDX_OpenDevice()) << lastError();
        const char *sn = nullptr;
        ASSERT_TRUE(QDX_GetSN(&sn));
        EXPECT_EQ(std::string(sn), sim.serial(i));
        std::int32_t v = -1;
        EXPECT_TRUE(getAbsPos(1, v));
        EXPECT_EQ(v, 0) << "untouched by the others, " << i;
        ASSERT_TRUE(QDX_Set(1, 22, 0x01, static_cast<std::int32_t>(1000 + i)));
        ASSERT_TRUE(QDX_CloseDevice());
    }
    for (std::size_t i = 0; i < 3; ++i) {
        setenv("FTD2XX_DEVICES", sim.deviceEntry(i).c_str(), 1);
        ASSERT_TRUE(QDX_OpenDevice()) << lastError();
        std::int32_t v = -1;
        EXPECT_TRUE(getAbsPos(1, v));
        EXPECT_EQ(v, static_cast<std::int32_t>(1000 + i));
        ASSERT_TRUE(QDX_CloseDevice());
    }
    // The whole line: the first controller is the one opened; a fault on
    // it alone leaves the others answering.
    ASSERT_EQ(sim.control("AX1 silent on"), "ok");
    setenv("FTD2XX_DEVICES", sim.entry().c_str(), 1);
    ASSERT_TRUE(QDX_OpenDevice()) << lastError();
    const char *sn = nullptr;
    ASSERT_TRUE(QDX_GetSN(&sn));
    EXPECT_EQ(std::string(sn), "BX2");
    QDX_CloseDevice();
    std::filesystem::remove_all(sysfs);
}

// A raw client on the pseudo-terminal: writes requests, timestamps each
// chunk of reply bytes as it arrives.
struct Arrival {
    SteadyClock::time_point at;
    std::size_t bytes;
};

class RawClient {
public:
    explicit RawClient(const std::string &path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~RawClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const std::vector<std::uint8_t> &b) const
    {
        ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Reads until `total` bytes came or 2 s passed.
    std::vector<Arrival> receive(std::size_t total) const
    {
        std::vector<Arrival> out;
        std::size_t got = 0;
        const auto end = SteadyClock::now() + 2s;
        while (got < total && SteadyClock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.push_back({SteadyClock::now(), static_cast<std::size_t>(n)});
            got += static_cast<std::size_t>(n);
        }
        return out;
    }

private:
    int fd_ = -1;
};

const std::vector<std::uint8_t> kGetAbsPos = {0xC0, 0x07, 0x02, 0x31, 0x21, 0x83};
constexpr std::size_t kReplyBytes = 8;  // C0 07 04 00 00 00 00 and the check

// Real time on a shared machine: a late wake-up of either process only ever
// delays a delivery, so the lower bounds are exact and the upper ones are
// generous. The exact schedule is tested on virtual time (BridgeTest).
TEST(BridgeTiming, RepliesComeInBurstsAtTheLatencyPeriod)
{
    SimProcess sim({"--pace", "--bridge-latency", "16"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    RawClient c(sim.path());
    ASSERT_TRUE(c.ok());
    // Requests at uneven moments: the replies still leave on the timer's
    // beat, which restarts with each packet.
    std::vector<SteadyClock::time_point> sent;
    std::vector<Arrival> arrivals;
    for (auto gap : {3ms, 7ms, 1ms, 11ms, 5ms, 2ms, 9ms, 4ms}) {
        std::this_thread::sleep_for(gap);
        sent.push_back(SteadyClock::now());
        c.send(kGetAbsPos);
        const auto a = c.receive(kReplyBytes);
        ASSERT_FALSE(a.empty());
        // One burst, or two when the timer ran out while the reply was
        // still crossing the line.
        EXPECT_LE(a.size(), 2u);
        arrivals.push_back(a.back());
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto rt = arrivals[i].at - sent[i];
        // Never before the bytes crossed the line (14 bytes: 1.22 ms)...
        EXPECT_GE(rt, 1200us) << i;
        // ...nor much later than two latency periods after (two when
        // the reply was split).
        EXPECT_LE(rt, 2 * 16ms + 1220us + 150ms) << i;
    }
    // Between two deliveries lies a whole number of periods (most of the
    // time: a late wake-up shifts one delivery).
    int onBeat = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        const double periods =
            std::chrono::duration<double>(arrivals[i].at - arrivals[i - 1].at) / 16ms;
        onBeat += periods >= 0.8 && std::fabs(periods - std::round(periods)) <= 0.2 ? 1 : 0;
    }
    EXPECT_GE(onBeat, 4) << "of 7 intervals";
}

TEST(BridgeTiming, AFullPacketLeavesBeforeTheTimerRunsOut)
{
    SimProcess sim({"--pace", "--bridge-latency", "100"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    RawClient c(sim.path());
    ASSERT_TRUE(c.ok());
    // Ten requests at once: 80 reply bytes, paced at 86.8 us each. The
    // 62nd fills a packet after about 6.5 ms; the last 18 wait for the
    // timer, which restarts with that packet.
    std::vector<std::uint8_t> ten;
    for (int i = 0; i < 10; ++i)
        ten.insert(ten.end(), kGetAbsPos.begin(), kGetAbsPos.end());
    std::this_thread::sleep_for(150ms);  // away from the timer's first expiry
    const auto t0 = SteadyClock::now();
    c.send(ten);
    const auto a = c.receive(80);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].bytes, 62u);
    EXPECT_EQ(a[1].bytes, 18u);
    EXPECT_LT(a[0].at - t0, 90ms);
    EXPECT_GE(a[1].at - t0, 100ms);
    EXPECT_LT(a[1].at - t0, 200ms);
}

TEST(BridgeTiming, WithoutABridgeAPacedReplyFollowsTheLine)
{
    SimProcess sim({"--pace"});
    ASSERT_TRUE(sim.running()) << sim.describe();
    RawClient c(sim.path());
    ASSERT_TRUE(c.ok());
    const auto t0 = SteadyClock::now();
    c.send(kGetAbsPos);
    const auto a = c.receive(kReplyBytes);
    ASSERT_FALSE(a.empty());
    EXPECT_GE(a.back().at - t0, 14 * 86806ns);
}

}  // namespace
