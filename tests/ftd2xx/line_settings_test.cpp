// Line settings as the tty shows them, and the latency timer.
#include "support.h"
#include "termios_spy.h"

#include <termios.h>

namespace ftd2xx_test {
namespace {

// Mask of the frame-format bits in c_cflag. Tests compare only these bits, so other flags the
// library sets don't disturb the result; for example, 7 bits with 2 stop bits and even parity
// masks to CS7 | CSTOPB | PARENB.
constexpr tcflag_t kFormatBits = CSIZE | CSTOPB | PARENB | PARODD;

// Members are built in declaration order, so the pty exists and FTD2XX_DEVICES names its slave
// path before SetUp opens device 0.
class LineTest : public LayerTest {
protected:
    void SetUp() override { ASSERT_EQ(h_.open(0), FT_OK); }

    // Reads back what the slave end holds now. This can differ from what was asked for, because a
    // pseudo-terminal drops some bits. If tcgetattr fails, that counts as a test failure and a
    // zeroed termios comes back.
    termios line() const
    {
        termios t{};
        EXPECT_EQ(::tcgetattr(pty_.slave(), &t), 0);
        return t;
    }

    Pty pty_;
    EnvSetting list_{"FTD2XX_DEVICES", pty_.path()};
    Handle h_;
};

// Format bits and VMIN/VTIME are checked on the settings the library asked for; everything else is
// read back from the tty. VMIN 1 with VTIME 0 makes a read block until at least one byte arrives.
TEST_F(LineTest, OpenSetsRawNineThousandSixHundredEightNOne)
{
    const termios t = line();
    const auto asked = lastRequestedSettings(pty_.slave());
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->c_cflag & kFormatBits, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(asked->c_cc[VMIN], 1);
    EXPECT_EQ(asked->c_cc[VTIME], 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B9600));
}

// Pairs an FT_SetBaudRate argument with the termios speed constant that the tty must then report
// for both directions.
struct BaudCase {
    ULONG baud;
    speed_t speed;
};

// Lets googletest print a case as just its rate in failure output.
void PrintTo(const BaudCase &c, std::ostream *os)
{
    *os << c.baud;
}

class BaudTest : public LineTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(BaudTest, StandardRateReachesTheTty)
{
    ASSERT_EQ(FT_SetBaudRate(h_.h, GetParam().baud), FT_OK);
    const termios t = line();
    EXPECT_EQ(::cfgetospeed(&t), GetParam().speed);
    EXPECT_EQ(::cfgetispeed(&t), GetParam().speed);
}

// Every rate from 300 to 4000000 that has a B-constant. The name generator gives test names such
// as Rates/BaudTest.StandardRateReachesTheTty/115200.
INSTANTIATE_TEST_SUITE_P(Rates, BaudTest,
                         ::testing::Values(BaudCase{300, B300}, BaudCase{600, B600},
                                           BaudCase{1200, B1200}, BaudCase{2400, B2400},
                                           BaudCase{4800, B4800}, BaudCase{9600, B9600},
                                           BaudCase{19200, B19200}, BaudCase{38400, B38400},
                                           BaudCase{57600, B57600}, BaudCase{115200, B115200},
                                           BaudCase{230400, B230400}, BaudCase{460800, B460800},
                                           BaudCase{500000, B500000}, BaudCase{576000, B576000},
                                           BaudCase{921600, B921600}, BaudCase{1000000, B1000000},
                                           BaudCase{1152000, B1152000}, BaudCase{1500000, B1500000},
                                           BaudCase{2000000, B2000000}, BaudCase{2500000, B2500000},
                                           BaudCase{3000000, B3000000}, BaudCase{3500000, B3500000},
                                           BaudCase{4000000, B4000000}),
                         [](const auto &p) { return std::to_string(p.param.baud); });

// The rate is set to 115200 first, so any refused value that still reached the tty would show as a
// changed speed. The list holds zero, values just off standard rates, rates with no B-constant
// such as 14400 and 250000, and the ULONG maximum.
TEST_F(LineTest, NonsenseRatesAreRejectedAndChangeNothing)
{
    ASSERT_EQ(FT_SetBaudRate(h_.h, 115200), FT_OK);
    for (ULONG baud : {0u, 1u, 50u, 299u, 9601u, 14400u, 115201u, 250000u, 4000001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(FT_SetBaudRate(h_.h, baud), FT_INVALID_BAUD_RATE) << baud;
    }
    const termios t = line();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
}

struct FormatCase {
    UCHAR bits, stop, parity;
    // Compared with the requested c_cflag masked by kFormatBits.
    tcflag_t expected;  // CSIZE | CSTOPB | PARENB | PARODD
};

void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << int(c.bits) << " bits, stop " << int(c.stop) << ", parity " << int(c.parity);
}

class FormatTest : public LineTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, ReachesTheTty)
{
    // Start from the opposite of each setting, so that every bit must change.
    ASSERT_EQ(FT_SetDataCharacteristics(h_.h, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_ODD), FT_OK);
    const FormatCase &c = GetParam();
    ASSERT_EQ(FT_SetDataCharacteristics(h_.h, c.bits, c.stop, c.parity), FT_OK);
    const auto asked = lastRequestedSettings(pty_.slave());
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->c_cflag & kFormatBits, c.expected);
    EXPECT_EQ(asked->c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // What a pseudo-terminal keeps of it (it forces CS8 and no parity).
    const termios t = line();
    // Only CSTOPB and PARODD survive on the tty. For 7 bits, odd parity and 1 stop bit, both sides
    // of this check reduce to PARODD.
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD), c.expected & (CSTOPB | PARODD));
    // The rate still comes from the open, 9600.
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600))
        << "the format must not touch the rate";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(FormatCase{FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE, CS8},
                      FormatCase{FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_EVEN, CS7 | CSTOPB | PARENB},
                      FormatCase{FT_BITS_7, FT_STOP_BITS_1, FT_PARITY_ODD, CS7 | PARENB | PARODD},
                      FormatCase{FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE, CS8 | CSTOPB},
                      FormatCase{FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_EVEN, CS8 | PARENB},
                      FormatCase{FT_BITS_7, FT_STOP_BITS_1, FT_PARITY_NONE, CS7}),
    [](const auto &p) {
        // The parity value indexes the three-letter string, so every listed case needs a parity
        // below 3. The name is the bit count, that letter, then 1 or 2 for the stop bits. The
        // UCHAR bits are promoted, so to_string yields digits.
        return std::to_string(p.param.bits) + "NOE"[p.param.parity] +
               (p.param.stop == FT_STOP_BITS_2 ? "2" : "1");
    });

TEST_F(LineTest, InvalidFormatsAreRejectedAndChangeNothing)
{
    // Each entry puts one field out of range; the expected field is unused here.
    const FormatCase bad[] = {
        {6, FT_STOP_BITS_1, FT_PARITY_NONE, 0}, {9, FT_STOP_BITS_1, FT_PARITY_NONE, 0},
        {0, FT_STOP_BITS_1, FT_PARITY_NONE, 0}, {FT_BITS_8, 1, FT_PARITY_NONE, 0},
        {FT_BITS_8, 3, FT_PARITY_NONE, 0},      {FT_BITS_8, FT_STOP_BITS_1, 3, 0},
        {FT_BITS_8, FT_STOP_BITS_1, 4, 0},      {FT_BITS_8, FT_STOP_BITS_1, 0xFF, 0}};
    for (const auto &c : bad) {
        EXPECT_EQ(FT_SetDataCharacteristics(h_.h, c.bits, c.stop, c.parity), FT_INVALID_PARAMETER)
            << int(c.bits) << " " << int(c.stop) << " " << int(c.parity);
    }
    // After every refusal, the last settings asked for must still carry the 8-bit, no-parity
    // format from the open, which shows that no refused call got as far as asking.
    const auto asked = lastRequestedSettings(pty_.slave());
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->c_cflag & kFormatBits, static_cast<tcflag_t>(CS8));
}

// This fixture lists the pty without a fake sysfs entry, so there is no driver attribute to write.
// Values 2 to 255 still succeed; 0 and 1 are refused.
TEST_F(LineTest, LatencyTimerOnAPlainTtyIsAccepted)
{
    for (UCHAR ms : {2, 16, 255})
        EXPECT_EQ(FT_SetLatencyTimer(h_.h, ms), FT_OK) << int(ms);
    EXPECT_EQ(FT_SetLatencyTimer(h_.h, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetLatencyTimer(h_.h, 1), FT_INVALID_PARAMETER);
}

class LatencyTest : public LayerTest {
protected:
    void SetUp() override
    {
        // Registers the pty as an FTDI port named ttyUSB0. The returned path is its latency_timer
        // file, which starts as "16\n".
        attribute_ = sysfs_.addFtdi(UsbDevice("ttyUSB0").withSerial("L1").withNode(pty_.path()));
        ASSERT_EQ(h_.open(0), FT_OK);
    }

    // std::stoi stops at the trailing newline that addFtdi and the library's writes may leave.
    int attributeValue() { return std::stoi(readFile(attribute_)); }

    Pty pty_;
    fs::path attribute_;
    Handle h_;
};

TEST_F(LatencyTest, WritesTheDriverAttribute)
{
    ASSERT_EQ(attributeValue(), 16);
    ASSERT_EQ(FT_SetLatencyTimer(h_.h, 2), FT_OK);
    EXPECT_EQ(attributeValue(), 2);
    ASSERT_EQ(FT_SetLatencyTimer(h_.h, 255), FT_OK);
    EXPECT_EQ(attributeValue(), 255);
    // A refused value must leave the attribute at the last accepted value, 255.
    EXPECT_EQ(FT_SetLatencyTimer(h_.h, 1), FT_INVALID_PARAMETER);
    EXPECT_EQ(attributeValue(), 255);
}

TEST_F(LatencyTest, UnwritableAttributeIsNotAFailure)
{
    // No attribute, and a tty that knows no serial flags: neither way works,
    // which must not fail the line set-up.
    fs::remove(attribute_);
    EXPECT_EQ(FT_SetLatencyTimer(h_.h, 2), FT_OK);
    // A directory in place of the attribute makes the write fail in a different way from a missing
    // file; this case too must report FT_OK.
    fs::create_directory(attribute_);
    EXPECT_EQ(FT_SetLatencyTimer(h_.h, 2), FT_OK);
}

TEST_F(LatencyTest, VanishedDeviceFails)
{
    // With the attribute gone and the pty master closed, the slave side no longer works. Unlike
    // the previous test, the failure now comes out as FT_IO_ERROR.
    fs::remove(attribute_);
    pty_.closeMaster();
    EXPECT_EQ(FT_SetLatencyTimer(h_.h, 2), FT_IO_ERROR);
}

}  // namespace
}  // namespace ftd2xx_test
