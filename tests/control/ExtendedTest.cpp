// The conversions' arithmetic: a 64-bit significand computed in integers.
// Where the host's long double is the x87 80-bit format, every result is
// checked against the hardware on many values; everywhere, against fixed
// words that came from the x87 computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "Convert.h"
#include "Extended.h"

namespace {

using qdx::control::BasicExtended;
using qdx::control::Extended;
using qdx::control::Wide128;

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// ---- the 128-bit integer on 64-bit halves ----

// Results worked out by hand: they hold where the compiler has no 128-bit
// integer to compare with (i686).
TEST(Wide128Test, KnownResults)
{
    struct Product {
        std::uint64_t a, b, high, low;
    };
    const Product products[] = {
        {0, kAllOnes, 0, 0},
        {1, kAllOnes, 0, kAllOnes},
        {kAllOnes, kAllOnes, kAllOnes - 1, 1},               // (2^64-1)^2 = 2^128 - 2^65 + 1
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFE00000001u},  // carries within the low half
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 1, 0},
        {std::uint64_t{1} << 63, 2, 1, 0},
        {0x8000000000000001u, 0x8000000000000001u, 0x4000000000000001u, 0x1u},  // 2^126+2^64+1
    };
    for (const Product &p : products) {
        const Wide128 w = Wide128::product(p.a, p.b);
        EXPECT_EQ(w.high(), p.high) << p.a << " x " << p.b;
        EXPECT_EQ(w.low(), p.low) << p.a << " x " << p.b;
    }

    const Wide128 max(kAllOnes, kAllOnes);
    EXPECT_EQ(max + 1, Wide128());                    // wraps as unsigned
    EXPECT_EQ(Wide128() - 1, max);                    // borrows through both halves
    EXPECT_EQ(Wide128(kAllOnes) + 1, Wide128(1, 0));  // carry into the high half
    EXPECT_EQ(Wide128(1, 0) - 1, Wide128(kAllOnes));  // borrow from the high half
    EXPECT_EQ(Wide128(1) << 127, Wide128(std::uint64_t{1} << 63, 0));
    EXPECT_EQ(max >> 127, Wide128(1));
    EXPECT_EQ(Wide128(0x1234, 0x8000000000000000u) >> 63, Wide128(0x2468 + 1));
    EXPECT_EQ(Wide128(0, 0x8000000000000001u) << 1, Wide128(1, 2));
    EXPECT_EQ(bitLength(Wide128()), 0);
    EXPECT_EQ(bitLength(Wide128(1)), 1);
    EXPECT_EQ(bitLength(Wide128(1, 0)), 65);
    EXPECT_EQ(bitLength(max), 128);
    // (2^64 x 2^64-1 + 5) / 2^64-1 = 2^64 r 5; the division Extended does.
    const Wide128 n = Wide128(kAllOnes, 0) + 5;
    EXPECT_EQ(n / kAllOnes, Wide128(1, 0));
    EXPECT_EQ(n % kAllOnes, Wide128(5));
    EXPECT_EQ(max / max, Wide128(1));
    EXPECT_EQ(Wide128(7) / Wide128(8), Wide128());
    EXPECT_EQ(Wide128(7) % Wide128(8), Wide128(7));
    EXPECT_TRUE(Wide128(1, 0) > Wide128(kAllOnes));
    EXPECT_TRUE(Wide128(0, 2) > Wide128(0, 1));
    EXPECT_FALSE(Wide128(1, 0) < Wide128(0, kAllOnes));
}

#if defined(QDX_HAVE_NATIVE_UINT128)
using qdx::control::NativeUint128;

NativeUint128 native(const Wide128 &w)
{
    return (static_cast<NativeUint128>(w.high()) << 64) | w.low();
}

int nativeBitLength(NativeUint128 n)
{
    int length = 0;
    for (; n != 0; n >>= 1)
        ++length;
    return length;
}

Wide128 wide(NativeUint128 n)
{
    return Wide128(static_cast<std::uint64_t>(n >> 64), static_cast<std::uint64_t>(n));
}

// Every operation on edge values (0, 1, the ends of each 32-bit and 64-bit
// half, carries across 64 bits) and on random ones, against the compiler's.
TEST(Wide128Test, MatchesTheNativeIntegerOnEdgesAndRandomValues)
{
    std::vector<Wide128> values;
    const std::uint64_t halves[] = {0,
                                    1,
                                    2,
                                    0xFFFFFFFFu,
                                    0x100000000u,
                                    0x7FFFFFFFFFFFFFFFu,
                                    0x8000000000000000u,
                                    0x8000000000000001u,
                                    kAllOnes - 1,
                                    kAllOnes,
                                    0x0123456789ABCDEFu};
    for (std::uint64_t high : halves)
        for (std::uint64_t low : halves)
            values.emplace_back(high, low);
    std::mt19937_64 random(2024);
    for (int i = 0; i < 40; ++i)
        values.emplace_back(random() >> (random() % 64), random() >> (random() % 64));

    for (const Wide128 &a : values) {
        const NativeUint128 na = native(a);
        for (int shift : {0, 1, 31, 32, 33, 63, 64, 65, 96, 127}) {
            ASSERT_EQ(native(a << shift), na << shift) << shift;
            ASSERT_EQ(native(a >> shift), na >> shift) << shift;
        }
        ASSERT_EQ(bitLength(a), nativeBitLength(na));
        ASSERT_EQ(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(na));
        for (const Wide128 &b : values) {
            const NativeUint128 nb = native(b);
            ASSERT_EQ(native(a + b), na + nb);
            ASSERT_EQ(native(a - b), na - nb);
            ASSERT_EQ(native(a & b), na & nb);
            ASSERT_EQ(native(a | b), na | nb);
            ASSERT_EQ(a < b, na < nb);
            ASSERT_EQ(a == b, na == nb);
            ASSERT_EQ(a >= b, na >= nb);
            if (nb != 0) {
                ASSERT_EQ(native(a / b), na / nb) << "high " << a.high() << " low " << a.low()
                                                  << " / high " << b.high() << " low " << b.low();
                ASSERT_EQ(native(a % b), na % nb);
            }
        }
    }
    for (std::uint64_t a : halves)
        for (std::uint64_t b : halves)
            ASSERT_EQ(native(Wide128::product(a, b)), static_cast<NativeUint128>(a) * b);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t a = random(), b = random();
        ASSERT_EQ(native(Wide128::product(a, b)), static_cast<NativeUint128>(a) * b);
        // The division Extended does: a normalised 64-bit number shifted up
        // by 64, over a normalised 64-bit divisor.
        const NativeUint128 n = static_cast<NativeUint128>(a | 1ull << 63) << 64;
        const std::uint64_t d = b | 1ull << 63;
        ASSERT_EQ(native(wide(n) / d), n / d);
        ASSERT_EQ(native(wide(n) % d), n % d);
    }
}

// The arithmetic on halves gives the same numbers as on the native integer,
// bit for bit, for every operation the conversions use.
TEST(ExtendedTest, HalvesAndNativeIntegerAgreeBitForBit)
{
    using Halves = BasicExtended<Wide128>;
    using Native = BasicExtended<NativeUint128>;
    const auto same = [](const Halves &h, const Native &n) {
        return h.negative() == n.negative() && h.significand() == n.significand() &&
               h.exponent() == n.exponent();
    };
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  1.0,
                                  -1.0,
                                  3.0,
                                  0.1,
                                  0.065536,
                                  0.068719476736,
                                  2.56,
                                  67.108864,
                                  std::ldexp(1.0, -65),
                                  -std::ldexp(1.0, -65),
                                  std::ldexp(1.0, 62),
                                  1e300,
                                  1e-300,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::nextafter(1.0, 0.0),
                                  std::nextafter(1.0, 2.0)};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    std::uniform_int_distribution<int> scale(-80, 80);
    for (int i = 0; i < 300; ++i)
        values.push_back(std::ldexp(any(random), scale(random)));
    for (double a : values) {
        // Results that are themselves rounded feed the next operation.
        const Halves ha = Halves::fromDouble(a) * Halves::fromDouble(0.1);
        const Native na = Native::fromDouble(a) * Native::fromDouble(0.1);
        ASSERT_TRUE(same(ha, na)) << a;
        for (double b : values) {
            const Halves hb = Halves::fromDouble(b);
            const Native nb = Native::fromDouble(b);
            ASSERT_TRUE(same(ha * hb, na * nb)) << a << " " << b;
            ASSERT_TRUE(same(ha / hb, na / nb)) << a << " " << b;
            ASSERT_TRUE(same(ha + hb, na + nb)) << a << " " << b;
            ASSERT_TRUE(same(hb + ha, nb + na)) << a << " " << b;
            ASSERT_EQ((ha * hb).truncate(), (na * nb).truncate()) << a << " " << b;
            ASSERT_EQ((ha / hb).toDouble(), (na / nb).toDouble()) << a << " " << b;
        }
    }
    for (std::int64_t n :
         {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
          std::int64_t{31}, std::int64_t{0xFFFFFF}, std::numeric_limits<std::int64_t>::max()}) {
        const Halves h = Halves::fromInt(n) / Halves::fromInt(31);
        const Native v = Native::fromInt(n) / Native::fromInt(31);
        ASSERT_TRUE(same(h, v)) << n;
        ASSERT_EQ(h.truncate(), v.truncate()) << n;
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Only where the x87 unit exists: the comparisons are not even registered
// elsewhere, so a test run on arm64 lists nothing as skipped.
// The panel's historical rule, computed by the x87 unit.
std::int64_t x87Field(double value, double factor, bool round)
{
    long double y = static_cast<long double>(value) * static_cast<long double>(factor);
    if (round)
        y += 0.5L;
    return static_cast<std::int64_t>(y);
}

std::int64_t portableField(double value, double factor, bool round)
{
    Extended y = Extended::fromDouble(value) * Extended::fromDouble(factor);
    if (round)
        y = y + Extended::fromDouble(0.5);
    return y.truncate();
}

TEST(ExtendedTest, ProductsRoundToSixtyFourBitsLikeTheX87)
{
    std::mt19937_64 random(12345);
    const double factors[] = {0.068719476736, 0.065536, 2.56, 67.108864};
    std::uniform_real_distribution<double> values(0.0, 16000.0);
    for (double factor : factors) {
        for (int i = 0; i < 200000; ++i) {
            const double v = values(random);
            for (bool round : {false, true})
                ASSERT_EQ(portableField(v, factor, round), x87Field(v, factor, round))
                    << "value " << v << " factor " << factor;
        }
    }
}

TEST(ExtendedTest, WordBoundariesMatchTheX87)
{
    // Values next to the points where a word changes: k / factor and
    // (k - 0.5) / factor, and the doubles around them.
    const double factors[] = {0.068719476736, 0.065536, 2.56, 67.108864};
    for (double factor : factors) {
        for (int k = 0; k < 4096; ++k) {
            for (double edge : {k / factor, (k - 0.5) / factor}) {
                double v = edge;
                for (int n = 0; n < 3; ++n)
                    v = std::nextafter(v, -1.0);
                for (int n = 0; n < 7; ++n, v = std::nextafter(v, 1e9)) {
                    if (v < 0)
                        continue;
                    for (bool round : {false, true})
                        ASSERT_EQ(portableField(v, factor, round), x87Field(v, factor, round))
                            << "value " << v << " factor " << factor;
                }
            }
        }
    }
}

TEST(ExtendedTest, SumsAndQuotientsMatchTheX87)
{
    std::mt19937_64 random(99);
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    std::uniform_int_distribution<int> scale(-80, 80);
    for (int i = 0; i < 200000; ++i) {
        const double a = std::ldexp(any(random), scale(random));
        const double b = std::ldexp(any(random), scale(random));
        const Extended ea = Extended::fromDouble(a);
        const Extended eb = Extended::fromDouble(b);
        // (a*b + b) and (a*b) / b exercise a rounded operand in each.
        const long double p = static_cast<long double>(a) * b;
        ASSERT_EQ((ea * eb + eb).toDouble(), static_cast<double>(p + b)) << a << " " << b;
        if (b != 0) {
            ASSERT_EQ((ea * eb / eb).toDouble(), static_cast<double>(p / b)) << a << " " << b;
        }
        if (std::fabs(p) < 0x1p62L) {
            ASSERT_EQ((ea * eb).truncate(), static_cast<std::int64_t>(p)) << a << " " << b;
        }
    }
}

#endif

// Results fixed by the x87 computation; they hold on every processor.
TEST(ExtendedTest, KnownWordsOnEveryProcessor)
{
    using namespace qdx::control;
    // 7812.5 x 0.065536 is 511.99999999999997... in double but rounds to
    // 512 - 2^-54 in 64 bits: truncated to 511.
    EXPECT_EQ(toFieldClamped(7812.5, kFullStepSpeedField), 511);
    EXPECT_EQ(toFieldClamped(22.88818359375, kMaxSpeedField), 1);
    EXPECT_EQ(toFieldClamped(0.1953125, kPowerField), 1);
    EXPECT_EQ(toFieldClamped(0.19531, kPowerField), 0);
    EXPECT_EQ(toFieldClamped(0.00745058059692383, kSpeedField), 1);
    EXPECT_EQ(vccFromReading(1), 0.9561290322580646);
    EXPECT_EQ(vccFromReading(16), 15.298064516129033);
    EXPECT_EQ(vccFromReading(31), 29.64);
    EXPECT_EQ(vccFromReading(0xFFFFFF), 16041182.341935484);
}

TEST(ExtendedTest, HalfwaySumsRoundToEven)
{
    // 0.5 - 2^-65 + 0.5 lies halfway between 1 - 2^-64 and 1: ties to even
    // give 1, so a rounded field reads 1 although the exact sum is below.
    const Extended justBelowHalf =
        Extended::fromDouble(0.5) + Extended::fromDouble(-std::ldexp(1.0, -65));
    EXPECT_EQ((justBelowHalf + Extended::fromDouble(0.5)).truncate(), 1);
    EXPECT_EQ(Extended::fromDouble(-2.75).truncate(), -2);
    EXPECT_EQ(Extended::fromDouble(1e300).truncate(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Extended::fromDouble(1e-300).truncate(), 0);
}

}  // namespace
