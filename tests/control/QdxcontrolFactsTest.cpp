// The C interface of qdxcontrol.h over a recording stand-in for the handle
// API: the device's facts (ranges, defaults, raw register ranges), the
// settings path of the initialisation against the 1.2 calls it replaces,
// the stop policy and the speed limit of run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "RecordingHandle.h"
#include "qdxcontrol.h"

// Declared with C linkage so the call links to a function compiled as C against qdxcontrol.h; the
// last test expects it to return 0.
extern "C" int qdxcontrol_header_as_c(void);

namespace {

// Quiet NaN: an out-of-range value for every real-valued setting, and the 1.2 sentinel that stands
// for "take the default".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Driver command bytes and STATUS bits as the L6470 defines them.
constexpr std::uint8_t kRun = 0x50;
// The three commands qdxc_stop is expected to send: soft stop first for QDXC_STOP_SOFT, hard stop
// as its follow-up or for QDXC_STOP_HARD, hard high impedance for QDXC_STOP_HIZ.
constexpr std::uint8_t kSoftStop = 0xB0;
constexpr std::uint8_t kHardStop = 0xB8;
constexpr std::uint8_t kHardHiZ = 0xA8;
// A parameter read sends kGetParam OR'd with the register address, e.g. 0x20 | 0x19 = 0x39 for
// STATUS and 0x20 | 0x07 = 0x27 for MAX_SPEED.
constexpr std::uint8_t kGetParam = 0x20;
constexpr std::uint8_t kMaxSpeedAddress = 0x07;
constexpr std::uint8_t kStatusAddress = 0x19;
constexpr std::int32_t kHiZ = 1 << 0;
constexpr std::int32_t kNotBusy = 1 << 1;  // BUSY is active low
// No fault flag (they are active low too), motor stopped, bridges on.
constexpr std::int32_t kIdle = kNotBusy | 0x7E00;
// 0x7E60: the same fault bits as kIdle, BUSY left at 0 so the driver reads busy, and bits 5 and 6
// set, which kIdle leaves clear.
constexpr std::int32_t kMoving = 0x7E00 | (3 << 5);

// True only for a read of STATUS (0x39); a MAX_SPEED read or any write returns false, so the
// readers below answer 0 to everything else.
bool isStatusRead(const HandleCall &c)
{
    return c.isGet && c.command == (kGetParam | kStatusAddress);
}

// Each test gets a fresh RecordingHandle; its calls vector logs every exchange in order, and its
// reading and result callbacks decide what the device answers.
class Facts : public ::testing::Test {
protected:
    RecordingHandle handle;
    qdx_device *device() { return handle.device(); }
    // Counts the exchanges that are not reads: register writes and commands. A refusal is checked
    // as zero of these, or zero calls of any kind.
    std::size_t sets() const
    {
        std::size_t n = 0;
        for (const HandleCall &c : handle.calls)
            n += c.isGet ? 0 : 1;
        return n;
    }
    // The command bytes of the writes in the order sent; stop tests compare whole sequences, so an
    // extra or reordered command fails.
    std::vector<std::uint8_t> commandsSent() const
    {
        std::vector<std::uint8_t> commands;
        for (const HandleCall &c : handle.calls)
            if (!c.isGet)
                commands.push_back(c.command);
        return commands;
    }
};

// ---- ranges ----

struct RangeCase {
    qdxc_quantity quantity;
    double min;
    double max;
    // 1 when the quantity takes whole numbers; RangeEdge then steps one unit past each end instead
    // of one double.
    int whole;
    const char *unit;
    // Compared as a string here, and then by pointer below.
    const char *text;
};

// Gives gtest a printable parameter, so a failure names the quantity rather than dumping bytes.
std::ostream &operator<<(std::ostream &os, const RangeCase &c)
{
    return os << "quantity " << int(c.quantity);
}

class Range : public Facts, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Range, TellsTheLimitsAndUnitAsTheMessagesShowThem)
{
    const RangeCase &c = GetParam();
    qdxc_range_info info{};
    ASSERT_EQ(qdxc_range(c.quantity, &info), QDX_OK);
    EXPECT_EQ(info.min, c.min);
    EXPECT_EQ(info.max, c.max);
    EXPECT_EQ(info.whole, c.whole);
    EXPECT_STREQ(info.unit, c.unit);
    EXPECT_STREQ(info.text, c.text);
    // The text is static and built once: a second call hands out the same.
    qdxc_range_info again{};
    ASSERT_EQ(qdxc_range(c.quantity, &again), QDX_OK);
    // EXPECT_EQ on two const char * compares the pointers: the second call must return the very
    // same storage, not an equal copy.
    EXPECT_EQ(again.text, info.text);
}

// The HOME_SPEED minimum 1/67.108864 is printed to six significant digits as 0.0149012, while min
// holds the full double.
INSTANTIATE_TEST_SUITE_P(
    EveryQuantity, Range,
    ::testing::Values(
        RangeCase{QDXC_Q_POSITION, -2097152, 2097151, 1, "microsteps", "-2097152 .. 2097151"},
        RangeCase{QDXC_Q_RUN_SPEED, 0, 15625, 0, "full steps/s", "0 .. 15625"},
        RangeCase{QDXC_Q_MAX_SPEED, 15.25, 15610, 0, "full steps/s", "15.25 .. 15610"},
        RangeCase{QDXC_Q_FULL_STEP_SPEED, 7.63, 15625, 0, "full steps/s", "7.63 .. 15625"},
        RangeCase{QDXC_Q_ACCELERATION, 14.55, 59590, 0, "full steps/s^2", "14.55 .. 59590"},
        RangeCase{QDXC_Q_POWER, 0, 99.6, 0, "%", "0 .. 99.6"},
        RangeCase{QDXC_Q_HOME_SPEED, 1 / 67.108864, 15625, 0, "full steps/s", "0.0149012 .. 15625"},
        RangeCase{QDXC_Q_STEP_MODE, 0, 7, 1, "", "0 .. 7"},
        RangeCase{QDXC_Q_CONFIG, 0, 65535, 1, "", "0 .. 65535"}));

TEST_F(Facts, RangeRefusesAnUnknownQuantityOrNoPlaceForTheAnswer)
{
    qdxc_range_info info{};
    // QDXC_Q_COUNT is one past the last quantity; it and -1 are refused like a null output.
    EXPECT_EQ(qdxc_range(QDXC_Q_COUNT, &info), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_range(static_cast<qdxc_quantity>(-1), &info), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_range(QDXC_Q_POWER, nullptr), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_range(QDXC_Q_HOME_SPEED, &info), QDX_OK);
    // The range and qdxc_home_speed_min give the same double exactly, not merely close values.
    EXPECT_EQ(info.min, qdxc_home_speed_min());
}

// The ranges are the ones the operations apply: each end is taken and sent,
// a step beyond it is refused and nothing is sent.
struct EdgeCase {
    const char *what;
    qdxc_quantity quantity;
    // Wraps each operation so it takes one double; integer operations cast it, so one test body
    // covers both kinds of quantity.
    std::function<qdx_result(qdx_device *, double)> call;
};

std::ostream &operator<<(std::ostream &os, const EdgeCase &c)
{
    return os << c.what;
}

class RangeEdge : public Facts, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(RangeEdge, EndsAreTakenAndBeyondIsRefused)
{
    const EdgeCase &c = GetParam();
    // Bridges in high impedance, switch open: every value is taken.
    handle.reading = [](const HandleCall &call) { return isStatusRead(call) ? kIdle | kHiZ : 0; };
    qdxc_range_info info{};
    ASSERT_EQ(qdxc_range(c.quantity, &info), QDX_OK);
    // Only used for whole quantities; real ones use nextafter instead.
    const double step = info.whole ? 1 : 0;
    // E.g. position: -2097152 gives -2097153. Max speed: 15.25 gives the largest double below
    // 15.25. Run speed: 0 gives a tiny negative value, which the loop below skips.
    const double below = info.whole ? info.min - step : std::nextafter(info.min, -1e300);
    const double above = info.whole ? info.max + step : std::nextafter(info.max, 1e300);
    for (double inside : {info.min, info.max}) {
        handle.calls.clear();
        EXPECT_EQ(c.call(device(), inside), QDX_OK) << inside;
        // At least one write must go out; reads alone would not show the value was taken.
        EXPECT_GT(sets(), 0u) << inside;
    }
    for (double outside : {below, above}) {
        // A run speed's sign is its direction: only the magnitude is bound.
        if (c.quantity == QDXC_Q_RUN_SPEED && outside < 0)
            continue;
        // Cleared before each value so the count below covers only this call: a refused value must
        // not even read STATUS.
        handle.calls.clear();
        EXPECT_EQ(c.call(device(), outside), QDX_BAD_ARGUMENT) << outside;
        EXPECT_EQ(handle.calls.size(), 0u) << outside;
    }
}

// "run reverse" negates the value, so a magnitude just above 15625 is tested in the reverse
// direction too.
INSTANTIATE_TEST_SUITE_P(
    Operations, RangeEdge,
    ::testing::Values(
        EdgeCase{"goto", QDXC_Q_POSITION,
                 [](qdx_device *d, double v) { return qdxc_goto(d, 1, static_cast<int32_t>(v)); }},
        EdgeCase{"run", QDXC_Q_RUN_SPEED,
                 [](qdx_device *d, double v) { return qdxc_run(d, 1, v, nullptr); }},
        EdgeCase{"run reverse", QDXC_Q_RUN_SPEED,
                 [](qdx_device *d, double v) { return qdxc_run(d, 1, -v, nullptr); }},
        EdgeCase{"max speed", QDXC_Q_MAX_SPEED,
                 [](qdx_device *d, double v) { return qdxc_set_max_speed(d, 1, v); }},
        EdgeCase{"full-step speed", QDXC_Q_FULL_STEP_SPEED,
                 [](qdx_device *d, double v) { return qdxc_set_full_step_speed(d, 1, v); }},
        EdgeCase{"deceleration", QDXC_Q_ACCELERATION,
                 [](qdx_device *d, double v) { return qdxc_set_dec(d, 1, v); }},
        EdgeCase{"run power", QDXC_Q_POWER,
                 [](qdx_device *d, double v) { return qdxc_set_run_power(d, 1, v); }},
        EdgeCase{"home", QDXC_Q_HOME_SPEED,
                 [](qdx_device *d, double v) { return qdxc_home(d, 1, v, nullptr); }},
        EdgeCase{
            "step mode", QDXC_Q_STEP_MODE,
            [](qdx_device *d, double v) { return qdxc_set_step_mode(d, 1, static_cast<int>(v)); }},
        EdgeCase{"config", QDXC_Q_CONFIG, [](qdx_device *d, double v) {
                     // CONFIG is checked through initialise_settings with every other member at
                     // its default, so only config can make the call fail.
                     qdxc_settings s;
                     qdxc_settings_default(&s);
                     s.config = static_cast<int32_t>(v);
                     return qdxc_initialise_settings(d, 1, &s, QDXC_INIT_RELEASE);
                 }}));

TEST_F(Facts, TheDefaultHomingSpeedIsTheOneHomeIsGivenWithin)
{
    // The default home speed, 50, lies inside the range qdxc_range reports for HOME_SPEED.
    EXPECT_EQ(qdxc_home_speed_default(), 50);
    qdxc_range_info info{};
    ASSERT_EQ(qdxc_range(QDXC_Q_HOME_SPEED, &info), QDX_OK);
    EXPECT_GE(qdxc_home_speed_default(), info.min);
    EXPECT_LE(qdxc_home_speed_default(), info.max);
}

// ---- raw register ranges ----

struct RawCase {
    const char *name;
    int32_t min;
    int32_t max;
    // 1 for a signed register, 0 for an unsigned one; an int so C callers can use it.
    int isSigned;
};

std::ostream &operator<<(std::ostream &os, const RawCase &c)
{
    return os << c.name;
}

class RawRange : public Facts, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawRange, IsWhatSetRegisterTakes)
{
    const RawCase &c = GetParam();
    // A negative index means the name is unknown, which fails the test before the cast below.
    const int index = qdxc_register_find(c.name);
    ASSERT_GE(index, 0);
    const auto i = static_cast<size_t>(index);
    // Start values no case expects (min 1 above max 0, isSigned -1), so an output the call leaves
    // unwritten fails the comparisons.
    int32_t min = 1, max = 0;
    int isSigned = -1;
    ASSERT_EQ(qdxc_register_raw_range(i, &min, &max, &isSigned), QDX_OK);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(isSigned, c.isSigned);
    int writable = 0;
    // Null for the outputs not wanted; only writability is asked.
    ASSERT_EQ(qdxc_register_info(i, nullptr, nullptr, &writable), QDX_OK);
    if (!writable)
        return;
    // Both ends are written and one past each end is refused. With a count of exactly 2, the
    // refused values sent nothing.
    EXPECT_EQ(qdxc_set_register(device(), 1, i, min), QDX_OK);
    EXPECT_EQ(qdxc_set_register(device(), 1, i, max), QDX_OK);
    EXPECT_EQ(qdxc_set_register(device(), 1, i, min - 1), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_set_register(device(), 1, i, max + 1), QDX_BAD_ARGUMENT);
    EXPECT_EQ(sets(), 2u);
}

// ABS_POS and MARK are the signed ones; every other register listed runs from 0.
INSTANTIATE_TEST_SUITE_P(
    Registers, RawRange,
    ::testing::Values(RawCase{"ABS_POS", -2097152, 4194303, 1},
                      RawCase{"MARK", -2097152, 4194303, 1}, RawCase{"SPEED", 0, 1048575, 0},
                      RawCase{"ACC", 0, 4095, 0}, RawCase{"MAX_SPEED", 0, 1023, 0},
                      RawCase{"K_THERM", 0, 15, 0}, RawCase{"CONFIG", 0, 65535, 0},
                      RawCase{"STATUS", 0, 65535, 0}));

TEST_F(Facts, RawRangeRefusesAnUnknownRegisterAndIgnoresNulls)
{
    // 7 marks the output: a refused index must leave it untouched.
    int32_t min = 7;
    // An index equal to the count is one past the last register.
    EXPECT_EQ(qdxc_register_raw_range(qdxc_register_count(), &min, nullptr, nullptr),
              QDX_BAD_ARGUMENT);
    EXPECT_EQ(min, 7);
    // All outputs null is allowed and still reports success.
    EXPECT_EQ(qdxc_register_raw_range(0, nullptr, nullptr, nullptr), QDX_OK);
}

// ---- settings ----

TEST_F(Facts, SettingsDefaultsAreTheOnesThe12InterfaceGives)
{
    qdxc_settings s;
    // Every byte 0xFF makes ints -1 and doubles NaN, so a member the default leaves unwritten
    // can't match the 1.2 defaults.
    std::memset(&s, 0xFF, sizeof s);
    qdxc_settings_default(&s);
    int stepMode = -1;
    int32_t config = -1;
    // Zero starts, none equal to a default, so an output qdxc_initialise_defaults skips fails
    // below.
    double fs = 0, max = 0, acc = 0, dec = 0, hold = 0, run = 0, accPower = 0, decPower = 0;
    qdxc_initialise_defaults(&stepMode, &fs, &max, &acc, &dec, &config, &hold, &run, &accPower,
                             &decPower);
    EXPECT_EQ(s.step_mode, stepMode);
    EXPECT_EQ(s.full_step_speed, fs);
    EXPECT_EQ(s.max_speed, max);
    EXPECT_EQ(s.acc, acc);
    EXPECT_EQ(s.dec, dec);
    EXPECT_EQ(s.config, config);
    EXPECT_EQ(s.hold_power, hold);
    EXPECT_EQ(s.run_power, run);
    EXPECT_EQ(s.acc_power, accPower);
    EXPECT_EQ(s.dec_power, decPower);
    // The panel's values.
    EXPECT_EQ(s.step_mode, 7);
    EXPECT_EQ(s.full_step_speed, 15000);
    EXPECT_EQ(s.max_speed, 15000);
    EXPECT_EQ(s.acc, 1000);
    EXPECT_EQ(s.dec, 1000);
    EXPECT_EQ(s.config, 0x1E00);
    EXPECT_EQ(s.hold_power, 10);
    EXPECT_EQ(s.run_power, 25);
    EXPECT_EQ(s.acc_power, 40);
    EXPECT_EQ(s.dec_power, 40);
    // Both null calls only have to return without touching memory.
    qdxc_settings_default(nullptr);  // ignored
    qdxc_initialise_defaults(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
}

struct BadSetting {
    const char *member;
    qdxc_quantity quantity;
    // Starts from the defaults and puts one or more members just outside their range.
    std::function<void(qdxc_settings &)> spoil;
};

std::ostream &operator<<(std::ostream &os, const BadSetting &c)
{
    return os << c.member;
}

class SettingsCheck : public Facts, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(SettingsCheck, NamesTheBadMemberAndInitialiseSendsNothing)
{
    const BadSetting &c = GetParam();
    qdxc_settings s;
    qdxc_settings_default(&s);
    c.spoil(s);
    // QDXC_Q_COUNT is no real quantity, so a check that failed without writing it would not match
    // c.quantity.
    qdxc_quantity quantity = QDXC_Q_COUNT;
    const char *what = nullptr;
    EXPECT_EQ(qdxc_settings_check(&s, &quantity, &what), QDX_BAD_ARGUMENT);
    EXPECT_EQ(quantity, c.quantity);
    ASSERT_NE(what, nullptr);
    EXPECT_STREQ(what, c.member);

    // Refused with and without the release flag. The empty log below shows the release is not sent
    // before the settings are checked.
    EXPECT_EQ(qdxc_initialise_settings(device(), 7, &s, 0), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_initialise_settings(device(), 7, &s, QDXC_INIT_RELEASE), QDX_BAD_ARGUMENT);
    EXPECT_TRUE(handle.calls.empty());
    // rfind from position 0 is true only when the message starts with the member's name; it must
    // also contain the range text that qdxc_range gives.
    EXPECT_EQ(handle.error.rfind(c.member, 0), 0u) << handle.error;
    qdxc_range_info info{};
    ASSERT_EQ(qdxc_range(c.quantity, &info), QDX_OK);
    EXPECT_NE(handle.error.find(info.text), std::string::npos) << handle.error;
}

// Each bad value sits just past an end from the Range table: step_mode 8 and -1, 7.62 under 7.63,
// 15611 over 15610, 14.5 under 14.55, 99.7 over 99.6, 0x10000 over 65535.
INSTANTIATE_TEST_SUITE_P(
    EveryMember, SettingsCheck,
    ::testing::Values(
        BadSetting{"step_mode", QDXC_Q_STEP_MODE, [](qdxc_settings &s) { s.step_mode = 8; }},
        BadSetting{"step_mode", QDXC_Q_STEP_MODE, [](qdxc_settings &s) { s.step_mode = -1; }},
        BadSetting{"full_step_speed", QDXC_Q_FULL_STEP_SPEED,
                   [](qdxc_settings &s) { s.full_step_speed = 7.62; }},
        BadSetting{"max_speed", QDXC_Q_MAX_SPEED, [](qdxc_settings &s) { s.max_speed = 15611; }},
        BadSetting{"acc", QDXC_Q_ACCELERATION, [](qdxc_settings &s) { s.acc = kNaN; }},
        BadSetting{"dec", QDXC_Q_ACCELERATION, [](qdxc_settings &s) { s.dec = 14.5; }},
        BadSetting{"config", QDXC_Q_CONFIG, [](qdxc_settings &s) { s.config = 0x10000; }},
        BadSetting{"config", QDXC_Q_CONFIG, [](qdxc_settings &s) { s.config = -1; }},
        BadSetting{"hold_power", QDXC_Q_POWER, [](qdxc_settings &s) { s.hold_power = -0.5; }},
        BadSetting{"run_power", QDXC_Q_POWER, [](qdxc_settings &s) { s.run_power = 100; }},
        BadSetting{"acc_power", QDXC_Q_POWER,
                   [](qdxc_settings &s) { s.acc_power = std::numeric_limits<double>::infinity(); }},
        BadSetting{"dec_power", QDXC_Q_POWER, [](qdxc_settings &s) { s.dec_power = 99.7; }},
        // Several bad: the first in the order of the struct is named.
        BadSetting{"max_speed", QDXC_Q_MAX_SPEED, [](qdxc_settings &s) {
                       // max_speed 0 is under 15.25 and config 1 << 20 over 65535; max_speed is
                       // named because it comes before config and dec_power.
                       s.dec_power = kNaN;
                       s.max_speed = 0;
                       s.config = 1 << 20;
                   }}));

TEST_F(Facts, SettingsCheckPassesTheDefaultsAndRefusesNull)
{
    qdxc_settings s;
    qdxc_settings_default(&s);
    qdxc_quantity quantity = QDXC_Q_COUNT;
    // A successful check must leave both outputs as they were; the null outputs on the next line
    // are optional.
    const char *what = "untouched";
    EXPECT_EQ(qdxc_settings_check(&s, &quantity, &what), QDX_OK);
    EXPECT_EQ(quantity, QDXC_Q_COUNT);
    EXPECT_STREQ(what, "untouched");
    EXPECT_EQ(qdxc_settings_check(&s, nullptr, nullptr), QDX_OK);
    EXPECT_EQ(qdxc_settings_check(nullptr, &quantity, &what), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_initialise_settings(device(), 1, nullptr, 0), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_initialise_settings(device(), 1, &s, 2), QDX_BAD_ARGUMENT) << "unknown flag";
    // A channel mask of 0 selects no channel and is refused before anything is sent.
    EXPECT_EQ(qdxc_initialise_settings(device(), 0, &s, 0), QDX_BAD_ARGUMENT) << "no channel";
    EXPECT_TRUE(handle.calls.empty());
}

// initialise_settings sends exactly what the 1.2 calls send for the same
// values: the registers read, the writes where they differ, the closing
// GetStatus and hard stop.
struct SameInitCase {
    const char *what;
    // One bit per channel: 7 is all three channels, 2 is channel 2, 5 is channels 1 and 3.
    std::uint8_t mask;
    unsigned flags;
    std::function<void(qdxc_settings &)> change;
};

std::ostream &operator<<(std::ostream &os, const SameInitCase &c)
{
    return os << c.what;
}

// Runs one initialisation from a cleared log and returns a copy of its exchanges, so two runs can
// be compared call for call.
class SameInitialisation : public Facts, public ::testing::WithParamInterface<SameInitCase> {
protected:
    // Registers that hold 0 and bridges in high impedance: every register
    // differs and every write is taken.
    std::vector<HandleCall> record(const std::function<qdx_result(qdx_device *)> &call,
                                   qdx_result expected)
    {
        handle.calls.clear();
        // STATUS reads idle with the bridges in high impedance; every other register reads 0, so
        // each write differs from the register and goes out.
        handle.reading = [](const HandleCall &c) { return isStatusRead(c) ? kIdle | kHiZ : 0; };
        EXPECT_EQ(call(device()), expected);
        return handle.calls;
    }
};

TEST_P(SameInitialisation, AsTheOldCallsWithTheSameValues)
{
    const SameInitCase &c = GetParam();
    qdxc_settings s;
    qdxc_settings_default(&s);
    c.change(s);
    const std::vector<HandleCall> viaSettings = record(
        [&](qdx_device *d) { return qdxc_initialise_settings(d, c.mask, &s, c.flags); }, QDX_OK);
    const std::vector<HandleCall> viaFlags = record(
        [&](qdx_device *d) {
            return qdxc_initialise_flags(d, c.mask, c.flags, s.step_mode, s.full_step_speed,
                                         s.max_speed, s.acc, s.dec, s.config, s.hold_power,
                                         s.run_power, s.acc_power, s.dec_power);
        },
        QDX_OK);
    // Compared whole: the same calls, order and values, not just the same count.
    EXPECT_EQ(viaSettings, viaFlags);
    // More than 10 calls, so two near-empty logs can't pass as equal.
    EXPECT_GT(viaSettings.size(), 10u);
    // qdxc_initialise has no flags argument, so it is compared only for the cases without
    // QDXC_INIT_RELEASE.
    if (c.flags == 0) {
        const std::vector<HandleCall> viaInitialise = record(
            [&](qdx_device *d) {
                return qdxc_initialise(d, c.mask, s.step_mode, s.full_step_speed, s.max_speed,
                                       s.acc, s.dec, s.config, s.hold_power, s.run_power,
                                       s.acc_power, s.dec_power);
            },
            QDX_OK);
        EXPECT_EQ(viaSettings, viaInitialise);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, SameInitialisation,
                         ::testing::Values(SameInitCase{"defaults, every channel", 7, 0,
                                                        [](qdxc_settings &) {}},
                                           SameInitCase{"changed values, channel 2", 2, 0,
                                                        [](qdxc_settings &s) {
                                                            // Several values sit at a range end: acc 59590 and
                                                            // dec_power 99.6 at the top, config 0 at the bottom.
                                                            s.step_mode = 3;
                                                            s.max_speed = 800;
                                                            s.acc = 59590;
                                                            s.config = 0;
                                                            s.dec_power = 99.6;
                                                        }},
                                           SameInitCase{"released first, channels 1 and 3", 5,
                                                        QDXC_INIT_RELEASE, [](qdxc_settings &s) {
                                                            // The lowest full-step speed 7.63 and zero hold
                                                            // power, both still inside their ranges.
                                                            s.full_step_speed = 7.63;
                                                            s.hold_power = 0;
                                                        }}));

// The 1.2 sentinels (NaN, a negative step mode or CONFIG) take the defaults.
TEST_F(Facts, OldSentinelsTakeTheDefaults)
{
    handle.reading = [](const HandleCall &c) { return isStatusRead(c) ? kIdle | kHiZ : 0; };
    // -1 for step mode and CONFIG and NaN for each real value; the exchanges must equal those of
    // the explicit defaults.
    ASSERT_EQ(qdxc_initialise(device(), 1, -1, kNaN, kNaN, kNaN, kNaN, -1, kNaN, kNaN, kNaN, kNaN),
              QDX_OK);
    const std::vector<HandleCall> sentinels = handle.calls;
    handle.calls.clear();
    qdxc_settings s;
    qdxc_settings_default(&s);
    ASSERT_EQ(qdxc_initialise_settings(device(), 1, &s, 0), QDX_OK);
    EXPECT_EQ(handle.calls, sentinels);
}

// ---- the stop policy ----

// A motor that moves until a given command arrives, then stands.
struct Motor {
    std::uint8_t stopsOn = kSoftStop;  // the command that stops it; 0: nothing does
    int busyReads = 0;                 // status reads after that command still busy
    bool stopped = false;
    // STATUS reads since the stopping command; while fewer than busyReads, the motor still reads
    // as moving.
    int readsSinceStop = 0;
};

class StopPolicy : public Facts {
protected:
    Motor motor;
    // result marks the motor stopped when its command is written. reading answers STATUS with
    // kMoving until then, then with busyReads more kMoving, then kIdle. With busyReads 3, reads 1
    // to 3 after the stop are busy and the 4th is idle.
    void SetUp() override
    {
        handle.result = [this](const HandleCall &c) {
            if (!c.isGet && c.command == motor.stopsOn)
                motor.stopped = true;
            return QDX_OK;
        };
        handle.reading = [this](const HandleCall &c) -> std::int32_t {
            if (!isStatusRead(c))
                return 0;
            if (!motor.stopped)
                return kMoving;
            return motor.readsSinceStop++ < motor.busyReads ? kMoving : kIdle;
        };
    }
};

TEST_F(StopPolicy, ASoftStopThatEndsIsWaitedForAndStaysSoft)
{
    // One Motor serves both channels of mask 3, so the busy reads count across both channels'
    // STATUS reads.
    motor.busyReads = 3;
    // Starts at HIZ so the test shows the call writes SOFT.
    qdxc_stop_how how = QDXC_STOP_HIZ;
    ASSERT_EQ(qdxc_stop(device(), 3, QDXC_STOP_SOFT, -1, nullptr, &how), QDX_OK);
    EXPECT_EQ(how, QDXC_STOP_SOFT);
    EXPECT_EQ(commandsSent(), std::vector<std::uint8_t>{kSoftStop});
    // The very first exchange is the soft stop to both channels at once, before any STATUS read.
    EXPECT_EQ(handle.calls.front(), (HandleCall{false, 3, 0, kSoftStop, 0}));
    // Waited until neither channel was busy: both read after the last busy.
    ASSERT_GE(handle.calls.size(), 3u);
    EXPECT_EQ(handle.calls[handle.calls.size() - 2].mask, 1);
    EXPECT_EQ(handle.calls.back().mask, 2);
}

TEST_F(StopPolicy, ASoftStopThatTakesTooLongBecomesHard)
{
    // Only a hard stop stops this motor, so the soft stop's 0.05 limit runs out and a hard stop
    // must follow.
    motor.stopsOn = kHardStop;
    qdxc_stop_how how = QDXC_STOP_SOFT;
    ASSERT_EQ(qdxc_stop(device(), 1, QDXC_STOP_SOFT, 0.05, nullptr, &how), QDX_OK);
    EXPECT_EQ(how, QDXC_STOP_HARD);
    EXPECT_EQ(commandsSent(), (std::vector<std::uint8_t>{kSoftStop, kHardStop}));
    EXPECT_FALSE(isStatusRead(handle.calls.front())) << "the stop goes out before any read";
}

TEST_F(StopPolicy, ACancelDuringTheSoftStopMakesItHard)
{
    motor.stopsOn = kHardStop;
    // Volatile and handed over by pointer: qdxc_stop must read it again during its wait, not once
    // at the start.
    volatile int cancel = 0;
    int reads = 0;
    // The second interrupt arrives while the soft stop is being waited for.
    handle.reading = [&](const HandleCall &c) -> std::int32_t {
        if (!isStatusRead(c))
            return 0;
        // Set on the second STATUS read, so the cancel comes during the soft stop's wait.
        if (++reads == 2)
            cancel = 1;
        return motor.stopped ? kIdle : kMoving;
    };
    qdxc_stop_how how = QDXC_STOP_SOFT;
    // No time limit: only the cancel ends the soft stop's wait.
    ASSERT_EQ(qdxc_stop(device(), 4, QDXC_STOP_SOFT, std::numeric_limits<double>::infinity(),
                        &cancel, &how),
              QDX_OK);
    EXPECT_EQ(how, QDXC_STOP_HARD);
    EXPECT_EQ(commandsSent(), (std::vector<std::uint8_t>{kSoftStop, kHardStop}));
}

TEST_F(StopPolicy, ASoftStopTheDriverRefusesIsFollowedByAHardOne)
{
    // The driver refuses the soft stop; the call still succeeds because the hard stop that follows
    // is taken.
    motor.stopsOn = kHardStop;
    handle.result = [this](const HandleCall &c) {
        if (!c.isGet && c.command == kSoftStop)
            return QDX_REFUSED;
        if (!c.isGet && c.command == kHardStop)
            motor.stopped = true;
        return QDX_OK;
    };
    qdxc_stop_how how = QDXC_STOP_SOFT;
    ASSERT_EQ(qdxc_stop(device(), 1, QDXC_STOP_SOFT, -1, nullptr, &how), QDX_OK);
    EXPECT_EQ(how, QDXC_STOP_HARD);
    EXPECT_EQ(commandsSent(), (std::vector<std::uint8_t>{kSoftStop, kHardStop}));
}

TEST_F(StopPolicy, HardAndHighImpedanceStopAtOnce)
{
    for (qdxc_stop_how asked : {QDXC_STOP_HARD, QDXC_STOP_HIZ}) {
        SCOPED_TRACE(asked);
        const std::uint8_t command = asked == QDXC_STOP_HARD ? kHardStop : kHardHiZ;
        handle.calls.clear();
        // A fresh Motor each round, so the first round's stopped state and read count don't carry
        // into the second.
        motor = Motor{};
        motor.stopsOn = command;
        // One busy read after the command, so the call still has to wait for the stop to end.
        motor.busyReads = 1;
        qdxc_stop_how how = QDXC_STOP_SOFT;
        ASSERT_EQ(qdxc_stop(device(), 7, asked, -1, nullptr, &how), QDX_OK);
        EXPECT_EQ(how, asked);
        EXPECT_EQ(commandsSent(), std::vector<std::uint8_t>{command});
    }
}

TEST_F(StopPolicy, AHardStopThatNeverEndsTimesOut)
{
    // No command stops this motor: the zero limit turns the soft stop hard at once, and the hard
    // stop then never ends, giving QDXC_TIMEOUT.
    motor.stopsOn = 0;
    qdxc_stop_how how = QDXC_STOP_SOFT;
    EXPECT_EQ(qdxc_stop(device(), 1, QDXC_STOP_SOFT, 0, nullptr, &how), QDXC_TIMEOUT);
    EXPECT_EQ(how, QDXC_STOP_SOFT) << "written only once the motor stands";
    EXPECT_EQ(commandsSent(), (std::vector<std::uint8_t>{kSoftStop, kHardStop}));
}

TEST_F(StopPolicy, AFailedExchangeIsReported)
{
    // Every exchange fails: the hard stop is the only command sent, its error is returned, and a
    // null out value for how is accepted.
    handle.result = [](const HandleCall &) { return QDX_NOT_RESPONDING; };
    EXPECT_EQ(qdxc_stop(device(), 1, QDXC_STOP_HARD, -1, nullptr, nullptr), QDX_NOT_RESPONDING);
    EXPECT_EQ(commandsSent(), std::vector<std::uint8_t>{kHardStop});
}

TEST_F(StopPolicy, BadArgumentsSendNothing)
{
    // A NaN time limit, a stop kind outside the enum, and masks 0 and 8 (no channel, or a bit past
    // the three channels) are each refused before any exchange.
    EXPECT_EQ(qdxc_stop(device(), 1, QDXC_STOP_SOFT, kNaN, nullptr, nullptr), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_stop(device(), 1, static_cast<qdxc_stop_how>(3), -1, nullptr, nullptr),
              QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_stop(device(), 1, static_cast<qdxc_stop_how>(-1), -1, nullptr, nullptr),
              QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_stop(device(), 0, QDXC_STOP_HARD, -1, nullptr, nullptr), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_stop(device(), 8, QDXC_STOP_HARD, -1, nullptr, nullptr), QDX_BAD_ARGUMENT);
    EXPECT_TRUE(handle.calls.empty());
    // The time limit for interrupt stops is 30.
    EXPECT_EQ(qdxc_interrupt_stop_timeout(), 30);
}

// ---- run with its limit ----

class RunLimits : public Facts {
protected:
    // MAX_SPEED words per channel: about 992, 15610 (the top word) and 504
    // full steps/s.
    std::int32_t words[3] = {0x41, 0x3FF, 0x21};
    // MAX_SPEED reads return words by mask: 1 gives words[0], 2 gives words[1], any other mask
    // words[2]. All other reads are 0.
    void SetUp() override
    {
        handle.reading = [this](const HandleCall &c) -> std::int32_t {
            if (c.command != (kGetParam | kMaxSpeedAddress))
                return 0;
            return words[c.mask == 1 ? 0 : c.mask == 2 ? 1 : 2];
        };
    }
    // Turns a raw MAX_SPEED word into full steps/s with the register table's own conversion; the
    // limits are compared against that.
    static double speedOf(std::int32_t word)
    {
        double value = 0;
        EXPECT_EQ(qdxc_register_value(static_cast<size_t>(qdxc_register_find("MAX_SPEED")), word,
                                      &value, nullptr),
                  QDX_OK);
        return value;
    }
};

TEST_F(RunLimits, GivesEachLimitingChannelsMaxSpeed)
{
    double limit[3] = {-1, -1, -1};
    // At 2000 full steps/s on mask 3: channel 1 (about 992) is limited, channel 2 (15610) is not,
    // and channel 3 is outside the mask.
    ASSERT_EQ(qdxc_run_limits(device(), 3, -2000, limit), QDX_OK);
    EXPECT_DOUBLE_EQ(limit[0], speedOf(words[0]));
    EXPECT_EQ(limit[1], 0) << "not below the speed";
    EXPECT_EQ(limit[2], 0) << "not in mask";
    ASSERT_FALSE(handle.calls.empty());
    const HandleCall &run = handle.calls.back();
    EXPECT_FALSE(run.isGet);
    // A negative speed sends Run with bit 0 clear, to both channels in one command after the
    // reads.
    EXPECT_EQ(run.command, kRun) << "reverse: no direction bit";
    EXPECT_EQ(run.mask, 3);

    int limited = -1;
    // limited is 1 when any channel in the mask is held below the speed. At 2000, channel 2's
    // 15610 holds nothing back.
    ASSERT_EQ(qdxc_run(device(), 3, -2000, &limited), QDX_OK);
    EXPECT_EQ(limited, 1);
    ASSERT_EQ(qdxc_run(device(), 2, 2000, &limited), QDX_OK);
    EXPECT_EQ(limited, 0);
    // At 600 only channel 3 (about 504) falls below; channels 1 and 2 report 0.
    ASSERT_EQ(qdxc_run_limits(device(), 7, 600, limit), QDX_OK);
    EXPECT_EQ(limit[0], 0);
    EXPECT_EQ(limit[1], 0);
    EXPECT_DOUBLE_EQ(limit[2], speedOf(words[2]));
}

TEST_F(RunLimits, WithoutAPlaceForTheLimitsNothingIsRead)
{
    // With no array for the limits, no MAX_SPEED is read: the only exchange is the run itself.
    ASSERT_EQ(qdxc_run_limits(device(), 7, 100, nullptr), QDX_OK);
    ASSERT_EQ(handle.calls.size(), 1u);
    EXPECT_FALSE(handle.calls[0].isGet);
}

TEST_F(RunLimits, AFailureSendsNoRunAndLeavesTheLimits)
{
    double limit[3] = {-1, -1, -1};
    // 15626 is one above the run-speed maximum, mask 0 selects nothing, and NaN is no speed; all
    // three are refused with an empty log.
    EXPECT_EQ(qdxc_run_limits(device(), 1, 15626, limit), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_run_limits(device(), 0, 100, limit), QDX_BAD_ARGUMENT);
    EXPECT_EQ(qdxc_run_limits(device(), 1, kNaN, limit), QDX_BAD_ARGUMENT);
    EXPECT_TRUE(handle.calls.empty());
    // Reads fail and writes succeed: the error comes from the MAX_SPEED read, before any run is
    // sent.
    handle.result = [](const HandleCall &c) { return c.isGet ? QDX_NOT_RESPONDING : QDX_OK; };
    EXPECT_EQ(qdxc_run_limits(device(), 1, 100, limit), QDX_NOT_RESPONDING);
    EXPECT_EQ(commandsSent(), std::vector<std::uint8_t>{}) << "no run after a failed read";
    EXPECT_EQ(limit[0], -1);
    EXPECT_EQ(limit[1], -1);
    EXPECT_EQ(limit[2], -1);
    // qdxc_run's flag likewise: an out value is written only on success.
    int limited = -1;
    // qdxc_run reports the same failure and leaves limited at its starting -1.
    EXPECT_EQ(qdxc_run(device(), 1, 100, &limited), QDX_NOT_RESPONDING);
    EXPECT_EQ(limited, -1);
}

// ---- the header as C ----

TEST(HeaderAsC, CompilesAndWorksFromC)
{
    // The function compiled as C returns 0 when everything it checks through the header holds.
    EXPECT_EQ(qdxcontrol_header_as_c(), 0);
}

}  // namespace
