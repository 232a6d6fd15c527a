// Numbers as qdxctl takes them on its command line and from a panel
// settings file: the whole text must be the number.
#ifndef QDX_TOOLS_NUMBERS_H
#define QDX_TOOLS_NUMBERS_H

#include <string>

// A whole number: decimal, or hexadecimal after 0x, with an optional sign.
// A leading zero is still decimal ("010" is ten): a script that pads its
// numbers must not get octal.
bool parseInteger(const std::string &text, long long &out);

// A finite real number ('.' as the decimal separator).
bool parseReal(const std::string &text, double &out);

#endif
