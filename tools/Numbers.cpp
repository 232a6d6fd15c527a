/*
 * Each parser runs strtoll or strtod, then fails unless the whole text was consumed without a
 * range error, so "12abc", "12 " or an overflowing value return false and leave out untouched.
 */
#include "Numbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

bool parseInteger(const std::string &text, long long &out)
{
    if (text.empty())
        return false;
    // Where the digits begin: after leading blanks and a sign, as strtoll reads.
    std::size_t digits = 0;
    while (digits < text.size() && std::isspace(static_cast<unsigned char>(text[digits])))
        ++digits;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-'))
        ++digits;
    // Choosing the base here, rather than using strtoll's base 0, keeps "010" decimal; "-0x1F"
    // gives -31.
    const bool hex = text.size() > digits + 1 && text[digits] == '0' &&
                     (text[digits + 1] == 'x' || text[digits + 1] == 'X');
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

bool parseReal(const std::string &text, double &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // isfinite turns away the "inf" and "nan" that strtod accepts.
    if (errno != 0 || *end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}
