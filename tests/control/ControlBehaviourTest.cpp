// The panel's interface to the shared behaviour and its reads that report
// their own failure, against the recording stand-in of QDX_Set and QDX_Get.
#include <gtest/gtest.h>

#include <vector>

#include "Control.h"
#include "RecordingLink.h"

namespace {

// One call expected at the recording link: get or set, channel mask, field width, command byte and
// value.
struct Expected {
    bool isGet;
    std::uint8_t mask;
    std::int8_t bits;
    std::uint8_t command;
    std::int32_t value;
};

class ControlBehaviourTest : public ::testing::Test {
protected:
    void SetUp() override { link().reset(); }
    static RecordingLink &link() { return RecordingLink::instance(); }

    // The count is asserted first, so a length mismatch stops the test before indexing.
    // SCOPED_TRACE tags each field failure with its call index.
    void expectCalls(const std::vector<Expected> &expected)
    {
        ASSERT_EQ(link().calls.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const LinkCall &c = link().calls[i];
            SCOPED_TRACE("call " + std::to_string(i));
            EXPECT_EQ(c.isGet, expected[i].isGet);
            EXPECT_EQ(c.mask, expected[i].mask);
            EXPECT_EQ(c.bits, expected[i].bits);
            EXPECT_EQ(c.command, expected[i].command);
            EXPECT_EQ(c.value, expected[i].value);
        }
    }
};

// The fourteen steps the panel's "Open Device" has always sent, with its
// edits' values 10 / 25 / 40 %.
const std::vector<Expected> kOpenDevice = {
    {false, 7, 8, 0x16, 7},   {false, 7, 10, 0x15, 983}, {false, 7, 10, 0x07, 983},
    {false, 7, 12, 0x05, 69}, {false, 7, 12, 0x06, 69},  {false, 7, 16, 0x18, 0x1E00},
    {false, 7, 8, 0x09, 26},  {false, 7, 8, 0x0A, 64},   {false, 7, 8, 0x0B, 102},
    {false, 7, 8, 0x0C, 102}, {true, 1, 16, 0xD0, 0},    {true, 2, 16, 0xD0, 0},
    {true, 4, 16, 0xD0, 0},   {false, 7, 0, 0xB8, 0},
};

TEST_F(ControlBehaviourTest, InitialiseSendsThePanelsFourteenSteps)
{
    // The value mapping is 15000 to 983 for FS_SPD and MAX_SPEED, 1000 to 69 for ACC and DEC, and
    // powers 10/25/40/40 to 26/64/102/102. These are ten sets on mask 7, then one GetStatus per
    // channel (1, 2, 4), then HardStop.
    EXPECT_TRUE(InitialiseChannels(7, 7, 15000, 15000, 1000, 1000, 0x1E00, 10, 25, 40, 40));
    expectCalls(kOpenDevice);
}

// The shared defaults with the panel's power edits are the same fourteen
// steps.
TEST_F(ControlBehaviourTest, InitialiseWithTheSharedDefaultsSendsTheSameSteps)
{
    qdx::control::Initialisation values;
    values.holdPower = 10;
    values.runPower = 25;
    values.accPower = 40;
    values.decPower = 40;
    EXPECT_TRUE(InitialiseChannels(7, values));
    expectCalls(kOpenDevice);
}

TEST_F(ControlBehaviourTest, InitialiseSendsEveryStepEvenWhenTheyFail)
{
    // Even when every call fails, all fourteen steps still go out; only the overall result becomes
    // false.
    link().result = false;
    EXPECT_FALSE(InitialiseChannels(7, 7, 15000, 15000, 1000, 1000, 0x1E00, 10, 25, 40, 40));
    expectCalls(kOpenDevice);
}

TEST_F(ControlBehaviourTest, InitialiseClampsLikeTheOperations)
{
    // With mask 2 only one GetStatus is sent, so there are 12 calls. 99999 caps to 1023, -1 to 1,
    // 1e9 to 4095, 150 % to 255 and -5 % to 0.
    EXPECT_TRUE(InitialiseChannels(2, 7, 99999, -1, 1e9, 0, 0x1E00, 150, -5, 40, 40));
    ASSERT_EQ(link().calls.size(), 12u);
    EXPECT_EQ(link().calls[1].value, 1023);  // FS_SPD capped
    EXPECT_EQ(link().calls[2].value, 1);     // MAX_SPEED at its lower bound
    EXPECT_EQ(link().calls[3].value, 4095);  // ACC at its upper bound
    EXPECT_EQ(link().calls[6].value, 255);   // KVAL_HOLD at 99.6 %
    EXPECT_EQ(link().calls[7].value, 0);     // KVAL_RUN at 0 %
    EXPECT_EQ(link().calls[10].mask, 2);     // one GetStatus, its own channel
}

TEST_F(ControlBehaviourTest, HomeReleasesAClosedSwitchElseGoesUntilIt)
{
    // STATUS is read with 0x39 (GetParam 0x20 | register 0x19). BUSY is active low, so 0x0002
    // means idle; SW_F 0x0004 means closed.
    link().reading = 0x0004 | 0x0002;  // switch closed, not busy
    EXPECT_TRUE(HomeByLowestSwitch(7, 50));
    expectCalls({{true, 7, 16, 0x39, 0}, {false, 7, 0, 0x92, 0}});

    link().reset();
    // With the switch open, GoUntil 0x83 (forward, action 0) is sent at 50 step/s × 67.108864 =
    // 3355.44, which gives 3355.
    link().reading = 0x0002;
    EXPECT_TRUE(HomeByLowestSwitch(4, 50));
    expectCalls({{true, 4, 16, 0x39, 0}, {false, 4, 20, 0x83, 3355}});
}

TEST_F(ControlBehaviourTest, HomeAfterAFailedReadActsOnWhatArrivedAsThePanelDid)
{
    // The failed read's word is still decoded, so the closed switch leads to ReleaseSW; only the
    // result reports the failure.
    link().result = false;
    link().reading = 0x0004;
    EXPECT_FALSE(HomeByLowestSwitch(1, 50));
    expectCalls({{true, 1, 16, 0x39, 0}, {false, 1, 0, 0x92, 0}});
}

TEST_F(ControlBehaviourTest, ReadsReportTheirOwnFailure)
{
    // 0x3FFFFF is -1 in 22-bit two's complement. A reading of 31 is full scale, 29.64 V. On
    // failure all three outputs must keep their prior values.
    link().reading = 0x3FFFFF;
    std::int32_t position = 5;
    EXPECT_TRUE(ReadAbsPos(1, position));
    EXPECT_EQ(position, -1);

    link().reading = 31;
    double volts = 0;
    EXPECT_TRUE(ReadVcc(2, volts));
    EXPECT_EQ(volts, 29.64);

    link().result = false;
    position = 5;
    volts = 7;
    std::int32_t status = 9;
    EXPECT_FALSE(ReadAbsPos(1, position));
    EXPECT_FALSE(ReadVcc(1, volts));
    EXPECT_FALSE(ReadStatusReg(1, status));
    EXPECT_EQ(position, 5);
    EXPECT_EQ(volts, 7);
    EXPECT_EQ(status, 9);
}

}  // namespace
