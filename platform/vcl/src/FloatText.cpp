// FloatToStrF, FloatToStr and StrToFloat.
//
// Formatting works on the exact decimal expansion of the binary value (glibc
// prints every digit exactly when asked for enough of them), then rounds it
// half away from zero in decimal, as the class library does, instead of
// printf's round-half-even on the binary value.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "CLocale.h"
#include "vcl/SysUtils.h"

namespace {

// |x| = 0.Digits * 10^Exponent, Digits without leading or trailing zeros;
// empty Digits means zero.
struct TDecimal {
  bool Negative = false;
  String Digits;
  int Exponent = 0;
};

// frexp gives the binary exponent, which sizes a %Le print with enough digits to be exact; the
// point is then dropped from the mantissa and trailing zeros trimmed. Example: 12.5 prints as
// 1.25000…e+01, giving Digits "125" and Exponent 2.
TDecimal ExactDecimal(long double x) {
  TDecimal d;
  // Set before the zero test, so -0.0 comes back with Negative set and empty Digits; callers check
  // Digits before printing a sign.
  d.Negative = std::signbit(x);
  if (x == 0) return d;
  int e2 = 0;
  std::frexp(x, &e2);
  // x = m * 2^(e2-p) with a p-bit m (p = 64 for the x87 format). m needs
  // about 0.301 p decimal digits; a negative power of two adds about 0.7
  // decimal digits per bit, a positive one 0.31.
  constexpr int p = std::numeric_limits<long double>::digits;
  // With p = 64: 64 * 30103 / 100000 = 19, plus 2 gives 21.
  constexpr int mantissaDigits = p * 30103 / 100000 + 2;
  int k = e2 - p;
  // Example: for 0.1 in the x87 format, e2 = -3 and k = -67, so digits = 21 + (469 + 9) / 10 = 68;
  // for 2^100, k = 37 and digits = 21 + (1147 + 99) / 100 = 33.
  int digits = mantissaDigits + (k < 0 ? (-k * 7 + 9) / 10 : (k * 31 + 99) / 100);
  String buf(static_cast<size_t>(digits) + 40, '\0');
  int n;
  {
    vcl_detail::TCLocaleScope c;
    n = std::snprintf(buf.data(), buf.size(), "%.*Le", digits, std::fabs(x));
  }
  // A negative snprintf result leaves buf empty.
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // "d.ddddde+XX"
  size_t ePos = buf.find('e');
  String mant = buf.substr(0, ePos);
  int exp10 = std::atoi(buf.c_str() + ePos + 1);
  for (char c : mant)
    if (c != '.') d.Digits += c;
  // %e means d.ddd × 10^exp10, which is 0.dddd × 10^(exp10 + 1).
  d.Exponent = exp10 + 1;
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

// Keeps the first Keep digits (Keep may be <= 0), rounding half away from
// zero; the tail is exact, so a first dropped digit >= 5 means >= one half.
TDecimal RoundDigits(TDecimal d, int Keep) {
  // Zero, and Keep at or past the digit count, come back unchanged; Keep below zero rounds to
  // zero, while Keep of zero can still round up: Digits "5", Exponent 0 (0.5) becomes "1",
  // Exponent 1.
  if (d.Digits.empty()) return d;
  if (Keep >= static_cast<int>(d.Digits.size())) return d;
  if (Keep < 0) {
    d.Digits.clear();
    return d;
  }
  bool up = d.Digits[static_cast<size_t>(Keep)] >= '5';
  d.Digits.resize(static_cast<size_t>(Keep));
  // The carry runs left through nines; if every kept digit was 9 a leading 1 is inserted and the
  // exponent grows. Example: "9996", Exponent 1, Keep 3 gives "1", Exponent 2, that is 9.996 to
  // 10.
  if (up) {
    int i = Keep - 1;
    while (i >= 0 && d.Digits[static_cast<size_t>(i)] == '9')
      d.Digits[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      d.Digits.insert(d.Digits.begin(), '1');
      ++d.Exponent;
    } else {
      ++d.Digits[static_cast<size_t>(i)];
    }
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

// Reads past either end as '0', which restores the trimmed trailing zeros when callers pad integer
// parts and fractions.
char DigitAt(const TDecimal& d, int Index) {
  return Index >= 0 && Index < static_cast<int>(d.Digits.size())
             ? d.Digits[static_cast<size_t>(Index)]
             : '0';
}

String Special(long double x) {
  if (std::isnan(x)) return "NAN";
  return x < 0 ? "-INF" : "INF";
}

// Pads the magnitude to minDigits and signs it: (-5, any, 2) gives "-05", (3, true, 0) gives "+3".
String Exponent(int e, bool alwaysSign, int minDigits) {
  String s = std::to_string(e < 0 ? -e : e);
  while (static_cast<int>(s.size()) < minDigits) s.insert(s.begin(), '0');
  if (e < 0) return "-" + s;
  return alwaysSign ? "+" + s : s;
}

String General(long double x, int Precision, int ExpDigits, const TFormatSettings& fs) {
  if (Precision < 1) Precision = 1;
  if (Precision > 18) Precision = 18;
  if (ExpDigits < 0) ExpDigits = 0;
  if (ExpDigits > 4) ExpDigits = 4;
  TDecimal d = RoundDigits(ExactDecimal(x), Precision);
  // Zero of either sign prints as "0".
  if (d.Digits.empty()) return "0";
  String s = d.Negative ? "-" : "";
  int n = static_cast<int>(d.Digits.size());
  if (d.Exponent <= Precision && d.Exponent >= -3) {
    if (d.Exponent <= 0) {
      s += "0";
      s += fs.DecimalSeparator;
      s.append(static_cast<size_t>(-d.Exponent), '0');
      s += d.Digits;
    } else {
      for (int i = 0; i < d.Exponent; ++i) s += DigitAt(d, i);
      if (n > d.Exponent) {
        s += fs.DecimalSeparator;
        s += d.Digits.substr(static_cast<size_t>(d.Exponent));
      }
    }
    return s;
  }
  s += d.Digits[0];
  if (n > 1) {
    s += fs.DecimalSeparator;
    s += d.Digits.substr(1);
  }
  // Here ExpDigits is a minimum exponent width, and positive exponents get no '+'.
  return s + "E" + Exponent(d.Exponent - 1, false, ExpDigits);
}

// ffFixed and ffNumber; Group inserts the thousand separator.
String Fixed(long double x, int Precision, int Digits, bool Group, const TFormatSettings& fs) {
  // Keeps min(Exponent + Digits, Precision) significant digits, so the fraction is cut short when
  // Precision runs out. Example: 1234.5678 with Precision 15 and Digits 2 keeps "123457" and
  // prints 1234.57. If the rounded integer part needs more than Precision digits, the General form
  // is used instead.
  if (Precision < 2) Precision = 2;
  if (Precision > 18) Precision = 18;
  if (Digits < 0) Digits = 0;
  if (Digits > 18) Digits = 18;
  TDecimal exact = ExactDecimal(x);
  // keep can be zero or negative for small values: 0.0004 (Exponent -3) with Digits 2 gives keep
  // -1, rounds to zero and prints 0.00.
  int keep = exact.Exponent + Digits < Precision ? exact.Exponent + Digits : Precision;
  TDecimal d = RoundDigits(exact, keep);
  if (!d.Digits.empty() && d.Exponent > Precision) return General(x, Precision, 0, fs);
  String intPart;
  if (d.Digits.empty() || d.Exponent <= 0) {
    intPart = "0";
  } else {
    for (int i = 0; i < d.Exponent; ++i) intPart += DigitAt(d, i);
  }
  if (Group && intPart.size() > 3) {
    String g;
    size_t lead = intPart.size() % 3;
    // For "1234567", lead is 1, so separators go before indices 1 and 4: 1,234,567.
    for (size_t i = 0; i < intPart.size(); ++i) {
      if (i != 0 && (i - lead) % 3 == 0) g += fs.ThousandSeparator;
      g += intPart[i];
    }
    intPart = g;
  }
  // No minus sign once rounding reached zero, so -0.001 with Digits 2 prints 0.00.
  String s = (d.Negative && !d.Digits.empty()) ? "-" : "";
  s += intPart;
  if (Digits > 0) {
    s += fs.DecimalSeparator;
    // Fraction digits are read straight after the integer digits, with zeros past the stored ones.
    for (int i = 0; i < Digits; ++i) s += d.Digits.empty() ? '0' : DigitAt(d, d.Exponent + i);
  }
  return s;
}

// Always shows Precision significant digits, padding with zeros, and always signs the exponent.
// Example: 1234.5 at Precision 3, ExpDigits 2 rounds to "123", Exponent 4, and prints 1.23E+03;
// zero prints 0.00E+00.
String Scientific(long double x, int Precision, int ExpDigits, const TFormatSettings& fs) {
  if (Precision < 1) Precision = 1;
  if (Precision > 18) Precision = 18;
  if (ExpDigits < 0) ExpDigits = 0;
  if (ExpDigits > 4) ExpDigits = 4;
  TDecimal d = RoundDigits(ExactDecimal(x), Precision);
  String s = (d.Negative && !d.Digits.empty()) ? "-" : "";
  s += DigitAt(d, 0);
  if (Precision > 1) {
    s += fs.DecimalSeparator;
    for (int i = 1; i < Precision; ++i) s += DigitAt(d, i);
  }
  int e = d.Digits.empty() ? 0 : d.Exponent - 1;
  return s + "E" + Exponent(e, true, ExpDigits);
}

}  // namespace

String FloatToStrF(Extended Value, TFloatFormat Format, int Precision, int Digits,
                   const TFormatSettings& Settings) {
  // Non-finite values return NAN, INF or -INF before Format is consulted. Digits is the exponent
  // width for ffGeneral and ffExponent and the decimal count for the fixed kinds; ffCurrency adds
  // a space and CurrencyString when one is set, and a Format outside the switch falls back to
  // General.
  if (!std::isfinite(Value)) return Special(Value);
  switch (Format) {
    case ffGeneral: return General(Value, Precision, Digits, Settings);
    case ffExponent: return Scientific(Value, Precision, Digits, Settings);
    case ffFixed: return Fixed(Value, Precision, Digits, false, Settings);
    case ffNumber: return Fixed(Value, Precision, Digits, true, Settings);
    case ffCurrency: {
      String s = Fixed(Value, Precision, Digits, true, Settings);
      return Settings.CurrencyString.empty() ? s : s + " " + Settings.CurrencyString;
    }
  }
  return General(Value, Precision, Digits, Settings);
}

String FloatToStrF(Extended Value, TFloatFormat Format, int Precision, int Digits) {
  return FloatToStrF(Value, Format, Precision, Digits, FormatSettings);
}

String FloatToStr(Extended Value, const TFormatSettings& Settings) {
  // 15 significant digits in the general form, exponent unpadded.
  return FloatToStrF(Value, ffGeneral, 15, 0, Settings);
}

String FloatToStr(Extended Value) { return FloatToStr(Value, FormatSettings); }

bool TryStrToFloat(const String& S, Extended& Value, const TFormatSettings& Settings) {
  // Accepts optional spaces, sign, digits, the Settings decimal separator with more digits and an
  // optional exponent, then rebuilds the number with '.' for the conversion. Example with
  // separator ',': " -1,5e3 " becomes "-1.5e3". Only the space character is skipped, and anything
  // left over fails.
  const size_t n = S.size();
  size_t i = 0;
  auto isDigit = [&](size_t k) { return k < n && S[k] >= '0' && S[k] <= '9'; };
  while (i < n && S[i] == ' ') ++i;
  String text;  // the number in the "C" locale's notation
  if (i < n && (S[i] == '+' || S[i] == '-')) text += S[i++];
  String intDigits, fracDigits;
  bool separator = false;
  while (isDigit(i)) intDigits += S[i++];
  if (i < n && S[i] == Settings.DecimalSeparator) {
    separator = true;
    ++i;
    while (isDigit(i)) fracDigits += S[i++];
  }
  // Text with no digits and no separator fails, such as "", "+" or "e5".
  if (intDigits.empty() && fracDigits.empty() && !separator) return false;
  if (intDigits.empty() && fracDigits.empty()) intDigits = "0";
  // A missing integer part becomes 0, so ",5" (separator ',') converts as 0.5.
  text += intDigits.empty() ? "0" : intDigits;
  if (!fracDigits.empty()) text += "." + fracDigits;
  if (i < n && (S[i] == 'E' || S[i] == 'e')) {
    ++i;
    text += 'e';
    if (i < n && (S[i] == '+' || S[i] == '-')) text += S[i++];
    // An exponent marker needs at least one digit after its optional sign.
    if (!isDigit(i)) return false;
    while (isDigit(i)) text += S[i++];
  }
  while (i < n && S[i] == ' ') ++i;
  if (i != n) return false;
  errno = 0;
  char* end = nullptr;
  long double v = vcl_detail::StrToLongDoubleC(text.c_str(), &end);
  // The rebuilt text must be consumed entirely.
  if (end != text.c_str() + text.size()) return false;
  if (std::isinf(v)) return false;  // beyond the extended range
  Value = v;
  return true;
}

bool TryStrToFloat(const String& S, Extended& Value) {
  return TryStrToFloat(S, Value, FormatSettings);
}

// Throws EConvertError quoting the input when TryStrToFloat fails.
Extended StrToFloat(const String& S, const TFormatSettings& Settings) {
  Extended v = 0;
  if (!TryStrToFloat(S, v, Settings))
    throw EConvertError("'" + S + "' is not a valid floating point value");
  return v;
}

Extended StrToFloat(const String& S) { return StrToFloat(S, FormatSettings); }
