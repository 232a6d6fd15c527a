/*
 * Drives the port wrapper against a scripted fake of the D2XX library. Each test adds fake
 * devices, presets per-call status fields on a fake::Device, then calls the port and checks both
 * its boolean result and what the fake recorded. The device's calls vector logs every D2XX entry
 * reached, so tests compare its length or contents to prove which calls ran and in what order.
 * port.status() gives the last D2XX status the port saw, and port.handle() the handle it holds. A
 * port is opened by device index before any line operation.
 */
#include <cstring>

#include "LineFixture.h"

using fake::Call;

namespace {

// Adds nothing to FakeLibraryTest, which supplies the port used unqualified in every test;
// FtdioSetupFault derives from it so the parameterised cases share the same setup.
class FtdioTest : public FakeLibraryTest {};

TEST_F(FtdioTest, CountsDevices)
{
    fake::AddDevice();
    fake::AddDevice();
    // Seeded with 99 so that a success which left the count untouched would fail the check against
    // 2.
    uint32_t count = 99;
    ASSERT_TRUE(port.countDevices(count));
    EXPECT_EQ(count, 2u);

    // A failing list call must return false and leave the library's status readable through
    // status().
    fake::SetListStatus(FT_IO_ERROR);
    EXPECT_FALSE(port.countDevices(count));
    EXPECT_EQ(port.status(), FT_IO_ERROR);
}

TEST_F(FtdioTest, OpenHandsOutTheHandleAndFailureGivesZero)
{
    fake::Device &d = fake::AddDevice();
    ASSERT_TRUE(port.open(0));
    EXPECT_NE(port.handle(), nullptr);
    EXPECT_EQ(port.handle(), d.handle);
    ASSERT_TRUE(port.close());

    // The fake device now refuses to open, and the port must then hold a null handle rather than
    // keep the one from before.
    d.openStatus = FT_DEVICE_NOT_OPENED;
    EXPECT_FALSE(port.open(0));
    EXPECT_EQ(port.handle(), nullptr);
    EXPECT_EQ(port.handle(), nullptr);
    EXPECT_EQ(port.status(), FT_DEVICE_NOT_OPENED);

    // Only one device exists, so index 5 is out of range and gives FT_DEVICE_NOT_FOUND.
    EXPECT_FALSE(port.open(5));
    EXPECT_EQ(port.status(), FT_DEVICE_NOT_FOUND);
}

TEST_F(FtdioTest, CloseClearsTheHandleWhateverTheResult)
{
    fake::Device &d = fake::AddDevice();
    // Close fails in D2XX, yet the port must still forget the handle so that later calls never
    // hand it to the library again.
    d.closeStatus = FT_IO_ERROR;
    ASSERT_TRUE(port.open(0));
    EXPECT_FALSE(port.close());
    EXPECT_EQ(port.handle(), nullptr);
    EXPECT_EQ(port.handle(), nullptr);

    // A second close reaches no D2XX call.
    const size_t calls = d.calls.size();
    EXPECT_FALSE(port.close());
    EXPECT_EQ(d.calls.size(), calls);
}

TEST_F(FtdioTest, SetupLineMakesTheFiveSettingsInOrder)
{
    fake::Device &d = fake::AddDevice();
    ASSERT_TRUE(port.open(0));
    // A byte is already waiting in the receive queue before set-up; the final purge must discard
    // it, which the empty rx check shows.
    d.rx.push_back({false, 0x42});
    ASSERT_TRUE(port.setupLine(115200));
    // Open appears because the log starts at the open; set-up then adds exactly five calls, in
    // this order.
    EXPECT_EQ(d.calls,
              (std::vector<Call>{Call::Open, Call::SetLatencyTimer, Call::SetBaudRate,
                                 Call::SetDataCharacteristics, Call::SetTimeouts, Call::Purge}));
    EXPECT_EQ(d.latency, 2);
    EXPECT_EQ(d.baud, 115200u);
    EXPECT_EQ(d.wordLength, 8);
    EXPECT_EQ(d.stopBits, 0);
    EXPECT_EQ(d.parity, 0);
    EXPECT_EQ(d.readTimeout, 200u);
    EXPECT_EQ(d.writeTimeout, 200u);
    EXPECT_EQ(d.purgeMask, 3u);
    EXPECT_TRUE(d.rx.empty());
}

// One row per set-up step. status names the fake::Device field that makes that step fail, held as
// a pointer to member so one test body serves all five.
struct SetupFault {
    const char *name;
    FT_STATUS fake::Device::*status;
    size_t callsMade;  // set-up calls reached, the failing one included
};

class FtdioSetupFault : public FtdioTest, public ::testing::WithParamInterface<SetupFault> {};

TEST_P(FtdioSetupFault, FirstFailureEndsTheSetup)
{
    fake::Device &d = fake::AddDevice();
    // Assigns FT_IO_ERROR through the member pointer, so only the chosen step fails.
    d.*(GetParam().status) = FT_IO_ERROR;
    ASSERT_TRUE(port.open(0));
    EXPECT_FALSE(port.setupLine(115200));
    EXPECT_EQ(port.status(), FT_IO_ERROR);
    // One call for the open plus the set-up calls up to and including the failing one. For Baud
    // that is 1 + 2 = 3, which proves nothing after the failure ran.
    EXPECT_EQ(d.calls.size(), 1 + GetParam().callsMade);
    EXPECT_TRUE(d.open) << "a failed set-up leaves the device open";
}

// The last argument names each case after its step, so failures are reported by step name rather
// than by index.
INSTANTIATE_TEST_SUITE_P(Steps, FtdioSetupFault,
                         ::testing::Values(SetupFault{"Latency", &fake::Device::latencyStatus, 1},
                                           SetupFault{"Baud", &fake::Device::baudStatus, 2},
                                           SetupFault{"Characteristics",
                                                      &fake::Device::characteristicsStatus, 3},
                                           SetupFault{"Timeouts", &fake::Device::timeoutsStatus, 4},
                                           SetupFault{"Purge", &fake::Device::purgeStatus, 5}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(FtdioTest, TransfersReportWholeCountsOnly)
{
    fake::Device &d = fake::AddDevice();
    ASSERT_TRUE(port.open(0));
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_TRUE(port.write(4, data));
    // The fake now accepts only 3 of the 4 bytes. A short write must count as a failure even
    // though no error status is set.
    d.writeLimit = 3;
    EXPECT_FALSE(port.write(4, data));
    // The fake accepts every byte again, so the next failure comes from the status alone.
    d.writeLimit = SIZE_MAX;
    d.writeStatus = FT_IO_ERROR;
    EXPECT_FALSE(port.write(4, data));

    uint8_t b = 0;
    EXPECT_FALSE(port.readByte(b)) << "empty queue: read time-out";
    d.Queue({0x5A});
    EXPECT_TRUE(port.readByte(b));
    EXPECT_EQ(b, 0x5A);
    d.Queue({0x5B});
    // A byte is queued but the read status fails; the result must be false even though data was
    // there.
    d.readStatus = FT_IO_ERROR;
    EXPECT_FALSE(port.readByte(b));
}

TEST_F(FtdioTest, ReadTimeoutKeepsTheWriteTimeout)
{
    fake::Device &d = fake::AddDevice();
    ASSERT_TRUE(port.open(0));
    // D2XX sets both time-outs in one call, so changing the read time-out must also pass a write
    // time-out; 200 is the value that must be kept for it.
    EXPECT_TRUE(port.setReadTimeout(50));
    EXPECT_EQ(d.readTimeout, 50u);
    EXPECT_EQ(d.writeTimeout, 200u);
}

TEST_F(FtdioTest, SerialNumber)
{
    fake::Device &d = fake::AddDevice();
    d.serial = "ABCDEFGHIJKLMNOP";  // 16 characters, the most there is
    // 17 bytes hold the 16-character serial plus its terminator. The buffer is filled with 'x' so
    // that a failure which left it alone would not pass as empty.
    char text[17];
    std::memset(text, 'x', sizeof text);
    EXPECT_FALSE(port.serialNumber(text)) << "no device open";
    EXPECT_STREQ(text, "");

    ASSERT_TRUE(port.open(0));
    ASSERT_TRUE(port.serialNumber(text));
    EXPECT_STREQ(text, "ABCDEFGHIJKLMNOP");

    // A failing info query after a success must clear the text again rather than leave the old
    // serial in it.
    d.infoStatus = FT_IO_ERROR;
    EXPECT_FALSE(port.serialNumber(text));
    EXPECT_STREQ(text, "");
}

TEST_F(FtdioTest, NoOperationHandsAClosedHandleToD2xx)
{
    fake::Device &d = fake::AddDevice();
    ASSERT_TRUE(port.open(0));
    ASSERT_TRUE(port.close());
    // The count is taken after the close, so any D2XX call below, even one given a null handle,
    // would show up as growth.
    const size_t calls = d.calls.size();

    const uint8_t data[1] = {0};
    uint8_t b = 0;
    char text[17];
    EXPECT_FALSE(port.setupLine(115200));
    EXPECT_FALSE(port.write(1, data));
    EXPECT_FALSE(port.readByte(b));
    EXPECT_FALSE(port.setReadTimeout(200));
    EXPECT_FALSE(port.serialNumber(text));
    EXPECT_FALSE(port.close());
    EXPECT_EQ(d.calls.size(), calls);
    EXPECT_EQ(port.status(), FT_INVALID_HANDLE);
}

}  // namespace
