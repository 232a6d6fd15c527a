// The "C" locale for number text, independent of the process locale (Qt
// sets LC_ALL from the environment, which would turn printf's point into a
// comma).
#pragma once

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#ifdef _WIN32
#include <string>
#endif

namespace vcl_detail {

#ifndef _WIN32

/// The shared "C" locale object (created once, never freed).
locale_t CLocale();

/// Makes the calling thread use the "C" locale while it lives.
class TCLocaleScope {
 public:
  TCLocaleScope() : FOld(uselocale(CLocale())) {}
  ~TCLocaleScope() { uselocale(FOld); }
  TCLocaleScope(const TCLocaleScope&) = delete;
  TCLocaleScope& operator=(const TCLocaleScope&) = delete;

 private:
  locale_t FOld;
};

/// strtold in the "C" locale.
inline long double StrToLongDoubleC(const char* Text, char** End) {
  return strtold_l(Text, End, CLocale());
}

#else

/// Makes the calling thread use the "C" locale's numbers while it lives.
/// The Windows runtime has no uselocale: the thread gets a locale of its own
/// (_configthreadlocale) whose LC_NUMERIC is "C", and both are put back at
/// the end. Where the runtime cannot give a thread its own locale, the
/// process's LC_NUMERIC is switched for that time instead. MinGW's printf and
/// strtold (both exact for the x87 format) take the point from it.
class TCLocaleScope {
 public:
  TCLocaleScope() : FConfig(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE)) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    FOld = old ? old : "C";
    if (FOld != "C") std::setlocale(LC_NUMERIC, "C");
  }
  ~TCLocaleScope() {
    const int saved = errno;  // a conversion's ERANGE outlives the scope
    if (FOld != "C") std::setlocale(LC_NUMERIC, FOld.c_str());
    if (FConfig == _DISABLE_PER_THREAD_LOCALE) _configthreadlocale(FConfig);
    errno = saved;
  }
  TCLocaleScope(const TCLocaleScope&) = delete;
  TCLocaleScope& operator=(const TCLocaleScope&) = delete;

 private:
  int FConfig;
  std::string FOld;
};

/// strtold in the "C" locale.
inline long double StrToLongDoubleC(const char* Text, char** End) {
  TCLocaleScope c;
  return std::strtold(Text, End);
}

#endif

}  // namespace vcl_detail
