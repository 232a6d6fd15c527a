// qdxctl's standard output: every write goes through here, so that one that
// fails (a full disk, a closed pipe) is remembered and makes the run fail.
#ifndef QDX_TOOLS_OUTPUT_H
#define QDX_TOOLS_OUTPUT_H

#include <cstdio>
#include <string>

void out(const std::string &text);
__attribute__((format(printf, 1, 2))) void outf(const char *format, ...);

// Notes a failed write that happened elsewhere (a printer writing to stdout
// itself), with errno as it stands.
void outputFailed();
bool outputHasFailed();

// Flushes standard output; false (and a message on standard error) when it
// or any write before it failed.
bool flushOutput();

// v with the given number of decimals ("%.*f").
std::string formatReal(double v, int decimals);

#endif
