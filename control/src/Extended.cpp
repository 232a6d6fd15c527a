#include "Extended.h"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

namespace qdx::control {

namespace {

int bitLength(std::uint64_t m)
{
    return std::bit_width(m);
}

#if defined(QDX_HAVE_NATIVE_UINT128)
int bitLength(NativeUint128 m)
{
    const auto high = static_cast<std::uint64_t>(m >> 64);
    return high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<std::uint64_t>(m));
}
#endif

}  // namespace

template <class U>
BasicExtended<U> BasicExtended<U>::round(bool negative, U magnitude, int exponent, bool sticky)
{
    if (magnitude == 0)
        return BasicExtended(negative, 0, 0);
    const int length = bitLength(magnitude);
    if (length <= 64) {
        // Callers that pass sticky keep at least two bits below the 64 kept.
        return BasicExtended(negative, static_cast<std::uint64_t>(magnitude), exponent);
    }
    const int shift = length - 64;
    U kept = magnitude >> shift;
    const U rest = magnitude & ((U(1) << shift) - 1);
    const U half = U(1) << (shift - 1);
    if (rest > half || (rest == half && (sticky || (kept & 1) != 0)))
        ++kept;
    int e = exponent + shift;
    if (kept >> 64 != 0) {  // carried into a 65th bit: 2^64 exactly
        kept >>= 1;
        ++e;
    }
    return BasicExtended(negative, static_cast<std::uint64_t>(kept), e);
}

template <class U> BasicExtended<U> BasicExtended<U>::fromDouble(double value)
{
    if (value == 0)
        return BasicExtended(std::signbit(value), 0, 0);
    int e = 0;
    const double fraction = std::frexp(std::fabs(value), &e);  // in [0.5, 1)
    const auto significand =
        static_cast<std::uint64_t>(std::ldexp(fraction, std::numeric_limits<double>::digits));
    return BasicExtended(value < 0, significand, e - std::numeric_limits<double>::digits);
}

template <class U> BasicExtended<U> BasicExtended<U>::fromInt(std::int64_t value)
{
    const bool negative = value < 0;
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
    return BasicExtended(negative, magnitude, 0);
}

template <class U>
BasicExtended<U> BasicExtended<U>::multiply(const BasicExtended &a, const BasicExtended &b)
{
    // The product of two 64-bit significands is exact in 128 bits.
    U product = 0;
    if constexpr (std::is_same_v<U, Wide128>)
        product = Wide128::product(a.significand_, b.significand_);
    else
        product = static_cast<U>(a.significand_) * b.significand_;
    return round(a.negative_ != b.negative_, product, a.exponent_ + b.exponent_, false);
}

template <class U>
BasicExtended<U> BasicExtended<U>::divide(const BasicExtended &a, const BasicExtended &b)
{
    const bool negative = a.negative_ != b.negative_;
    if (a.significand_ == 0 || b.significand_ == 0) {
        // x / 0 is not used by the conversions; give 0 rather than trap.
        return round(negative, 0, 0, false);
    }
    // Both significands normalised to 64 bits; the dividend shifted up by
    // 64 gives a quotient of 64 or 65 bits, and one more step of long
    // division a guard bit. The remainder tells whether anything lies below.
    std::uint64_t x = a.significand_;
    int ex = a.exponent_;
    while ((x >> 63) == 0) {
        x <<= 1;
        --ex;
    }
    std::uint64_t y = b.significand_;
    int ey = b.exponent_;
    while ((y >> 63) == 0) {
        y <<= 1;
        --ey;
    }
    const U numerator = U(x) << 64;
    U quotient = numerator / y;
    U rest = (numerator % y) << 1;
    quotient <<= 1;
    if (rest >= y) {
        quotient |= 1;
        rest -= y;
    }
    return round(negative, quotient, ex - 64 - 1 - ey, rest != 0);
}

template <class U>
BasicExtended<U> BasicExtended<U>::add(const BasicExtended &a, const BasicExtended &b)
{
    if (b.significand_ == 0)
        return round(a.negative_, a.significand_, a.exponent_, false);
    if (a.significand_ == 0)
        return round(b.negative_, b.significand_, b.exponent_, false);
    // hi has the larger exponent.
    const bool aHigher = a.exponent_ >= b.exponent_;
    const BasicExtended &hi = aHigher ? a : b;
    const BasicExtended &lo = aHigher ? b : a;
    const int d = hi.exponent_ - lo.exponent_;
    const bool subtract = hi.negative_ != lo.negative_;

    U big = 0;
    U small = 0;
    int e = 0;
    bool sticky = false;
    if (d <= 63) {
        // Exact: both fit in 128 bits at the lower exponent.
        big = U(hi.significand_) << d;
        small = lo.significand_;
        e = lo.exponent_;
    } else {
        // lo is below 2^-63 of hi's unit: keep hi shifted up by 63 and the
        // part of lo that reaches that far; what is cut off is only sticky.
        big = U(hi.significand_) << 63;
        e = hi.exponent_ - 63;
        const int cut = d - 63;
        if (cut >= 64) {
            small = 0;
            sticky = true;
        } else {
            small = lo.significand_ >> cut;
            sticky = (lo.significand_ & ((std::uint64_t{1} << cut) - 1)) != 0;
        }
    }
    if (!subtract)
        return round(hi.negative_, big + small, e, sticky);
    // A cut-off remainder lowers the difference by less than one unit: take
    // one unit off and keep the sticky bit, so the rounding sees "a bit more".
    bool negative = hi.negative_;
    U difference = 0;
    if (big >= small) {
        difference = big - small;
        if (sticky)
            difference -= 1;  // big has 63 zero bits below it here: no borrow out
    } else {
        difference = small - big;  // only in the exact branch (sticky false)
        negative = !negative;
    }
    return round(negative, difference, e, sticky);
}

template <class U> std::int64_t BasicExtended<U>::truncate() const
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    if (exponent_ >= 0) {
        if (significand_ != 0 && (exponent_ >= 63 || (significand_ >> (63 - exponent_)) != 0))
            return negative_ ? std::numeric_limits<std::int64_t>::min() : kMax;
        magnitude = significand_ << exponent_;
    } else {
        magnitude = -exponent_ >= 64 ? 0 : significand_ >> -exponent_;
    }
    return negative_ ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

template <class U> double BasicExtended<U>::toDouble() const
{
    const BasicExtended r = round(negative_, significand_, exponent_, false);
    std::uint64_t m = r.significand_;
    int e = r.exponent_;
    constexpr int kDigits = std::numeric_limits<double>::digits;
    const int length = bitLength(m);
    if (length > kDigits) {
        const int shift = length - kDigits;
        std::uint64_t kept = m >> shift;
        const std::uint64_t rest = m & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (kept & 1) != 0))
            ++kept;
        m = kept;
        e += shift;
    }
    const double magnitude = std::ldexp(static_cast<double>(m), e);
    return negative_ ? -magnitude : magnitude;
}

template class BasicExtended<Wide128>;
#if defined(QDX_HAVE_NATIVE_UINT128)
template class BasicExtended<NativeUint128>;
#endif

}  // namespace qdx::control
