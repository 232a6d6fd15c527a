/*
 * The first failed write sets a flag that stays set for the rest of the run, and flushOutput
 * reports it on standard error and turns it into a false result.
 */
#include "Output.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

bool gOutputFailed = false;
int gOutputErrno = 0;

}  // namespace

void outputFailed()
{
    // Only the first failure's errno is kept, so the message names the earliest cause.
    if (!gOutputFailed) {
        gOutputFailed = true;
        gOutputErrno = errno;
    }
}

bool outputHasFailed()
{
    return gOutputFailed;
}

void out(const std::string &text)
{
    if (std::fputs(text.c_str(), stdout) < 0)
        outputFailed();
}

void outf(const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Text past 1023 bytes is cut off by vsnprintf.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out(buffer);
}

bool flushOutput()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        outputFailed();
    if (gOutputFailed) {
        std::fprintf(stderr, "qdxctl: cannot write the output: %s\n",
                     std::strerror(gOutputErrno ? gOutputErrno : EIO));
    }
    return !gOutputFailed;
}

std::string formatReal(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}
