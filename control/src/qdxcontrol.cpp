// The C interface of qdxcontrol.h: the command layer's strict mode over a
// handle of qdxlink_handle.h.
#include "qdxcontrol.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Convert.h"
#include "Driver.h"
#include "L6470.h"
#include "Registers.h"
#include "Status.h"

namespace {

using namespace qdx::control;

// Passes each Link call unchanged to qdx_set or qdx_get on a borrowed device handle.
class HandleLink final : public Link {
public:
    explicit HandleLink(qdx_device *device) : device_(device) {}
    int set(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t value) override
    {
        return qdx_set(device_, mask, bits, command, value);
    }
    int get(std::uint8_t mask, std::int8_t bits, std::uint8_t command, std::int32_t *value) override
    {
        return qdx_get(device_, mask, bits, command, value);
    }

private:
    // Not owned: the handle is never closed here, and the caller's handle must outlive the link.
    qdx_device *device_;
};

// One strict driver over the handle, for the length of one call.
struct Session {
    // link is declared before driver, so it is built first and is ready when Driver takes it by
    // reference. Swapping the two members would hand Driver a link that has not been built yet.
    explicit Session(qdx_device *device) : link(device), driver(link, Mode::Strict) {}
    HandleLink link;
    Driver driver;
};

qdx_result result(int r)
{
    // Valid because the layer's int results are the qdx_result values themselves (Link.h and the
    // static_asserts below).
    return static_cast<qdx_result>(r);
}

bool noChannel(std::uint8_t mask)
{
    // Only the kAllChannels bits count. A mask with none of them is refused before any exchange.
    return (mask & kAllChannels) == 0;
}

// Index i of a three-entry limit array belongs to channel i + 1.
constexpr std::uint8_t kChannels[] = {1, 2, 4};

// The field of a raw register value to be written: the register's unsigned
// field, or for a position register also a signed 22-bit number.
bool rawFits(const RegisterInfo &reg, std::int32_t raw, std::int32_t &field)
{
    // For example, ABS_POS accepts -5, which goes through positionToField, and also accepts
    // 0x3FFFFF, which is written as it is. STALL_TH refuses 128.
    const RawRange range = rawRange(reg);
    if (raw < range.low || raw > range.high)
        return false;
    field = raw >= 0 ? raw : positionToField(raw);
    return true;
}

using Setter = int (Driver::*)(std::uint8_t, double);

// One entry of setSeveral. field names the conversion whose range the value is checked against,
// and the reference must outlive the Setting.
struct Setting {
    double value;  // NaN: leave the register as it is
    Setter set;
    const FieldConversion &field;
};

// Several registers in one call, all or nothing as far as the arguments go:
// every given value is checked before the first request is sent.
template <std::size_t N>
qdx_result setSeveral(qdx_device *device, std::uint8_t mask, const Setting (&settings)[N])
{
    if (noChannel(mask))
        return QDX_BAD_ARGUMENT;
    // Every value is checked before the Session exists. A bad fourth value therefore keeps the
    // first three from being sent, and NaN entries are skipped both here and when sending.
    for (const Setting &s : settings)
        if (!std::isnan(s.value) && !inRange(s.value, s.field))
            return QDX_BAD_ARGUMENT;
    Session session(device);
    for (const Setting &s : settings) {
        if (std::isnan(s.value))
            continue;
        // Calls the Driver setter through its member pointer. At the first failure the rest are
        // not sent, and the registers already written keep their new values.
        const int r = (session.driver.*s.set)(mask, s.value);
        if (r != kOk)
            return result(r);
    }
    return QDX_OK;
}

// Sets the handle's error text for a failure decided here, without an
// exchange (a closed handle has no text to set).
__attribute__((format(printf, 2, 3))) void note(qdx_device *device, const char *format, ...)
{
    // vsnprintf cuts a longer text to 255 characters plus the terminator.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A closed handle keeps no text: its result says so, and the caller's
    // own result already tells the failure.
    const qdx_result noted = qdx_note_error(device, text);
    static_cast<void>(noted);
}

void noteFault(qdx_device *device, const Arrival &fault, const char *after = "")
{
    // Produces, for example, "channel 2: stopped by overcurrent", with after appended, as in "
    // (the fault lasts)".
    note(device, "channel %d: %s%s", fault.channel, describeFaults(fault.status).c_str(), after);
}

// A homing speed outside what GoUntil can be given: QDX_BAD_ARGUMENT with a
// text that names the range.
bool badHomeSpeed(qdx_device *device, double speed)
{
    const double low = homeSpeedMin();
    // A NaN fails both comparisons. That is why NaN is tested first below: otherwise it would fall
    // through to the "above the maximum" message.
    if (speed >= low && inRange(speed, kSpeedField))
        return false;
    if (std::isnan(speed))
        note(device, "the homing speed is not a number");
    else if (speed < low)
        note(device, "homing speed %g full steps/s is below the minimum of %.6g full steps/s",
             speed, low);
    else
        note(device, "homing speed %g full steps/s is above the maximum of %g full steps/s", speed,
             kSpeedField.high);
    return true;
}

// Run, with the MAX_SPEED of each channel of mask below the speed's
// magnitude into limit (channel i + 1 at i, 0 where it is not below) when
// limit is not null: the driver runs no faster than MAX_SPEED.
qdx_result runLimited(qdx_device *device, std::uint8_t mask, double speed, double *limit)
{
    // The sign gives the direction and the magnitude is range-checked. Through signbit, -0.0
    // counts as reverse.
    const double magnitude = std::fabs(speed);
    if (noChannel(mask) || !inRange(magnitude, kSpeedField))
        return QDX_BAD_ARGUMENT;
    Session s(device);
    // MAX_SPEED is read only when limits are asked for, so a null limit costs no extra exchanges.
    if (limit) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Each entry is zeroed as its turn comes, and channels outside the mask stay 0. A
            // failed read returns before the later entries are touched, so callers copy the limits
            // out only on success.
            limit[i] = 0;
            const std::uint8_t channel = kChannels[i];
            if (!(mask & channel))
                continue;
            std::int32_t word = 0;
            const int r =
                s.driver.getParam(channel, l6470::kMaxSpeed, l6470::kBitsSpeedLimit, word);
            if (r != kOk)
                return result(r);
            // The word is masked to the field's cap before conversion. If MAX_SPEED gives 500 and
            // the speed is -800, limit[i] becomes 500, and Run is still sent with 800.
            const double maxSpeed = fromField(word & kMaxSpeedField.cap, kMaxSpeedField);
            if (maxSpeed < magnitude)
                limit[i] = maxSpeed;
        }
    }
    // Reached only after every requested read has succeeded, so a failed read sends no Run.
    return result(s.driver.run(mask, !std::signbit(speed), magnitude));
}

// ---- the device's facts ----

struct Quantity {
    double low;
    double high;
    // Marks integer quantities, which rangeText prints without a fraction and qdxc_range reports
    // as whole.
    bool whole;
    const char *unit;
};

constexpr Quantity ofField(const FieldConversion &field, const char *unit)
{
    // Takes the field conversion's own bounds. Values of this kind are not whole numbers.
    return {field.low, field.high, false, unit};
}

constexpr Quantity ofWhole(const WholeRange &range, const char *unit)
{
    // Takes the bounds of an integer range, converted to double, and marks the quantity as whole.
    return {static_cast<double>(range.low), static_cast<double>(range.high), true, unit};
}

// The quantities in the order of qdxc_quantity. The homing speed's lower end
// is the speed word 1 (homeSpeedMin), not the field's 0.
const Quantity &quantityInfo(qdxc_quantity q)
{
    // Indexed by q with no check, so callers must keep q below QDXC_Q_COUNT, as qdxc_range and
    // rangeTextOf do. The rows follow qdxc_quantity's order, and the static local is built once,
    // on first use.
    static const Quantity table[QDXC_Q_COUNT] = {
        ofWhole(kPositionRange, "microsteps"),
        ofField(kSpeedField, "full steps/s"),
        ofField(kMaxSpeedField, "full steps/s"),
        ofField(kFullStepSpeedField, "full steps/s"),
        ofField(kAccelField, "full steps/s^2"),
        ofField(kPowerField, "%"),
        {homeSpeedMin(), kSpeedField.high, false, "full steps/s"},
        ofWhole(kStepModeRange, ""),
        ofWhole(kConfigRange, ""),
    };
    return table[q];
}

// The range as the layer's messages show it: whole numbers in full, others
// with six significant digits.
std::string rangeText(const Quantity &q)
{
    // For example, a whole range prints as "-20 .. 20", while 0.5 and 1000 print as "0.5 .. 1000".
    char text[64];
    if (q.whole)
        std::snprintf(text, sizeof text, "%.0f .. %.0f", q.low, q.high);
    else
        std::snprintf(text, sizeof text, "%.6g .. %.6g", q.low, q.high);
    return text;
}

const char *rangeTextOf(qdxc_quantity q)
{
    // Built once and never destroyed: the texts stay valid for a call made
    // while the process exits.
    static const auto *const texts = [] {
        // Each text is built from quantityInfo, so a range and its text cannot disagree.
        auto *t = new std::array<std::string, QDXC_Q_COUNT>;
        for (std::size_t i = 0; i < t->size(); ++i)
            (*t)[i] = rangeText(quantityInfo(static_cast<qdxc_quantity>(i)));
        return t;
    }();
    // The strings are never changed after they are built, so the pointer qdxc_range hands out
    // stays valid.
    return (*texts)[q].c_str();
}

// The members of qdxc_settings in the order of InitMember: their names and
// quantities.
struct SettingsMember {
    // Used in messages and as the what of qdxc_settings_check.
    const char *name;
    qdxc_quantity quantity;
};
// Indexed by InitMember. The static_assert checks only the count, so keeping the order is up to
// whoever edits the table. acc and dec share one quantity, and so do the four powers.
constexpr SettingsMember kSettingsMembers[] = {
    {"step_mode", QDXC_Q_STEP_MODE}, {"full_step_speed", QDXC_Q_FULL_STEP_SPEED},
    {"max_speed", QDXC_Q_MAX_SPEED}, {"acc", QDXC_Q_ACCELERATION},
    {"dec", QDXC_Q_ACCELERATION},    {"config", QDXC_Q_CONFIG},
    {"hold_power", QDXC_Q_POWER},    {"run_power", QDXC_Q_POWER},
    {"acc_power", QDXC_Q_POWER},     {"dec_power", QDXC_Q_POWER},
};
static_assert(sizeof kSettingsMembers / sizeof kSettingsMembers[0] ==
              static_cast<std::size_t>(InitMember::Count));

Initialisation toInitialisation(const qdxc_settings &s)
{
    // A plain copy, member by member, with no checks; firstInvalid does the checking.
    Initialisation v;
    v.stepMode = s.step_mode;
    v.fullStepSpeed = s.full_step_speed;
    v.maxSpeed = s.max_speed;
    v.acc = s.acc;
    v.dec = s.dec;
    v.config = s.config;
    v.holdPower = s.hold_power;
    v.runPower = s.run_power;
    v.accPower = s.acc_power;
    v.decPower = s.dec_power;
    return v;
}

// The value of a member as a number, for a message.
double memberValue(const qdxc_settings &s, InitMember m)
{
    // Returns int members as doubles, so "%g" can print every member.
    switch (m) {
    case InitMember::StepMode: return s.step_mode;
    case InitMember::FullStepSpeed: return s.full_step_speed;
    case InitMember::MaxSpeed: return s.max_speed;
    case InitMember::Acc: return s.acc;
    case InitMember::Dec: return s.dec;
    case InitMember::Config: return s.config;
    case InitMember::HoldPower: return s.hold_power;
    case InitMember::RunPower: return s.run_power;
    case InitMember::AccPower: return s.acc_power;
    case InitMember::DecPower: return s.dec_power;
    case InitMember::Count: break;
    }
    // Reached only for Count or an unnamed value.
    return 0;
}

// The C names agree with the layer's own enumerations.
static_assert(QDXC_FLAG_COUNT == kFlagCount);
// Any drift between the C enumerations and the layer's stops the build, which makes the plain
// static_casts in the functions below exact.
static_assert(QDXC_FLAG_HIZ == static_cast<int>(Flag::HiZ));
static_assert(QDXC_FLAG_BUSY == static_cast<int>(Flag::Busy));
static_assert(QDXC_FLAG_SWITCH_CLOSED == static_cast<int>(Flag::SwitchClosed));
static_assert(QDXC_FLAG_SWITCH_EVENT == static_cast<int>(Flag::SwitchEvent));
static_assert(QDXC_FLAG_FORWARD == static_cast<int>(Flag::Forward));
static_assert(QDXC_FLAG_CMD_NOT_PERFORMED == static_cast<int>(Flag::CmdNotPerformed));
static_assert(QDXC_FLAG_WRONG_CMD == static_cast<int>(Flag::WrongCmd));
static_assert(QDXC_FLAG_UVLO == static_cast<int>(Flag::Uvlo));
static_assert(QDXC_FLAG_THERMAL_WARNING == static_cast<int>(Flag::ThermalWarning));
static_assert(QDXC_FLAG_THERMAL_SHUTDOWN == static_cast<int>(Flag::ThermalShutdown));
static_assert(QDXC_FLAG_OVERCURRENT == static_cast<int>(Flag::Overcurrent));
static_assert(QDXC_FLAG_STALL_A == static_cast<int>(Flag::StallA));
static_assert(QDXC_FLAG_STALL_B == static_cast<int>(Flag::StallB));
static_assert(QDXC_FLAG_STEP_CLOCK == static_cast<int>(Flag::StepClock));
static_assert(QDXC_STOPPED == static_cast<int>(Motion::Stopped));
static_assert(QDXC_ACCELERATING == static_cast<int>(Motion::Accelerating));
static_assert(QDXC_DECELERATING == static_cast<int>(Motion::Decelerating));
static_assert(QDXC_CONSTANT_SPEED == static_cast<int>(Motion::ConstantSpeed));
static_assert(QDXC_STOP_SOFT == static_cast<int>(StopHow::Soft));
static_assert(QDXC_STOP_HARD == static_cast<int>(StopHow::Hard));
static_assert(QDXC_STOP_HIZ == static_cast<int>(StopHow::HiZ));
static_assert(QDXC_TIMEOUT == kTimeout && QDXC_CANCELLED == kCancelled &&
              QDXC_STOPPED_SHORT == kStoppedShort && QDXC_FAULT == kFault);

}  // namespace

extern "C" {

// ---- the device's facts ----

qdx_result QDX_CALL qdxc_range(qdxc_quantity q, qdxc_range_info *info)
{
    // q is checked before quantityInfo indexes its table.
    if (!info || q < 0 || q >= QDXC_Q_COUNT)
        return QDX_BAD_ARGUMENT;
    const Quantity &r = quantityInfo(q);
    info->min = r.low;
    info->max = r.high;
    info->whole = r.whole ? 1 : 0;
    // unit and text point to static storage, which the caller must neither free nor change.
    info->unit = r.unit;
    info->text = rangeTextOf(q);
    return QDX_OK;
}

double QDX_CALL qdxc_home_speed_default(void)
{
    return kHomeSpeedDefault;
}

qdx_result QDX_CALL qdxc_register_raw_range(size_t index, int32_t *min, int32_t *max,
                                            int *is_signed)
{
    // Each output pointer is optional, and a null one is skipped.
    if (index >= kRegisterCount)
        return QDX_BAD_ARGUMENT;
    const RawRange r = rawRange(kRegisters[index]);
    if (min)
        *min = r.low;
    if (max)
        *max = r.high;
    if (is_signed)
        *is_signed = r.isSigned ? 1 : 0;
    return QDX_OK;
}

double QDX_CALL qdxc_interrupt_stop_timeout(void)
{
    return kInterruptStopTimeout;
}

qdx_result QDX_CALL qdxc_stop(qdx_device *device, uint8_t mask, qdxc_stop_how how, double timeout_s,
                              const volatile int *cancel, qdxc_stop_how *how_stopped)
{
    // how is checked before it is cast to StopHow. Any other value is refused before any exchange.
    if (how != QDXC_STOP_SOFT && how != QDXC_STOP_HARD && how != QDXC_STOP_HIZ)
        return QDX_BAD_ARGUMENT;
    Session s(device);
    StopHow stoppedBy = static_cast<StopHow>(how);
    const int r = stop(s.driver, mask, static_cast<StopHow>(how), timeout_s, 0, cancel, stoppedBy);
    // The way the channels stopped is reported only on success.
    if (r == kOk && how_stopped)
        *how_stopped = static_cast<qdxc_stop_how>(stoppedBy);
    return result(r);
}

// ---- initialisation with settings ----

void QDX_CALL qdxc_settings_default(qdxc_settings *settings)
{
    // A null pointer is ignored. The defaults come from a default-built Initialisation, the same
    // source qdxc_initialise_flags starts from.
    if (!settings)
        return;
    const Initialisation v;
    settings->step_mode = v.stepMode;
    settings->full_step_speed = v.fullStepSpeed;
    settings->max_speed = v.maxSpeed;
    settings->acc = v.acc;
    settings->dec = v.dec;
    settings->config = v.config;
    settings->hold_power = v.holdPower;
    settings->run_power = v.runPower;
    settings->acc_power = v.accPower;
    settings->dec_power = v.decPower;
}

qdx_result QDX_CALL qdxc_settings_check(const qdxc_settings *settings, qdxc_quantity *quantity,
                                        const char **what)
{
    if (!settings)
        return QDX_BAD_ARGUMENT;
    // firstInvalid reports InitMember::Count when every member is valid, and otherwise the
    // member's index into kSettingsMembers. A bad acc, for example, yields QDXC_Q_ACCELERATION and
    // "acc".
    const InitMember bad = firstInvalid(toInitialisation(*settings));
    if (bad == InitMember::Count)
        return QDX_OK;
    const SettingsMember &m = kSettingsMembers[static_cast<std::size_t>(bad)];
    if (quantity)
        *quantity = m.quantity;
    if (what)
        *what = m.name;
    return QDX_BAD_ARGUMENT;
}

qdx_result QDX_CALL qdxc_initialise_settings(qdx_device *device, uint8_t mask,
                                             const qdxc_settings *settings, unsigned flags)
{
    // Any flag bit other than QDXC_INIT_RELEASE is refused.
    if (!settings || (flags & ~QDXC_INIT_RELEASE))
        return QDX_BAD_ARGUMENT;
    const Initialisation v = toInitialisation(*settings);
    const InitMember bad = firstInvalid(v);
    if (bad != InitMember::Count) {
        const SettingsMember &m = kSettingsMembers[static_cast<std::size_t>(bad)];
        // Gives, for example, "run_power 150 is outside ", followed by the power range text from
        // rangeTextOf.
        note(device, "%s %g is outside %s", m.name, memberValue(*settings, bad),
             rangeTextOf(m.quantity));
        return QDX_BAD_ARGUMENT;
    }
    Session s(device);
    InitRefusal refusal;
    // initialiseChanged fills refusal only as far as it decides. Only a refusal naming a channel
    // gets a note here; any other failure keeps whatever text the exchange left.
    const int r = initialiseChanged(s.driver, mask, v, (flags & QDXC_INIT_RELEASE) != 0, refusal);
    if (r == kRefused && refusal.channel != 0)
        note(device, "%s", describe(refusal).c_str());
    return result(r);
}

// ---- status ----

int QDX_CALL qdxc_status_flag(uint16_t status, qdxc_flag flag)
{
    // An out-of-range flag gives -1, which is apart from the 0 and 1 answers.
    if (flag < 0 || static_cast<std::size_t>(flag) >= kFlagCount)
        return -1;
    return statusFlag(status, static_cast<Flag>(flag)) ? 1 : 0;
}

const char *QDX_CALL qdxc_flag_name(qdxc_flag flag)
{
    if (flag < 0 || static_cast<std::size_t>(flag) >= kFlagCount)
        return "";
    return kFlags[flag].name;
}

qdxc_motion QDX_CALL qdxc_status_motion(uint16_t status)
{
    // statusMotion yields only 0 .. 3, so this cast always names a qdxc_motion value.
    return static_cast<qdxc_motion>(statusMotion(status));
}

const char *QDX_CALL qdxc_motion_name(qdxc_motion motion)
{
    if (motion < QDXC_STOPPED || motion > QDXC_CONSTANT_SPEED)
        return "";
    return motionName(static_cast<Motion>(motion));
}

qdx_result QDX_CALL qdxc_get_status(qdx_device *device, uint8_t mask, uint16_t *status)
{
    if (!status)
        return QDX_BAD_ARGUMENT;
    Session s(device);
    std::int32_t raw = 0;
    // Goes through getStatusReg, while qdxc_clear_status goes through getStatus. By the latched
    // column of kFlags, GetStatus is what clears the latched flags.
    const int r = s.driver.getStatusReg(mask, raw);
    // The status is written only on success and is cut to its 16 bits.
    if (r == kOk)
        *status = static_cast<uint16_t>(raw);
    return result(r);
}

qdx_result QDX_CALL qdxc_clear_status(qdx_device *device, uint8_t mask, uint16_t *status)
{
    if (!status)
        return QDX_BAD_ARGUMENT;
    Session s(device);
    std::int32_t raw = 0;
    // Returns the word as it was before the latched flags were cleared.
    const int r = s.driver.getStatus(mask, raw);
    if (r == kOk)
        *status = static_cast<uint16_t>(raw);
    return result(r);
}

// ---- registers ----

size_t QDX_CALL qdxc_register_count(void)
{
    return kRegisterCount;
}

const char *QDX_CALL qdxc_register_name(size_t index)
{
    // An out-of-range index gives an empty name.
    return index < kRegisterCount ? kRegisters[index].name : "";
}

qdx_result QDX_CALL qdxc_register_info(size_t index, uint8_t *address, int8_t *bits, int *writable)
{
    if (index >= kRegisterCount)
        return QDX_BAD_ARGUMENT;
    const RegisterInfo &reg = kRegisters[index];
    // Each output pointer is optional.
    if (address)
        *address = reg.address;
    if (bits)
        *bits = reg.bits;
    if (writable)
        *writable = reg.writable ? 1 : 0;
    return QDX_OK;
}

int QDX_CALL qdxc_register_find(const char *name)
{
    // A null name gives -1, the same as an unknown name.
    return name ? findRegister(name) : -1;
}

qdx_result QDX_CALL qdxc_register_format(size_t index, int32_t raw, char *text, size_t size)
{
    if (index >= kRegisterCount || !text || size == 0)
        return QDX_BAD_ARGUMENT;
    // A buffer that is too small gets a shortened, terminated text, and the result is still
    // QDX_OK.
    std::snprintf(text, size, "%s", formatRegister(kRegisters[index], raw).c_str());
    return QDX_OK;
}

qdx_result QDX_CALL qdxc_register_value(size_t index, int32_t raw, double *value, const char **unit)
{
    if (index >= kRegisterCount || !value)
        return QDX_BAD_ARGUMENT;
    double v = 0;
    const char *u = "";
    // Registers without a unit, such as CONFIG, STATUS or EL_POS, give QDX_BAD_ARGUMENT here.
    if (!registerValue(kRegisters[index], raw, v, u))
        return QDX_BAD_ARGUMENT;
    *value = v;
    if (unit)
        *unit = u;
    return QDX_OK;
}

qdx_result QDX_CALL qdxc_get_register(qdx_device *device, uint8_t mask, size_t index, int32_t *raw)
{
    if (index >= kRegisterCount || !raw)
        return QDX_BAD_ARGUMENT;
    const RegisterInfo &reg = kRegisters[index];
    Session s(device);
    std::int32_t value = 0;
    const int r = s.driver.getParam(mask, reg.address, reg.bits, value);
    if (r == kOk)
        *raw = value & static_cast<std::int32_t>((std::int64_t{1} << reg.bits) - 1);
    return result(r);
}

qdx_result QDX_CALL qdxc_set_register(qdx_device *device, uint8_t mask, size_t index, int32_t raw)
{
    if (index >= kRegisterCount)
        return QDX_BAD_ARGUMENT;
    const RegisterInfo &reg = kRegisters[index];
    std::int32_t field = 0;
    // Read-only registers (SPEED, ADC_OUT, STATUS) and values outside rawRange are refused before
    // any exchange.
    if (!reg.writable || !rawFits(reg, raw, field))
        return QDX_BAD_ARGUMENT;
    Session s(device);
    return result(s.driver.setParam(mask, reg.address, reg.bits, field));
}

// ---- operations ----

qdx_result QDX_CALL qdxc_get_position(qdx_device *device, uint8_t mask, int32_t *position)
{
    if (!position)
        return QDX_BAD_ARGUMENT;
    Session s(device);
    // The result goes straight into the caller's variable.
    return result(s.driver.getAbsPos(mask, *position));
}

qdx_result QDX_CALL qdxc_set_position(qdx_device *device, uint8_t mask, int32_t position)
{
    Session s(device);
    return result(s.driver.setAbsPos(mask, position));
}

qdx_result QDX_CALL qdxc_get_vcc(qdx_device *device, uint8_t mask, double *volts)
{
    if (!volts)
        return QDX_BAD_ARGUMENT;
    Session s(device);
    return result(s.driver.getVcc(mask, *volts));
}

qdx_result QDX_CALL qdxc_run(qdx_device *device, uint8_t mask, double speed, int *limited)
{
    // Limits are fetched only when the caller asks for the limited answer.
    double limit[3] = {};
    const qdx_result r = runLimited(device, mask, speed, limited ? limit : nullptr);
    if (r == QDX_OK && limited)
        *limited = (limit[0] > 0 || limit[1] > 0 || limit[2] > 0) ? 1 : 0;
    return r;
}

qdx_result QDX_CALL qdxc_run_limits(qdx_device *device, uint8_t mask, double speed, double limit[3])
{
    // Copied out only on success, so a failure leaves the caller's array untouched.
    double limits[3] = {};
    const qdx_result r = runLimited(device, mask, speed, limit ? limits : nullptr);
    if (r == QDX_OK && limit)
        std::copy(std::begin(limits), std::end(limits), limit);
    return r;
}

qdx_result QDX_CALL qdxc_goto(qdx_device *device, uint8_t mask, int32_t position)
{
    Session s(device);
    return result(s.driver.goTo(mask, position));
}

qdx_result QDX_CALL qdxc_home(qdx_device *device, uint8_t mask, double speed, int *released)
{
    // Both checks come before any exchange, and badHomeSpeed also sets the handle's text.
    if (noChannel(mask))
        return QDX_BAD_ARGUMENT;
    if (badHomeSpeed(device, speed))
        return QDX_BAD_ARGUMENT;
    Session s(device);
    std::uint8_t releasedMask = 0;
    const int r = homeEachChannel(s.driver, mask, speed, &releasedMask);
    // 1 when at least one channel reported a release in releasedMask.
    if (released)
        *released = releasedMask != 0 ? 1 : 0;
    return result(r);
}

double QDX_CALL qdxc_home_speed_min(void)
{
    return homeSpeedMin();
}

qdx_result QDX_CALL qdxc_home_wait(qdx_device *device, uint8_t mask, double speed, double timeout_s,
                                   double poll_s, const volatile int *cancel, int *released,
                                   int *channel, int32_t *position)
{
    // A NaN timeout or poll interval is refused before any exchange.
    if (noChannel(mask) || std::isnan(timeout_s) || std::isnan(poll_s))
        return QDX_BAD_ARGUMENT;
    if (badHomeSpeed(device, speed))
        return QDX_BAD_ARGUMENT;
    Session s(device);
    Arrival arrival;
    bool anyReleased = false;
    const int r = homeEachChannelAndWait(s.driver, mask, speed, timeout_s, poll_s, cancel, arrival,
                                         anyReleased);
    if (released)
        *released = anyReleased ? 1 : 0;
    // channel and position are written only for these two results, and only there do they describe
    // the channel that ended the wait.
    if (r == kFault || r == kStoppedShort) {
        if (channel)
            *channel = arrival.channel;
        if (position)
            *position = arrival.position;
    }
    // The three messages tell a fault, a stop while leaving the switch, and a stop before the
    // switch closed.
    if (r == kFault)
        noteFault(device, arrival);
    else if (r == kStoppedShort && arrival.atSwitch)
        note(device,
             "channel %d stopped at %d with its home switch still closed (stopped while "
             "releasing it)",
             arrival.channel, arrival.position);
    else if (r == kStoppedShort)
        note(device, "channel %d stopped at %d before its home switch closed", arrival.channel,
             arrival.position);
    return result(r);
}

qdx_result QDX_CALL qdxc_soft_stop(qdx_device *device, uint8_t mask)
{
    Session s(device);
    return result(s.driver.softStop(mask));
}

qdx_result QDX_CALL qdxc_hard_stop(qdx_device *device, uint8_t mask)
{
    Session s(device);
    return result(s.driver.hardStop(mask));
}

qdx_result QDX_CALL qdxc_hiz(qdx_device *device, uint8_t mask)
{
    Session s(device);
    return result(s.driver.hardHiZ(mask));
}

qdx_result QDX_CALL qdxc_wait(qdx_device *device, uint8_t mask, double timeout_s, double poll_s,
                              const volatile int *cancel)
{
    Session s(device);
    return result(waitIdle(s.driver, mask, timeout_s, poll_s, cancel));
}

qdx_result QDX_CALL qdxc_set_hold_power(qdx_device *device, uint8_t mask, double percent)
{
    Session s(device);
    return result(s.driver.setHoldPower(mask, percent));
}

qdx_result QDX_CALL qdxc_set_run_power(qdx_device *device, uint8_t mask, double percent)
{
    Session s(device);
    return result(s.driver.setRunPower(mask, percent));
}

qdx_result QDX_CALL qdxc_set_acc_power(qdx_device *device, uint8_t mask, double percent)
{
    Session s(device);
    return result(s.driver.setAccPower(mask, percent));
}

qdx_result QDX_CALL qdxc_set_dec_power(qdx_device *device, uint8_t mask, double percent)
{
    Session s(device);
    return result(s.driver.setDecPower(mask, percent));
}

qdx_result QDX_CALL qdxc_set_max_speed(qdx_device *device, uint8_t mask, double speed)
{
    Session s(device);
    return result(s.driver.setMaxSpeed(mask, speed));
}

qdx_result QDX_CALL qdxc_set_full_step_speed(qdx_device *device, uint8_t mask, double speed)
{
    Session s(device);
    return result(s.driver.setFullStepSpeed(mask, speed));
}

qdx_result QDX_CALL qdxc_set_acc(qdx_device *device, uint8_t mask, double acc)
{
    Session s(device);
    return result(s.driver.setAcc(mask, acc));
}

qdx_result QDX_CALL qdxc_set_dec(qdx_device *device, uint8_t mask, double dec)
{
    Session s(device);
    return result(s.driver.setDec(mask, dec));
}

qdx_result QDX_CALL qdxc_check_arrival(qdx_device *device, uint8_t mask, int32_t target,
                                       int *channel, int32_t *position, int *at_switch)
{
    // The target must lie in the position range, and at least one channel must be given.
    if (noChannel(mask) || !positionInRange(target))
        return QDX_BAD_ARGUMENT;
    Session s(device);
    Arrival arrival;
    const int r = checkArrival(s.driver, mask, target, arrival);
    if (r != kOk)
        return result(r);
    // On arrival the output arguments are left untouched.
    if (arrival.arrived)
        return QDX_OK;
    if (channel)
        *channel = arrival.channel;
    if (position)
        *position = arrival.position;
    if (at_switch)
        *at_switch = arrival.atSwitch ? 1 : 0;
    // A fault comes before stopped-short, so a stalled channel gives QDX_FAULT.
    if (arrival.fault) {
        noteFault(device, arrival);
        return QDX_FAULT;
    }
    // Gives, for example, "channel 1 stopped at 1200, not at 5000 (a stop command on the way)".
    note(device, "channel %d stopped at %d, not at %d (%s)", arrival.channel, arrival.position,
         target,
         arrival.atSwitch ? "its home switch closed on the way" : "a stop command on the way");
    return QDX_STOPPED_SHORT;
}

qdx_result QDX_CALL qdxc_clear_faults(qdx_device *device, uint8_t mask, int *channel)
{
    Session s(device);
    Arrival fault;
    const int r = clearFaults(s.driver, mask, fault);
    // Only a lasting fault sets channel and the handle's text, as in "channel 2: lost steps
    // (stall, bridge A) (the fault lasts)".
    if (r == kFault) {
        if (channel)
            *channel = fault.channel;
        noteFault(device, fault, " (the fault lasts)");
    }
    return result(r);
}

size_t QDX_CALL qdxc_describe_faults(uint16_t status, char *text, size_t size)
{
    const std::string faults = describeFaults(status);
    if (text && size > 0) {
        // Works like snprintf: at most size - 1 characters plus a terminator. With size 10 and
        // "stopped by overcurrent", nine characters are copied and 22 is returned, so a null text
        // or size 0 just queries the length.
        const std::size_t n = std::min(faults.size(), size - 1);
        std::memcpy(text, faults.data(), n);
        text[n] = '\0';
    }
    return faults.size();
}

qdx_result QDX_CALL qdxc_set_power(qdx_device *device, uint8_t mask, double hold, double run,
                                   double acc, double dec)
{
    // A NaN member leaves that KVAL register as it is, and all four members are checked against
    // kPowerField first.
    const Setting settings[] = {{hold, &Driver::setHoldPower, kPowerField},
                                {run, &Driver::setRunPower, kPowerField},
                                {acc, &Driver::setAccPower, kPowerField},
                                {dec, &Driver::setDecPower, kPowerField}};
    return setSeveral(device, mask, settings);
}

qdx_result QDX_CALL qdxc_set_speed_profile(qdx_device *device, uint8_t mask, double max_speed,
                                           double full_step_speed, double acc, double dec)
{
    const Setting settings[] = {{max_speed, &Driver::setMaxSpeed, kMaxSpeedField},
                                {full_step_speed, &Driver::setFullStepSpeed, kFullStepSpeedField},
                                {acc, &Driver::setAcc, kAccelField},
                                {dec, &Driver::setDec, kAccelField}};
    return setSeveral(device, mask, settings);
}

qdx_result QDX_CALL qdxc_set_step_mode(qdx_device *device, uint8_t mask, int mode)
{
    Session s(device);
    return result(s.driver.setStepMode(mask, mode));
}

qdx_result QDX_CALL qdxc_initialise(qdx_device *device, uint8_t mask, int step_mode,
                                    double full_step_speed, double max_speed, double acc,
                                    double dec, int32_t config, double hold_power, double run_power,
                                    double acc_power, double dec_power)
{
    // Flags 0: initialisation without the release.
    return qdxc_initialise_flags(device, mask, 0, step_mode, full_step_speed, max_speed, acc, dec,
                                 config, hold_power, run_power, acc_power, dec_power);
}

qdx_result QDX_CALL qdxc_initialise_flags(qdx_device *device, uint8_t mask, unsigned flags,
                                          int step_mode, double full_step_speed, double max_speed,
                                          double acc, double dec, int32_t config, double hold_power,
                                          double run_power, double acc_power, double dec_power)
{
    // The 1.2 interface: a NaN, or a negative step mode or CONFIG, takes the
    // default.
    qdxc_settings v;
    // Starts from the defaults, so each argument left out keeps its default and still goes through
    // the full check and its message in qdxc_initialise_settings.
    qdxc_settings_default(&v);
    auto take = [](double given, double &value) {
        if (!std::isnan(given))
            value = given;
    };
    // Any negative step mode, such as -1, means "take the default" and is not an error.
    if (step_mode >= 0)
        v.step_mode = step_mode;
    take(full_step_speed, v.full_step_speed);
    take(max_speed, v.max_speed);
    take(acc, v.acc);
    take(dec, v.dec);
    if (config >= 0)
        v.config = config;
    take(hold_power, v.hold_power);
    take(run_power, v.run_power);
    take(acc_power, v.acc_power);
    take(dec_power, v.dec_power);
    return qdxc_initialise_settings(device, mask, &v, flags);
}

void QDX_CALL qdxc_initialise_defaults(int *step_mode, double *full_step_speed, double *max_speed,
                                       double *acc, double *dec, int32_t *config,
                                       double *hold_power, double *run_power, double *acc_power,
                                       double *dec_power)
{
    qdxc_settings v;
    qdxc_settings_default(&v);
    // Each output is optional, and a null one is skipped.
    if (step_mode)
        *step_mode = v.step_mode;
    if (full_step_speed)
        *full_step_speed = v.full_step_speed;
    if (max_speed)
        *max_speed = v.max_speed;
    if (acc)
        *acc = v.acc;
    if (dec)
        *dec = v.dec;
    if (config)
        *config = v.config;
    if (hold_power)
        *hold_power = v.hold_power;
    if (run_power)
        *run_power = v.run_power;
    if (acc_power)
        *acc_power = v.acc_power;
    if (dec_power)
        *dec_power = v.dec_power;
}

}  // extern "C"
