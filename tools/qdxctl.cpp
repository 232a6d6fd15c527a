// qdxctl: the controller from the command line, for a bench without the panel
// and for scripts. Each run opens one controller (chosen by serial number, or
// the only one attached), carries out one command on the chosen channels and
// exits. Everything the driver knows (units, registers, homing, waiting)
// comes from the command layer's C interface (qdxcontrol.h); the handle API
// (qdxlink_handle.h) lists, opens and traces.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Doctor.h"
#include "Help.h"
#include "Json.h"
#include "Numbers.h"
#include "PanelSettings.h"
#include "qdxcontrol.h"
#include "qdxlink_handle.h"

// The project's version, given by the build.
#ifndef QDXCTL_VERSION
#error "QDXCTL_VERSION must be defined by the build (the project's version)"
#endif

namespace {

// ---- signals: a wait ends within one poll when SIGINT, SIGTERM or SIGHUP
// arrives (a closed terminal is as much a request to stop as Ctrl-C) ----

volatile std::sig_atomic_t gInterrupted = 0;
static_assert(std::is_same_v<std::sig_atomic_t, int>, "the wait's cancel flag is an int");

extern "C" void onSignal(int)
{
    gInterrupted = 1;
}

void catchSignals()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a sleeping read returns early
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

const volatile int *cancelFlag()
{
    return &gInterrupted;
}

// ---- errors ----

struct UsageError {
    std::string message;
};

[[noreturn]] void usage(const std::string &message)
{
    throw UsageError{message};
}

// ---- parsing ----

bool looksNumeric(const std::string &text)
{
    double ignored = 0;
    long long ignoredInt = 0;
    return parseReal(text, ignored) || parseInteger(text, ignoredInt);
}

double realArgument(const std::string &what, const std::string &text)
{
    double v = 0;
    if (!parseReal(text, v))
        usage(what + " must be a number, not '" + text + "'");
    return v;
}

std::uint8_t parseChannels(const std::string &text)
{
    if (text == "all")
        return 7;
    std::uint8_t mask = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item != "1" && item != "2" && item != "3")
            usage("--chan takes 1, 2, 3, a list such as 1,3, or all; not '" + text + "'");
        mask = static_cast<std::uint8_t>(mask | (1u << (item[0] - '1')));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return mask;
}

int parseStepMode(const std::string &text)
{
    static const char *const kNames[] = {"full", "half", "1/4",  "1/8",
                                         "1/16", "1/32", "1/64", "1/128"};
    for (int i = 0; i < 8; ++i)
        if (text == kNames[i] || text == std::to_string(i))
            return i;
    if (text == "1/2")
        return 1;
    if (text == "1/1" || text == "1")
        return 0;
    usage("--step-mode takes 0..7 or full, half, 1/4 .. 1/128; not '" + text + "'");
}

std::vector<int> channelsOf(std::uint8_t mask)
{
    std::vector<int> channels;
    for (int c = 1; c <= 3; ++c)
        if (mask & (1u << (c - 1)))
            channels.push_back(c);
    return channels;
}

std::uint8_t maskOf(int channel)
{
    return static_cast<std::uint8_t>(1u << (channel - 1));
}

// ---- the command line ----

struct Options {
    std::string serial;
    std::uint8_t mask = 1;
    bool json = false;
    bool csv = false;
    bool wait = false;
    bool withStatus = false;
    bool clear = false;
    bool release = false;
    std::optional<double> timeout;
    std::string trace;
    // init
    std::optional<int> stepMode;
    std::optional<double> speed, acc, hold, runPower, accPower;
    std::string settings;
    std::vector<std::string> used;  // command-specific options given

    std::string command;
    std::vector<std::string> args;
};

Options parseCommandLine(int argc, char **argv, bool &help, bool &version)
{
    Options o;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (!optionsEnded && arg.rfind("--", 0) == 0 && arg.size() > 2) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        auto next = [&]() -> std::string {
            if (hasValue)
                return value;
            if (i + 1 >= argc)
                usage(arg + " needs a value");
            return argv[++i];
        };
        auto flag = [&]() {
            if (hasValue)
                usage(arg + " takes no value");
        };
        const bool isOption =
            !optionsEnded && arg.size() > 1 && arg[0] == '-' && !looksNumeric(arg);
        if (!isOption) {
            if (arg == "--" && !optionsEnded) {
                optionsEnded = true;
                continue;
            }
            if (o.command.empty())
                o.command = arg;
            else
                o.args.push_back(arg);
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            flag();
            help = true;
        } else if (arg == "--version") {
            flag();
            version = true;
        } else if (arg == "-d" || arg == "--serial") {
            o.serial = next();
            if (o.serial.empty())
                usage(arg + " needs a serial number");
        } else if (arg == "--chan") {
            o.mask = parseChannels(next());
        } else if (arg == "--json") {
            flag();
            o.json = true;
        } else if (arg == "--trace") {
            o.trace = next();
            if (o.trace.empty())
                usage("--trace needs a file name, or - for standard error");
        } else if (arg == "--wait") {
            flag();
            o.wait = true;
            o.used.push_back(arg);
        } else if (arg == "--timeout") {
            const double t = realArgument("--timeout", next());
            if (t < 0)
                usage("--timeout must not be negative");
            o.timeout = t;
            o.used.push_back(arg);
        } else if (arg == "--csv") {
            flag();
            o.csv = true;
            o.used.push_back(arg);
        } else if (arg == "--status") {
            flag();
            o.withStatus = true;
            o.used.push_back(arg);
        } else if (arg == "--clear") {
            flag();
            o.clear = true;
            o.used.push_back(arg);
        } else if (arg == "--step-mode") {
            o.stepMode = parseStepMode(next());
            o.used.push_back(arg);
        } else if (arg == "--speed") {
            o.speed = realArgument(arg, next());
            o.used.push_back(arg);
        } else if (arg == "--acc") {
            o.acc = realArgument(arg, next());
            o.used.push_back(arg);
        } else if (arg == "--hold") {
            o.hold = realArgument(arg, next());
            o.used.push_back(arg);
        } else if (arg == "--run-power") {
            o.runPower = realArgument(arg, next());
            o.used.push_back(arg);
        } else if (arg == "--acc-power") {
            o.accPower = realArgument(arg, next());
            o.used.push_back(arg);
        } else if (arg == "--release") {
            flag();
            o.release = true;
            o.used.push_back(arg);
        } else if (arg == "--settings") {
            o.settings = next();
            o.used.push_back(arg);
        } else {
            usage("unknown option '" + arg + "'");
        }
    }
    return o;
}

struct CommandRule {
    const char *name;
    std::size_t minArgs;
    std::size_t maxArgs;
    const char *options;  // command-specific options it takes, space-separated
    bool json;            // takes --json
    bool opens;           // needs a controller
};

const CommandRule kRules[] = {
    {"list", 0, 0, "", true, false},
    {"info", 0, 0, "", true, true},
    {"init", 0, 0, "--step-mode --speed --acc --hold --run-power --acc-power --settings --release",
     false, true},
    {"status", 0, 0, "--clear", true, true},
    {"pos", 0, 0, "", true, true},
    {"zero", 0, 0, "", false, true},
    {"vcc", 0, 0, "", true, true},
    {"limits", 0, 0, "", true, true},
    {"regs", 0, 0, "", true, true},
    {"get", 1, 2, "", true, true},
    {"set", 2, 3, "", false, true},
    {"run", 1, 1, "", false, true},
    {"goto", 1, 1, "--wait --timeout", true, true},
    {"home", 0, 1, "--wait --timeout", false, true},
    {"stop", 0, 0, "--wait --timeout", false, true},
    {"hardstop", 0, 0, "", false, true},
    {"hiz", 0, 0, "", false, true},
    {"wait", 0, 0, "--timeout", false, true},
    {"watch", 0, 1, "--csv --status", true, true},
    {"doctor", 0, 0, "", false, false},
};

const CommandRule &ruleFor(const Options &o)
{
    for (const CommandRule &rule : kRules) {
        if (o.command != rule.name)
            continue;
        if (o.args.size() < rule.minArgs)
            usage(o.command + " needs " + (rule.minArgs == 1 ? "an argument" : "more arguments"));
        if (o.args.size() > rule.maxArgs)
            usage(o.command + ": unexpected argument '" + o.args[rule.maxArgs] + "'");
        const std::string allowed = std::string(" ") + rule.options + " ";
        for (const std::string &option : o.used)
            if (allowed.find(" " + option + " ") == std::string::npos)
                usage(option + " does not apply to " + o.command);
        if (o.json && !rule.json)
            usage("--json does not apply to " + o.command);
        if (o.json && o.csv)
            usage("--json and --csv exclude each other");
        if (o.timeout && o.command != "wait" && !o.wait)
            usage("--timeout applies with --wait");
        if (o.json && o.command == "goto" && !o.wait)
            usage("--json applies to goto with --wait");
        return rule;
    }
    usage("unknown command '" + o.command + "'");
}

// ---- output ----

// Every write goes through these; a failed write is remembered and makes the
// run fail (exit 1) at the end.
bool gOutputFailed = false;
int gOutputErrno = 0;

void out(const std::string &text)
{
    if (std::fputs(text.c_str(), stdout) < 0 && !gOutputFailed) {
        gOutputFailed = true;
        gOutputErrno = errno;
    }
}

__attribute__((format(printf, 1, 2))) void outf(const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out(buffer);
}

// Flushes standard output; false (and a message) when it failed.
bool flushOutput()
{
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && !gOutputFailed) {
        gOutputFailed = true;
        gOutputErrno = errno;
    }
    if (gOutputFailed) {
        std::fprintf(stderr, "qdxctl: cannot write the output: %s\n",
                     std::strerror(gOutputErrno ? gOutputErrno : EIO));
    }
    return !gOutputFailed;
}

std::string formatReal(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// ---- results ----

int exitCodeOf(int result)
{
    switch (result) {
    case QDX_OK: return kExitOk;
    case QDX_NOT_FOUND: return kExitNoDevice;
    case QDX_SEVERAL: return kExitSeveral;
    case QDX_BUSY:
    case QDX_PERMISSION: return kExitBusy;
    case QDX_BAD_ARGUMENT: return kExitUsage;
    default: return kExitFailed;
    }
}

class Controller {
public:
    ~Controller()
    {
        if (device_)
            qdx_close(device_);
    }
    int open(const std::string &serial)
    {
        const int r = qdx_open(serial.empty() ? nullptr : serial.c_str(), &device_);
        if (r == QDX_OK)
            return kExitOk;
        // The reason is the library's text; a busy device's text already
        // says who may hold it.
        const char *why = qdx_open_error();
        std::string message = why && *why ? why : qdx_result_text(static_cast<qdx_result>(r));
        std::string hint;
        int code = exitCodeOf(r);
        // A device that gave no answer at all may be the controller: found
        // but not answering is exit 1, as it is when chosen by serial number.
        const std::string silent =
            r == QDX_NOT_FOUND && serial.empty() ? devicesNotAnswering() : std::string();
        if (!silent.empty()) {
            hint = silent + " did not answer: check the controller's supply and cable";
            code = kExitFailed;
        } else if (r == QDX_NOT_FOUND && serial.empty()) {
            hint = "is it plugged in? 'qdxctl doctor' tells what is in the way";
        } else if (r == QDX_NOT_FOUND) {
            hint = "'qdxctl list' shows the serial numbers attached";
        } else if (r == QDX_SEVERAL && message.find("serial") == std::string::npos) {
            hint = "choose one with -d SERIAL";
        } else if (r == QDX_PERMISSION) {
            hint = "you may not open it: 'qdxctl doctor' tells how to fix it";
        }
        std::fprintf(stderr, "qdxctl: %s%s%s\n", message.c_str(), hint.empty() ? "" : " (",
                     hint.empty() ? "" : (hint + ")").c_str());
        return code;
    }
    qdx_device *device() const { return device_; }

    // Message and exit code of a failed operation.
    int fail(int result, const std::string &what = "") const
    {
        char text[256] = "";
        if (result != QDX_BAD_ARGUMENT && result != QDXC_TIMEOUT && result != QDXC_CANCELLED)
            qdx_error(device_, text, sizeof text, nullptr);
        const std::string message = *text ? text : qdx_result_text(static_cast<qdx_result>(result));
        std::fprintf(stderr, "qdxctl: %s%s%s\n", what.c_str(), what.empty() ? "" : ": ",
                     message.c_str());
        return exitCodeOf(result);
    }

private:
    qdx_device *device_ = nullptr;
};

// ---- waiting and stopping ----

// After a wait ended by a signal: soft stop, wait for the stop (a second
// signal makes it a hard stop), exit 130.
int stopAfterInterrupt(Controller &c, std::uint8_t mask)
{
    std::fprintf(stderr, "qdxctl: interrupted, stopping the motor\n");
    gInterrupted = 0;
    qdxc_soft_stop(c.device(), mask);
    int r = qdxc_wait(c.device(), mask, 30.0, 0, cancelFlag());
    if (r == QDXC_CANCELLED || r == QDXC_TIMEOUT) {
        qdxc_hard_stop(c.device(), mask);
        r = qdxc_wait(c.device(), mask, 2.0, 0, nullptr);
    }
    if (r != QDX_OK) {
        c.fail(r, "stopping");
        return kExitFailed;
    }
    std::int32_t position = 0;
    for (int channel : channelsOf(mask))
        if (qdxc_get_position(c.device(), maskOf(channel), &position) == QDX_OK)
            std::fprintf(stderr, "qdxctl: channel %d stopped at %d\n", channel, position);
    return kExitInterrupted;
}

// The exit of a wait that ended with r after at most timeout s (what names
// the operation in a failure).
int waitOutcome(Controller &c, std::uint8_t mask, int r, double timeout, const char *what)
{
    if (r == QDX_OK)
        return kExitOk;
    // A signal that interrupted an exchange may surface as that exchange's
    // failure: it is still a request to stop.
    if (r == QDXC_CANCELLED || gInterrupted)
        return stopAfterInterrupt(c, mask);
    if (r == QDXC_TIMEOUT) {
        std::fprintf(stderr,
                     "qdxctl: still moving after %s s; the motor was not stopped ('qdxctl stop')\n",
                     formatReal(timeout, 1).c_str());
        return kExitFailed;
    }
    return c.fail(r, what);
}

int waitForMove(Controller &c, std::uint8_t mask, const Options &o)
{
    const double timeout = o.timeout ? *o.timeout : -1;
    return waitOutcome(c, mask, qdxc_wait(c.device(), mask, timeout, 0, cancelFlag()), timeout,
                       "wait");
}

// ---- commands ----

int commandList(const Options &o)
{
    qdx_list *list = nullptr;
    const int r = qdx_list_devices(&list);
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
            outf("%-16s %-13s %s\n", *qdx_list_serial(list, i) ? qdx_list_serial(list, i) : "-",
                 qdx_state_text(qdx_list_state(list, i)), qdx_list_identity(list, i));
        }
    }
    bool controller = false;
    bool silent = false;  // a device that gave no answer at all
    for (std::size_t i = 0; i < count; ++i) {
        controller = controller || qdx_list_state(list, i) == QDX_STATE_CONTROLLER ||
                     qdx_list_state(list, i) == QDX_STATE_BUSY;
        silent =
            silent || (qdx_list_state(list, i) == QDX_STATE_OTHER && !*qdx_list_identity(list, i));
    }
    qdx_list_free(list);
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

int commandInfo(Controller &c, const Options &o)
{
    char identity[256] = "";
    char serial[64] = "";
    const int r = qdx_identity(c.device(), identity, sizeof identity);
    if (r != QDX_OK)
        return c.fail(r, "identity");
    qdx_serial(c.device(), serial, sizeof serial);
    if (o.json) {
        Json j;
        j.beginObject().field("serial", serial).field("identity", identity).endObject();
        out(j.text() + "\n");
    } else {
        outf("identity: %s\nserial:   %s\n", identity, serial);
    }
    return kExitOk;
}

int commandInit(Controller &c, const Options &o, const std::optional<PanelSettings> &settings)
{
    int stepMode = 0;
    double fullStepSpeed = 0, maxSpeed = 0, acc = 0, dec = 0, hold = 0, run = 0, accPower = 0,
           decPower = 0;
    std::int32_t config = 0;
    qdxc_initialise_defaults(&stepMode, &fullStepSpeed, &maxSpeed, &acc, &dec, &config, &hold, &run,
                             &accPower, &decPower);
    if (settings) {
        stepMode = settings->stepMode.value_or(stepMode);
        maxSpeed = settings->speed.value_or(maxSpeed);
        hold = settings->holdPower.value_or(hold);
        run = settings->runPower.value_or(run);
        accPower = decPower = settings->accPower.value_or(accPower);
    }
    stepMode = o.stepMode.value_or(stepMode);
    maxSpeed = o.speed.value_or(maxSpeed);
    if (o.acc)
        acc = dec = *o.acc;
    hold = o.hold.value_or(hold);
    run = o.runPower.value_or(run);
    if (o.accPower)
        accPower = decPower = *o.accPower;
    // The ranges are the command layer's; say which value is out of range.
    struct Check {
        const char *what;
        double value, low, high;
    };
    const Check checks[] = {{"speed", maxSpeed, 15.25, 15610},
                            {"acc", acc, 14.55, 59590},
                            {"hold power", hold, 0, 99.6},
                            {"run power", run, 0, 99.6},
                            {"acc power", accPower, 0, 99.6}};
    for (const Check &k : checks)
        if (!(k.value >= k.low && k.value <= k.high))
            usage(std::string(k.what) + " " + formatReal(k.value, 2) + " is outside " +
                  formatReal(k.low, 2) + " .. " + formatReal(k.high, 2));
    // A change the driver takes only with the bridges off is refused by the
    // command layer with its reason and remedy in the handle's error text.
    const int r = qdxc_initialise_flags(c.device(), o.mask, o.release ? QDXC_INIT_RELEASE : 0u,
                                        stepMode, fullStepSpeed, maxSpeed, acc, dec, config, hold,
                                        run, accPower, decPower);
    return r == QDX_OK ? kExitOk : c.fail(r, "init");
}

std::string statusHuman(std::uint16_t s)
{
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
    j.field("status", static_cast<long long>(s));
    for (int f = 0; f < QDXC_FLAG_COUNT; ++f)
        if (f != QDXC_FLAG_FORWARD)
            j.field(qdxc_flag_name(static_cast<qdxc_flag>(f)),
                    qdxc_status_flag(s, static_cast<qdxc_flag>(f)) == 1);
    j.field("direction", qdxc_status_flag(s, QDXC_FLAG_FORWARD) ? "forward" : "reverse");
    j.field("motion", qdxc_motion_name(qdxc_status_motion(s)));
}

// A read of each chosen channel. read() reads one channel and fills its
// JSON fields and its human text; the result is printed as one value per
// channel (the value alone for one channel, "N value" or a titled block for
// several), or as {"channels": [{"chan": N, ...}, ...]}.
int perChannel(Controller &c, const Options &o, const char *what,
               const std::function<int(int, Json &, std::string &)> &read)
{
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
        const bool block = human.find('\n') + 1 < human.size();
        if (channels.size() == 1)
            text += human;
        else if (block)
            text += "channel " + std::to_string(channel) + ":\n" + human;
        else
            text += std::to_string(channel) + " " + human;
    }
    j.endArray().endObject();
    out(o.json ? j.text() + "\n" : text);
    return kExitOk;
}

int commandStatus(Controller &c, const Options &o)
{
    return perChannel(c, o, "status", [&](int channel, Json &j, std::string &human) {
        std::uint16_t s = 0;
        const int r = o.clear ? qdxc_clear_status(c.device(), maskOf(channel), &s)
                              : qdxc_get_status(c.device(), maskOf(channel), &s);
        if (r == QDX_OK) {
            statusJson(j, s);
            human = statusHuman(s);
        }
        return r;
    });
}

int commandPos(Controller &c, const Options &o)
{
    return perChannel(c, o, "position", [&](int channel, Json &j, std::string &human) {
        std::int32_t p = 0;
        const int r = qdxc_get_position(c.device(), maskOf(channel), &p);
        if (r == QDX_OK) {
            j.field("position", static_cast<long long>(p));
            human = std::to_string(p) + "\n";
        }
        return r;
    });
}

int commandVcc(Controller &c, const Options &o)
{
    return perChannel(c, o, "supply voltage", [&](int channel, Json &j, std::string &human) {
        double v = 0;
        const int r = qdxc_get_vcc(c.device(), maskOf(channel), &v);
        if (r == QDX_OK) {
            j.field("volts", std::round(v * 100) / 100);
            human = formatReal(v, 2) + "\n";
        }
        return r;
    });
}

int commandLimits(Controller &c, const Options &o)
{
    std::uint8_t limits = 0;
    const int r = qdx_limits(c.device(), &limits);
    if (r != QDX_OK)
        return c.fail(r, "limits");
    return perChannel(c, o, "limits", [&](int channel, Json &j, std::string &human) {
        const bool closed = (limits & maskOf(channel)) != 0;
        j.field("switch_closed", closed);
        human = closed ? "closed\n" : "open\n";
        return QDX_OK;
    });
}

void registerJson(Json &j, std::size_t index, std::int32_t raw)
{
    std::uint8_t address = 0;
    qdxc_register_info(index, &address, nullptr, nullptr);
    char text[64] = "";
    qdxc_register_format(index, raw, text, sizeof text);
    j.field("name", qdxc_register_name(index))
        .field("address", static_cast<long long>(address))
        .field("raw", static_cast<long long>(raw));
    double value = 0;
    const char *unit = "";
    if (qdxc_register_value(index, raw, &value, &unit) == QDX_OK)
        j.field("value", value).field("unit", unit);
    j.field("text", text);
}

std::string registerHuman(std::size_t index, std::int32_t raw)
{
    std::uint8_t address = 0;
    std::int8_t bits = 0;
    qdxc_register_info(index, &address, &bits, nullptr);
    char text[64] = "";
    qdxc_register_format(index, raw, text, sizeof text);
    char line[160];
    std::snprintf(line, sizeof line, "%-11s 0x%02X  0x%06X  %s\n", qdxc_register_name(index),
                  address, static_cast<unsigned>(raw), text);
    return line;
}

int commandRegs(Controller &c, const Options &o)
{
    return perChannel(c, o, "registers", [&](int channel, Json &j, std::string &human) {
        j.key("registers").beginArray();
        for (std::size_t i = 0; i < qdxc_register_count(); ++i) {
            std::int32_t raw = 0;
            const int r = qdxc_get_register(c.device(), maskOf(channel), i, &raw);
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

// get/set take either a register name or raw numbers.
struct RawCommand {
    int bits = 0;
    int code = 0;
    long long value = 0;
};

RawCommand rawCommand(const Options &o, bool withValue)
{
    RawCommand raw;
    long long bits = 0, code = 0;
    if (!parseInteger(o.args[0], bits) || bits < 0 || bits > 24)
        usage("BITS must be 0..24, not '" + o.args[0] + "'");
    if (!parseInteger(o.args[1], code) || code < 0 || code > 255)
        usage("CMD must be a command byte 0..255, not '" + o.args[1] + "'");
    raw.bits = static_cast<int>(bits);
    raw.code = static_cast<int>(code);
    if (withValue &&
        (!parseInteger(o.args[2], raw.value) || raw.value < -0x800000LL || raw.value > 0xFFFFFFLL))
        usage("VALUE must be a 24-bit number, not '" + o.args[2] + "'");
    // The value must fit the field it is sent in: the bits above it would be
    // cut off without a word (300 in 8 bits arrives as 44).
    const long long top = (1LL << raw.bits) - 1;
    const long long bottom = raw.bits > 0 ? -(1LL << (raw.bits - 1)) : 0;
    if (withValue && (raw.value > top || raw.value < bottom))
        usage("VALUE " + o.args[2] + " does not fit in " + std::to_string(raw.bits) + " bits (" +
              std::to_string(bottom) + " .. " + std::to_string(top) + ")");
    return raw;
}

std::size_t registerArgument(const std::string &name)
{
    const int index = qdxc_register_find(name.c_str());
    if (index < 0)
        usage("no register named '" + name + "' ('qdxctl regs' lists them)");
    return static_cast<std::size_t>(index);
}

int commandGet(Controller &c, const Options &o)
{
    if (o.args.size() == 2) {
        const RawCommand raw = rawCommand(o, false);
        return perChannel(c, o, "get", [&](int channel, Json &j, std::string &human) {
            std::int32_t v = 0;
            const int r = qdx_get(c.device(), maskOf(channel), static_cast<std::int8_t>(raw.bits),
                                  static_cast<std::uint8_t>(raw.code), &v);
            if (r == QDX_OK) {
                j.field("raw", static_cast<long long>(v));
                char line[64];
                std::snprintf(line, sizeof line, "%d (0x%06X)\n", v, static_cast<unsigned>(v));
                human = line;
            }
            return r;
        });
    }
    const std::size_t index = registerArgument(o.args[0]);
    return perChannel(c, o, "get", [&](int channel, Json &j, std::string &human) {
        std::int32_t raw = 0;
        const int r = qdxc_get_register(c.device(), maskOf(channel), index, &raw);
        if (r == QDX_OK) {
            registerJson(j, index, raw);
            char text[64] = "";
            qdxc_register_format(index, raw, text, sizeof text);
            char line[128];
            std::snprintf(line, sizeof line, "%d (0x%06X) %s\n", raw, static_cast<unsigned>(raw),
                          text);
            human = line;
        }
        return r;
    });
}

// Checked before the controller is opened.
void checkSet(const Options &o)
{
    if (o.args.size() == 3) {
        rawCommand(o, true);
        return;
    }
    const std::size_t index = registerArgument(o.args[0]);
    std::int8_t bits = 0;
    int writable = 0;
    qdxc_register_info(index, nullptr, &bits, &writable);
    if (!writable)
        usage(std::string(qdxc_register_name(index)) + " is read-only");
    long long v = 0;
    const long long top = (1LL << bits) - 1;
    const bool position = std::string(qdxc_register_name(index)) == "ABS_POS" ||
                          std::string(qdxc_register_name(index)) == "MARK";
    if (!parseInteger(o.args[1], v) || v > top || v < (position ? -(1LL << (bits - 1)) : 0))
        usage(std::string(qdxc_register_name(index)) + " takes a raw value 0.." +
              std::to_string(top) + (position ? " (or a signed position)" : "") + ", not '" +
              o.args[1] + "'");
}

int commandSet(Controller &c, const Options &o)
{
    if (o.args.size() == 3) {
        const RawCommand raw = rawCommand(o, true);
        const int r =
            qdx_set(c.device(), o.mask, static_cast<std::int8_t>(raw.bits),
                    static_cast<std::uint8_t>(raw.code), static_cast<std::int32_t>(raw.value));
        return r == QDX_OK ? kExitOk : c.fail(r, "set");
    }
    const std::size_t index = registerArgument(o.args[0]);
    long long v = 0;
    parseInteger(o.args[1], v);
    const int r = qdxc_set_register(c.device(), o.mask, index, static_cast<std::int32_t>(v));
    return r == QDX_OK ? kExitOk : c.fail(r, std::string("set ") + qdxc_register_name(index));
}

double speedArgument(const std::string &text, bool signedSpeed)
{
    const double v = realArgument("SPEED", text);
    if (!signedSpeed && v <= 0)
        usage("SPEED must be above 0 full steps/s, not " + text);
    // Homing: a slower GoUntil would go out as speed word 0 and never arrive.
    if (!signedSpeed && v < qdxc_home_speed_min())
        usage("SPEED must be at least " + formatReal(qdxc_home_speed_min(), 4) +
              " full steps/s (the slowest the driver homes at), not " + text);
    if (std::fabs(v) > 15625)
        usage("SPEED must be within " + std::string(signedSpeed ? "-15625 .. " : "0 .. ") +
              "15625 full steps/s, not " + text);
    return v;
}

std::int32_t positionArgument(const std::string &text)
{
    long long p = 0;
    if (!parseInteger(text, p))
        usage("POS must be a whole number of microsteps, not '" + text + "'");
    if (p < -2097152 || p > 2097151)
        usage("POS " + text + " is outside the 22-bit range -2097152 .. 2097151");
    return static_cast<std::int32_t>(p);
}

int commandRun(Controller &c, const Options &o)
{
    const double speed = speedArgument(o.args[0], true);
    int limited = 0;
    const int r = qdxc_run(c.device(), o.mask, speed, &limited);
    if (r != QDX_OK)
        return c.fail(r, "run");
    if (limited) {
        const int index = qdxc_register_find("MAX_SPEED");
        for (int channel : channelsOf(o.mask)) {
            std::int32_t raw = 0;
            double limit = 0;
            if (qdxc_get_register(c.device(), maskOf(channel), static_cast<std::size_t>(index),
                                  &raw) == QDX_OK &&
                qdxc_register_value(static_cast<std::size_t>(index), raw, &limit, nullptr) ==
                    QDX_OK &&
                limit < std::fabs(speed))
                std::fprintf(stderr,
                             "qdxctl: channel %d: speed limited to its MAX_SPEED of %.2f full "
                             "steps/s (raise it with init --speed)\n",
                             channel, limit);
        }
    }
    return kExitOk;
}

// After a goto has ended: a motor that stands elsewhere was stopped on its
// way, one that shows a driver fault (stall, overcurrent, undervoltage,
// thermal shutdown) may stand anywhere, and a script must take neither for
// arrival. With --json one object tells every channel.
int checkArrival(Controller &c, const Options &o, std::int32_t target)
{
    int code = kExitOk;
    Json j;
    j.beginObject().field("target", static_cast<long long>(target)).key("channels").beginArray();
    for (int channel : channelsOf(o.mask)) {
        int which = 0, atSwitch = 0;
        std::int32_t position = target;
        const int r =
            qdxc_check_arrival(c.device(), maskOf(channel), target, &which, &position, &atSwitch);
        if (r != QDX_OK && r != QDX_STOPPED_SHORT && r != QDX_FAULT)
            return c.fail(r, "position of channel " + std::to_string(channel));
        char text[256] = "";
        char fault[128] = "";
        if (r != QDX_OK)
            qdx_error(c.device(), text, sizeof text, nullptr);
        if (r == QDX_FAULT) {
            std::uint16_t status = 0;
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
    if (o.json)
        out(j.text() + "\n");
    return code;
}

// home --wait: homing that ends at the switch's closing point however it
// begins (a closed switch is released first, then approached again), so
// that a script that homes and moves on runs the same each time.
int commandHomeWait(Controller &c, const Options &o, double speed)
{
    bool closed = false;
    for (int channel : channelsOf(o.mask)) {
        std::uint16_t s = 0;
        const int r = qdxc_get_status(c.device(), maskOf(channel), &s);
        if (r != QDX_OK)
            return c.fail(r, "status of channel " + std::to_string(channel));
        closed = closed || qdxc_status_flag(s, QDXC_FLAG_SWITCH_CLOSED) == 1;
    }
    out(closed ? "switch closed: releasing it, then moving to the switch\n"
               : "moving to the switch\n");
    std::fflush(stdout);
    const double timeout = o.timeout ? *o.timeout : -1;
    const int r = qdxc_home_wait(c.device(), o.mask, speed, timeout, 0, cancelFlag(), nullptr,
                                 nullptr, nullptr);
    return waitOutcome(c, o.mask, r, timeout, "home");
}

int commandMove(Controller &c, const Options &o)
{
    if (o.wait)
        catchSignals();  // before the move starts, so no Ctrl-C is missed
    int r = QDX_OK;
    if (o.command == "goto") {
        // The latched fault flags are to tell what this move met, not an
        // earlier one: the command layer clears them first.
        if (o.wait && (r = qdxc_clear_faults(c.device(), o.mask, nullptr)) != QDX_OK)
            return c.fail(r, o.command);
        r = qdxc_goto(c.device(), o.mask, positionArgument(o.args[0]));
    } else if (o.command == "home") {
        const double speed = o.args.empty() ? 50.0 : speedArgument(o.args[0], false);
        if (o.wait)
            return commandHomeWait(c, o, speed);
        int released = 0;
        r = qdxc_home(c.device(), o.mask, speed, &released);
        if (r == QDX_OK && !o.json)
            out(released ? "switch closed: releasing it\n" : "moving to the switch\n");
    } else if (o.command == "stop") {
        r = qdxc_soft_stop(c.device(), o.mask);
    }
    if (r != QDX_OK)
        return c.fail(r, o.command);
    if (!o.wait)
        return kExitOk;
    std::fflush(stdout);
    const int code = waitForMove(c, o.mask, o);
    if (code != kExitOk || o.command != "goto")
        return code;
    return checkArrival(c, o, positionArgument(o.args[0]));
}

int commandSimple(Controller &c, const Options &o)
{
    int r = QDX_OK;
    if (o.command == "zero")
        r = qdxc_set_position(c.device(), o.mask, 0);
    else if (o.command == "hardstop")
        r = qdxc_hard_stop(c.device(), o.mask);
    else if (o.command == "hiz")
        r = qdxc_hiz(c.device(), o.mask);
    return r == QDX_OK ? kExitOk : c.fail(r, o.command);
}

int commandWait(Controller &c, const Options &o)
{
    catchSignals();
    return waitForMove(c, o.mask, o);
}

std::string isoTime(std::chrono::system_clock::time_point t)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

int commandWatch(Controller &c, const Options &o)
{
    double seconds = 10;
    if (!o.args.empty()) {
        seconds = realArgument("SECONDS", o.args[0]);
        if (seconds < 0)
            usage("SECONDS must not be negative, not " + o.args[0]);
    }
    catchSignals();
    const std::vector<int> channels = channelsOf(o.mask);
    if (o.csv) {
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
        const auto due = start + n * period;
        if (seconds > 0 && due - start >= std::chrono::duration<double>(seconds))
            break;
        while (Clock::now() < due && !gInterrupted)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(10)));
        if (gInterrupted)
            break;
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
            int r = qdxc_get_position(c.device(), maskOf(ch), &p);
            std::uint16_t s = 0;
            if (r == QDX_OK && o.withStatus)
                r = qdxc_get_status(c.device(), maskOf(ch), &s);
            // A signal that interrupted the read ends the watch as it
            // would have between samples.
            if (r != QDX_OK && gInterrupted)
                return kExitOk;
            if (r != QDX_OK)
                return c.fail(r, "watch");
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
        out(o.json ? j.text() + "\n" : o.csv ? csv + "\n" : human + "\n");
        if (std::fflush(stdout) != 0 || gOutputFailed) {
            gOutputFailed = true;
            gOutputErrno = errno;
            return kExitFailed;
        }
        // The next sample on the 100 ms grid, skipping the slots that came
        // too close (a stopped or starved process, a slow line): a late run
        // goes on at ten a second rather than catching up with a burst of
        // samples a moment apart.
        const auto next = Clock::now() + period / 2 - start;
        n = std::max(n + 1, static_cast<long>((next + period - Clock::duration(1)) / period));
    }
    // Interrupted or not, watch ends well: it moves nothing, so there is
    // nothing to stop (130 would claim a stop that did not happen).
    return kExitOk;
}

int dispatch(const Options &o, const std::optional<PanelSettings> &settings);

int run(const Options &o)
{
    const CommandRule &rule = ruleFor(o);
    // Arguments are checked before anything is opened or sent.
    if (o.command == "goto")
        positionArgument(o.args[0]);
    if (o.command == "home" && !o.args.empty())
        speedArgument(o.args[0], false);
    if (o.command == "run")
        speedArgument(o.args[0], true);
    if (o.command == "get" && o.args.size() == 2)
        rawCommand(o, false);
    if (o.command == "get" && o.args.size() == 1)
        registerArgument(o.args[0]);
    if (o.command == "set")
        checkSet(o);
    if (o.command == "watch" && !o.args.empty()) {
        const double s = realArgument("SECONDS", o.args[0]);
        if (s < 0)
            usage("SECONDS must not be negative, not " + o.args[0]);
    }
    // The settings file is read once, here: a pipe gives its text only once.
    std::optional<PanelSettings> settings;
    if (o.command == "init" && !o.settings.empty()) {
        settings.emplace();
        std::string error;
        if (!readPanelSettings(o.settings, *settings, error))
            usage("--settings: " + error);
    }

    if (!o.trace.empty()) {
        const int traced = qdx_trace(o.trace.c_str());
        if (traced != QDX_OK) {
            char why[256] = "";
            qdx_trace_error(why, sizeof why);
            std::fprintf(stderr, "qdxctl: --trace %s: %s (%s)\n", o.trace.c_str(),
                         *why ? why : "cannot write the trace",
                         qdx_result_text(static_cast<qdx_result>(traced)));
            return kExitUsage;
        }
    }
    (void)rule;
    int code = dispatch(o, settings);
    // The trace takes what its target takes at once; lines it could not
    // write make the trace asked for incomplete, and the run a failure.
    char dropped[256] = "";
    if (!o.trace.empty() && qdx_trace_error(dropped, sizeof dropped) == QDX_OK && *dropped) {
        std::fprintf(stderr, "qdxctl: the trace is incomplete: %s\n", dropped);
        if (code == kExitOk)
            code = kExitFailed;
    }
    return code;
}

int dispatch(const Options &o, const std::optional<PanelSettings> &settings)
{
    if (o.command == "list")
        return commandList(o);
    if (o.command == "doctor")
        return runDoctor(o.serial, o.mask);

    Controller c;
    const int opened = c.open(o.serial);
    if (opened != kExitOk)
        return opened;
    if (o.command == "info")
        return commandInfo(c, o);
    if (o.command == "init")
        return commandInit(c, o, settings);
    if (o.command == "status")
        return commandStatus(c, o);
    if (o.command == "pos")
        return commandPos(c, o);
    if (o.command == "vcc")
        return commandVcc(c, o);
    if (o.command == "limits")
        return commandLimits(c, o);
    if (o.command == "regs")
        return commandRegs(c, o);
    if (o.command == "get")
        return commandGet(c, o);
    if (o.command == "set")
        return commandSet(c, o);
    if (o.command == "run")
        return commandRun(c, o);
    if (o.command == "goto" || o.command == "home" || o.command == "stop")
        return commandMove(c, o);
    if (o.command == "wait")
        return commandWait(c, o);
    if (o.command == "watch")
        return commandWatch(c, o);
    return commandSimple(c, o);
}

}  // namespace

int main(int argc, char **argv)
{
    int code = kExitOk;
    try {
        bool help = false;
        bool version = false;
        const Options o = parseCommandLine(argc, argv, help, version);
        if (help) {
            if (!printHelp(stdout)) {
                gOutputFailed = true;
                gOutputErrno = errno;
            }
        } else if (version) {
            out("qdxctl " QDXCTL_VERSION "\n");
        } else if (o.command.empty()) {
            usage("no command given");
        } else {
            code = run(o);
        }
    } catch (const UsageError &e) {
        std::fprintf(stderr, "qdxctl: %s\nTry 'qdxctl --help' for the commands and options.\n",
                     e.message.c_str());
        return kExitUsage;
    }
    if (!flushOutput() && code == kExitOk)
        code = kExitFailed;
    return code;
}
