// Locale settings, integer conversion, string and file-name helpers.
#include "vcl/SysUtils.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#endif

#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "AtomicFile.h"
#include "CLocale.h"

#ifndef _WIN32
namespace vcl_detail {

// Made on the first call and kept for the life of the process, so a C locale is at hand without
// touching the global one.
locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace vcl_detail
#endif

namespace {

#ifdef _WIN32
// The separators of the user's locale (Region settings). A separator that is
// not one ASCII character cannot be a Char and falls back.
TFormatSettings LocaleFormatSettings() {
  TFormatSettings fs;
  // GetLocaleInfoW counts the terminating null, so a result of 2 means exactly one character;
  // anything else, or a non-ASCII character, leaves the default in place.
  auto single = [](LCTYPE what, char& to) {
    wchar_t text[8] = L"";
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, what, text, 8) == 2 && text[0] > 0 && text[0] < 0x80)
      to = static_cast<char>(text[0]);
  };
  single(LOCALE_SDECIMAL, fs.DecimalSeparator);
  single(LOCALE_STHOUSAND, fs.ThousandSeparator);
  // Equal separators would make numbers ambiguous, so the thousands one is changed: decimal ','
  // gives thousands '.', and any other decimal gives ','.
  if (fs.ThousandSeparator == fs.DecimalSeparator)
    fs.ThousandSeparator = fs.DecimalSeparator == ',' ? '.' : ',';
  return fs;
}

// Windows takes both slashes in a file name.
size_t LastSlash(const String& FileName) { return FileName.find_last_of("/\\"); }
#else

// The separators of the environment's locale (LANG, LC_ALL, LC_NUMERIC),
// read without changing the process locale. A separator of more than one
// byte (some locales use U+066B) cannot be a Char and falls back.
TFormatSettings LocaleFormatSettings() {
  TFormatSettings fs;
  // The empty name takes the numeric locale from the environment; if it cannot be made, the
  // defaults are kept.
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return fs;
  const char* point = nl_langinfo_l(RADIXCHAR, loc);
  if (point && std::strlen(point) == 1) fs.DecimalSeparator = point[0];
  const char* group = nl_langinfo_l(THOUSEP, loc);
  // An empty THOUSEP, as in locales without grouping, fails the length test and keeps the default.
  if (group && std::strlen(group) == 1) fs.ThousandSeparator = group[0];
  if (fs.ThousandSeparator == fs.DecimalSeparator)
    fs.ThousandSeparator = fs.DecimalSeparator == ',' ? '.' : ',';
  freelocale(loc);
  return fs;
}

size_t LastSlash(const String& FileName) { return FileName.rfind('/'); }
#endif

// Only the space character counts: a leading tab makes TryStrToInt fail, and trailing spaces are
// never skipped.
bool IsSpace(char c) { return c == ' '; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

TFormatSettings FormatSettings = LocaleFormatSettings();

// After an optional sign, '$', 'x', 'X' or '0x' selects hex, so '-$10' gives -16; at least one
// digit must follow, so '' and '$' fail.
bool TryStrToInt(const String& S, int& Value) {
  size_t i = 0, n = S.size();
  while (i < n && IsSpace(S[i])) ++i;
  bool negative = false;
  if (i < n && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
  bool hex = false;
  if (i < n && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  unsigned long long acc = 0;
  for (; i < n; ++i) {
    int d = hex ? HexValue(S[i]) : (S[i] >= '0' && S[i] <= '9' ? S[i] - '0' : -1);
    if (d < 0) return false;
    acc = acc * (hex ? 16 : 10) + static_cast<unsigned>(d);
    // The accumulator is checked after every digit, so it stays within 32 bits and cannot overflow
    // however many digits follow.
    if (acc > 0xFFFFFFFFull) return false;
  }
  if (hex) {
    // All 32 bits may be used: $FFFFFFFF is -1.
    auto bits = static_cast<std::uint32_t>(acc);
    // Negation wraps modulo 2^32: '-$1' gives bits 0xFFFFFFFF, which is -1, and '-$80000000' gives
    // INT_MIN.
    if (negative) bits = 0u - bits;
    Value = static_cast<int>(static_cast<std::int32_t>(bits));
    return true;
  }
  if (negative) {
    // The negative range reaches one further: '-2147483648' is accepted, '2147483648' is not.
    if (acc > 2147483648ull) return false;
    Value = static_cast<int>(-static_cast<long long>(acc));
  } else {
    if (acc > 2147483647ull) return false;
    Value = static_cast<int>(acc);
  }
  return true;
}

int StrToInt(const String& S) {
  int v = 0;
  if (!TryStrToInt(S, v)) throw EConvertError("'" + S + "' is not a valid integer value");
  return v;
}

int StrToIntDef(const String& S, int Default) {
  int v = 0;
  return TryStrToInt(S, v) ? v : Default;
}

String IntToStr(long long Value) { return std::to_string(Value); }

// Unlike IsSpace, every byte up to ' ' is stripped, control characters included; bytes above 127
// stay.
String Trim(const String& S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return S.substr(b, e - b);
}

// Bytes are compared unsigned after ASCII lowering; when one string is a prefix of the other, the
// shorter one sorts first.
int CompareText(const String& A, const String& B) {
  size_t n = A.size() < B.size() ? A.size() : B.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(Lower(A[i]));
    unsigned char b = static_cast<unsigned char>(Lower(B[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

// The size test settles unequal lengths without a scan.
bool SameText(const String& A, const String& B) {
  return A.size() == B.size() && CompareText(A, B) == 0;
}

// A dot counts only inside the last name part: 'a.d/file' gets the extension appended, 'a.tar.gz'
// becomes 'a.tar' plus it, and '.profile' is replaced whole because its dot is at the name's
// start.
String ChangeFileExt(const String& FileName, const String& Extension) {
  size_t slash = LastSlash(FileName);
  size_t nameStart = slash == String::npos ? 0 : slash + 1;
  size_t dot = FileName.rfind('.');
  if (dot == String::npos || dot < nameStart) return FileName + Extension;
  return FileName.substr(0, dot) + Extension;
}

// The result keeps the trailing slash, and a name without one gives an empty path.
String ExtractFilePath(const String& FileName) {
  size_t slash = LastSlash(FileName);
  return slash == String::npos ? String() : FileName.substr(0, slash + 1);
}

String ExtractFileName(const String& FileName) {
  size_t slash = LastSlash(FileName);
  return slash == String::npos ? FileName : FileName.substr(slash + 1);
}

String ExpandFileName(const String& FileName) {
#ifdef _WIN32
  // UTF-8 on our side, UTF-16 for Windows.
  if (FileName.empty()) return FileName;
  const std::wstring wide = vcl_detail::WideFileName(FileName);
  // The first call asks for the size including the null; the second returns the length without it,
  // so got >= size means the buffer fell short and the input is returned.
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return FileName;
  std::wstring full(size, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return FileName;
  full.resize(got);
  return vcl_detail::Utf8FileName(full);
#else
  // An empty or already absolute name is returned as is; otherwise std::filesystem::absolute puts
  // the current directory in front without resolving '..', and any error returns the input.
  if (FileName.empty() || FileName[0] == '/') return FileName;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(FileName, ec);
  return ec ? FileName : p.string();
#endif
}
