/*
 * Turns qdxctl's argument vector into an Options record and checks the words that commands take.
 * The option table pairs each option's names, value name, group and help text with a function that
 * parses and stores its value. parseCommandLine walks argv, splits "--name=value", finds the
 * matching entry and calls that function, and keeps the remaining words as the command and its
 * arguments. The argument parsers check numbers against ranges asked from the command layer
 * through layerRange, so a message quotes the layer's own bounds. Every rejection goes through
 * usage, which throws, so no parser returns a value it refused.
 */
#include "Args.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "Numbers.h"
#include "Output.h"

void usage(const std::string &message)
{
    // Always throws, which keeps the header's [[noreturn]] promise. Each check below calls usage
    // and then goes on as though the value were good, so the code after a usage call runs only
    // when the check passed.
    throw UsageError{message};
}

namespace {

// Either parse counts, so "-1500" and "-0.5" both read as values; the parsed results are thrown
// away.
bool looksNumeric(const std::string &text)
{
    double ignored = 0;
    long long ignoredInt = 0;
    return parseReal(text, ignored) || parseInteger(text, ignoredInt);
}

// Builds a bit mask with bit 0 for channel 1, bit 1 for channel 2 and bit 2 for channel 3, so
// "all" is 7. For "1,3", item "1" gives mask 1 and item "3" then gives mask 5. A repeated channel
// sets its bit again and changes nothing.
std::uint8_t parseChannels(const std::string &text)
{
    if (text == "all")
        return 7;
    std::uint8_t mask = 0;
    std::size_t start = 0;
    // The condition admits start == size, so a trailing comma or an empty text yields an empty
    // item, which the check below refuses: both "" and "1," are usage errors.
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

// The name of step mode i: full, half, then 1/4, 1/8, ... (2^i microsteps).
std::string stepModeName(int i)
{
    if (i == 0)
        return "full";
    if (i == 1)
        return "half";
    return "1/" + std::to_string(1L << i);
}

// Zero passes; only a value below zero is refused, after realArgument has already refused anything
// that is not a number.
double nonNegative(const char *what, const std::string &text)
{
    const double v = realArgument(what, text);
    if (v < 0)
        usage(std::string(what) + " must not be negative");
    return v;
}

// parseCommandLine records a Command or Init entry in Options::used, so that validate can refuse
// it for a command that does not list it; General entries are not recorded. Given twice, an
// option's take runs twice and the later value replaces the earlier one.
const OptionDef kOptions[] = {
    {"--serial", "-d", "SERIAL", OptionDef::General,
     "the controller with this serial number (see 'qdxctl list'); without it the only one "
     "attached",
     [](Options &o, const std::string &v) {
         // "--serial=" reaches here with an empty value, and storing it would look the same as not
         // giving the option at all.
         if (v.empty())
             usage("--serial needs a serial number");
         o.serial = v;
     }},
    {"--chan", nullptr, "1|2|3|LIST|all", OptionDef::General,
     "channels, e.g. 2, 1,3 or all (default 1); a read with several channels prints one value "
     "per channel",
     [](Options &o, const std::string &v) { o.mask = parseChannels(v); }},
    {"--json", nullptr, nullptr, OptionDef::Command,
     "one JSON object (watch: one per line) instead of text; goto takes it with --wait",
     [](Options &o, const std::string &) { o.json = true; }},
    {"--wait", nullptr, nullptr, OptionDef::Command,
     "goto, home, stop: return when the move has ended",
     [](Options &o, const std::string &) { o.wait = true; }},
    {"--timeout", nullptr, "S", OptionDef::Command,
     "with --wait and wait: give up after S seconds (exit 1, the motor keeps moving)",
     [](Options &o, const std::string &v) { o.timeout = nonNegative("--timeout", v); }},
    {"--csv", nullptr, nullptr, OptionDef::Command,
     "watch: comma-separated values with a header line",
     [](Options &o, const std::string &) { o.csv = true; }},
    {"--status", nullptr, nullptr, OptionDef::Command,
     "watch: also the busy, switch and motion state",
     [](Options &o, const std::string &) { o.withStatus = true; }},
    {"--clear", nullptr, nullptr, OptionDef::Command,
     "status: the GetStatus command, which clears the latched flags",
     [](Options &o, const std::string &) { o.clear = true; }},
    {"--trace", nullptr, "FILE", OptionDef::General,
     "every frame in and out, timestamped and decoded, to FILE ('-': standard error); "
     "QDX_TRACE=FILE does the same for any program. A FILE that cannot be written is exit 2, a "
     "trace that lost lines exit 1",
     [](Options &o, const std::string &v) {
         // An empty string is also what Options holds when --trace is absent, so an empty name is
         // refused rather than stored.
         if (v.empty())
             usage("--trace needs a file name, or - for standard error");
         o.trace = v;
     }},
    {"--help", "-h", nullptr, OptionDef::General,
     "this text; after a command, that command's usage and options",
     [](Options &o, const std::string &) { o.help = true; }},
    {"--version", nullptr, nullptr, OptionDef::General, "the version",
     [](Options &o, const std::string &) { o.version = true; }},
    {"--step-mode", nullptr, "MODE", OptionDef::Init,
     "{range:step_mode} (full step .. {step_finest} microstep), or {step_names} (default "
     "{default:step_mode})",
     [](Options &o, const std::string &v) { o.stepMode = parseStepMode(v); }},
    {"--speed", nullptr, "S", OptionDef::Init,
     "maximum speed, full steps/s, {range:max_speed} (default {default:max_speed})",
     [](Options &o, const std::string &v) { o.speed = realArgument("--speed", v); }},
    {"--acc", nullptr, "A", OptionDef::Init,
     "acceleration and deceleration, full steps/s^2, {range:acceleration} (default "
     "{default:acc})",
     [](Options &o, const std::string &v) { o.acc = realArgument("--acc", v); }},
    {"--hold", nullptr, "P", OptionDef::Init,
     "holding power, percent, {range:power} (default {default:hold_power})",
     [](Options &o, const std::string &v) { o.hold = realArgument("--hold", v); }},
    {"--run-power", nullptr, "P", OptionDef::Init,
     "running power, percent (default {default:run_power})",
     [](Options &o, const std::string &v) { o.runPower = realArgument("--run-power", v); }},
    {"--acc-power", nullptr, "P", OptionDef::Init,
     "acceleration and deceleration power, percent (default {default:acc_power})",
     [](Options &o, const std::string &v) { o.accPower = realArgument("--acc-power", v); }},
    {"--settings", nullptr, "FILE", OptionDef::Init,
     "the values of a panel settings file (Step, Hold, Power, Acc, Speed1); options given "
     "beside it win. FILE is read once (a pipe or <(...) works); a regular file or a pipe of at "
     "most 1 MiB",
     [](Options &o, const std::string &v) {
         // settings is optional, so an empty name would make it present with no file to read; it
         // is refused here.
         if (v.empty())
             usage("--settings needs a file name");
         o.settings = v;
     }},
    {"--release", nullptr, nullptr, OptionDef::Init,
     "put the bridges in high impedance first (HardHiZ), so that every value, the step mode "
     "and CONFIG included, is taken: the motor then holds nothing (a load that pulls on it "
     "moves) until the initialisation energises it again",
     [](Options &o, const std::string &) { o.release = true; }},
};

// Matches what the user typed: the long name or, where the entry has one, the alias. The null
// check keeps a null alias out of the string comparison.
const OptionDef *findGivenOption(const std::string &given)
{
    for (const OptionDef &opt : kOptions)
        if (given == opt.name || (opt.alias && given == opt.alias))
            return &opt;
    return nullptr;
}

}  // namespace

std::span<const OptionDef> optionTable()
{
    return kOptions;
}

// Matches long names only, unlike findGivenOption. The names it receives come from Options::used
// and from command option lists, and both hold long names.
const OptionDef *findOption(const std::string &name)
{
    for (const OptionDef &opt : kOptions)
        if (name == opt.name)
            return &opt;
    return nullptr;
}

// Options and words may be mixed in any order. The first word that is not an option is the
// command, and the rest are its arguments in order. argv[0] is skipped.
Options parseCommandLine(int argc, char **argv)
{
    Options o;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only a long option is split at '='. "--timeout=2.5" gives arg "--timeout" and value
        // "2.5". "-d=X" stays whole and is then refused as unknown, and a bare "--" is not split.
        if (!optionsEnded && arg.rfind("--", 0) == 0 && arg.size() > 2) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        // A negative number is an argument ("goto -1500"), not an option.
        const bool isOption =
            !optionsEnded && arg.size() > 1 && arg[0] == '-' && !looksNumeric(arg);
        // A lone "-" and a number such as "-1500" are words. After "--" every argument is a word,
        // including a second "--".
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
        const OptionDef *opt = findGivenOption(arg);
        if (!opt)
            usage("unknown option '" + arg + "'");
        // Without "=value", the next argument is taken as the value whatever it looks like.
        // "--timeout -1" passes "-1" to nonNegative, which refuses it, and "--chan --json" passes
        // "--json" to parseChannels.
        if (opt->value && !hasValue) {
            if (i + 1 >= argc)
                usage(arg + " needs a value");
            value = argv[++i];
        } else if (!opt->value && hasValue) {
            usage(arg + " takes no value");
        }
        opt->take(o, value);
        // The long name is recorded even when the option came by its alias, and it is recorded
        // once per occurrence.
        if (opt->group != OptionDef::General)
            o.used.push_back(opt->name);
    }
    return o;
}

// When the library call fails, or leaves text or unit null, both bounds become NaN and the strings
// are replaced, so callers can build messages without null checks. Checks written as !(v >= min)
// or !(v <= max) then refuse every value, because any comparison with NaN is false.
qdxc_range_info layerRange(qdxc_quantity quantity)
{
    qdxc_range_info info{};
    if (qdxc_range(quantity, &info) != QDX_OK || !info.text || !info.unit) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        info = {nan, nan, 1, "", "(a range this qdxcontrol library does not know)"};
    }
    return info;
}

// "%g" keeps six significant digits: 0.25 prints "0.25" and 1234567 prints "1.23457e+06".
std::string formatNumber(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

double realArgument(const std::string &what, const std::string &text)
{
    double v = 0;
    if (!parseReal(text, v))
        usage(what + " must be a number, not '" + text + "'");
    return v;
}

// POS is parsed as long long so that a value beyond std::int32_t is caught by the range test
// before the narrowing cast. The test is negated so that a NaN range refuses every position.
std::int32_t positionArgument(const std::string &text)
{
    long long p = 0;
    if (!parseInteger(text, p))
        usage("POS must be a whole number of microsteps, not '" + text + "'");
    const qdxc_range_info range = layerRange(QDXC_Q_POSITION);
    if (!(static_cast<double>(p) >= range.min && static_cast<double>(p) <= range.max))
        usage("POS " + text + " is outside the position range " + range.text);
    return static_cast<std::int32_t>(p);
}

double speedArgument(const std::string &text, bool signedSpeed)
{
    const double v = realArgument("SPEED", text);
    // A run speed is checked only by its magnitude against the maximum, because its sign is the
    // direction. So -50 passes wherever 50 does, and 0 passes.
    if (signedSpeed) {
        const qdxc_range_info range = layerRange(QDXC_Q_RUN_SPEED);
        if (!(std::fabs(v) <= range.max))
            usage("SPEED must be within " + std::string(range.text) + " " + range.unit +
                  " in magnitude (negative runs in reverse), not " + text);
        return v;
    }
    const qdxc_range_info range = layerRange(QDXC_Q_HOME_SPEED);
    // Zero and negative speeds are refused first with their own message, ahead of the test against
    // the layer's minimum.
    if (v <= 0)
        usage("SPEED must be above 0 " + std::string(range.unit) + ", not " + text);
    // A slower GoUntil would go out as speed word 0 and never arrive.
    if (!(v >= range.min))
        usage("SPEED must be at least " + formatReal(range.min, 4) + " " + range.unit +
              " (the slowest the driver homes at), not " + text);
    // This test uses the same negated form, so an unknown range refuses every homing speed.
    if (!(v <= range.max))
        usage("SPEED must be within " + std::string(range.text) + " " + range.unit + ", not " +
              text);
    return v;
}

std::size_t registerArgument(const std::string &name)
{
    const int index = qdxc_register_find(name.c_str());
    // A negative index from the library means no register has that name.
    if (index < 0)
        usage("no register named '" + name + "' ('qdxctl regs' lists them)");
    return static_cast<std::size_t>(index);
}

std::int32_t registerValueArgument(std::size_t index, const std::string &text)
{
    const std::string name = qdxc_register_name(index);
    std::int8_t bits = 0;
    int writable = 0;
    // A failing info call is treated like a read-only register; only the writable flag is used
    // here.
    if (qdxc_register_info(index, nullptr, &bits, &writable) != QDX_OK || !writable)
        usage(name + " is read-only");
    std::int32_t low = 0, high = 0;
    // A register for which the layer gives no raw range cannot be set through this path, even if
    // it is writable.
    if (qdxc_register_raw_range(index, &low, &high, nullptr) != QDX_OK)
        usage(name + " cannot be written by name");
    long long v = 0;
    // The value must be an integer within [low, high] as the layer reports them. The message names
    // a signed lower bound only when low is below zero.
    if (!parseInteger(text, v) || v < low || v > high)
        usage(name + " takes a raw value 0.." + std::to_string(high) +
              (low < 0 ? " (or a signed position from " + std::to_string(low) + ")" : "") +
              ", not '" + text + "'");
    return static_cast<std::int32_t>(v);
}

// Accepts either the number i or stepModeName(i) for each i in the layer's range, plus "1/2" for
// half step and "1/1" for full step. With a range of 0 to 7, "1/8" and "3" both give 3. With an
// unknown range, low is 0 and high is -1, so nothing matches and every text is refused.
int parseStepMode(const std::string &text)
{
    const qdxc_range_info range = layerRange(QDXC_Q_STEP_MODE);
    const int low = std::isfinite(range.min) ? static_cast<int>(range.min) : 0;
    const int high = std::isfinite(range.max) ? static_cast<int>(range.max) : -1;
    for (int i = low; i <= high; ++i)
        if (text == stepModeName(i) || text == std::to_string(i))
            return i;
    if (low <= 1 && 1 <= high && text == "1/2")
        return 1;
    if (low <= 0 && 0 <= high && text == "1/1")
        return 0;
    usage("--step-mode takes " + std::string(range.text) + " or " + stepModeNames() + "; not '" +
          text + "'");
}

std::string stepModeNames()
{
    const qdxc_range_info range = layerRange(QDXC_Q_STEP_MODE);
    // An unknown range, or one of three modes or fewer, gives the fixed text "full, half". A range
    // ending at 7 gives "full, half, 1/4 .. 1/128".
    if (!std::isfinite(range.min) || !std::isfinite(range.max) || range.max - range.min < 3)
        return "full, half";
    return stepModeName(0) + ", " + stepModeName(1) + ", " + stepModeName(2) + " .. " +
           stepModeName(static_cast<int>(range.max));
}

std::string finestStepModeName()
{
    const qdxc_range_info range = layerRange(QDXC_Q_STEP_MODE);
    // "?" stands for an unknown range.
    return std::isfinite(range.max) ? stepModeName(static_cast<int>(range.max)) : "?";
}

RawCommand rawCommandArgument(const std::string &bitsText, const std::string &codeText,
                              const std::string *valueText)
{
    // The request's own limits (qdxlink_handle.h): a field of 0 to 24 bits
    // after one command byte.
    RawCommand raw;
    long long bits = 0, code = 0, value = 0;
    // BITS and CMD are checked before VALUE, because the value's allowed range depends on BITS.
    if (!parseInteger(bitsText, bits) || bits < 0 || bits > 24)
        usage("BITS must be 0..24, not '" + bitsText + "'");
    if (!parseInteger(codeText, code) || code < 0 || code > 255)
        usage("CMD must be a command byte 0..255, not '" + codeText + "'");
    raw.bits = static_cast<int>(bits);
    raw.code = static_cast<int>(code);
    // A read has no value, so raw.value stays 0.
    if (!valueText)
        return raw;
    // This first bound admits anything that fits in 24 bits, signed or unsigned; the test against
    // the field below narrows it further.
    if (!parseInteger(*valueText, value) || value < -0x800000LL || value > 0xFFFFFFLL)
        usage("VALUE must be a 24-bit number, not '" + *valueText + "'");
    // The value must fit the field it is sent in: the bits above it would be
    // cut off without a word (300 in 8 bits arrives as 44).
    const long long top = (1LL << raw.bits) - 1;
    // The field accepts either reading of its bits. For 8 bits, top is 255 and bottom is -128, so
    // 200 and -100 both pass while 300 fails. With 0 bits, both bounds are 0 and only 0 passes.
    const long long bottom = raw.bits > 0 ? -(1LL << (raw.bits - 1)) : 0;
    if (value > top || value < bottom)
        usage("VALUE " + *valueText + " does not fit in " + std::to_string(raw.bits) + " bits (" +
              std::to_string(bottom) + " .. " + std::to_string(top) + ")");
    raw.value = static_cast<std::int32_t>(value);
    return raw;
}

// Returns the channels in ascending order. Bits above the third are ignored, so mask 5 gives {1,
// 3} and mask 0 gives an empty list.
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
    // Channel 1 gives 1, channel 2 gives 2 and channel 3 gives 4: the same bit that parseChannels
    // sets for that channel.
    return static_cast<std::uint8_t>(1u << (channel - 1));
}
