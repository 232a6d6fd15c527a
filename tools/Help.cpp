#include "Help.h"

#include <string>
#include <vector>

namespace {

struct Entry {
    const char *term;
    const char *text;
};

const char *const kSynopsis = "qdxctl [OPTIONS] COMMAND [ARGS]";

const char *const kDescription =
    "Controls a Quodrix stepper-motor controller from the command line, for a "
    "person at the bench and for scripts. Each run opens the controller, carries "
    "out one command on the chosen channels and exits.";

const Entry kCommands[] = {
    {"list", "the attached devices, one line each: serial, state, identity"},
    {"info", "identity text and serial number of the controller"},
    {"init [INIT OPTIONS]", "the panel's \"Open Device\" initialisation of the chosen channels; "
                            "may be run again: only values that differ are written, and a change "
                            "of step mode or CONFIG while the bridges hold the motor is refused "
                            "(exit 1, with the remedy) unless --release is given"},
    {"status [--clear]", "the STATUS word, decoded (--clear: the GetStatus command, which "
                         "clears the latched flags)"},
    {"pos", "absolute position (microsteps)"},
    {"zero", "set the absolute position to 0"},
    {"vcc", "supply voltage (V)"},
    {"limits", "home switch of each channel: open or closed"},
    {"regs", "every register of each chosen channel: name, raw value, value in units"},
    {"get REGISTER", "one register by name (get ABS_POS)"},
    {"get BITS CMD", "raw read: field width in bits and driver command byte"},
    {"set REGISTER VALUE", "one register by name, raw value (set MAX_SPEED 0x41)"},
    {"set BITS CMD VALUE", "raw driver command with its value, which must fit in BITS bits"},
    {"run SPEED", "run at SPEED full steps/s, negative in reverse; says so when MAX_SPEED "
                  "limits it"},
    {"goto POS [--wait]", "move to POS microsteps (-2097152 .. 2097151); with --wait, exit 1 "
                          "when the motor stopped elsewhere (its home switch closed) or a driver "
                          "fault shows (stall, overcurrent, undervoltage, thermal shutdown; "
                          "flags left from before are cleared first); with --wait --json one "
                          "object per run: target, and per channel position, arrived, fault"},
    {"home [SPEED] [--wait]", "switch closed: release it (ReleaseSW); else run forward until it "
                              "closes (GoUntil, default 50 full steps/s, at least 0.0149); "
                              "position 0 there. With --wait a closed switch is released and "
                              "then approached again, so that homing ends at the same place "
                              "however it began; exit 1 when a driver fault shows"},
    {"stop [--wait]", "soft stop: decelerate, then hold"},
    {"hardstop", "stop at once, then hold"},
    {"hiz", "stop at once, bridges off"},
    {"wait", "wait until no chosen channel is busy"},
    {"watch [SECONDS]", "position ten times a second with host timestamps (default 10 s; "
                        "0 until interrupted); interrupted, it ends with exit 0 (it moves "
                        "nothing, so nothing is stopped)"},
    {"doctor", "what stands between this machine and a working controller, with fixes"},
};

const Entry kOptions[] = {
    {"-d, --serial SERIAL", "the controller with this serial number (see 'qdxctl list'); "
                            "without it the only one attached"},
    {"--chan 1|2|3|LIST|all", "channels, e.g. 2, 1,3 or all (default 1); a read with several "
                              "channels prints one value per channel"},
    {"--json", "one JSON object (watch: one per line) instead of text; goto takes it with "
               "--wait"},
    {"--wait", "goto, home, stop: return when the move has ended"},
    {"--timeout S", "with --wait and wait: give up after S seconds (exit 1, the motor keeps "
                    "moving)"},
    {"--csv", "watch: comma-separated values with a header line"},
    {"--status", "watch: also the busy, switch and motion state"},
    {"--trace FILE", "every frame in and out, timestamped and decoded, to FILE ('-': standard "
                     "error); QDX_TRACE=FILE does the same for any program. A FILE that cannot "
                     "be written is exit 2, a trace that lost lines exit 1"},
    {"-h, --help", "this text"},
    {"--version", "the version"},
};

const Entry kInitOptions[] = {
    {"--step-mode MODE", "0 full step .. 7 1/128 microstep, or full, half, 1/4 .. 1/128 "
                         "(default 7)"},
    {"--speed S", "maximum speed, full steps/s (default 15000)"},
    {"--acc A", "acceleration and deceleration, full steps/s^2 (default 1000)"},
    {"--hold P", "holding power, percent (default 10)"},
    {"--run-power P", "running power, percent (default 25)"},
    {"--acc-power P", "acceleration and deceleration power, percent (default 40)"},
    {"--settings FILE", "the values of a panel settings file (Step, Hold, Power, Acc, Speed1); "
                        "options given beside it win. FILE is read once (a pipe or <(...) "
                        "works); a regular file or a pipe of at most 1 MiB"},
    {"--release", "put the bridges in high impedance first (HardHiZ), so that every value, the "
                  "step mode and CONFIG included, is taken: the motor then holds nothing (a load "
                  "that pulls on it moves) until the initialisation energises it again"},
};

const Entry kUnits[] = {
    {"positions", "microsteps of the current step mode, 22-bit signed"},
    {"speeds", "full steps per second (0 .. 15625)"},
    {"accelerations", "full steps per second squared (14.55 .. 59590)"},
    {"powers", "percent of the supply (0 .. 99.6)"},
    {"numbers", "decimal (a leading 0 too), or 0x... hexadecimal for raw values"},
};

const Entry kExitCodes[] = {
    {"0", "done"},
    {"1", "the controller refused, or was found but did not answer (with or without -d), or "
          "a move ended elsewhere or with a driver fault (or output could not be written)"},
    {"2", "usage error (a bad --settings or --trace FILE too)"},
    {"3", "no controller found, or none with the chosen serial"},
    {"4", "several controllers and none chosen (-d SERIAL)"},
    {"5", "the controller is busy (held by another program) or not permitted"},
    {"130", "interrupted (SIGINT, SIGTERM, SIGHUP) during a wait: the motor was stopped "
            "(watch ends with 0 instead)"},
};

const Entry kEnvironment[] = {
    {"QDX_TRACE=FILE", "as --trace FILE"},
    {"FTD2XX_DEVICES", "PATH[=SERIAL]:... extra serial devices to look at (e.g. qdxsim)"},
};

constexpr std::size_t kTermWidth = 24;  // the description column starts after it
constexpr std::size_t kLineWidth = 79;

// Splits text into lines of at most width characters at spaces.
std::vector<std::string> wrap(const std::string &text, std::size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

bool section(std::FILE *out, const char *title, const Entry *entries, std::size_t count)
{
    bool ok = std::fprintf(out, "\n%s:\n", title) >= 0;
    const std::string indent(2 + kTermWidth, ' ');
    for (std::size_t i = 0; i < count; ++i) {
        const std::string term = entries[i].term;
        std::string text = "  " + term;
        if (term.size() < kTermWidth)
            text += std::string(kTermWidth - term.size(), ' ');
        else
            text += "\n" + indent;
        bool first = true;
        for (const std::string &line : wrap(entries[i].text, kLineWidth - indent.size())) {
            text += (first ? "" : "\n" + indent) + line;
            first = false;
        }
        ok = std::fprintf(out, "%s\n", text.c_str()) >= 0 && ok;
    }
    return ok;
}

// Troff text: a leading dot or quote is escaped, backslashes doubled, '-' made
// a real hyphen-minus.
std::string roff(const char *text)
{
    std::string s;
    for (const char *p = text; *p; ++p) {
        if (*p == '\\')
            s += "\\e";
        else if (*p == '-')
            s += "\\-";
        else
            s += *p;
    }
    if (!s.empty() && (s[0] == '.' || s[0] == '\''))
        s.insert(0, "\\&");
    return s;
}

bool manSection(std::FILE *out, const char *title, const Entry *entries, std::size_t count)
{
    bool ok = std::fprintf(out, ".SH %s\n", title) >= 0;
    for (std::size_t i = 0; i < count; ++i)
        ok = std::fprintf(out, ".TP\n.B %s\n%s\n", roff(entries[i].term).c_str(),
                          roff(entries[i].text).c_str()) >= 0 &&
             ok;
    return ok;
}

template <std::size_t N> constexpr std::size_t countOf(const Entry (&)[N])
{
    return N;
}

}  // namespace

bool printHelp(std::FILE *out)
{
    bool ok = std::fprintf(out, "usage: %s\n\n", kSynopsis) >= 0;
    for (const std::string &line : wrap(kDescription, kLineWidth))
        ok = std::fprintf(out, "%s\n", line.c_str()) >= 0 && ok;
    ok = section(out, "Commands", kCommands, countOf(kCommands)) && ok;
    ok = section(out, "Options", kOptions, countOf(kOptions)) && ok;
    ok = section(out, "Init options", kInitOptions, countOf(kInitOptions)) && ok;
    ok = section(out, "Units", kUnits, countOf(kUnits)) && ok;
    ok = section(out, "Exit codes", kExitCodes, countOf(kExitCodes)) && ok;
    ok = section(out, "Environment", kEnvironment, countOf(kEnvironment)) && ok;
    return ok;
}

bool printMan(std::FILE *out, const char *version)
{
    bool ok = std::fprintf(out,
                           ".TH QDXCTL 1 \"\" \"qdxctl %s\" \"User Commands\"\n"
                           ".SH NAME\nqdxctl \\- control a Quodrix stepper-motor controller\n"
                           ".SH SYNOPSIS\n.B %s\n.SH DESCRIPTION\n%s\n",
                           version, roff(kSynopsis).c_str(), roff(kDescription).c_str()) >= 0;
    ok = manSection(out, "COMMANDS", kCommands, countOf(kCommands)) && ok;
    ok = manSection(out, "OPTIONS", kOptions, countOf(kOptions)) && ok;
    ok = manSection(out, "INIT OPTIONS", kInitOptions, countOf(kInitOptions)) && ok;
    ok = manSection(out, "UNITS", kUnits, countOf(kUnits)) && ok;
    ok = manSection(out, "EXIT STATUS", kExitCodes, countOf(kExitCodes)) && ok;
    ok = manSection(out, "ENVIRONMENT", kEnvironment, countOf(kEnvironment)) && ok;
    ok = std::fprintf(out, ".SH EXAMPLE\n.nf\n"
                           "qdxctl \\-d QDX00001 init\n"
                           "qdxctl \\-d QDX00001 goto 3200 \\-\\-wait \\-\\-timeout 30\n"
                           "qdxctl \\-d QDX00001 \\-\\-json status\n"
                           ".fi\n") >= 0 &&
         ok;
    return ok;
}
