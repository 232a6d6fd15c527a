// Writes qdxctl's man page (troff) to standard output; run by the build.
#include <cstdio>

#include "Help.h"

int main(int argc, char **argv)
{
    const char *version = argc > 1 ? argv[1] : "";
    if (!printMan(stdout, version) || std::fflush(stdout) != 0)
        return 1;
    return 0;
}
