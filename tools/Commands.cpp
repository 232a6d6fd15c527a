/*
 * Carries out each qdxctl command through a table entry that pairs a check function with a run
 * function. validate first compares the argument count with the command's forms, and each command
 * option given with the command's option list. It then calls the check, which parses the arguments
 * into Request fields and refuses bad ones through usage. The run function receives the Controller
 * and that Request and returns an exit code. Runs reach the driver through the command layer
 * (qdxc_*) or the link (qdx_*) and print text, JSON or CSV. Multi-channel reads share perChannel,
 * and moves that wait catch signals before starting and finish through waitOutcome.
 */
#include "Commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "Doctor.h"
#include "Help.h"
#include "Json.h"
#include "Output.h"
#include "PanelSettings.h"
#include "qdxlink_handle.h"

namespace {

// Splits the text on whitespace; a null text gives no words. The forms and option lists of the
// command table are read this way.
std::vector<std::string> words(const char *text)
{
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// ---- shared checks ----

// --timeout bounds a wait: the wait command's, or that of --wait.
void timeoutNeedsWait(const Request &r)
{
    // goto, home and stop call this. The wait command uses checkNothing, so its --timeout needs no
    // --wait.
    if (r.options.timeout && !r.options.wait)
        usage("--timeout applies with --wait");
}

// Used by commands whose arguments are fully covered by validate's counts.
void checkNothing(Request &) {}

// ---- reads, one value per channel ----

// A read of each chosen channel. read() reads one channel and fills its
// JSON fields and its human text; the result is printed as one value per
// channel (the value alone for one channel, "N value" or a titled block for
// several), or as {"channels": [{"chan": N, ...}, ...]}.
int perChannel(Controller &c, const Options &o, const char *what,
               const std::function<int(int, Json &, std::string &)> &read)
{
    // Output is built in memory and printed only after every channel has been read. A failing
    // channel therefore ends the command through fail, and nothing is printed for the channels
    // read before it.
    const std::vector<int> channels = channelsOf(o.mask);
    Json j;
    j.beginObject().key("channels").beginArray();
    std::string text;
    for (int channel : channels) {
        j.beginObject().field("chan", static_cast<long long>(channel));
        std::string human;
        const int r = read(channel, j, human);
        if (r != QDX_OK)
            return c.fail(r, std::string(what) + " of channel " + std::to_string(channel));
        j.endObject();
        // True when text follows the first newline, that is, when the reading spans several lines.
        // For "1200\n", find gives 4 and 5 < 5 is false, so with channels 1 and 2 it prints "2
        // 1200". A status block gets a "channel 2:" title instead. Every reader here ends its text
        // with a newline.
        const bool block = human.find('\n') + 1 < human.size();
        if (channels.size() == 1)
            text += human;
        else if (block)
            text += "channel " + std::to_string(channel) + ":\n" + human;
        else
            text += std::to_string(channel) + " " + human;
    }
    j.endArray().endObject();
    // --json prints one object with a channels array even when only one channel was chosen.
    out(o.json ? j.text() + "\n" : text);
    return kExitOk;
}

// ---- list, info, doctor, help ----

int runList(Controller *, const Request &request)
{
    const Options &o = request.options;
    qdx_list *list = nullptr;
    const int r = qdx_list_devices(&list);
    // A failed listing prints the library's text for the result and maps the result through
    // exitCodeOf; there is no list to free.
    if (r != QDX_OK) {
        std::fprintf(stderr, "qdxctl: cannot list the devices: %s\n",
                     qdx_result_text(static_cast<qdx_result>(r)));
        return exitCodeOf(r);
    }
    const std::size_t count = qdx_list_count(list);
    if (o.json) {
        Json j;
        j.beginObject().key("devices").beginArray();
        for (std::size_t i = 0; i < count; ++i) {
            j.beginObject()
                .field("serial", qdx_list_serial(list, i))
                .field("state", qdx_state_text(qdx_list_state(list, i)))
                .field("identity", qdx_list_identity(list, i))
                .field("description", qdx_list_description(list, i))
                .field("location", qdx_list_location(list, i))
                .endObject();
        }
        j.endArray().endObject();
        out(j.text() + "\n");
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            // An empty serial prints as "-" so the columns stay in place.
            outf("%-16s %-13s %s\n", *qdx_list_serial(list, i) ? qdx_list_serial(list, i) : "-",
                 qdx_state_text(qdx_list_state(list, i)), qdx_list_identity(list, i));
        }
    }
    // The exit code depends on the states, not the count. Success needs at least one device in the
    // controller or busy state. Otherwise, a device in the other state with an empty identity
    // counts as silent and gives kExitFailed, and anything else gives kExitNoDevice, including an
    // empty list.
    bool controller = false;
    bool silent = false;  // a device that gave no answer at all
    for (std::size_t i = 0; i < count; ++i) {
        controller = controller || qdx_list_state(list, i) == QDX_STATE_CONTROLLER ||
                     qdx_list_state(list, i) == QDX_STATE_BUSY;
        silent =
            silent || (qdx_list_state(list, i) == QDX_STATE_OTHER && !*qdx_list_identity(list, i));
    }
    // The list is freed before the exit code is chosen; nothing reads it after this point.
    qdx_list_free(list);
    // The silent case is tested first so that its hint about supply and cable wins over the
    // general one.
    if (!controller && silent) {
        std::fprintf(stderr, "qdxctl: no controller answered (a device listed without an "
                             "identity did not answer: check its supply and cable)\n");
        return kExitFailed;
    }
    if (!controller) {
        std::fprintf(stderr, "qdxctl: no controller found ('qdxctl doctor' tells what is in the "
                             "way)\n");
        return kExitNoDevice;
    }
    return kExitOk;
}

int runInfo(Controller *c, const Request &request)
{
    char identity[256] = "";
    char serial[64] = "";
    // The identity is read before the serial number, each into a fixed buffer whose size is
    // passed. Either failure goes to fail with the name of what was being read.
    int r = qdx_identity(c->device(), identity, sizeof identity);
    if (r != QDX_OK)
        return c->fail(r, "identity");
    if ((r = qdx_serial(c->device(), serial, sizeof serial)) != QDX_OK)
        return c->fail(r, "serial number");
    if (request.options.json) {
        Json j;
        j.beginObject().field("serial", serial).field("identity", identity).endObject();
        out(j.text() + "\n");
    } else {
        outf("identity: %s\nserial:   %s\n", identity, serial);
    }
    return kExitOk;
}

int runDoctorCommand(Controller *, const Request &request)
{
    // Doctor receives the serial number and channel mask and ignores the Controller pointer.
    return runDoctor(request.options.serial, request.options.mask);
}

void checkHelp(Request &request)
{
    // With no argument, the topic stays unset and runHelp prints the general help. validate's form
    // "[COMMAND]" allows at most one word.
    if (request.options.args.empty())
        return;
    request.topic = findCommand(request.options.args[0]);
    if (!request.topic)
        usage("no command named '" + request.options.args[0] + "'");
}

int runHelp(Controller *, const Request &request)
{
    const bool written =
        request.topic ? printCommandHelp(stdout, *request.topic) : printHelp(stdout);
    if (!written)
        outputFailed();
    return kExitOk;
}

// ---- init ----

// The values of qdxc_settings by the words qdxctl's messages use for them.
struct SettingName {
    const char *member;  // as qdxc_settings_check names it
    const char *words;   // as qdxctl's options name it
    double (*value)(const qdxc_settings &);
};

// The member names are those that qdxc_settings_check reports. dec and dec_power carry the same
// words as acc and acc_power because --acc and --acc-power each set both members of their pair.
const SettingName kSettingNames[] = {
    {"step_mode", "step mode", [](const qdxc_settings &s) { return double(s.step_mode); }},
    {"full_step_speed", "full-step speed",
     [](const qdxc_settings &s) { return s.full_step_speed; }},
    {"max_speed", "speed", [](const qdxc_settings &s) { return s.max_speed; }},
    {"acc", "acc", [](const qdxc_settings &s) { return s.acc; }},
    {"dec", "acc", [](const qdxc_settings &s) { return s.dec; }},
    {"config", "CONFIG", [](const qdxc_settings &s) { return double(s.config); }},
    {"hold_power", "hold power", [](const qdxc_settings &s) { return s.hold_power; }},
    {"run_power", "run power", [](const qdxc_settings &s) { return s.run_power; }},
    {"acc_power", "acc power", [](const qdxc_settings &s) { return s.acc_power; }},
    {"dec_power", "acc power", [](const qdxc_settings &s) { return s.dec_power; }},
};

// The defaults of the command layer, then a settings file's values, then
// the options (which win); every value checked against the layer's ranges.
// The file is read here, once: a pipe gives its text only once.
void checkInit(Request &request)
{
    const Options &o = request.options;
    qdxc_settings &s = request.settings;
    // Values are applied in three layers, in this order: the layer's defaults, then the file's
    // values where present, then the options. value_or keeps the earlier value for any key the
    // file or the options lack.
    qdxc_settings_default(&s);
    if (o.settings) {
        PanelSettings file;
        std::string error;
        if (!readPanelSettings(*o.settings, file, error))
            usage("--settings: " + error);
        s.step_mode = file.stepMode.value_or(s.step_mode);
        s.max_speed = file.speed.value_or(s.max_speed);
        s.hold_power = file.holdPower.value_or(s.hold_power);
        s.run_power = file.runPower.value_or(s.run_power);
        // The file's acceleration power sets the deceleration power too, just as --acc-power does
        // below.
        s.acc_power = s.dec_power = file.accPower.value_or(s.acc_power);
    }
    s.step_mode = o.stepMode.value_or(s.step_mode);
    s.max_speed = o.speed.value_or(s.max_speed);
    // --acc sets acceleration and deceleration together. The file supplies no acc value, so only
    // the default or this option sets them.
    if (o.acc)
        s.acc = s.dec = *o.acc;
    s.hold_power = o.hold.value_or(s.hold_power);
    s.run_power = o.runPower.value_or(s.run_power);
    if (o.accPower)
        s.acc_power = s.dec_power = *o.accPower;

    // These are preset so that a check which reports nothing still leaves defined values; what may
    // stay null and is tested before use.
    qdxc_quantity quantity = QDXC_Q_COUNT;
    const char *what = nullptr;
    if (qdxc_settings_check(&s, &quantity, &what) == QDX_OK)
        return;
    const qdxc_range_info range = layerRange(quantity);
    // The unit is joined with a leading space only when it is not empty.
    const std::string unit = *range.unit ? std::string(" ") + range.unit : std::string();
    // The first entry whose member matches names the value in the message, using the option's
    // words and the offending value formatted with %g.
    for (const SettingName &name : kSettingNames)
        if (what && std::string(what) == name.member)
            usage(std::string(name.words) + " " + formatNumber(name.value(s)) + " is outside " +
                  range.text + unit);
    // Reached when what is null or matches no entry of kSettingNames.
    usage(std::string(what ? what : "a value") + " is outside " + range.text + unit);
}

int runInit(Controller *c, const Request &request)
{
    // A change the driver takes only with the bridges off is refused by the
    // command layer with its reason and remedy in the handle's error text.
    const int r = qdxc_initialise_settings(c->device(), request.options.mask, &request.settings,
                                           request.options.release ? QDXC_INIT_RELEASE : 0u);
    // The settings were filled in by checkInit, and --release adds the release flag.
    return r == QDX_OK ? kExitOk : c->fail(r, "init");
}

// ---- status and the other reads ----

std::string statusHuman(std::uint16_t s)
{
    // Starts with a header line showing the word in hex, then adds one yes/no row per flag, with
    // labels padded to 17 columns. Direction and motion follow the switch-event row rather than
    // being rows of their own, so the forward flag appears only as forward or reverse.
    std::string text;
    auto yesNo = [&](qdxc_flag f) { return qdxc_status_flag(s, f) ? "yes" : "no"; };
    char line[128];
    std::snprintf(line, sizeof line, "status 0x%04X\n", s);
    text += line;
    const struct {
        const char *label;
        qdxc_flag flag;
    } rows[] = {{"high impedance", QDXC_FLAG_HIZ},
                {"busy", QDXC_FLAG_BUSY},
                {"switch closed", QDXC_FLAG_SWITCH_CLOSED},
                {"switch event", QDXC_FLAG_SWITCH_EVENT},
                {"command refused", QDXC_FLAG_CMD_NOT_PERFORMED},
                {"command unknown", QDXC_FLAG_WRONG_CMD},
                {"undervoltage", QDXC_FLAG_UVLO},
                {"thermal warning", QDXC_FLAG_THERMAL_WARNING},
                {"thermal shutdown", QDXC_FLAG_THERMAL_SHUTDOWN},
                {"overcurrent", QDXC_FLAG_OVERCURRENT},
                {"stall bridge A", QDXC_FLAG_STALL_A},
                {"stall bridge B", QDXC_FLAG_STALL_B},
                {"step clock", QDXC_FLAG_STEP_CLOCK}};
    for (const auto &row : rows) {
        std::snprintf(line, sizeof line, "  %-17s%s\n", row.label, yesNo(row.flag));
        text += line;
        if (row.flag == QDXC_FLAG_SWITCH_EVENT) {
            std::snprintf(line, sizeof line, "  %-17s%s\n  %-17s%s\n", "direction",
                          qdxc_status_flag(s, QDXC_FLAG_FORWARD) ? "forward" : "reverse", "motion",
                          qdxc_motion_name(qdxc_status_motion(s)));
            text += line;
        }
    }
    return text;
}

void statusJson(Json &j, std::uint16_t s)
{
    // Every flag below QDXC_FLAG_COUNT becomes a boolean field named by qdxc_flag_name, except the
    // forward flag, which becomes the direction string. Only a return of exactly 1 counts as set.
    j.field("status", static_cast<long long>(s));
    for (int f = 0; f < QDXC_FLAG_COUNT; ++f)
        if (f != QDXC_FLAG_FORWARD)
            j.field(qdxc_flag_name(static_cast<qdxc_flag>(f)),
                    qdxc_status_flag(s, static_cast<qdxc_flag>(f)) == 1);
    j.field("direction", qdxc_status_flag(s, QDXC_FLAG_FORWARD) ? "forward" : "reverse");
    j.field("motion", qdxc_motion_name(qdxc_status_motion(s)));
}

int runStatus(Controller *c, const Request &request)
{
    const Options &o = request.options;
    return perChannel(*c, o, "status", [&](int channel, Json &j, std::string &human) {
        std::uint16_t s = 0;
        // --clear selects the command that reads and clears the latched flags. Each channel gets
        // its own call, so with several channels each is cleared as it is read.
        const int r = o.clear ? qdxc_clear_status(c->device(), maskOf(channel), &s)
                              : qdxc_get_status(c->device(), maskOf(channel), &s);
        if (r == QDX_OK) {
            statusJson(j, s);
            human = statusHuman(s);
        }
        return r;
    });
}

int runPos(Controller *c, const Request &request)
{
    return perChannel(*c, request.options, "position",
                      [&](int channel, Json &j, std::string &human) {
                          std::int32_t p = 0;
                          const int r = qdxc_get_position(c->device(), maskOf(channel), &p);
                          if (r == QDX_OK) {
                              j.field("position", static_cast<long long>(p));
                              human = std::to_string(p) + "\n";
                          }
                          return r;
                      });
}

int runVcc(Controller *c, const Request &request)
{
    return perChannel(*c, request.options, "supply voltage",
                      [&](int channel, Json &j, std::string &human) {
                          double v = 0;
                          const int r = qdxc_get_vcc(c->device(), maskOf(channel), &v);
                          if (r == QDX_OK) {
                              // JSON volts are rounded to two decimals: 11.996 becomes
                              // round(1199.6)/100, which is 12. The text form also shows two
                              // decimals.
                              j.field("volts", std::round(v * 100) / 100);
                              human = formatReal(v, 2) + "\n";
                          }
                          return r;
                      });
}

int runLimits(Controller *c, const Request &request)
{
    std::uint8_t limits = 0;
    // One qdx_limits call reads the switches of all channels as a bit mask. The reader below only
    // picks out each channel's bit, so it cannot fail.
    const int r = qdx_limits(c->device(), &limits);
    if (r != QDX_OK)
        return c->fail(r, "limits");
    return perChannel(*c, request.options, "limits", [&](int channel, Json &j, std::string &human) {
        const bool closed = (limits & maskOf(channel)) != 0;
        j.field("switch_closed", closed);
        human = closed ? "closed\n" : "open\n";
        return static_cast<int>(QDX_OK);
    });
}

// The register's value in its unit as text; index is one of the layer's
// own, so the layer always has a text for it.
std::string registerText(std::size_t index, std::int32_t raw)
{
    char text[64] = "";
    // On failure the text is empty, rather than whatever the call left in the buffer.
    if (qdxc_register_format(index, raw, text, sizeof text) != QDX_OK)
        text[0] = '\0';
    return text;
}

void registerJson(Json &j, std::size_t index, std::int32_t raw)
{
    std::uint8_t address = 0;
    // If the info call fails, the address is reported as 0.
    if (qdxc_register_info(index, &address, nullptr, nullptr) != QDX_OK)
        address = 0;
    j.field("name", qdxc_register_name(index))
        .field("address", static_cast<long long>(address))
        .field("raw", static_cast<long long>(raw));
    double value = 0;
    const char *unit = "";
    // value and unit are added only when the layer converts the raw value; name, address, raw and
    // text always appear.
    if (qdxc_register_value(index, raw, &value, &unit) == QDX_OK)
        j.field("value", value).field("unit", unit);
    j.field("text", registerText(index, raw));
}

std::string registerHuman(std::size_t index, std::int32_t raw)
{
    std::uint8_t address = 0;
    if (qdxc_register_info(index, &address, nullptr, nullptr) != QDX_OK)
        address = 0;
    char line[160];
    // Uses fixed columns: the name in 11 characters, the address as two hex digits, the raw value
    // as six, then the text with its unit.
    std::snprintf(line, sizeof line, "%-11s 0x%02X  0x%06X  %s\n", qdxc_register_name(index),
                  address, static_cast<unsigned>(raw), registerText(index, raw).c_str());
    return line;
}

int runRegs(Controller *c, const Request &request)
{
    return perChannel(
        *c, request.options, "registers", [&](int channel, Json &j, std::string &human) {
            // The first register that fails ends the read with its code, which perChannel passes
            // to fail. Each register adds one line, so with several channels the output becomes
            // titled blocks.
            j.key("registers").beginArray();
            for (std::size_t i = 0; i < qdxc_register_count(); ++i) {
                std::int32_t raw = 0;
                const int r = qdxc_get_register(c->device(), maskOf(channel), i, &raw);
                if (r != QDX_OK)
                    return r;
                j.beginObject();
                registerJson(j, i, raw);
                j.endObject();
                human += registerHuman(i, raw);
            }
            j.endArray();
            return static_cast<int>(QDX_OK);
        });
}

// ---- get and set: a register by name, or a raw driver command ----

void checkGet(Request &request)
{
    const std::vector<std::string> &args = request.options.args;
    // The form is chosen by count alone: two words are BITS CMD, and one word is a register name.
    // validate has already limited the count to one or two.
    if (args.size() == 2)
        request.raw = rawCommandArgument(args[0], args[1], nullptr);
    else
        request.reg = registerArgument(args[0]);
}

int runGet(Controller *c, const Request &request)
{
    if (request.raw) {
        const RawCommand raw = *request.raw;
        return perChannel(
            *c, request.options, "get", [&](int channel, Json &j, std::string &human) {
                std::int32_t v = 0;
                const int r =
                    qdx_get(c->device(), maskOf(channel), static_cast<std::int8_t>(raw.bits),
                            static_cast<std::uint8_t>(raw.code), &v);
                if (r == QDX_OK) {
                    j.field("raw", static_cast<long long>(v));
                    char line[64];
                    // Prints the value signed and in hex: 300 prints as "300 (0x00012C)".
                    std::snprintf(line, sizeof line, "%d (0x%06X)\n", v, static_cast<unsigned>(v));
                    human = line;
                }
                return r;
            });
    }
    const std::size_t index = request.reg;
    return perChannel(*c, request.options, "get", [&](int channel, Json &j, std::string &human) {
        std::int32_t raw = 0;
        const int r = qdxc_get_register(c->device(), maskOf(channel), index, &raw);
        if (r == QDX_OK) {
            registerJson(j, index, raw);
            char line[128];
            std::snprintf(line, sizeof line, "%d (0x%06X) %s\n", raw, static_cast<unsigned>(raw),
                          registerText(index, raw).c_str());
            human = line;
        }
        return r;
    });
}

void checkSet(Request &request)
{
    const std::vector<std::string> &args = request.options.args;
    // Three words are the raw form BITS CMD VALUE, and two are a register and its raw value. The
    // value is checked here against the register, before any device call.
    if (args.size() == 3) {
        request.raw = rawCommandArgument(args[0], args[1], &args[2]);
        return;
    }
    request.reg = registerArgument(args[0]);
    request.value = registerValueArgument(request.reg, args[1]);
}

int runSet(Controller *c, const Request &request)
{
    const std::uint8_t mask = request.options.mask;
    if (request.raw) {
        const RawCommand raw = *request.raw;
        // The write goes to every chosen channel in one call, not channel by channel as the reads
        // do.
        const int r = qdx_set(c->device(), mask, static_cast<std::int8_t>(raw.bits),
                              static_cast<std::uint8_t>(raw.code), raw.value);
        return r == QDX_OK ? kExitOk : c->fail(r, "set");
    }
    const int r = qdxc_set_register(c->device(), mask, request.reg, request.value);
    return r == QDX_OK ? kExitOk
                       : c->fail(r, std::string("set ") + qdxc_register_name(request.reg));
}

// ---- motion ----

void checkRun(Request &request)
{
    // The sign of SPEED is the direction, so only its magnitude is range-checked.
    request.speed = speedArgument(request.options.args[0], true);
}

int runRun(Controller *c, const Request &request)
{
    const std::uint8_t mask = request.options.mask;
    double limit[3] = {0, 0, 0};
    // limit holds one entry per channel, indexed by channel - 1. A positive entry is the MAX_SPEED
    // that the run was held to. Those capped channels are reported on standard error, and the exit
    // code stays success.
    const int r = qdxc_run_limits(c->device(), mask, request.speed, limit);
    if (r != QDX_OK)
        return c->fail(r, "run");
    for (int channel : channelsOf(mask))
        if (limit[channel - 1] > 0)
            std::fprintf(stderr,
                         "qdxctl: channel %d: speed limited to its MAX_SPEED of %.2f full "
                         "steps/s (raise it with init --speed)\n",
                         channel, limit[channel - 1]);
    return kExitOk;
}

int waitForMove(Controller &c, const Options &o)
{
    // The timeout is -1 when no --timeout was given. waitOutcome turns the wait's result into an
    // exit code.
    const double timeout = o.timeout ? *o.timeout : -1;
    return waitOutcome(c, o.mask, qdxc_wait(c.device(), o.mask, timeout, 0, interruptFlag()),
                       timeout, "wait");
}

void checkGoto(Request &request)
{
    timeoutNeedsWait(request);
    // Only the waiting path prints anything, through checkArrival, so --json without --wait is
    // refused.
    if (request.options.json && !request.options.wait)
        usage("--json applies to goto with --wait");
    request.position = positionArgument(request.options.args[0]);
}

// After a goto has ended: a motor that stands elsewhere was stopped on its
// way, one that shows a driver fault (stall, overcurrent, undervoltage,
// thermal shutdown) may stand anywhere, and a script must take neither for
// arrival. With --json one object tells every channel.
int checkArrival(Controller &c, const Options &o, std::int32_t target)
{
    // Every channel is checked and reported even after one fails; code becomes kExitFailed if any
    // channel did not arrive.
    int code = kExitOk;
    Json j;
    j.beginObject().field("target", static_cast<long long>(target)).key("channels").beginArray();
    for (int channel : channelsOf(o.mask)) {
        int which = 0, atSwitch = 0;
        std::int32_t position = target;
        const int r =
            qdxc_check_arrival(c.device(), maskOf(channel), target, &which, &position, &atSwitch);
        // Stopped short and fault are outcomes to report. Any other failure ends the check through
        // fail at once.
        if (r != QDX_OK && r != QDX_STOPPED_SHORT && r != QDX_FAULT)
            return c.fail(r, "position of channel " + std::to_string(channel));
        char text[256] = "";
        char fault[128] = "";
        // The handle's error text explains a non-arrival; it stays empty if it cannot be fetched.
        if (r != QDX_OK && qdx_error(c.device(), text, sizeof text, nullptr) != QDX_OK)
            text[0] = '\0';
        if (r == QDX_FAULT) {
            std::uint16_t status = 0;
            // The fault description comes from a fresh status read; if that read fails, the fault
            // field stays empty.
            if (qdxc_get_status(c.device(), maskOf(channel), &status) == QDX_OK)
                qdxc_describe_faults(status, fault, sizeof fault);
            std::fprintf(stderr, "qdxctl: %s; it stands at %d (target %d)\n", text, position,
                         target);
        } else if (r == QDX_STOPPED_SHORT) {
            std::fprintf(stderr, "qdxctl: %s\n", text);
        }
        if (r != QDX_OK)
            code = kExitFailed;
        j.beginObject()
            .field("chan", static_cast<long long>(channel))
            .field("position", static_cast<long long>(position))
            .field("arrived", r == QDX_OK)
            .field("fault", fault)
            .field("text", text)
            .endObject();
    }
    j.endArray().endObject();
    // The object is built in every case but printed only with --json; in text mode, problems are
    // reported on standard error alone.
    if (o.json)
        out(j.text() + "\n");
    return code;
}

int runGoto(Controller *c, const Request &request)
{
    const Options &o = request.options;
    if (o.wait) {
        catchSignals();  // before the move starts, so no Ctrl-C is missed
        // The latched fault flags are to tell what this move met, not an
        // earlier one: the command layer clears them first.
        const int r = qdxc_clear_faults(c->device(), o.mask, nullptr);
        if (r != QDX_OK)
            return c->fail(r, "goto");
    }
    // With --wait, the order is: signals caught, faults cleared, move started, then the wait and
    // the arrival check. A wait that does not end in success returns its own code and skips the
    // arrival check.
    const int r = qdxc_goto(c->device(), o.mask, request.position);
    if (r != QDX_OK)
        return c->fail(r, "goto");
    if (!o.wait)
        return kExitOk;
    const int code = waitForMove(*c, o);
    return code != kExitOk ? code : checkArrival(*c, o, request.position);
}

void checkHome(Request &request)
{
    timeoutNeedsWait(request);
    const std::vector<std::string> &args = request.options.args;
    // With no SPEED, the layer's default homing speed is used.
    request.speed = args.empty() ? qdxc_home_speed_default() : speedArgument(args[0], false);
}

// home --wait: homing that ends at the switch's closing point however it
// begins (a closed switch is released first, then approached again), so
// that a script that homes and moves on runs the same each time.
int homeAndWait(Controller &c, const Options &o, double speed)
{
    bool closed = false;
    for (int channel : channelsOf(o.mask)) {
        std::uint16_t s = 0;
        // The status is read only to choose the message: any chosen channel with its switch closed
        // gives the releasing wording.
        const int r = qdxc_get_status(c.device(), maskOf(channel), &s);
        if (r != QDX_OK)
            return c.fail(r, "status of channel " + std::to_string(channel));
        closed = closed || qdxc_status_flag(s, QDXC_FLAG_SWITCH_CLOSED) == 1;
    }
    out(closed ? "switch closed: releasing it, then moving to the switch\n"
               : "moving to the switch\n");
    // Flushed so the message shows before a wait that may take a long time.
    if (std::fflush(stdout) != 0)
        outputFailed();
    const double timeout = o.timeout ? *o.timeout : -1;
    // qdxc_home_wait performs the release and the approach; its result goes through waitOutcome
    // like any other wait.
    const int r = qdxc_home_wait(c.device(), o.mask, speed, timeout, 0, interruptFlag(), nullptr,
                                 nullptr, nullptr);
    return waitOutcome(c, o.mask, r, timeout, "home");
}

int runHome(Controller *c, const Request &request)
{
    const Options &o = request.options;
    if (o.wait) {
        catchSignals();
        return homeAndWait(*c, o, request.speed);
    }
    int released = 0;
    // Without --wait, one homing command is sent, and released tells whether a closed switch is
    // being released.
    const int r = qdxc_home(c->device(), o.mask, request.speed, &released);
    if (r != QDX_OK)
        return c->fail(r, "home");
    out(released ? "switch closed: releasing it\n" : "moving to the switch\n");
    return kExitOk;
}

void checkStop(Request &request)
{
    timeoutNeedsWait(request);
}

int runStop(Controller *c, const Request &request)
{
    const Options &o = request.options;
    // With --wait, signals are caught before the stop is sent, as in goto.
    if (o.wait)
        catchSignals();
    const int r = qdxc_soft_stop(c->device(), o.mask);
    if (r != QDX_OK)
        return c->fail(r, "stop");
    return o.wait ? waitForMove(*c, o) : kExitOk;
}

int runZero(Controller *c, const Request &request)
{
    const int r = qdxc_set_position(c->device(), request.options.mask, 0);
    return r == QDX_OK ? kExitOk : c->fail(r, "zero");
}

int runHardStop(Controller *c, const Request &request)
{
    const int r = qdxc_hard_stop(c->device(), request.options.mask);
    return r == QDX_OK ? kExitOk : c->fail(r, "hardstop");
}

int runHiz(Controller *c, const Request &request)
{
    const int r = qdxc_hiz(c->device(), request.options.mask);
    return r == QDX_OK ? kExitOk : c->fail(r, "hiz");
}

int runWait(Controller *c, const Request &request)
{
    catchSignals();
    return waitForMove(*c, request.options);
}

// ---- watch ----

void checkWatch(Request &request)
{
    const Options &o = request.options;
    if (o.json && o.csv)
        usage("--json and --csv exclude each other");
    if (!o.args.empty()) {
        // SECONDS may be any non-negative number. 0 makes runWatch sample until interrupted,
        // because its end test requires seconds above 0.
        request.seconds = realArgument("SECONDS", o.args[0]);
        if (request.seconds < 0)
            usage("SECONDS must not be negative, not " + o.args[0]);
    }
}

std::string isoTime(std::chrono::system_clock::time_point t)
{
    // Milliseconds since the epoch are split into whole seconds for the calendar fields and a
    // remainder for the fraction. The result is printed in UTC with a trailing Z.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    // The two platform calls take their arguments in opposite order.
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

int runWatch(Controller *c, const Request &request)
{
    const Options &o = request.options;
    const double seconds = request.seconds;
    catchSignals();
    const std::vector<int> channels = channelsOf(o.mask);
    if (o.csv) {
        // Adds one position column per channel, plus busy, switch and motion columns with
        // --status. Channels 1 and 3 without --status give "time,elapsed,pos1,pos3".
        std::string header = "time,elapsed";
        for (int ch : channels) {
            header += ",pos" + std::to_string(ch);
            if (o.withStatus)
                header += ",busy" + std::to_string(ch) + ",switch" + std::to_string(ch) +
                          ",motion" + std::to_string(ch);
        }
        out(header + "\n");
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto period = std::chrono::milliseconds(100);
    for (long n = 0;;) {
        // Sample n is due n periods after start, so time lost in sleeping does not make the grid
        // drift.
        const auto due = start + n * period;
        // With 10 seconds, samples 0 to 99 are taken, and sample 100, due at 10 s, ends the loop:
        // 100 samples in all.
        if (seconds > 0 && due - start >= std::chrono::duration<double>(seconds))
            break;
        // Sleeping in slices of at most 10 ms lets an interrupt end the watch within about that
        // time.
        while (Clock::now() < due && !interrupted())
            std::this_thread::sleep_for(
                std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(10)));
        if (interrupted())
            break;
        // Timestamps come from the wall clock, while elapsed comes from the steady clock, which
        // changes to the system clock do not move.
        const auto wall = std::chrono::system_clock::now();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        Json j;
        j.beginObject()
            .field("time", isoTime(wall))
            .field("elapsed", std::round(elapsed * 1000) / 1000);
        j.key("channels").beginArray();
        std::string csv = isoTime(wall) + "," + formatReal(elapsed, 3);
        std::string human = isoTime(wall);
        for (int ch : channels) {
            std::int32_t p = 0;
            int r = qdxc_get_position(c->device(), maskOf(ch), &p);
            std::uint16_t s = 0;
            if (r == QDX_OK && o.withStatus)
                r = qdxc_get_status(c->device(), maskOf(ch), &s);
            // A signal that interrupted the read ends the watch as it
            // would have between samples.
            if (r != QDX_OK && interrupted())
                return kExitOk;
            if (r != QDX_OK)
                return c->fail(r, "watch");
            j.beginObject()
                .field("chan", static_cast<long long>(ch))
                .field("position", static_cast<long long>(p));
            csv += "," + std::to_string(p);
            human += "  " + std::to_string(p);
            if (o.withStatus) {
                const bool busy = qdxc_status_flag(s, QDXC_FLAG_BUSY) == 1;
                const bool sw = qdxc_status_flag(s, QDXC_FLAG_SWITCH_CLOSED) == 1;
                const char *motion = qdxc_motion_name(qdxc_status_motion(s));
                j.field("busy", busy).field("switch_closed", sw).field("motion", motion);
                csv +=
                    std::string(",") + (busy ? "1" : "0") + "," + (sw ? "1" : "0") + "," + motion;
                human +=
                    std::string(busy ? " busy" : " idle") + (sw ? " switch" : "") + " " + motion;
            }
            j.endObject();
        }
        j.endArray().endObject();
        // checkWatch refused --json together with --csv, so this order only chooses between them
        // and the plain line.
        out(o.json ? j.text() + "\n" : o.csv ? csv + "\n" : human + "\n");
        if (std::fflush(stdout) != 0)
            outputFailed();
        // A failed write, such as one to a closed pipe, ends the watch with kExitFailed.
        if (outputHasFailed())
            return kExitFailed;
        // The next sample on the 100 ms grid, skipping the slots that came
        // too close (a stopped or starved process, a slow line): a late run
        // goes on at ten a second rather than catching up with a burst of
        // samples a moment apart.
        const auto next = Clock::now() + period / 2 - start;
        // Rounds up to the first slot at least half a period from now. Sample 3 ending at 320 ms
        // gives 370 ms and slot 4, due at 400 ms. Ending at 360 ms gives 410 ms and slot 5,
        // skipping 400. Ending at 1260 ms after a stall gives slot 14.
        n = std::max(n + 1, static_cast<long>((next + period - Clock::duration(1)) / period));
    }
    // Interrupted or not, watch ends well: it moves nothing, so there is
    // nothing to stop (130 would claim a stop that did not happen).
    return kExitOk;
}

// ---- the table ----

const Command kCommands[] = {
    {"list",
     {""},
     "--json",
     false,
     "the attached devices, one line each: serial, state, identity",
     checkNothing,
     runList},
    {"info",
     {""},
     "--json",
     true,
     "identity text and serial number of the controller",
     checkNothing,
     runInfo},
    {"init",
     {""},
     "--step-mode --speed --acc --hold --run-power --acc-power --settings --release",
     true,
     "the panel's \"Open Device\" initialisation of the chosen channels; may be run again: only "
     "values that differ are written, and a change of step mode or CONFIG while the bridges hold "
     "the motor is refused (exit 1, with the remedy) unless --release is given",
     checkInit,
     runInit},
    {"status",
     {""},
     "--clear --json",
     true,
     "the STATUS word, decoded (--clear: the GetStatus command, which clears the latched flags)",
     checkNothing,
     runStatus},
    {"pos", {""}, "--json", true, "absolute position (microsteps)", checkNothing, runPos},
    {"zero", {""}, "", true, "set the absolute position to 0", checkNothing, runZero},
    {"vcc", {""}, "--json", true, "supply voltage (V)", checkNothing, runVcc},
    {"limits",
     {""},
     "--json",
     true,
     "home switch of each channel: open or closed",
     checkNothing,
     runLimits},
    {"regs",
     {""},
     "--json",
     true,
     "every register of each chosen channel: name, raw value, value in units",
     checkNothing,
     runRegs},
    {"get",
     {"REGISTER", "BITS CMD"},
     "--json",
     true,
     "one register by name (get ABS_POS); or a raw read: field width in bits and driver command "
     "byte",
     checkGet,
     runGet},
    {"set",
     {"REGISTER VALUE", "BITS CMD VALUE"},
     "",
     true,
     "one register by name, raw value (set MAX_SPEED 0x41); or a raw driver command with its "
     "value, which must fit in BITS bits",
     checkSet,
     runSet},
    {"run",
     {"SPEED"},
     "",
     true,
     "run at SPEED full steps/s ({range:run_speed}), negative in reverse; says so when "
     "MAX_SPEED limits it",
     checkRun,
     runRun},
    {"goto",
     {"POS"},
     "--wait --timeout --json",
     true,
     "move to POS microsteps ({range:position}); with --wait, exit 1 when the motor stopped "
     "elsewhere (its home switch closed) or a driver fault shows (stall, overcurrent, "
     "undervoltage, thermal shutdown; flags left from before are cleared first); with --wait "
     "--json one object per run: target, and per channel position, arrived, fault",
     checkGoto,
     runGoto},
    {"home",
     {"[SPEED]"},
     "--wait --timeout",
     true,
     "switch closed: release it (ReleaseSW); else run forward until it closes (GoUntil, default "
     "{default:home_speed} full steps/s, at least {min:home_speed}); position 0 there. With "
     "--wait a closed switch is released and then approached again, so that homing ends at the "
     "same place however it began; exit 1 when a driver fault shows",
     checkHome,
     runHome},
    {"stop",
     {""},
     "--wait --timeout",
     true,
     "soft stop: decelerate, then hold",
     checkStop,
     runStop},
    {"hardstop", {""}, "", true, "stop at once, then hold", checkNothing, runHardStop},
    {"hiz", {""}, "", true, "stop at once, bridges off", checkNothing, runHiz},
    {"wait",
     {""},
     "--timeout",
     true,
     "wait until no chosen channel is busy; interrupted, the motor is stopped as after any "
     "interrupted wait",
     checkNothing,
     runWait},
    {"watch",
     {"[SECONDS]"},
     "--csv --status --json",
     true,
     "position ten times a second with host timestamps (default 10 s; 0 until interrupted); "
     "interrupted, it ends with exit 0 (it moves nothing, so nothing is stopped)",
     checkWatch,
     runWatch},
    {"doctor",
     {""},
     "",
     false,
     "what stands between this machine and a working controller, with fixes",
     checkNothing,
     runDoctorCommand},
    {"help",
     {"[COMMAND]"},
     "",
     false,
     "this text; with a command, that command's usage and options (as COMMAND --help)",
     checkHelp,
     runHelp},
};

}  // namespace

// The span covers the static table and stays valid for the whole run.
std::span<const Command> commandTable()
{
    return kCommands;
}

// Uses an exact, case-sensitive match on the name.
const Command *findCommand(const std::string &name)
{
    for (const Command &command : kCommands)
        if (name == command.name)
            return &command;
    return nullptr;
}

std::size_t minArguments(const Command &command)
{
    // Finds the fewest required words over all forms, where a bracketed word is optional. get's
    // "REGISTER" and "BITS CMD" give 1, home's "[SPEED]" gives 0, and the empty form gives 0. Null
    // entries are skipped, and with no form at all the result is 0.
    std::size_t least = SIZE_MAX;
    for (const char *form : command.forms) {
        if (!form)
            continue;
        std::size_t required = 0;
        for (const std::string &w : words(form))
            required += w.front() == '[' ? 0 : 1;
        least = std::min(least, required);
    }
    return least == SIZE_MAX ? 0 : least;
}

std::size_t maxArguments(const Command &command)
{
    // Finds the most words of any form, optional ones included: set gives 3.
    std::size_t most = 0;
    for (const char *form : command.forms)
        if (form)
            most = std::max(most, words(form).size());
    return most;
}

bool takesOption(const Command &command, const std::string &option)
{
    // Uses an exact word match against the command's option list.
    const std::vector<std::string> taken = words(command.options);
    return std::find(taken.begin(), taken.end(), option) != taken.end();
}

std::string synopsis(const Command &command)
{
    // Builds text such as "goto POS [--wait] [--timeout S] [--json]". The init options collapse
    // into a single "[INIT OPTIONS]", and several forms are joined by " | ".
    std::string text = command.name;
    std::string forms;
    for (const char *form : command.forms)
        if (form && *form)
            forms += (forms.empty() ? "" : " | ") + std::string(form);
    if (!forms.empty())
        text += " " + forms;
    bool initOptions = false;
    for (const std::string &name : words(command.options)) {
        const OptionDef *opt = findOption(name);
        if (opt && opt->group == OptionDef::Init) {
            if (!initOptions)
                text += " [INIT OPTIONS]";
            initOptions = true;
            continue;
        }
        text += " [" + name + (opt && opt->value ? std::string(" ") + opt->value : "") + "]";
    }
    return text;
}

void validate(const Command &command, Request &request)
{
    const Options &o = request.options;
    const std::string name = command.name;
    const std::string usageHint = " (usage: qdxctl [OPTIONS] " + synopsis(command) + ")";
    // The counts are checked before command.check, so the checks can index args up to the minimum
    // without testing its size.
    if (o.args.size() < minArguments(command))
        usage(name + " needs " + (minArguments(command) == 1 ? "an argument" : "more arguments") +
              usageHint);
    if (o.args.size() > maxArguments(command))
        usage(name + ": unexpected argument '" + o.args[maxArguments(command)] + "'" + usageHint);
    // Only Command and Init options are in used, so General options are never refused here.
    for (const std::string &option : o.used)
        if (!takesOption(command, option))
            usage(option + " does not apply to " + name);
    command.check(request);
}
