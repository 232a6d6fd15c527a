/*
 * Writes the usage text of qdxctl in two forms from the same tables: wrapped plain text for --help
 * and per-command help, and troff for the man page. sections() fixes the order and titles both
 * forms share. Entry texts may hold {kind:name} placeholders, which expandText fills from the
 * command layer's ranges and defaults. The printers keep writing after a failed write and return
 * false if any write failed.
 */
#include "Help.h"

#include <cmath>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "Output.h"
#include "qdxcontrol.h"

namespace {

// A term and its description. The text may hold placeholders, which are expanded only when
// printed.
struct Entry {
    std::string term;
    std::string text;
};

const char *const kSynopsis = "qdxctl [OPTIONS] COMMAND [ARGS]";

const char *const kDescription =
    "Controls a Quodrix stepper-motor controller from the command line, for a "
    "person at the bench and for scripts. Each run opens the controller, carries "
    "out one command on the chosen channels and exits.";

const Entry kUnits[] = {
    {"positions", "microsteps of the current step mode, {range:position}"},
    {"speeds", "full steps per second ({range:run_speed})"},
    {"accelerations", "full steps per second squared ({range:acceleration})"},
    {"powers", "percent of the supply ({range:power})"},
    {"numbers", "decimal (a leading 0 too), or 0x... hexadecimal for raw values"},
};

// The text for 130 uses {interrupt_timeout}, so the stop timeout shown always comes from
// qdxc_interrupt_stop_timeout.
const Entry kExitCodes[] = {
    {"0", "done"},
    {"1", "the controller refused, or was found but did not answer (with or without -d), or "
          "a move ended elsewhere or with a driver fault (or output could not be written)"},
    {"2", "usage error (a bad --settings or --trace FILE too)"},
    {"3", "no controller found, or none with the chosen serial"},
    {"4", "several controllers and none chosen (-d SERIAL)"},
    {"5", "the controller is busy (held by another program) or not permitted"},
    {"130", "interrupted (SIGINT, SIGTERM, SIGHUP) during a wait: the motor was stopped "
            "(a soft stop; a hard stop when it takes over {interrupt_timeout} s or a second "
            "signal comes; watch ends with 0 instead)"},
};

const Entry kEnvironment[] = {
    {"QDX_TRACE=FILE", "as --trace FILE"},
    {"FTD2XX_DEVICES", "PATH[=SERIAL]:... extra serial devices to look at (e.g. qdxsim)"},
};

// With the two-space indent, descriptions start at column 26, which leaves 79 - 26 = 53 characters
// per description line.
constexpr std::size_t kTermWidth = 24;  // the description column starts after it
constexpr std::size_t kLineWidth = 79;

// Maps a placeholder name to the range text of its quantity. An unknown name gives "", so
// expandText keeps the placeholder as written.
std::string rangeText(const std::string &name)
{
    const struct {
        const char *name;
        qdxc_quantity quantity;
    } quantities[] = {{"position", QDXC_Q_POSITION},   {"run_speed", QDXC_Q_RUN_SPEED},
                      {"max_speed", QDXC_Q_MAX_SPEED}, {"acceleration", QDXC_Q_ACCELERATION},
                      {"power", QDXC_Q_POWER},         {"home_speed", QDXC_Q_HOME_SPEED},
                      {"step_mode", QDXC_Q_STEP_MODE}};
    for (const auto &q : quantities)
        if (name == q.name)
            return layerRange(q.quantity).text;
    return "";
}

std::string defaultText(const std::string &name)
{
    // home_speed has its own default and is not a field of qdxc_settings.
    if (name == "home_speed")
        return formatNumber(qdxc_home_speed_default());
    qdxc_settings s{};
    qdxc_settings_default(&s);
    const struct {
        const char *name;
        double value;
    } values[] = {{"step_mode", static_cast<double>(s.step_mode)},
                  {"max_speed", s.max_speed},
                  {"acc", s.acc},
                  {"hold_power", s.hold_power},
                  {"run_power", s.run_power},
                  {"acc_power", s.acc_power}};
    for (const auto &v : values)
        if (name == v.name)
            return formatNumber(v.value);
    return "";
}

// Splits a key at its first colon into kind and name: "range:power" gives kind "range" and name
// "power". A key with no colon is matched as a whole, as "step_names" is.
std::string placeholder(const std::string &key)
{
    const std::size_t colon = key.find(':');
    const std::string kind = key.substr(0, colon);
    const std::string name = colon == std::string::npos ? "" : key.substr(colon + 1);
    if (kind == "range")
        return rangeText(name);
    if (kind == "default")
        return defaultText(name);
    // The kind "min" has only this one key, so the whole key is compared.
    if (key == "min:home_speed")
        return formatReal(layerRange(QDXC_Q_HOME_SPEED).min, 4);
    if (key == "step_names")
        return stepModeNames();
    if (key == "step_finest")
        return finestStepModeName();
    if (key == "interrupt_timeout")
        return formatNumber(qdxc_interrupt_stop_timeout());
    return "";
}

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
        // A space is counted only when the line already has a word, so a line may be exactly width
        // long.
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

bool paragraph(std::FILE *out, const std::string &text)
{
    bool ok = true;
    for (const std::string &line : wrap(text, kLineWidth))
        ok = std::fprintf(out, "%s\n", line.c_str()) >= 0 && ok;
    return ok;
}

// Prints a titled list with terms padded to kTermWidth. The expanded descriptions are wrapped and
// continued under the description column.
bool section(std::FILE *out, const char *title, const std::vector<Entry> &entries)
{
    bool ok = std::fprintf(out, "\n%s:\n", title) >= 0;
    const std::string indent(2 + kTermWidth, ' ');
    for (const Entry &entry : entries) {
        std::string text = "  " + entry.term;
        // A term as wide as the column or wider leaves no room to pad, so its description starts
        // on the next line under the column.
        if (entry.term.size() < kTermWidth)
            text += std::string(kTermWidth - entry.term.size(), ' ');
        else
            text += "\n" + indent;
        bool first = true;
        for (const std::string &line : wrap(expandText(entry.text), kLineWidth - indent.size())) {
            text += (first ? "" : "\n" + indent) + line;
            first = false;
        }
        ok = std::fprintf(out, "%s\n", text.c_str()) >= 0 && ok;
    }
    return ok;
}

// Troff text: a leading dot or quote is escaped, backslashes doubled, '-' made
// a real hyphen-minus.
std::string roff(const std::string &text)
{
    std::string s;
    for (char c : text) {
        if (c == '\\')
            s += "\\e";
        else if (c == '-')
            s += "\\-";
        else
            s += c;
    }
    // Checked after escaping, so only a dot or quote that is still first is escaped. Without \&
    // troff would read the line as a request.
    if (!s.empty() && (s[0] == '.' || s[0] == '\''))
        s.insert(0, "\\&");
    return s;
}

// Each entry becomes a tagged paragraph: the term in bold on the .TP tag line, and the expanded,
// escaped description below it.
bool manSection(std::FILE *out, const char *title, const std::vector<Entry> &entries)
{
    bool ok = std::fprintf(out, ".SH %s\n", title) >= 0;
    for (const Entry &entry : entries)
        ok = std::fprintf(out, ".TP\n.B %s\n%s\n", roff(entry.term).c_str(),
                          roff(expandText(entry.text)).c_str()) >= 0 &&
             ok;
    return ok;
}

// Copies a fixed table into a vector, so the tables and the generated lists share one Section
// type.
template <std::size_t N> std::vector<Entry> entries(const Entry (&table)[N])
{
    return std::vector<Entry>(table, table + N);
}

std::vector<Entry> commandEntries()
{
    std::vector<Entry> list;
    for (const Command &command : commandTable())
        list.push_back({synopsis(command), command.help});
    return list;
}

// The alias comes first, then a comma and the name, then the value placeholder if the option takes
// one.
std::string optionTerm(const OptionDef &opt)
{
    std::string term = opt.alias ? std::string(opt.alias) + ", " + opt.name : opt.name;
    if (opt.value)
        term += std::string(" ") + opt.value;
    return term;
}

// The options of the groups given (both when second is the same as first).
std::vector<Entry> optionEntries(OptionDef::Group first, OptionDef::Group second)
{
    std::vector<Entry> list;
    for (const OptionDef &opt : optionTable())
        if (opt.group == first || opt.group == second)
            list.push_back({optionTerm(opt), opt.help});
    return list;
}

}  // namespace

// Replaces each {key} whose placeholder() value is non-empty. An unknown key, such as "{foo}", is
// copied with its braces, and a '{' with no later '}' ends expansion with the rest copied as is.
std::string expandText(const std::string &text)
{
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        const std::size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) {
            result += text.substr(at);
            break;
        }
        const std::string value = placeholder(text.substr(open + 1, close - open - 1));
        result += text.substr(at, open - at);
        // An empty value is the sign of an unknown key, so a placeholder whose real value would be
        // "" also stays in braces.
        result += value.empty() ? text.substr(open, close - open + 1) : value;
        at = close + 1;
    }
    return result;
}

std::string usageLine(const Command &command)
{
    return "usage: qdxctl [OPTIONS] " + synopsis(command);
}

namespace {

// The sections --help and the man page share, in order, with the title each
// gives them.
struct Section {
    const char *helpTitle;
    const char *manTitle;
    std::vector<Entry> entries;
};

// Help and man page iterate this same list, so adding a section here adds it to both in the same
// place.
std::vector<Section> sections()
{
    return {{"Commands", "COMMANDS", commandEntries()},
            {"Options", "OPTIONS", optionEntries(OptionDef::General, OptionDef::Command)},
            {"Init options", "INIT OPTIONS", optionEntries(OptionDef::Init, OptionDef::Init)},
            {"Units", "UNITS", entries(kUnits)},
            {"Exit codes", "EXIT STATUS", entries(kExitCodes)},
            {"Environment", "ENVIRONMENT", entries(kEnvironment)}};
}

}  // namespace

bool printHelp(std::FILE *out)
{
    // Each later write is ANDed after the call, so everything is still attempted after one write
    // fails.
    bool ok = std::fprintf(out, "usage: %s\n\n", kSynopsis) >= 0;
    ok = paragraph(out, kDescription) && ok;
    for (const Section &s : sections())
        ok = section(out, s.helpTitle, s.entries) && ok;
    return ok;
}

bool printCommandHelp(std::FILE *out, const Command &command)
{
    // The usage line is wrapped like a paragraph, so a long synopsis also stays within 79 columns.
    bool ok = paragraph(out, usageLine(command));
    ok = std::fprintf(out, "\n") >= 0 && ok;
    ok = paragraph(out, expandText(command.help)) && ok;
    std::vector<Entry> options;
    // Only options that the command accepts are listed. When there are none, the Options section
    // is left out.
    for (const OptionDef &opt : optionTable())
        if (takesOption(command, opt.name))
            options.push_back({optionTerm(opt), opt.help});
    if (!options.empty())
        ok = section(out, "Options", options) && ok;
    ok = std::fprintf(out, "\n") >= 0 && ok;
    ok = paragraph(out, "The options every command takes and the exit codes: qdxctl --help.") && ok;
    return ok;
}

// Writes the man page with an empty date field. The version goes into the footer, and the synopsis
// and description are escaped like the sections.
bool printMan(std::FILE *out, const char *version)
{
    bool ok = std::fprintf(out,
                           ".TH QDXCTL 1 \"\" \"qdxctl %s\" \"User Commands\"\n"
                           ".SH NAME\nqdxctl \\- control a Quodrix stepper-motor controller\n"
                           ".SH SYNOPSIS\n.B %s\n.SH DESCRIPTION\n%s\n",
                           version, roff(kSynopsis).c_str(), roff(kDescription).c_str()) >= 0;
    for (const Section &s : sections())
        ok = manSection(out, s.manTitle, s.entries) && ok;
    // The examples are escaped by hand, with \- for each dash, because they are written directly
    // and not passed through roff().
    ok = std::fprintf(out, ".SH EXAMPLE\n.nf\n"
                           "qdxctl \\-d QDX00001 init\n"
                           "qdxctl \\-d QDX00001 goto 3200 \\-\\-wait \\-\\-timeout 30\n"
                           "qdxctl \\-d QDX00001 \\-\\-json status\n"
                           ".fi\n") >= 0 &&
         ok;
    return ok;
}
