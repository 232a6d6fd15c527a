// Writes qdxctl's man page (troff) to standard output; run by the build. The
// commands, options, ranges and defaults come from the same tables and the
// same command layer as qdxctl's --help.
#include <cstdio>

#include "Help.h"

int main(int argc, char **argv)
{
    const char *version = argc > 1 ? argv[1] : "";
    if (!printMan(stdout, version) || std::fflush(stdout) != 0)
        return 1;
    return 0;
}
