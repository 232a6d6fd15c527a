// qdxctl's help text, in one place for --help and for the man page that the
// build generates from it (qdxctl_man).
#ifndef QDX_TOOLS_HELP_H
#define QDX_TOOLS_HELP_H

#include <cstdio>

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // refused, found but not answering, a failed move
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoDevice = 3;  // none found, or not the chosen serial
inline constexpr int kExitSeveral = 4;   // several and none chosen
inline constexpr int kExitBusy = 5;      // busy or not permitted
inline constexpr int kExitInterrupted = 130;

// Returns false when the text could not be written.
bool printHelp(std::FILE *out);
bool printMan(std::FILE *out, const char *version);

#endif
