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
#ifndef QDX_CONTROL_EXTENDED_H
#define QDX_CONTROL_EXTENDED_H

#include <cstdint>

namespace qdx::control {

// 128-bit integers: a GCC and Clang extension on every 64-bit target.
__extension__ typedef unsigned __int128 Uint128;

class Extended {
public:
    constexpr Extended() = default;
    // Exact: every finite double fits. NaN and infinities are not handled
    // (callers clamp or refuse them first).
    static Extended fromDouble(double value);
    static Extended fromInt(std::int64_t value);

    // Each result is the exact result rounded to a 64-bit significand.
    friend Extended operator*(const Extended &a, const Extended &b);
    friend Extended operator/(const Extended &a, const Extended &b);
    friend Extended operator+(const Extended &a, const Extended &b);

    // Toward zero, saturated to the int64 range.
    std::int64_t truncate() const;
    // Rounded to the nearest double (ties to even).
    double toDouble() const;

    bool negative() const { return negative_; }
    std::uint64_t significand() const { return significand_; }
    int exponent() const { return exponent_; }

private:
    constexpr Extended(bool negative, std::uint64_t significand, int exponent)
        : negative_(negative), significand_(significand), exponent_(exponent)
    {
    }
    // Rounds magnitude * 2^exponent (+ a little more when sticky) to 64 bits.
    static Extended round(bool negative, Uint128 magnitude, int exponent, bool sticky);

    bool negative_ = false;
    std::uint64_t significand_ = 0;  // value = significand * 2^exponent
    int exponent_ = 0;
};

}  // namespace qdx::control

#endif
