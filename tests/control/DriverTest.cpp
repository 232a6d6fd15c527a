// The command layer's core over a scripted link: the strict rules of the C
// interface, reads that report their own failure, and the shared device
// behaviour (initialisation, homing, waiting).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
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

// One call on the link as it was recorded. A read is recorded with value 0, so expected lists can
// match reads without caring what the script answered. The defaulted == lets EXPECT_EQ compare
// whole call lists.
struct Call {
    bool isGet;
    std::uint8_t mask;
    std::int8_t bits;
    std::uint8_t command;
    std::int32_t value;
    bool operator==(const Call &) const = default;
};

// Lets gtest print a failing Call readably. Only the command is shown in hex, and std::dec
// restores the stream for the value that follows.
std::ostream &operator<<(std::ostream &os, const Call &c)
{
    return os << (c.isGet ? "get" : "set") << " mask " << int(c.mask) << " bits " << int(c.bits)
              << " cmd 0x" << std::hex << int(c.command) << std::dec << " value " << c.value;
}

// Builds an expected write in the same shape that ScriptedLink::set records.
Call set(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t value)
{
    return {false, mask, bits, command, value};
}
// Builds an expected read; value stays 0, matching what ScriptedLink::get records.
Call get(std::uint8_t mask, std::int8_t bits, std::uint8_t command)
{
    return {true, mask, bits, command, 0};
}

// Records every call; answers from scripts (a function of the call).
class ScriptedLink : public Link {
public:
    // Every call in the order the driver made it, reads and writes alike.
    std::vector<Call> calls;
    // The result returned for each call; every call succeeds unless a test replaces this.
    std::function<int(const Call &)> result = [](const Call &) { return kOk; };
    // The word handed back for each read; 0 unless a test replaces this.
    std::function<std::int32_t(const Call &)> reading = [](const Call &) { return 0; };

    int set(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t value) override
    {
        // The call is recorded before the result is asked for, so a failing call still shows up in
        // calls.
        calls.push_back({false, mask, bits, command, value});
        return result(calls.back());
    }
    int get(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t *value) override
    {
        // The value is written before result is consulted, so a failing read still hands the
        // driver a word. Panel mode's read test expects that word to be stored.
        calls.push_back({true, mask, bits, command, 0});
        *value = reading(calls.back());
        return result(calls.back());
    }
};

// STATUS words as the simulator reports them: BUSY and the fault flags
// (UVLO, thermal, overcurrent, stall) are active low, high without a fault.
constexpr std::int32_t kNoFault = l6470::kStatusActiveLow & ~l6470::kStatusBusy;
// Idle means the active-low BUSY bit reads high with no fault. Busy clears that bit and keeps the
// fault bits high.
constexpr std::int32_t kIdle = l6470::kStatusBusy | kNoFault;
constexpr std::int32_t kBusy = kNoFault;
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

// Each case is one past a range end, a non-finite value, or a channel mask with none of the bits
// 1, 2 and 4 set (0 and 0xF8). Positions are 22-bit signed, from -2097152 to 2097151, so 2097152
// and -2097153 are the first values out of range.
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
         // The 5 only gives the read something to overwrite; the case checks the result and that
         // nothing reached the link.
         std::int32_t v = 5;
         return d.getAbsPos(0, v);
     }},
    {"home at zero speed", [](Driver &d) { return homeByLowestSwitch(d, 1, 0); }},
    {"home at negative speed", [](Driver &d) { return homeByLowestSwitch(d, 1, -50); }},
    {"home below the slowest GoUntil",
     [](Driver &d) { return homeByLowestSwitch(d, 1, std::nextafter(homeSpeedMin(), 0.0)); }},
    {"home at a speed that rounds to word 0",
     [](Driver &d) { return homeByLowestSwitch(d, 1, 1e-9); }},
    {"initialise again with a bad power",
     [](Driver &d) {
         // A bad power must be refused before initialiseChanged reads any register, since the test
         // expects no call at all.
         Initialisation v;
         v.holdPower = -1;
         InitRefusal refusal;
         return initialiseChanged(d, 7, v, true, refusal);
     }},
    {"home and wait below the slowest GoUntil",
     [](Driver &d) {
         Arrival arrival;
         bool released = false;
         // Half of homeSpeedMin() lies below speed word 1, so the combined home-and-wait must
         // refuse it before its first read.
         return homeEachChannelAndWait(d, 1, homeSpeedMin() / 2, 1, 0, nullptr, arrival, released);
     }},
    {"clear faults without a channel",
     [](Driver &d) {
         Arrival fault;
         return clearFaults(d, 0, fault);
     }},
    {"initialise with a bad power",
     [](Driver &d) {
         Initialisation v;
         v.decPower = 120;
         return initialise(d, 7, v);
     }},
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A refused call returns kBadArgument and reaches the link not at all. gtest evaluates the
// streamed front() only when the expectation fails, that is when calls is not empty, so front() is
// valid there.
TEST_P(RefusalTest, StrictModeRefusesAndSendsNothing)
{
    ScriptedLink link;
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(GetParam().call(driver), kBadArgument);
    EXPECT_TRUE(link.calls.empty()) << link.calls.front();
}

// A case's name as a test name: its words in capitals, the rest dropped
// ("position above 22 bits" -> PositionAbove22Bits).
std::string testName(const char *what)
{
    // Builds the name letter by letter. A run of non-alphanumeric characters is dropped and marks
    // the next letter for upper case. Digits are kept as they are, and only a lower-case letter is
    // raised. Example: "no channel, upper bits only" gives NoChannelUpperBitsOnly, and "config
    // 0x10000" gives Config0x10000. The 'x' stays lower because it follows a digit, not a
    // separator.
    std::string name;
    bool upper = true;
    for (const char *p = what; *p; ++p) {
        const char c = *p;
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            upper = true;
            continue;
        }
        name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return name;
}

// Shared by all three parameterised suites. Each case type needs a what member whose words give a
// distinct name made only of letters and digits, as gtest requires.
template <class Case> std::string caseName(const ::testing::TestParamInfo<Case> &param)
{
    return testName(param.param.what);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusalTest, ::testing::ValuesIn(kRefusals),
                         caseName<RefusalCase>);

// Each range end is sent rather than refused. -2097152 and 2097151 become the 22-bit words
// 0x200000 and 0x1FFFFF. run(…, 15625) becomes the largest 20-bit word 0xFFFFF, and 99.6% hold
// power becomes 255. The next step up from each is refused in kRefusals.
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

// The link fails every call but still delivers 0x3FFFFF. Strict mode leaves the caller's 77
// untouched. Panel mode stores the word as a 22-bit signed value, which is -1.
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
    // The ten register writes go to the whole mask at once. Each selected channel then gets its
    // own 0xD0 read, in channel order 1, 2, 4. A single closing 0xB8 goes to the whole mask. For
    // mask 7 that is 10 + 3 + 1 = 14 calls; for mask 2 it is 12.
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
    // With every call succeeding, both modes must send the identical sequence.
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

// ---- initialisation that may run again ----

// A controller's registers as the scripted link reads them: what the panel's
// defaults write, unless a test changes one; STATUS per channel.
struct Registers {
    // The defaults match the words that panelInitialisation writes, so with no override
    // initialiseChanged finds nothing that differs.
    std::map<std::uint8_t, std::int32_t> values = {
        {0x16, 7},      {0x15, 983}, {0x07, 983}, {0x05, 69},  {0x06, 69},
        {0x18, 0x1E00}, {0x09, 26},  {0x0A, 64},  {0x0B, 102}, {0x0C, 102}};
    // One STATUS word per channel, indexed 0, 1, 2 for masks 1, 2, 4.
    std::int32_t status[3] = {kIdle, kIdle, kIdle};                            // energised, stopped
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::int32_t> perChannel;  // (mask, address)

    // The low five bits of a read command give the register address, so 0x39 reads address 0x19
    // (STATUS). The flag-clearing 0xD0 also returns STATUS. The index mapping is meant for
    // single-channel masks: 1→0, 2→1, 4→2. A per-channel override wins over the shared value, and
    // an unknown address reads 0.
    std::int32_t read(const Call &c) const
    {
        const std::uint8_t address = c.command & 0x1F;
        if (address == 0x19 || c.command == 0xD0)
            return status[c.mask == 4 ? 2 : c.mask - 1];
        const auto own = perChannel.find({c.mask, address});
        if (own != perChannel.end())
            return own->second;
        const auto it = values.find(address);
        return it == values.end() ? 0 : it->second;
    }
};

// Keeps only the writes. Tests compare these because the number of reads depends on how many
// registers are checked.
std::vector<Call> setsOf(const std::vector<Call> &calls)
{
    std::vector<Call> sets;
    for (const Call &c : calls)
        if (!c.isGet)
            sets.push_back(c);
    return sets;
}

// Every register already holds the default, so the only write is the closing 0xB8. The test also
// expects a STATUS read (0x39) of each channel before and a 0xD0 read of each after.
TEST(InitialiseAgainTest, IdenticalValuesWriteNoRegisterAndKeepTheMotorEnergised)
{
    ScriptedLink link;
    Registers regs;
    link.reading = [&](const Call &c) { return regs.read(c); };
    Driver driver(link, Mode::Strict);
    InitRefusal refusal;
    EXPECT_EQ(initialiseChanged(driver, 7, Initialisation{}, false, refusal), kOk);
    // Only the closing hard stop, which keeps energised bridges energised.
    EXPECT_EQ(setsOf(link.calls), std::vector<Call>{set(7, 0, 0xB8, 0)});
    // Every channel was read before, and its flags cleared after.
    for (std::uint8_t ch : {1, 2, 4}) {
        EXPECT_NE(std::find(link.calls.begin(), link.calls.end(), get(ch, 16, 0x39)),
                  link.calls.end());
        EXPECT_NE(std::find(link.calls.begin(), link.calls.end(), get(ch, 16, 0xD0)),
                  link.calls.end());
    }
}

// KVAL_RUN differs on channel 2 only and MAX_SPEED on channel 3 (mask 4) only. Each is therefore
// written to that channel alone, in the same register order as a full initialisation: MAX_SPEED
// before KVAL_RUN. Channel 2 being busy does not block KVAL_RUN.
TEST(InitialiseAgainTest, AValueIsWrittenOnlyToTheChannelsWhereItDiffers)
{
    ScriptedLink link;
    Registers regs;
    regs.perChannel[{2, 0x0A}] = 30;  // KVAL_RUN of channel 2
    regs.perChannel[{4, 0x07}] = 65;  // MAX_SPEED of channel 3
    regs.status[1] = kBusy;           // channel 2 moving: KVAL_RUN is taken anyway
    link.reading = [&](const Call &c) { return regs.read(c); };
    Driver driver(link, Mode::Strict);
    InitRefusal refusal;
    EXPECT_EQ(initialiseChanged(driver, 7, Initialisation{}, false, refusal), kOk);
    const std::vector<Call> expected = {set(4, 10, 0x07, 983), set(2, 8, 0x0A, 64),
                                        set(7, 0, 0xB8, 0)};
    EXPECT_EQ(setsOf(link.calls), expected);
}

struct ChangeCase {
    const char *what;
    std::uint8_t address;       // the register that differs on channel 2
    std::int32_t channelState;  // channel 2's STATUS
    const char *refused;        // the reason text, or null when taken
};

std::ostream &operator<<(std::ostream &os, const ChangeCase &c)
{
    return os << c.what;
}

constexpr std::int32_t kEnergisedStopped = kIdle;
// High impedance is kIdle with the active-high HiZ bit set.
constexpr std::int32_t kHighImpedance = kIdle | l6470::kStatusHiZ;
// Busy, running at constant speed (MOT_STATUS 3).
constexpr std::int32_t kMoving = kBusy | (3 << l6470::kStatusMotionShift);

// STEP_MODE and CONFIG are refused while the bridges are on and taken in high impedance. ACC and
// DEC are refused while moving and taken when stopped. MAX_SPEED and hold power are taken even
// while moving.
const ChangeCase kChanges[] = {
    {"step mode with bridges on", 0x16, kEnergisedStopped,
     "cannot change STEP_MODE of channel 2 while its bridges hold the motor: release it first "
     "(qdxctl init --release, initialise(release=True))"},
    {"config with bridges on", 0x18, kEnergisedStopped,
     "cannot change CONFIG of channel 2 while its bridges hold the motor"},
    {"step mode in high impedance", 0x16, kHighImpedance, nullptr},
    {"config in high impedance", 0x18, kHighImpedance, nullptr},
    {"acc while moving", 0x05, kMoving, "cannot change ACC of channel 2 while its motor moves"},
    {"dec while moving", 0x06, kMoving, "cannot change DEC of channel 2 while its motor moves"},
    {"acc when stopped", 0x05, kEnergisedStopped, nullptr},
    {"max speed while moving", 0x07, kMoving, nullptr},
    {"hold power while moving", 0x09, kMoving, nullptr},
};

class ChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeTest, WhatTheDriverWouldRefuseIsRefusedBeforeAnythingIsWritten)
{
    const ChangeCase &c = GetParam();
    ScriptedLink link;
    Registers regs;
    // 1 differs from every default in Registers for the addresses listed, so each case has exactly
    // one register to change, on channel 2.
    regs.perChannel[{2, c.address}] = 1;
    regs.status[1] = c.channelState;
    link.reading = [&](const Call &call) { return regs.read(call); };
    Driver driver(link, Mode::Strict);
    InitRefusal refusal;
    const int result = initialiseChanged(driver, 7, Initialisation{}, false, refusal);
    if (c.refused) {
        EXPECT_EQ(result, kRefused);
        EXPECT_EQ(refusal.channel, 2);
        // rfind(prefix, 0) == 0 is a starts-with test, so the reason may carry more text after the
        // expected part.
        EXPECT_EQ(describe(refusal).rfind(c.refused, 0), 0u) << describe(refusal);
        EXPECT_TRUE(setsOf(link.calls).empty()) << setsOf(link.calls).front();
        // No 0xD0 at all: the refusal is decided before any channel's flags are cleared.
        EXPECT_EQ(std::count_if(link.calls.begin(), link.calls.end(),
                                [](const Call &call) { return call.command == 0xD0; }),
                  0)
            << "no flag is cleared either";
    } else {
        EXPECT_EQ(result, kOk);
        const std::vector<Call> sets = setsOf(link.calls);
        // Exactly two writes are expected: the changed register on channel 2, then the closing
        // 0xB8.
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[0].mask, 2);
        EXPECT_EQ(sets[0].command, c.address);
    }

    // Released first, the same change is taken: HardHiZ, then the reads.
    link.calls.clear();
    // The scripted link does not react to HardHiZ, so the test sets channel 2 to high impedance
    // itself, as the release would leave it.
    regs.status[1] = kHighImpedance;
    EXPECT_EQ(initialiseChanged(driver, 7, Initialisation{}, true, refusal), kOk);
    ASSERT_FALSE(link.calls.empty());
    // With release requested, HardHiZ (0xA8) to the whole mask is the first call, before any read.
    EXPECT_EQ(link.calls.front(), set(7, 0, 0xA8, 0));
    EXPECT_EQ(link.calls.back(), set(7, 0, 0xB8, 0));
}

INSTANTIATE_TEST_SUITE_P(Registers, ChangeTest, ::testing::ValuesIn(kChanges),
                         caseName<ChangeCase>);

TEST(InitialiseAgainTest, AFailedReadEndsItBeforeAnyWrite)
{
    ScriptedLink link;
    Registers regs;
    // 1 differs from KVAL_HOLD's default of 26, so without the failing read this register would be
    // written.
    regs.perChannel[{1, 0x09}] = 1;  // KVAL_HOLD differs: it would be written
    link.reading = [&](const Call &c) { return regs.read(c); };
    // 0x2A is a read of address 0x0A (KVAL_RUN). Every read happens before any write, so its
    // failure leaves the differing KVAL_HOLD unwritten. The test expects refusal.channel 0 because
    // a failed read is reported through the result, not as a refusal.
    link.result = [](const Call &c) { return c.isGet && c.command == 0x2A ? kNotResponding : kOk; };
    Driver driver(link, Mode::Strict);
    InitRefusal refusal;
    EXPECT_EQ(initialiseChanged(driver, 1, Initialisation{}, false, refusal), kNotResponding);
    EXPECT_TRUE(setsOf(link.calls).empty());
    EXPECT_EQ(refusal.channel, 0);
}

// ---- homing ----

TEST(HomeTest, SwitchOpenGoesUntilItCloses)
{
    ScriptedLink link;
    link.reading = [](const Call &) { return kIdle; };
    Driver driver(link, Mode::Strict);
    HomeAction action = HomeAction::None;
    EXPECT_EQ(homeByLowestSwitch(driver, 2, 50, &action), kOk);
    EXPECT_EQ(action, HomeAction::GoUntil);
    // 50 steps/s becomes speed word 3355, since 50 × 67.108864 = 3355.44 and the fraction is
    // dropped.
    const std::vector<Call> expected = {get(2, 16, 0x39), set(2, 20, 0x83, 3355)};
    EXPECT_EQ(link.calls, expected);
}

TEST(HomeTest, SwitchClosedReleasesIt)
{
    ScriptedLink link;
    link.reading = [](const Call &) { return kIdleOnSwitch; };
    Driver driver(link, Mode::Panel);
    HomeAction action = HomeAction::None;
    EXPECT_EQ(homeByLowestSwitch(driver, 7, 50, &action), kOk);
    EXPECT_EQ(action, HomeAction::ReleaseSwitch);
    // One STATUS read of mask 7 decides, and a single ReleaseSW (0x92) goes to all three channels.
    const std::vector<Call> expected = {get(7, 16, 0x39), set(7, 0, 0x92, 0)};
    EXPECT_EQ(link.calls, expected);
}

// The two homing rules side by side: channel 1's switch open, channel 2's
// closed. The panel's Home sends one command to both as channel 1 decides;
// the C interface's decides each channel by its own switch.
TEST(HomeTest, TheLowestSwitchDecidesForAllOrEachChannelForItself)
{
    ScriptedLink link;
    // Only a read of mask 2 alone shows the switch closed. homeByLowestSwitch reads with mask 3
    // and so sees it open, sending one GoUntil to both channels. homeEachChannel reads each
    // channel alone.
    link.reading = [](const Call &c) { return c.mask == 2 ? kIdleOnSwitch : kIdle; };
    Driver driver(link, Mode::Strict);
    ASSERT_EQ(homeByLowestSwitch(driver, 3, 50), kOk);
    EXPECT_EQ(link.calls, (std::vector<Call>{get(3, 16, 0x39), set(3, 20, 0x83, 3355)}));

    link.calls.clear();
    std::uint8_t released = 0xFF;
    ASSERT_EQ(homeEachChannel(driver, 3, 50, &released), kOk);
    EXPECT_EQ(link.calls, (std::vector<Call>{get(1, 16, 0x39), set(1, 20, 0x83, 3355),
                                             get(2, 16, 0x39), set(2, 0, 0x92, 0)}));
    // released is a bit mask of the channels sent ReleaseSW: here only channel 2.
    EXPECT_EQ(released, 2);

    link.calls.clear();
    EXPECT_EQ(homeEachChannel(driver, 0, 50, &released), kBadArgument);
    // A refused mask still resets released to 0, overwriting the 2 left from before.
    EXPECT_EQ(released, 0);
    EXPECT_TRUE(link.calls.empty());
}

TEST(HomeTest, FailedStatusReadSendsNothingInStrictMode)
{
    ScriptedLink link;
    link.result = [](const Call &) { return kNotResponding; };
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(homeByLowestSwitch(driver, 1, 50), kNotResponding);
    // Only the failed STATUS read is sent; no move follows it.
    EXPECT_EQ(link.calls.size(), 1u);
}

TEST(HomeTest, TheSlowestHomingSpeedIsSpeedWordOne)
{
    ScriptedLink link;
    link.reading = [](const Call &) { return kIdle; };
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(homeByLowestSwitch(driver, 1, homeSpeedMin()), kOk);
    ASSERT_EQ(link.calls.size(), 2u);
    // homeSpeedMin() is exactly one speed word, 1 / 67.108864 steps/s, so homing at it sends word
    // 1.
    EXPECT_EQ(link.calls[1], set(1, 20, 0x83, 1));
    EXPECT_NEAR(homeSpeedMin(), 1 / 67.108864, 1e-15);
}

// A channel on the scripted link: its switch, whether it is busy, and what
// GoUntil and ReleaseSW do to the switch once the move has ended.
struct Axis {
    bool switchClosed = false;
    // Counts down on each STATUS read; the move ends when it reaches 0.
    int busyPolls = 0;        // STATUS reads that still show it busy
    std::int32_t faults = 0;  // active-low fault bits to clear in STATUS (as latched)

    std::int32_t status() const
    {
        // Cleared fault bits read low, which is how a latched active-low fault looks.
        std::int32_t s = (busyPolls > 0 ? kBusy : kIdle) & ~faults;
        return switchClosed ? s | l6470::kStatusSwitchClosed : s;
    }
};

TEST(HomeAndWaitTest, AClosedSwitchIsReleasedThenApproachedAgain)
{
    ScriptedLink link;
    Axis axis;
    axis.switchClosed = true;
    // The switch toggles once the move ends: ReleaseSW opens it and the following GoUntil closes
    // it again. 0x21 reads ABS_POS, here 0.
    link.reading = [&](const Call &c) {
        if (c.command == 0x39 && axis.busyPolls > 0 && --axis.busyPolls == 0)
            axis.switchClosed = !axis.switchClosed;  // the move has ended
        return c.command == 0x21 ? 0 : axis.status();
    };
    link.result = [&](const Call &c) {
        // Each ReleaseSW or GoUntil keeps the axis busy for three STATUS reads.
        if (!c.isGet && (c.command == 0x92 || c.command == 0x83))
            axis.busyPolls = 3;
        return kOk;
    };
    Driver driver(link, Mode::Strict);
    Arrival arrival;
    bool released = false;
    EXPECT_EQ(homeEachChannelAndWait(driver, 1, 50, 5, 0.001, nullptr, arrival, released), kOk);
    EXPECT_TRUE(released);
    EXPECT_TRUE(axis.switchClosed);
    // The switch starts closed, so it is released first and then approached with GoUntil; released
    // reports that it was released.
    const std::vector<Call> expected = {set(1, 0, 0x92, 0), set(1, 20, 0x83, 3355)};
    EXPECT_EQ(setsOf(link.calls), expected);
}

TEST(HomeAndWaitTest, AFaultOnTheWayIsReported)
{
    ScriptedLink link;
    Axis axis;
    link.reading = [&](const Call &c) {
        // When the move ends, thermal shutdown latches and the switch stays open.
        if (c.command == 0x39 && axis.busyPolls > 0 && --axis.busyPolls == 0)
            axis.faults = l6470::kStatusThermalShutdown;  // stopped by it, switch open
        // 0x3FFF00 is the 22-bit word for -256, the position reported in arrival.
        return c.command == 0x21 ? 0x3FFF00 : axis.status();
    };
    link.result = [&](const Call &c) {
        if (!c.isGet && c.command == 0x83)
            axis.busyPolls = 2;
        return kOk;
    };
    Driver driver(link, Mode::Strict);
    Arrival arrival;
    bool released = true;
    EXPECT_EQ(homeEachChannelAndWait(driver, 1, 50, 5, 0.001, nullptr, arrival, released), kFault);
    // The switch started open, so no release took place and released is cleared from its starting
    // true.
    EXPECT_FALSE(released);
    EXPECT_EQ(arrival.channel, 1);
    EXPECT_EQ(arrival.position, -256);
    EXPECT_EQ(describeFaults(arrival.status), "stopped by thermal shutdown");
}

TEST(HomeAndWaitTest, EndingWithTheSwitchOpenIsStoppedShort)
{
    ScriptedLink link;
    Axis axis;
    link.reading = [&](const Call &c) {
        // The move ends with the switch still open and no fault, which the call reports as
        // kStoppedShort with the position it reached.
        if (c.command == 0x39 && axis.busyPolls > 0)
            --axis.busyPolls;  // stopped without reaching the switch
        return c.command == 0x21 ? 100 : axis.status();
    };
    link.result = [&](const Call &c) {
        if (!c.isGet && c.command == 0x83)
            axis.busyPolls = 2;
        return kOk;
    };
    Driver driver(link, Mode::Strict);
    Arrival arrival;
    bool released = false;
    EXPECT_EQ(homeEachChannelAndWait(driver, 2, 50, 5, 0.001, nullptr, arrival, released),
              kStoppedShort);
    EXPECT_EQ(arrival.channel, 2);
    EXPECT_EQ(arrival.position, 100);
    EXPECT_FALSE(arrival.atSwitch);
}

// ---- faults after a move ----

struct FaultText {
    const char *what;
    std::uint16_t clear;  // active-low bits that read 0
    const char *text;
};

std::ostream &operator<<(std::ostream &os, const FaultText &c)
{
    return os << c.what;
}

// A thermal warning alone is no fault and gives empty text. Several faults are joined with ", " in
// a fixed order, whatever order the bits are listed in.
const FaultText kFaultTexts[] = {
    {"none", 0, ""},
    {"thermal warning only", l6470::kStatusThermalWarning, ""},
    {"overcurrent", l6470::kStatusOvercurrent, "stopped by overcurrent"},
    {"stall a", l6470::kStatusStallA, "lost steps (stall, bridge A)"},
    {"stall b", l6470::kStatusStallB, "lost steps (stall, bridge B)"},
    {"stall on both bridges", l6470::kStatusStallA | l6470::kStatusStallB,
     "lost steps (stall, bridges A and B)"},
    {"undervoltage", l6470::kStatusUvlo, "stopped by undervoltage"},
    {"thermal shutdown", l6470::kStatusThermalShutdown, "stopped by thermal shutdown"},
    {"several",
     l6470::kStatusOvercurrent | l6470::kStatusStallB | l6470::kStatusUvlo |
         l6470::kStatusThermalShutdown,
     "stopped by overcurrent, lost steps (stall, bridge B), stopped by undervoltage, stopped by "
     "thermal shutdown"},
};

class FaultTextTest : public ::testing::TestWithParam<FaultText> {};

TEST_P(FaultTextTest, NamesTheLatchedFaults)
{
    const FaultText &c = GetParam();
    // Every active-low bit reads 1 (inactive) except the cleared ones, and HiZ, which is active
    // high, is cleared. Only the chosen faults therefore show.
    const std::uint16_t status = static_cast<std::uint16_t>(0xFFFF & ~c.clear & ~l6470::kStatusHiZ);
    EXPECT_EQ(describeFaults(status), c.text);
    // hasFault must agree with describeFaults: true exactly when the text is non-empty.
    EXPECT_EQ(hasFault(status), *c.text != '\0');
}

INSTANTIATE_TEST_SUITE_P(Flags, FaultTextTest, ::testing::ValuesIn(kFaultTexts),
                         caseName<FaultText>);

TEST(ArrivalTest, AFaultIsReportedEvenAtTheTarget)
{
    ScriptedLink link;
    // Both channels stop at the target, 500, but channel 2 has latched a stall. The fault is still
    // reported, and arrived is false.
    link.reading = [](const Call &c) {
        if (c.command == 0x21)
            return 500;
        return c.mask == 2 ? kIdle & ~l6470::kStatusStallA : kIdle;
    };
    Driver driver(link, Mode::Strict);
    Arrival arrival;
    EXPECT_EQ(checkArrival(driver, 3, 500, arrival), kOk);
    EXPECT_FALSE(arrival.arrived);
    EXPECT_TRUE(arrival.fault);
    EXPECT_EQ(arrival.channel, 2);
    EXPECT_EQ(arrival.position, 500);
    EXPECT_EQ(describeFaults(arrival.status), "lost steps (stall, bridge A)");
}

TEST(ArrivalTest, AStopShortWithoutAFaultIsNoFault)
{
    ScriptedLink link;
    // At 100 instead of 500 with the switch closed and no fault: not arrived, no fault, atSwitch
    // set.
    link.reading = [](const Call &c) { return c.command == 0x21 ? 100 : kIdleOnSwitch; };
    Driver driver(link, Mode::Strict);
    Arrival arrival;
    EXPECT_EQ(checkArrival(driver, 1, 500, arrival), kOk);
    EXPECT_FALSE(arrival.arrived);
    EXPECT_FALSE(arrival.fault);
    EXPECT_TRUE(arrival.atSwitch);
    EXPECT_EQ(arrival.position, 100);
}

TEST(ClearFaultsTest, ClearsOnlyWhereAFaultIsLatchedAndReportsOneThatLasts)
{
    // Channel 1 clean, channel 2 a stall left from before, channel 3 an
    // undervoltage that lasts.
    std::int32_t status[3] = {kIdle | l6470::kStatusSwitchEvent, kIdle & ~l6470::kStatusStallB,
                              kIdle & ~l6470::kStatusUvlo};
    ScriptedLink link;
    link.reading = [&](const Call &c) {
        // Single-channel masks map 1→0, 2→1, 4→2. The 0xD0 read on channel 2 hands back the old
        // word and then leaves it idle, as clearing does.
        const int i = c.mask == 4 ? 2 : c.mask - 1;
        const std::int32_t word = status[i];
        if (c.command == 0xD0 && i == 1)
            status[i] = kIdle;
        return c.command == 0x21 ? 7 : word;
    };
    Driver driver(link, Mode::Strict);
    Arrival fault;
    EXPECT_EQ(clearFaults(driver, 3, fault), kOk);
    // Mask 3 leaves out channel 3. Each channel is read, only channel 2 is cleared, and it is then
    // read again to check that the clear held.
    const std::vector<Call> cleared = {get(1, 16, 0x39), get(2, 16, 0x39), get(2, 16, 0xD0),
                                       get(2, 16, 0x39)};
    EXPECT_EQ(link.calls, cleared) << "channel 1's switch event is kept";
    // Mask 7 includes channel 3, whose undervoltage survives the clear and is reported. Channel 2
    // is clean by now.
    EXPECT_EQ(clearFaults(driver, 7, fault), kFault);
    EXPECT_EQ(fault.channel, 3);
    EXPECT_EQ(describeFaults(fault.status), "stopped by undervoltage");
}

// ---- waiting ----

TEST(WaitTest, ReturnsWhenNoChannelIsBusyAndNeverClearsLatchedFlags)
{
    ScriptedLink link;
    int polls = 0;
    // Channel 1 busy for three polls, channel 4 for one.
    link.reading = [&](const Call &c) {
        // polls counts only channel 1's reads. Channel 1 reads busy for its first three and idle
        // on the fourth; channel 4 reads busy only while polls is at most 1.
        if (c.mask == 1)
            ++polls;
        if (c.mask == 1)
            return polls <= 3 ? kBusy : kIdle;
        return polls <= 1 ? kBusy : kIdle;
    };
    Driver driver(link, Mode::Strict);
    EXPECT_EQ(waitIdle(driver, 5, 5.0, 0.001, nullptr), kOk);
    // Mask 5 is channels 1 and 4. Four reads of channel 1 show that waiting continues until both
    // read idle.
    EXPECT_EQ(polls, 4);
    for (const Call &c : link.calls) {
        EXPECT_TRUE(c.isGet);
        // The wait must read STATUS with GetParam, never with 0xD0, which would clear latched
        // flags.
        EXPECT_EQ(c.command, 0x39) << "GetParam(STATUS), not GetStatus";
        EXPECT_TRUE(c.mask == 1 || c.mask == 4);
    }
}

TEST(WaitTest, TimesOutWhileBusy)
{
    ScriptedLink link;
    link.reading = [](const Call &) { return kBusy; };
    Driver driver(link, Mode::Strict);
    // 0.05 s at a 0.005 s poll must read STATUS at least twice before giving up, and it sends no
    // stop.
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
    // Written from another thread after 30 ms. The wait, with no time limit (-1) and a 10 ms poll,
    // must return kCancelled once it sees the flag.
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
    // A failed STATUS read ends the wait with the link's own result. Mask 0 is refused before any
    // read.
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
    // A 1e300 s poll means exactly one STATUS read and then a sleep until the cancel flag is set.
    EXPECT_EQ(waitIdle(driver, 1, -1, 1e300, &cancel), kCancelled);
    canceller.join();
    EXPECT_EQ(link.calls.size(), 1u);
}

// ---- status and registers ----

TEST(StatusTest, FlagsUndoActiveLowBits)
{
    // Power-up word of the simulator: HiZ, not busy, UVLO latched (bit 9 low).
    const std::uint16_t s = l6470::kStatusHiZ | l6470::kStatusBusy | 0x7C00;
    // HiZ is active high and set. BUSY is active low and high, so not busy.
    EXPECT_TRUE(statusFlag(s, Flag::HiZ));
    EXPECT_FALSE(statusFlag(s, Flag::Busy));
    EXPECT_TRUE(statusFlag(s, Flag::Uvlo));
    EXPECT_FALSE(statusFlag(s, Flag::ThermalWarning));
    EXPECT_FALSE(statusFlag(s, Flag::Overcurrent));
    EXPECT_FALSE(statusFlag(s, Flag::Forward));
    // A word of all zeros asserts every active-low flag, so BUSY and stall both read true.
    EXPECT_TRUE(statusFlag(0, Flag::Busy));
    EXPECT_TRUE(statusFlag(0, Flag::StallA));
    // MOT_STATUS 3 at the motion shift gives 0x0060 and constant speed; 1 gives 0x0020 and
    // accelerating.
    EXPECT_EQ(statusMotion(0x0060), Motion::ConstantSpeed);
    EXPECT_STREQ(motionName(statusMotion(0x0020)), "accelerating");
    // kFlags is ordered so that each entry's index equals its Flag value.
    for (std::size_t i = 0; i < kFlagCount; ++i)
        EXPECT_EQ(static_cast<std::size_t>(kFlags[i].flag), i);
}

TEST(RegisterTest, NamesAddressesAndUnits)
{
    ASSERT_EQ(kRegisterCount, 25u);
    // The 25 registers sit at addresses 1 to 25 in table order, so a register's index is its
    // address minus one.
    for (std::size_t i = 0; i < kRegisterCount; ++i)
        EXPECT_EQ(kRegisters[i].address, i + 1) << kRegisters[i].name;
    // Lookup ignores case, matches whole names only and gives -1 for no match.
    EXPECT_EQ(findRegister("abs_pos"), 0);
    EXPECT_EQ(findRegister("MAX_SPEED"), 6);
    EXPECT_EQ(findRegister("STATUS"), 24);
    EXPECT_EQ(findRegister("MAX_SPEEDX"), -1);
    EXPECT_EQ(findRegister(""), -1);
    // 0x3FFB50 is a 22-bit negative: 0x400000 - 0x3FFB50 = 0x4B0 = 1200, so -1200 microsteps.
    EXPECT_EQ(formatRegister(kRegisters[0], 0x3FFB50), "-1200 microsteps");
    EXPECT_EQ(formatRegister(kRegisters[6], 0x41), "991.82 steps/s");
    EXPECT_EQ(formatRegister(kRegisters[4], 69), "1004.08 steps/s^2");
    // KVAL 26 out of 256 is 10.156%, shown as 10.16 %.
    EXPECT_EQ(formatRegister(kRegisters[8], 26), "10.16 %");
    EXPECT_EQ(formatRegister(kRegisters[17], 31), "29.64 V");
    // Step mode 7 shows as 2^7 = 128 microsteps per step.
    EXPECT_EQ(formatRegister(kRegisters[21], 7), "128 microsteps/step");
    // CONFIG and STATUS are bit fields, so they show as hex words, not as values with units.
    EXPECT_EQ(formatRegister(kRegisters[23], 0x1E00), "0x1E00");
    EXPECT_EQ(formatRegister(kRegisters[24], 0x7E83), "0x7E83");
}

}  // namespace
