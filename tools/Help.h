// qdxctl's help text, from the command and option tables, for --help, for
// a command's own --help and for the man page that the build generates from
// it (qdxctl_man). Every range and default it shows is the command layer's,
// asked for at run time.
#ifndef QDX_TOOLS_HELP_H
#define QDX_TOOLS_HELP_H

#include <cstdio>
#include <string>

struct Command;

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // refused, found but not answering, a failed move
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoDevice = 3;  // none found, or not the chosen serial
inline constexpr int kExitSeveral = 4;   // several and none chosen
inline constexpr int kExitBusy = 5;      // busy or not permitted
inline constexpr int kExitInterrupted = 130;

// A help text with its placeholders filled in from the command layer:
//   {range:Q}     the range of quantity Q as the layer writes it
//                 (position, run_speed, max_speed, acceleration, power,
//                 home_speed, step_mode)
//   {min:home_speed}   the slowest homing speed
//   {default:V}   a default: home_speed, or a member of qdxc_settings
//                 (step_mode, max_speed, acc, hold_power, run_power, acc_power)
//   {step_names}  the step modes' names; {step_finest} the finest one
// An unknown placeholder stays as it is.
std::string expandText(const std::string &text);

// "usage: qdxctl [OPTIONS] goto POS [--wait] ..." for one command.
std::string usageLine(const Command &command);

// Each returns false when the text could not be written.
bool printHelp(std::FILE *out);
bool printCommandHelp(std::FILE *out, const Command &command);
bool printMan(std::FILE *out, const char *version);

#endif
