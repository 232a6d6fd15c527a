// qdxctl's command line: the options (one table: name, value, help text and
// the parser that takes its value once), the words after them, and the
// parsers of command arguments. Every range an argument is checked against
// is the command layer's (qdxc_range), so that a message names the range
// the layer applies.
#ifndef QDX_TOOLS_ARGS_H
#define QDX_TOOLS_ARGS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qdxcontrol.h"

// A usage error: exit 2, the message and a hint on standard error.
struct UsageError {
    std::string message;
};

[[noreturn]] void usage(const std::string &message);

// Everything given on the command line, each option's value parsed once.
struct Options {
    bool help = false;
    bool version = false;
    // for every command
    std::string serial;
    std::uint8_t mask = 1;
    std::string trace;
    // for the commands that take them (Command::options)
    bool json = false;
    bool csv = false;
    bool wait = false;
    bool withStatus = false;
    bool clear = false;
    bool release = false;
    std::optional<double> timeout;
    std::optional<int> stepMode;
    std::optional<double> speed, acc, hold, runPower, accPower;
    std::optional<std::string> settings;
    std::vector<std::string> used;  // the command options given, by their long names

    std::string command;
    std::vector<std::string> args;
};

struct OptionDef {
    enum Group {
        General,  // applies to every command
        Command,  // applies to the commands that list it
        Init      // init's values, listed on their own
    };
    const char *name;   // "--timeout"
    const char *alias;  // "-d", or null
    const char *value;  // the value's name in the help ("S"), or null for a flag
    Group group;
    const char *help;  // may hold {placeholders} (see Help.h)
    void (*take)(Options &options, const std::string &value);
};

std::span<const OptionDef> optionTable();
// The option of that long name, or null.
const OptionDef *findOption(const std::string &name);

Options parseCommandLine(int argc, char **argv);

// ---- the command layer's ranges ----

// The layer's range of a quantity. Should the library not know it (a library
// older than this tool), the range holds NaN and takes no value.
qdxc_range_info layerRange(qdxc_quantity quantity);
// The number as this tool writes a default or a bound: "%g".
std::string formatNumber(double v);

// ---- command arguments ----

// A finite real number; what names it in the message.
double realArgument(const std::string &what, const std::string &text);
// A GoTo target: whole microsteps in the layer's position range.
std::int32_t positionArgument(const std::string &text);
// A run speed (signed: the sign is the direction) or a homing speed, in
// full steps/s within the layer's range.
double speedArgument(const std::string &text, bool signedSpeed);
// A register by name (case-insensitive): its index.
std::size_t registerArgument(const std::string &name);
// A raw value for the register at index, within what the layer takes.
std::int32_t registerValueArgument(std::size_t index, const std::string &text);
// A step mode: its number or its name (full, half, 1/4 ..).
int parseStepMode(const std::string &text);
// The step modes' names for the help: "full, half, 1/4 .. 1/128".
std::string stepModeNames();
// The finest step mode's name: "1/128".
std::string finestStepModeName();

// A raw driver command: field width, command byte, and the value to send.
struct RawCommand {
    int bits = 0;
    int code = 0;
    std::int32_t value = 0;
};
// BITS CMD [VALUE]; value null for a read.
RawCommand rawCommandArgument(const std::string &bits, const std::string &code,
                              const std::string *value);

std::vector<int> channelsOf(std::uint8_t mask);
std::uint8_t maskOf(int channel);

#endif
