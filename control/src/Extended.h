// Arithmetic with a 64-bit significand, done in integers.
//
// The driver words have always been computed as: the exact product of the
// engineering value and the field's factor, rounded to a 64-bit significand
// (round to nearest, ties to even), then, for a rounded field, 0.5 added and
// rounded the same way, then truncated toward zero. That is what the x87
// 80-bit format does, and what other processors (arm64 among them) do not
// do in hardware. This type does it the same way everywhere: a number is a
// sign, an unsigned 64-bit significand and a binary exponent, and every
// operation computes the exact result in 128-bit integers before it rounds
// once.
//
// The 128-bit integers are the compiler's unsigned __int128 where it has one
// (GCC and Clang on 64-bit targets), else Wide128, the same integer on two
// 64-bit halves (32-bit targets such as i686 Windows). Both give the same
// results bit for bit; the native one is used where it exists because it is
// the faster: on x86-64 a word computed and read back (a product, a sum and
// a quotient) takes about 110 ns with it and 460 ns on halves, the most of
// that in the long division.
#ifndef QDX_CONTROL_EXTENDED_H
#define QDX_CONTROL_EXTENDED_H

#include <bit>
#include <cstdint>

namespace qdx::control {

// An unsigned 128-bit integer on two 64-bit halves, with the operations the
// arithmetic below uses: shifts by 0..127 bits, bitwise and/or, addition and
// subtraction modulo 2^128, comparison, the full product of two 64-bit
// numbers, and division with remainder.
class Wide128 {
public:
    constexpr Wide128() = default;
    constexpr Wide128(std::uint64_t low) : lo_(low) {}  // NOLINT: as an integer widens
    constexpr Wide128(std::uint64_t high, std::uint64_t low) : hi_(high), lo_(low) {}

    constexpr std::uint64_t high() const { return hi_; }
    constexpr std::uint64_t low() const { return lo_; }
    // The low 64 bits, as a conversion of unsigned __int128 gives them.
    constexpr explicit operator std::uint64_t() const { return lo_; }

    // The exact product of two 64-bit numbers, from four 32-bit products.
    static constexpr Wide128 product(std::uint64_t a, std::uint64_t b)
    {
        constexpr std::uint64_t kMask = 0xFFFFFFFFu;
        const std::uint64_t a0 = a & kMask, a1 = a >> 32;
        const std::uint64_t b0 = b & kMask, b1 = b >> 32;
        const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        // Below 3 x 2^32: no overflow.
        const std::uint64_t middle = (p00 >> 32) + (p01 & kMask) + (p10 & kMask);
        return Wide128(p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
                       (middle << 32) | (p00 & kMask));
    }

    // Shifts by 0 to 127 bits, as for unsigned __int128.
    friend constexpr Wide128 operator<<(const Wide128 &a, int n)
    {
        if (n == 0)
            return a;
        if (n >= 64)
            return Wide128(a.lo_ << (n - 64), 0);
        return Wide128((a.hi_ << n) | (a.lo_ >> (64 - n)), a.lo_ << n);
    }
    friend constexpr Wide128 operator>>(const Wide128 &a, int n)
    {
        if (n == 0)
            return a;
        if (n >= 64)
            return Wide128(0, a.hi_ >> (n - 64));
        return Wide128(a.hi_ >> n, (a.lo_ >> n) | (a.hi_ << (64 - n)));
    }
    friend constexpr Wide128 operator&(const Wide128 &a, const Wide128 &b)
    {
        return Wide128(a.hi_ & b.hi_, a.lo_ & b.lo_);
    }
    friend constexpr Wide128 operator|(const Wide128 &a, const Wide128 &b)
    {
        return Wide128(a.hi_ | b.hi_, a.lo_ | b.lo_);
    }
    friend constexpr Wide128 operator+(const Wide128 &a, const Wide128 &b)
    {
        const std::uint64_t lo = a.lo_ + b.lo_;
        return Wide128(a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0), lo);
    }
    friend constexpr Wide128 operator-(const Wide128 &a, const Wide128 &b)
    {
        return Wide128(a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0), a.lo_ - b.lo_);
    }
    // Quotient and remainder; a zero divisor is the caller's to refuse.
    friend constexpr Wide128 operator/(const Wide128 &a, const Wide128 &b)
    {
        Wide128 rest;
        return divide(a, b, rest);
    }
    friend constexpr Wide128 operator%(const Wide128 &a, const Wide128 &b)
    {
        Wide128 rest;
        divide(a, b, rest);
        return rest;
    }
    constexpr Wide128 &operator+=(const Wide128 &b) { return *this = *this + b; }
    constexpr Wide128 &operator-=(const Wide128 &b) { return *this = *this - b; }
    constexpr Wide128 &operator<<=(int n) { return *this = *this << n; }
    constexpr Wide128 &operator>>=(int n) { return *this = *this >> n; }
    constexpr Wide128 &operator|=(const Wide128 &b) { return *this = *this | b; }
    constexpr Wide128 &operator++() { return *this += 1; }

    friend constexpr bool operator==(const Wide128 &a, const Wide128 &b)
    {
        return a.hi_ == b.hi_ && a.lo_ == b.lo_;
    }
    friend constexpr bool operator<(const Wide128 &a, const Wide128 &b)
    {
        return a.hi_ != b.hi_ ? a.hi_ < b.hi_ : a.lo_ < b.lo_;
    }
    friend constexpr bool operator>(const Wide128 &a, const Wide128 &b) { return b < a; }
    friend constexpr bool operator<=(const Wide128 &a, const Wide128 &b) { return !(b < a); }
    friend constexpr bool operator>=(const Wide128 &a, const Wide128 &b) { return !(a < b); }

    // The number of bits up to the highest one set (0 for 0).
    friend constexpr int bitLength(const Wide128 &a)
    {
        return a.hi_ != 0 ? 64 + std::bit_width(a.hi_) : std::bit_width(a.lo_);
    }

private:
    // Long division, one quotient bit per step from the highest bit the
    // quotient can have: at most 128 steps, 65 for the quotients used here.
    static constexpr Wide128 divide(const Wide128 &a, const Wide128 &b, Wide128 &rest)
    {
        Wide128 quotient;
        rest = a;
        if (b == Wide128() || a < b)
            return quotient;
        const int shift = bitLength(a) - bitLength(b);
        Wide128 d = b << shift;
        for (int i = shift; i >= 0; --i, d >>= 1) {
            if (rest >= d) {
                rest -= d;
                quotient |= Wide128(1) << i;
            }
        }
        return quotient;
    }

    std::uint64_t hi_ = 0;
    std::uint64_t lo_ = 0;
};

#if defined(__SIZEOF_INT128__)
// 128-bit integers: a GCC and Clang extension on every 64-bit target.
__extension__ typedef unsigned __int128 NativeUint128;
#define QDX_HAVE_NATIVE_UINT128 1
#endif

// The 128-bit integer the conversions compute in.
#if defined(QDX_HAVE_NATIVE_UINT128)
using Uint128 = NativeUint128;
#else
using Uint128 = Wide128;
#endif

// A number with a 64-bit significand whose operations compute the exact
// result in U (Uint128 or Wide128) before they round.
template <class U> class BasicExtended {
public:
    constexpr BasicExtended() = default;
    // Exact: every finite double fits. NaN and infinities are not handled
    // (callers clamp or refuse them first).
    static BasicExtended fromDouble(double value);
    static BasicExtended fromInt(std::int64_t value);

    // Each result is the exact result rounded to a 64-bit significand.
    friend BasicExtended operator*(const BasicExtended &a, const BasicExtended &b)
    {
        return multiply(a, b);
    }
    friend BasicExtended operator/(const BasicExtended &a, const BasicExtended &b)
    {
        return divide(a, b);
    }
    friend BasicExtended operator+(const BasicExtended &a, const BasicExtended &b)
    {
        return add(a, b);
    }

    // Toward zero, saturated to the int64 range.
    std::int64_t truncate() const;
    // Rounded to the nearest double (ties to even).
    double toDouble() const;

    bool negative() const { return negative_; }
    std::uint64_t significand() const { return significand_; }
    int exponent() const { return exponent_; }

private:
    constexpr BasicExtended(bool negative, std::uint64_t significand, int exponent)
        : negative_(negative), significand_(significand), exponent_(exponent)
    {
    }
    static BasicExtended multiply(const BasicExtended &a, const BasicExtended &b);
    static BasicExtended divide(const BasicExtended &a, const BasicExtended &b);
    static BasicExtended add(const BasicExtended &a, const BasicExtended &b);
    // Rounds magnitude * 2^exponent (+ a little more when sticky) to 64 bits.
    static BasicExtended round(bool negative, U magnitude, int exponent, bool sticky);

    bool negative_ = false;
    std::uint64_t significand_ = 0;  // value = significand * 2^exponent
    int exponent_ = 0;
};

// Instantiated in Extended.cpp for Wide128 and, where it exists, NativeUint128.
extern template class BasicExtended<Wide128>;
#if defined(QDX_HAVE_NATIVE_UINT128)
extern template class BasicExtended<NativeUint128>;
#endif

using Extended = BasicExtended<Uint128>;

}  // namespace qdx::control

#endif
