// The conversions' arithmetic: a 64-bit significand computed in integers.
// Where the host's long double is the x87 80-bit format, every result is
// checked against the hardware on many values; everywhere, against fixed
// words that came from the x87 computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "Convert.h"
#include "Extended.h"

namespace {

using qdx::control::Extended;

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
