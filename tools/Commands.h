// qdxctl's commands, one table: each row holds a command's name, the forms
// of its arguments, the options it takes, whether it works on an opened
// controller, its help text, the check that validates and parses its
// arguments (once, before anything is opened or sent) and the function that
// carries it out. The dispatch, the usage lines, --help and the man page all
// come from these rows.
#ifndef QDX_TOOLS_COMMANDS_H
#define QDX_TOOLS_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Args.h"
#include "Controller.h"
#include "qdxcontrol.h"

struct Command;

// One run's command line, its arguments parsed by the command's check.
struct Request {
    Options options;
    std::int32_t position = 0;       // goto: the target, microsteps
    double speed = 0;                // run (signed), home: full steps/s
    std::size_t reg = 0;             // get, set: the register by name
    std::optional<RawCommand> raw;   // get, set: a raw command instead
    std::int32_t value = 0;          // set: the register's raw value
    double seconds = 10;             // watch: how long (0: until interrupted)
    qdxc_settings settings{};        // init: the values to write
    const Command *topic = nullptr;  // help: the command asked about
};

struct Command {
    const char *name;
    // The forms of its arguments, e.g. {"POS"} or {"REGISTER", "BITS CMD"};
    // a word in brackets is optional. The counts of arguments it takes
    // follow from them.
    const char *forms[2];
    // The command options it takes (OptionDef::Command and ::Init),
    // space-separated; the general ones apply to every command.
    const char *options;
    bool opens;        // runs on the opened controller (else without one)
    const char *help;  // may hold {placeholders} (see Help.h)
    // Validates and parses the arguments into the request; a usage error
    // throws UsageError. Runs before anything is opened or sent.
    void (*check)(Request &request);
    // Carries the command out; controller is null unless opens. Returns the
    // exit code.
    int (*run)(Controller *controller, const Request &request);
};

std::span<const Command> commandTable();
// The command of that name, or null.
const Command *findCommand(const std::string &name);

// How many arguments the command takes, from its forms.
std::size_t minArguments(const Command &command);
std::size_t maxArguments(const Command &command);
// Whether the command takes that option (its long name).
bool takesOption(const Command &command, const std::string &option);
// "goto POS [--wait] [--timeout S] [--json]": the name, the forms joined
// with " | ", then the options it takes (init's values as [INIT OPTIONS]).
std::string synopsis(const Command &command);

// Checks the command line against the command's row (argument count,
// options) and runs its check. Throws UsageError.
void validate(const Command &command, Request &request);

#endif
