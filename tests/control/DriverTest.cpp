// The command layer's core over a scripted link: the strict rules of the C
// interface, reads that report their own failure, and the shared device
// behaviour (initialisation, homing, waiting).
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "Driver.h"
#include "L6470.h"
#include "Registers.h"
#include "Status.h"

namespace {

using namespace qdx::control;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Call {
    bool isGet;
    std::uint8_t mask;
    std::int8_t bits;
    std::uint8_t command;
    std::int32_t value;
    bool operator==(const Call &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Call &c)
{
    return os << (c.isGet ? "get" : "set") << " mask " << int(c.mask) << " bits " << int(c.bits)
              << " cmd 0x" << std::hex << int(c.command) << std::dec << " value " << c.value;
}

Call set(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t value)
{
    return {false, mask, bits, command, value};
}
Call get(std::uint8_t mask, std::int8_t bits, std::uint8_t command)
{
    return {true, mask, bits, command, 0};
}

// Records every call; answers from scripts (a function of the call).
class ScriptedLink : public Link {
public:
    std::vector<Call> calls;
    std::function<int(const Call &)> result = [](const Call &) { return kOk; };
    std::function<std::int32_t(const Call &)> reading = [](const Call &) { return 0; };

    int set(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t value) override
    {
        calls.push_back({false, mask, bits, command, value});
        return result(calls.back());
    }
    int get(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t *value) override
    {
        calls.push_back({true, mask, bits, command, 0});
        *value = reading(calls.back());
        return result(calls.back());
    }
};

// STATUS words as the simulator reports them: BUSY and UVLO are active low.
constexpr std::int32_t kIdle = l6470::kStatusBusy | l6470::kStatusUvlo;
constexpr std::int32_t kBusy = l6470::kStatusUvlo;
constexpr std::int32_t kIdleOnSwitch = kIdle | l6470::kStatusSwitchClosed;

// ---- strict rules ----

struct RefusalCase {
    const char *what;
    std::function<int(Driver &)> call;
};

std::ostream &operator<<(std::ostream &os, const RefusalCase &c)
{
    return os << c.what;
}

const RefusalCase kRefusals[] = {
    {"position above 22 bits", [](Driver &d) { return d.goTo(1, 2097152); }},
    {"position below 22 bits", [](Driver &d) { return d.goTo(1, -2097153); }},
    {"position 99999999", [](Driver &d) { return d.goTo(1, 99999999); }},
    {"abs pos above", [](Driver &d) { return d.setAbsPos(1, 2097152); }},
    {"acc below", [](Driver &d) { return d.setAcc(1, 14.54); }},
    {"acc above", [](Driver &d) { return d.setAcc(1, 59590.01); }},
    {"dec NaN", [](Driver &d) { return d.setDec(1, kNaN); }},
    {"max speed below", [](Driver &d) { return d.setMaxSpeed(1, 15.24); }},
    {"max speed inf", [](Driver &d) { return d.setMaxSpeed(1, kInf); }},
    {"full-step speed above", [](Driver &d) { return d.setFullStepSpeed(1, 15626); }},
    {"hold power negative", [](Driver &d) { return d.setHoldPower(1, -0.1); }},
    {"run power 100", [](Driver &d) { return d.setRunPower(1, 100); }},
    {"acc power NaN", [](Driver &d) { return d.setAccPower(1, kNaN); }},
    {"dec power above", [](Driver &d) { return d.setDecPower(1, 99.7); }},
    {"step mode 8", [](Driver &d) { return d.setStepMode(1, 8); }},
    {"step mode -1", [](Driver &d) { return d.setStepMode(1, -1); }},
    {"config 0x10000", [](Driver &d) { return d.setConfig(1, 0x10000); }},
    {"run negative", [](Driver &d) { return d.run(1, true, -1); }},
    {"run above", [](Driver &d) { return d.run(1, true, 15625.5); }},
    {"go until NaN", [](Driver &d) { return d.goUntil(1, false, true, kNaN); }},
    {"no channel", [](Driver &d) { return d.softStop(0); }},
    {"no channel, upper bits only", [](Driver &d) { return d.hardStop(0xF8); }},
    {"no channel read",
     [](Driver &d) {
         std::int32_t v = 5;
         return d.getAbsPos(0, v);
     }},
    {"home at zero speed", [](Driver &d) { return home(d, 1, 0); }},
    {"home at negative speed", [](Driver &d) { return home(d, 1, -50); }},
    {"initialise with a bad power",
     [](Driver &d) {
         Initialisation v;
         v.decPower = 120;
         return initialise(d, 7, v);
     }},
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, StrictModeRefusesAndSendsNothing)
{
    ScriptedLink link;
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(GetParam().call(driver), kBadArgument);
    EXPECT_TRUE(link.calls.empty()) << link.calls.front();
}

INSTANTIATE_TEST_SUITE_P(Values, RefusalTest, ::testing::ValuesIn(kRefusals));

TEST(DriverTest, StrictModeSendsTheRangeEndsAsThePanelWould)
{
    ScriptedLink link;
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(driver.goTo(2, -2097152), kOk);
    EXPECT_EQ(driver.goTo(2, 2097151), kOk);
    EXPECT_EQ(driver.setFullStepSpeed(1, 7812.5), kOk);
    EXPECT_EQ(driver.run(4, false, 15625), kOk);
    EXPECT_EQ(driver.setHoldPower(1, 99.6), kOk);
    const std::vector<Call> expected = {set(2, 22, 0x60, 0x200000), set(2, 22, 0x60, 0x1FFFFF),
                                        set(1, 10, 0x15, 511), set(4, 20, 0x50, 0xFFFFF),
                                        set(1, 8, 0x09, 255)};
    EXPECT_EQ(link.calls, expected);
}

TEST(DriverTest, StrictReadStoresOnlyOnSuccessPanelReadStoresWhatArrived)
{
    ScriptedLink link;
    link.result = [](const Call &) { return kNotResponding; };
    link.reading = [](const Call &) { return 0x3FFFFF; };
    std::int32_t position = 77;
    Driver strict(link, Mode::Strict);
    EXPECT_EQ(strict.getAbsPos(1, position), kNotResponding);
    EXPECT_EQ(position, 77);
    Driver panel(link, Mode::Panel);
    EXPECT_EQ(panel.getAbsPos(1, position), kNotResponding);
    EXPECT_EQ(position, -1);
}

// ---- initialisation ----

std::vector<Call> panelInitialisation(std::uint8_t mask)
{
    std::vector<Call> c = {set(mask, 8, 0x16, 7),    set(mask, 10, 0x15, 983),
                           set(mask, 10, 0x07, 983), set(mask, 12, 0x05, 69),
                           set(mask, 12, 0x06, 69),  set(mask, 16, 0x18, 0x1E00),
                           set(mask, 8, 0x09, 26),   set(mask, 8, 0x0A, 64),
                           set(mask, 8, 0x0B, 102),  set(mask, 8, 0x0C, 102)};
    for (std::uint8_t ch : {1, 2, 4})
        if (mask & ch)
            c.push_back(get(ch, 16, 0xD0));
    c.push_back(set(mask, 0, 0xB8, 0));
    return c;
}

TEST(InitialiseTest, DefaultsAreThePanelsFourteenSteps)
{
    for (Mode mode : {Mode::Panel, Mode::Strict}) {
        ScriptedLink link;
        Driver driver(link, mode);
        EXPECT_EQ(initialise(driver, 7, Initialisation{}), kOk);
        EXPECT_EQ(link.calls, panelInitialisation(7));
    }
}

TEST(InitialiseTest, OneChannelClearsOnlyItsOwnFlags)
{
    ScriptedLink link;
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(initialise(driver, 2, Initialisation{}), kOk);
    EXPECT_EQ(link.calls, panelInitialisation(2));
}

TEST(InitialiseTest, StrictStopsAtTheFirstFailurePanelCarriesOn)
{
    // The fourth step (ACC) is refused.
    auto refuseAcc = [](const Call &c) { return c.command == 0x05 ? kRefused : kOk; };
    ScriptedLink strictLink;
    strictLink.result = refuseAcc;
    Driver strict(strictLink, Mode::Strict);
    EXPECT_EQ(initialise(strict, 7, Initialisation{}), kRefused);
    EXPECT_EQ(strictLink.calls.size(), 4u);

    ScriptedLink panelLink;
    panelLink.result = refuseAcc;
    Driver panel(panelLink, Mode::Panel);
    EXPECT_EQ(initialise(panel, 7, Initialisation{}), kRefused);
    EXPECT_EQ(panelLink.calls, panelInitialisation(7));
}

// ---- homing ----

TEST(HomeTest, SwitchOpenGoesUntilItCloses)
{
    ScriptedLink link;
    link.reading = [](const Call &) { return kIdle; };
    Driver driver(link, Mode::Strict);
    HomeAction action = HomeAction::None;
    EXPECT_EQ(home(driver, 2, 50, &action), kOk);
    EXPECT_EQ(action, HomeAction::GoUntil);
    const std::vector<Call> expected = {get(2, 16, 0x39), set(2, 20, 0x83, 3355)};
    EXPECT_EQ(link.calls, expected);
}

TEST(HomeTest, SwitchClosedReleasesIt)
{
    ScriptedLink link;
    link.reading = [](const Call &) { return kIdleOnSwitch; };
    Driver driver(link, Mode::Panel);
    HomeAction action = HomeAction::None;
    EXPECT_EQ(home(driver, 7, 50, &action), kOk);
    EXPECT_EQ(action, HomeAction::ReleaseSwitch);
    const std::vector<Call> expected = {get(7, 16, 0x39), set(7, 0, 0x92, 0)};
    EXPECT_EQ(link.calls, expected);
}

TEST(HomeTest, FailedStatusReadSendsNothingInStrictMode)
{
    ScriptedLink link;
    link.result = [](const Call &) { return kNotResponding; };
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(home(driver, 1, 50), kNotResponding);
    EXPECT_EQ(link.calls.size(), 1u);
}

// ---- waiting ----

TEST(WaitTest, ReturnsWhenNoChannelIsBusyAndNeverClearsLatchedFlags)
{
    ScriptedLink link;
    int polls = 0;
    // Channel 1 busy for three polls, channel 4 for one.
    link.reading = [&](const Call &c) {
        if (c.mask == 1)
            ++polls;
        if (c.mask == 1)
            return polls <= 3 ? kBusy : kIdle;
        return polls <= 1 ? kBusy : kIdle;
    };
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(waitIdle(driver, 5, 5.0, 0.001, nullptr), kOk);
    EXPECT_EQ(polls, 4);
    for (const Call &c : link.calls) {
        EXPECT_TRUE(c.isGet);
        EXPECT_EQ(c.command, 0x39) << "GetParam(STATUS), not GetStatus";
        EXPECT_TRUE(c.mask == 1 || c.mask == 4);
    }
}

TEST(WaitTest, TimesOutWhileBusy)
{
    ScriptedLink link;
    link.reading = [](const Call &) { return kBusy; };
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(waitIdle(driver, 1, 0.05, 0.005, nullptr), kTimeout);
    EXPECT_GE(link.calls.size(), 2u);
    for (const Call &c : link.calls)
        EXPECT_TRUE(c.isGet) << "a time-out stops nothing";
}

TEST(WaitTest, CancelFlagEndsTheWait)
{
    ScriptedLink link;
    link.reading = [](const Call &) { return kBusy; };
    Driver driver(link, Mode::Strict);
    volatile int cancel = 0;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cancel = 1;
    });
    EXPECT_EQ(waitIdle(driver, 1, -1, 0.010, &cancel), kCancelled);
    canceller.join();
}

TEST(WaitTest, FailedReadEndsTheWaitWithItsResult)
{
    ScriptedLink link;
    link.result = [](const Call &) { return kNotResponding; };
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(waitIdle(driver, 1, -1, 0.001, nullptr), kNotResponding);
    EXPECT_EQ(waitIdle(driver, 0, -1, 0.001, nullptr), kBadArgument);
}

TEST(WaitTest, AVeryLongTimeOutOrPollIsNoLimitNotAnOverflow)
{
    ScriptedLink link;
    int polls = 0;
    link.reading = [&](const Call &) { return ++polls <= 3 ? kBusy : kIdle; };
    Driver driver(link, Mode::Strict);
    // A time-out far beyond the clock's range waits for the move, as an
    // unlimited one does; it does not run out at once.
    EXPECT_EQ(waitIdle(driver, 1, 1e300, 0.001, nullptr), kOk);
    EXPECT_EQ(polls, 4);

    // A very long poll sleeps (until cancelled) instead of reading STATUS
    // in a busy loop.
    link.calls.clear();
    link.reading = [](const Call &) { return kBusy; };
    volatile int cancel = 0;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel = 1;
    });
    EXPECT_EQ(waitIdle(driver, 1, -1, 1e300, &cancel), kCancelled);
    canceller.join();
    EXPECT_EQ(link.calls.size(), 1u);
}

// ---- status and registers ----

TEST(StatusTest, FlagsUndoActiveLowBits)
{
    // Power-up word of the simulator: HiZ, not busy, UVLO latched (bit 9 low).
    const std::uint16_t s = l6470::kStatusHiZ | l6470::kStatusBusy | 0x7C00;
    EXPECT_TRUE(statusFlag(s, Flag::HiZ));
    EXPECT_FALSE(statusFlag(s, Flag::Busy));
    EXPECT_TRUE(statusFlag(s, Flag::Uvlo));
    EXPECT_FALSE(statusFlag(s, Flag::ThermalWarning));
    EXPECT_FALSE(statusFlag(s, Flag::Overcurrent));
    EXPECT_FALSE(statusFlag(s, Flag::Forward));
    EXPECT_TRUE(statusFlag(0, Flag::Busy));
    EXPECT_TRUE(statusFlag(0, Flag::StallA));
    EXPECT_EQ(statusMotion(0x0060), Motion::ConstantSpeed);
    EXPECT_STREQ(motionName(statusMotion(0x0020)), "accelerating");
    for (std::size_t i = 0; i < kFlagCount; ++i)
        EXPECT_EQ(static_cast<std::size_t>(kFlags[i].flag), i);
}

TEST(RegisterTest, NamesAddressesAndUnits)
{
    ASSERT_EQ(kRegisterCount, 25u);
    for (std::size_t i = 0; i < kRegisterCount; ++i)
        EXPECT_EQ(kRegisters[i].address, i + 1) << kRegisters[i].name;
    EXPECT_EQ(findRegister("abs_pos"), 0);
    EXPECT_EQ(findRegister("MAX_SPEED"), 6);
    EXPECT_EQ(findRegister("STATUS"), 24);
    EXPECT_EQ(findRegister("MAX_SPEEDX"), -1);
    EXPECT_EQ(findRegister(""), -1);
    EXPECT_EQ(formatRegister(kRegisters[0], 0x3FFB50), "-1200 microsteps");
    EXPECT_EQ(formatRegister(kRegisters[6], 0x41), "991.82 steps/s");
    EXPECT_EQ(formatRegister(kRegisters[4], 69), "1004.08 steps/s^2");
    EXPECT_EQ(formatRegister(kRegisters[8], 26), "10.16 %");
    EXPECT_EQ(formatRegister(kRegisters[17], 31), "29.64 V");
    EXPECT_EQ(formatRegister(kRegisters[21], 7), "128 microsteps/step");
    EXPECT_EQ(formatRegister(kRegisters[23], 0x1E00), "0x1E00");
    EXPECT_EQ(formatRegister(kRegisters[24], 0x7E83), "0x7E83");
}

}  // namespace
