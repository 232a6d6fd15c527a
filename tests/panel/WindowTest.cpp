// The window's handlers, driven by clicks, keys and focus changes, with the
// exact library calls each makes.
#include <algorithm>
#include <cmath>
#include <optional>

#include "PanelFixture.h"

namespace {

using fakeqdx::Get;
using fakeqdx::Named;
using fakeqdx::Set;

// Run speed words and maximum-speed words of the speeds used below.
constexpr int Run100 = 6711;  // 100 steps/s
// Each run word is the speed times 67.108864 plus 0.5, cut to an int, which is the formula the
// motion probe below uses: 100 gives 6710.89 + 0.5 -> 6711, 200 gives 13421.77 + 0.5 -> 13422, and
// 300 gives 20132.66 + 0.5 -> 20133.
constexpr int Run200 = 13422;
constexpr int Run300 = 20133;
// The maximum-speed word that every GoTo case below expects while feSpeed holds 100.
constexpr int Max100 = 7;

// Each test gets a freshly created window. It checks the library calls recorded in calls, and the
// per-tick batches that the position poll leaves in ticks.
class WindowTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        CreateWindow();
        // Dropped so that every expectation starts only from the calls the test itself triggers,
        // not from those made while the window was built.
        calls.clear();
    }

    void Open()
    {
        // Connects with the library reporting success. The check on the connect text reports a
        // failed open here, instead of as a puzzling call mismatch later in the test.
        fakeqdx::SetOpenResult(true);
        Click(form->Button1);
        ASSERT_EQ(form->Edit1->Text.Get(), "Quodrix connected.");
    }

    // What a commit of feSpeed sends: tells the recorded run state.
    Calls SpeedProbe()
    {
        // The click moves focus into the box so that Enter commits it, and its calls are dropped.
        // What is left is only what the commit sends: nothing while stopped, 0x51 with the run
        // word after a forward run, 0x50 after a reverse run.
        Click(form->feSpeed);
        calls.clear();
        PressEnter(form->feSpeed);
        Calls sent = calls;
        calls.clear();
        return sent;
    }
};

// The whole open, all addressed to mask 7: the device open, the fixed set-up writes, the three
// power words (acc written to both 0x0B and 0x0C), one 0xD0 read for each of masks 1, 2 and 4, and
// a final 0xB8 write.
Calls InitSequence(int hold, int run, int acc)
{
    return {Named("OpenDevice"),      Set(7, 8, 0x16, 7),    Set(7, 10, 0x15, 983),
            Set(7, 10, 0x07, 983),    Set(7, 12, 0x05, 69),  Set(7, 12, 0x06, 69),
            Set(7, 16, 0x18, 0x1E00), Set(7, 8, 0x09, hold), Set(7, 8, 0x0A, run),
            Set(7, 8, 0x0B, acc),     Set(7, 8, 0x0C, acc),  Get(1, 16, 0xD0, 0),
            Get(2, 16, 0xD0, 0),      Get(4, 16, 0xD0, 0),   Set(7, 0, 0xB8, 0)};
}

// ---- connection -----------------------------------------------------------

TEST_F(WindowTest, OpenSendsTheInitialisationToAllChannels)
{
    fakeqdx::SetOpenResult(true);
    Click(form->Button1);
    // With the power edits untouched, the hold, run and acc words come out as 26, 64 and 102.
    EXPECT_TRUE(Same(calls, InitSequence(26, 64, 102)));
    EXPECT_EQ(form->Edit1->Text.Get(), "Quodrix connected.");
}

TEST_F(WindowTest, OpenReadsThePowerEditsAndIgnoresTheSelection)
{
    form->feHold->Value = 20;   // 51.2 + 0.5 -> 51
    form->fePower->Value = 30;  // 76.8 + 0.5 -> 77
    form->feAcc->Value = 60;    // 153.6 + 0.5 -> 154
    // A channel and a step mode picked before opening do not change the open: it still goes to
    // mask 7 with the fixed set-up values, and only the power words follow the edits.
    Choose(form->cbChan, 1);
    Choose(form->cbStepMode, 2);
    calls.clear();
    fakeqdx::SetOpenResult(true);
    Click(form->Button1);
    EXPECT_TRUE(Same(calls, InitSequence(51, 77, 154)));
}

TEST_F(WindowTest, FailedOpenShowsErrorAndSendsNothing)
{
    // No open result is set, so the open fails and only the OpenDevice attempt is recorded.
    Click(form->Button1);
    EXPECT_TRUE(Same(calls, {Named("OpenDevice")}));
    EXPECT_EQ(form->Edit1->Text.Get(), "Error.");
}

TEST_F(WindowTest, FailedReopenDisconnectsAndThePollGoesIdle)
{
    Open();
    // One tick while connected shows the poll is running before the failed reopen turns it off.
    WaitTicks(1);
    fakeqdx::SetOpenResult(false);
    calls.clear();
    Click(form->Button1);
    EXPECT_TRUE(Same(calls, {Named("OpenDevice")}));
    EXPECT_EQ(form->Edit1->Text.Get(), "Error.");
    // Only the ticks after the failed reopen are checked; the earlier ones hold position reads.
    const size_t before = ticks.size();
    WaitTicks(3);
    for (size_t i = before; i < ticks.size(); ++i)
        EXPECT_TRUE(ticks[i].empty()) << "tick " << i;
}

TEST_F(WindowTest, ReopenRepeatsTheInitialisationAndKeepsTheRunState)
{
    Open();
    // A forward run is recorded before the reopen. The probe still sending 0x51 with Run100 shows
    // that the repeated open did not reset it.
    Click(form->btRunF);
    calls.clear();
    Click(form->Button1);
    EXPECT_TRUE(Same(calls, InitSequence(26, 64, 102)));
    EXPECT_TRUE(Same(SpeedProbe(), {Set(1, 20, 0x51, Run100)}));
}

TEST_F(WindowTest, OpenLeavesSerialPositionAndSupplyAlone)
{
    form->Edit2->Text = "keep";
    form->feVcc->Value = 12;
    form->feAbsPos->Value = 34;
    // feAbsPos is set but only the serial text and the supply are checked, since a poll tick may
    // rewrite the position.
    Open();
    EXPECT_EQ(form->Edit2->Text.Get(), "keep");
    EXPECT_EQ(form->feVcc->Value, 12.0);
}

TEST_F(WindowTest, GetSnStopsAllChannelsFirstThenCopiesTheText)
{
    Choose(form->cbChan, 1);  // the stop goes to all three whatever is selected
    fakeqdx::SetSerial("QDX00042");
    calls.clear();
    Click(form->Button6);
    // The stop to mask 7 goes out before the serial read, even though channel 2 is selected.
    EXPECT_TRUE(Same(calls, {Set(7, 0, 0xA8, 0), Named("GetSN")}));
    EXPECT_EQ(form->Edit2->Text.Get(), "QDX00042");
    // The library reuses its buffer; the window keeps its own copy.
    fakeqdx::ScribbleSerialBuffer("XXXXXXXX");
    EXPECT_EQ(form->Edit2->Text.Get(), "QDX00042");
}

TEST_F(WindowTest, FailedSerialReadShowsEmptyText)
{
    form->Edit2->Text = "old";
    // No serial is set, so the read fails and the box is emptied rather than keeping "old".
    Click(form->Button6);
    EXPECT_EQ(form->Edit2->Text.Get(), "");
}

TEST_F(WindowTest, CloseDeviceClosesAndEmptiesBothTexts)
{
    // The position a poll tick reads, should one land before the click is
    // handled: the box then shows 77 either way.
    fakeqdx::SetGetValue(1, 0x21, 77);
    Open();
    fakeqdx::SetSerial("QDX1");
    Click(form->Button6);
    form->feAbsPos->Value = 77;
    form->feVcc->Value = 24;
    calls.clear();
    // Closing makes only the CloseDevice call and empties Edit1 and Edit2, while the position and
    // supply boxes keep what they showed.
    Click(form->Button2);
    EXPECT_TRUE(Same(calls, {Named("CloseDevice")}));
    EXPECT_EQ(form->Edit1->Text.Get(), "");
    EXPECT_EQ(form->Edit2->Text.Get(), "");
    EXPECT_EQ(form->feAbsPos->Value, 77.0);
    EXPECT_EQ(form->feVcc->Value, 24.0);
    // The poll is idle from here on.
    const size_t before = ticks.size();
    WaitTicks(2);
    for (size_t i = before; i < ticks.size(); ++i)
        EXPECT_TRUE(ticks[i].empty());
}

TEST_F(WindowTest, CloseDeviceWhileDisconnectedStillCloses)
{
    form->Edit1->Text = "x";
    // Closing with no device open still calls CloseDevice and empties Edit1.
    Click(form->Button2);
    EXPECT_TRUE(Same(calls, {Named("CloseDevice")}));
    EXPECT_EQ(form->Edit1->Text.Get(), "");
}

TEST_F(WindowTest, GetVccShowsTheSupplyOfTheSelectedChannel)
{
    // Channel 1 delivers 16 and channel 2 delivers 31. The shown supply is raw * 29.64 / 31
    // through a float: 16 gives 15.298 -> "15.3", and 31 gives 29.64 -> "29.6".
    fakeqdx::SetGetValue(1, 0x32, 16);
    fakeqdx::SetGetValue(2, 0x32, 31);
    Click(form->btGetVcc);  // not connected: the reading is asked for all the same
    EXPECT_TRUE(Same(calls, {Get(1, 5, 0x32, 16)}));
    // The value is compared exactly, so it must go through the same float rounding as the window.
    EXPECT_EQ(form->feVcc->Value, static_cast<double>(static_cast<float>(16 * 29.64 / 31)));
    EXPECT_EQ(form->feVcc->Text.Get(), "15.3");

    Choose(form->cbChan, 1);
    calls.clear();
    Click(form->btGetVcc);
    EXPECT_TRUE(Same(calls, {Get(2, 5, 0x32, 31)}));
    EXPECT_EQ(form->feVcc->Text.Get(), "29.6");

    Choose(form->cbChan, 3);  // ALL: the library reads channel 1
    calls.clear();
    Click(form->btGetVcc);
    EXPECT_TRUE(Same(calls, {Get(7, 5, 0x32, 16)}));
    EXPECT_EQ(form->feVcc->Text.Get(), "15.3");
}

TEST_F(WindowTest, GetVccWithoutDeviceShowsZero)
{
    // With no value set, the read delivers 0, and the earlier 5 is replaced by "0.0".
    form->feVcc->Value = 5;
    Click(form->btGetVcc);
    EXPECT_EQ(form->feVcc->Text.Get(), "0.0");
}

// ---- the position poll -------------------------------------------------------

TEST_F(WindowTest, PollMakesNoCallWhileDisconnected)
{
    form->feAbsPos->Value = 5;
    // With no device open, every tick is empty and the box keeps the 5 set above.
    WaitTicks(3);
    for (const Calls &t : ticks)
        EXPECT_TRUE(t.empty());
    EXPECT_EQ(form->feAbsPos->Value, 5.0);
}

TEST_F(WindowTest, PollReadsTheSelectedChannelOncePerTick)
{
    // The position is decoded as 22-bit two's complement: a raw value of 0x200000 or more has
    // 0x400000 taken off, so 0x3FFFFF -> -1 and 0x1FFFFF stays 2097151.
    fakeqdx::SetGetValue(1, 0x21, 0x3FFFFF);  // -1
    fakeqdx::SetGetValue(2, 0x21, 0x200000);  // -2097152
    fakeqdx::SetGetValue(4, 0x21, 0x1FFFFF);  // 2097151
    Open();
    // One pick in cbChan: the mask each poll read must use, the raw value that read delivers, and
    // the text the box must then show.
    struct Step {
        int item;
        int mask;
        int raw;
        const char *shown;
    };
    const Step steps[] = {{0, 1, 0x3FFFFF, "-1"},
                          {1, 2, 0x200000, "-2097152"},
                          {2, 4, 0x1FFFFF, "2097151"},
                          {3, 7, 0x3FFFFF, "-1"}};  // ALL shows channel 1
    for (const Step &s : steps) {
        Choose(form->cbChan, s.item);
        const size_t from = ticks.size();
        // Two ticks per pick, and every one must hold exactly one 0x21 read on the new mask.
        WaitTicks(2);
        for (size_t i = from; i < ticks.size(); ++i)
            EXPECT_TRUE(Same(ticks[i], {Get(s.mask, 22, 0x21, s.raw)})) << "item " << s.item;
        EXPECT_EQ(form->feAbsPos->Text.Get(), s.shown);
    }
}

TEST_F(WindowTest, PollRewritesThePositionOnlyWhenItChanges)
{
    fakeqdx::SetGetValue(1, 0x21, 100);
    Open();
    // One tick first, so that the open's first position is written before the counter is hooked.
    // The three unchanged reads after it must raise no change, and the single new value raises
    // exactly one.
    WaitTicks(1);
    int changes = 0;
    form->feAbsPos->OnChanged = [&](TObject *) { ++changes; };
    WaitTicks(3);
    EXPECT_EQ(changes, 0);
    fakeqdx::SetGetValue(1, 0x21, 101);
    WaitTicks(2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(form->feAbsPos->Text.Get(), "101");
}

// ---- channel selection -----------------------------------------------------------

TEST_F(WindowTest, ChannelListSetsTheMaskAndSendsNothing)
{
    // Masks indexed by list item: 0 -> 1, 1 -> 2, 2 -> 4, 3 -> 7. The items are visited out of
    // order so that each pick moves to a mask different from the one before.
    const int masks[] = {1, 2, 4, 7};
    for (int item : {3, 1, 2, 0}) {
        Choose(form->cbChan, item);
        EXPECT_TRUE(calls.empty());
        // Picking sends nothing, so the hard stop is what shows the mask the pick set.
        Click(form->btHardStop);
        EXPECT_TRUE(Same(calls, {Set(masks[item], 0, 0xB8, 0)})) << "item " << item;
        calls.clear();
    }
}

TEST_F(WindowTest, StepModeListOnlyRereadsTheChannelList)
{
    form->cbChan->ItemIndex = 2;  // from code: no OnChange, the mask stays 1
    Click(form->btSoftStop);
    EXPECT_TRUE(Same(calls, {Set(1, 0, 0xB0, 0)}));
    calls.clear();
    // Picking a step mode re-reads cbChan, so the item 2 set from code takes effect and the next
    // stop goes to mask 4.
    Choose(form->cbStepMode, 3);
    EXPECT_TRUE(calls.empty());
    Click(form->btSoftStop);
    EXPECT_TRUE(Same(calls, {Set(4, 0, 0xB0, 0)}));
}

// ---- motion and power -------------------------------------------------------------

struct MotionCase {
    const char *name;
    int channelItem;  // cbChan item the user picks first (-1: none)
    int stepItem;     // cbStepMode item the user picks first (-1: keep "1/128")
    // An empty optional leaves that edit with the value it got when the window was created.
    std::optional<double> speed, pos1, pos2, pos3, pos4;
    int status;  // what a status-register read delivers (channel 1)
    // Buttons clicked in order, as pointers to TForm1 members.
    std::vector<TButton * TForm1::*> clicks;
    // Exactly the calls the clicks must make, in order.
    Calls expect;
    int runState;  // 0, 1 or 2, seen through a speed commit afterwards
};

// Its name in failure messages and test lists, instead of its bytes.
void PrintTo(const MotionCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs each MotionCase against its own freshly created window.
class MotionTest : public WindowTest, public ::testing::WithParamInterface<MotionCase> {};

TEST_P(MotionTest, SendsItsCommandsAndRecordsTheRunState)
{
    const MotionCase &c = GetParam();
    if (c.channelItem >= 0)
        Choose(form->cbChan, c.channelItem);
    if (c.stepItem >= 0)
        Choose(form->cbStepMode, c.stepItem);
    if (c.speed)
        form->feSpeed->Value = *c.speed;
    if (c.pos1)
        form->fePos1->Value = *c.pos1;
    if (c.pos2)
        form->fePos2->Value = *c.pos2;
    if (c.pos3)
        form->fePos3->Value = *c.pos3;
    if (c.pos4)
        form->fePos4->Value = *c.pos4;
    fakeqdx::SetGetValue(1, 0x39, c.status);
    // Flipping bit 2 for channel 2 lets the ALL case show that the base decision follows the value
    // delivered for channel 1.
    fakeqdx::SetGetValue(2, 0x39, c.status ^ 4);  // channel 2 says the opposite
    calls.clear();
    for (TButton *TForm1::*b : c.clicks)
        Click(form->*b);
    EXPECT_TRUE(Same(calls, c.expect));
    calls.clear();

    // The mask follows from the picked item: no pick or item 0 -> 1, 1 -> 2, 2 -> 4, 3 (ALL) -> 7.
    const int mask = c.channelItem < 0 ? 1 : (c.channelItem == 3 ? 7 : 1 << c.channelItem);
    // The run word the commit must carry, worked out from the speed now in the box: 100 -> 6711,
    // while 15625 -> 1048576.5, which the min holds at 1048575.
    const int word = std::min(
        1048575,
        static_cast<int>(static_cast<long double>(form->feSpeed->Value) * 67.108864L + 0.5L));
    // An empty probe stands for the stopped state, in which a commit sends nothing.
    Calls probe;
    if (c.runState == 1)
        probe = {Set(mask, 20, 0x51, word)};
    if (c.runState == 2)
        probe = {Set(mask, 20, 0x50, word)};
    EXPECT_TRUE(Same(SpeedProbe(), probe)) << "run state " << c.runState;
}

using F = TForm1;

// Positions are sent as 22-bit words: -500 -> 0x3FFE0C, 5000000 saturates at 0x1FFFFF, 12.9 -> 12,
// -12.9 -> -12 -> 0x3FFFF4, and the default pos4 word 0x3FB9B0 is -18000. The step-mode item index
// goes out as the 0x16 value (item 0 -> 0, item 8 -> 8, untouched -> 7). Base reads 0x39, releases
// with 0x92 when bit 2 is set, and otherwise sends 0x83 with 3355.
INSTANTIATE_TEST_SUITE_P(
    Handlers, MotionTest,
    ::testing::Values(MotionCase{"ClrAbsPos",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btClrAbsPos},
                                 {Set(1, 22, 0x01, 0), Get(1, 22, 0x21, 0)},
                                 0},
                      MotionCase{"GoTo1",
                                 -1,
                                 -1,
                                 100,
                                 -500,
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btGoTo1},
                                 {Set(1, 10, 0x07, Max100), Set(1, 22, 0x60, 0x3FFE0C)},
                                 0},
                      MotionCase{"GoTo2Saturates",
                                 -1,
                                 -1,
                                 100,
                                 {},
                                 5000000,
                                 {},
                                 {},
                                 0,
                                 {&F::btGoTo2},
                                 {Set(1, 10, 0x07, Max100), Set(1, 22, 0x60, 0x1FFFFF)},
                                 0},
                      MotionCase{"GoTo3TruncatesTowardZero",
                                 -1,
                                 -1,
                                 100,
                                 {},
                                 {},
                                 12.9,
                                 {},
                                 0,
                                 {&F::btGoTo3},
                                 {Set(1, 10, 0x07, Max100), Set(1, 22, 0x60, 12)},
                                 0},
                      MotionCase{"GoTo4TruncatesNegativeTowardZero",
                                 -1,
                                 -1,
                                 100,
                                 {},
                                 {},
                                 {},
                                 -12.9,
                                 0,
                                 {&F::btGoTo4},
                                 {Set(1, 10, 0x07, Max100), Set(1, 22, 0x60, 0x3FFFF4)},
                                 0},
                      MotionCase{"GoToDefaultsPos4",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btGoTo4},
                                 {Set(1, 10, 0x07, Max100), Set(1, 22, 0x60, 0x3FB9B0)},
                                 0},
                      MotionCase{"GoToMaxSpeedClampedAt15610",
                                 -1,
                                 -1,
                                 15625,
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btGoTo1},
                                 {Set(1, 10, 0x07, 1023), Set(1, 22, 0x60, 0x3FFE0C)},
                                 0},
                      MotionCase{"RunForward",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btRunF},
                                 {Set(1, 8, 0x16, 7), Set(1, 20, 0x51, Run100)},
                                 1},
                      MotionCase{"RunReverseFullSpeedChan2",
                                 1,
                                 0,
                                 15625,
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btRunR},
                                 {Set(2, 8, 0x16, 0), Set(2, 20, 0x50, 1048575)},
                                 2},
                      MotionCase{"RunWithEmptyNinthStepItem",
                                 -1,
                                 8,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btRunF},
                                 {Set(1, 8, 0x16, 8), Set(1, 20, 0x51, Run100)},
                                 1},
                      MotionCase{"RunReverseThenSoftStop",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btRunR, &F::btSoftStop},
                                 {Set(1, 8, 0x16, 7), Set(1, 20, 0x50, Run100), Set(1, 0, 0xB0, 0)},
                                 0},
                      MotionCase{"RunThenHardStop",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btRunF, &F::btHardStop},
                                 {Set(1, 8, 0x16, 7), Set(1, 20, 0x51, Run100), Set(1, 0, 0xB8, 0)},
                                 0},
                      MotionCase{"RunThenHardHiZ",
                                 2,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btRunR, &F::btGetAbsPos},
                                 {Set(4, 8, 0x16, 7), Set(4, 20, 0x50, Run100), Set(4, 0, 0xA8, 0)},
                                 0},
                      MotionCase{"GoToKeepsTheRunState",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btRunR, &F::btGoTo1},
                                 {Set(1, 8, 0x16, 7), Set(1, 20, 0x50, Run100),
                                  Set(1, 10, 0x07, Max100), Set(1, 22, 0x60, 0x3FFE0C)},
                                 2},
                      MotionCase{"GetSnKeepsTheRunState",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btRunF, &F::Button6},
                                 {Set(1, 8, 0x16, 7), Set(1, 20, 0x51, Run100), Set(7, 0, 0xA8, 0),
                                  Named("GetSN")},
                                 1},
                      MotionCase{"SetPower",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btSetPower},
                                 {Set(1, 8, 0x09, 26), Set(1, 8, 0x0A, 64), Set(1, 8, 0x0B, 102),
                                  Set(1, 8, 0x0C, 102)},
                                 0},
                      MotionCase{"BaseOnTheSwitchReleases",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 4,
                                 {&F::btBase},
                                 {Get(1, 16, 0x39, 4), Set(1, 0, 0x92, 0)},
                                 0},
                      MotionCase{"BaseOffTheSwitchSeeks",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0xFFFB,
                                 {&F::btBase},
                                 {Get(1, 16, 0x39, 0xFFFB), Set(1, 20, 0x83, 3355)},
                                 0},
                      MotionCase{"BaseAllChannelsTakesChannel1Status",
                                 3,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 4,
                                 {&F::btBase},
                                 {Get(7, 16, 0x39, 4), Set(7, 0, 0x92, 0)},
                                 0},
                      MotionCase{"BaseKeepsTheRunState",
                                 -1,
                                 -1,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 0,
                                 {&F::btRunF, &F::btBase},
                                 {Set(1, 8, 0x16, 7), Set(1, 20, 0x51, Run100), Get(1, 16, 0x39, 0),
                                  Set(1, 20, 0x83, 3355)},
                                 1}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(WindowTest, ClrAbsPosShowsTheDecodedPosition)
{
    // 0x3FFFFE decodes to -2, replacing the 99 typed before.
    fakeqdx::SetGetValue(1, 0x21, 0x3FFFFE);
    form->feAbsPos->Value = 99;
    Click(form->btClrAbsPos);
    EXPECT_EQ(form->feAbsPos->Text.Get(), "-2");
    // With nothing delivered (no device) it shows 0.
    fakeqdx::SetGetValue(1, 0x21, 0);
    Click(form->btClrAbsPos);
    EXPECT_EQ(form->feAbsPos->Text.Get(), "0");
}

// ---- live speed change -------------------------------------------------------------

TEST_F(WindowTest, NewSpeedWhileStoppedSendsNothing)
{
    // While stopped, neither Enter, Tab nor a value set from code sends any speed.
    TypeInto(form->feSpeed, "200");
    PressEnter(form->feSpeed);
    PressTab(form->feSpeed);
    form->feSpeed->Value = 300;
    EXPECT_TRUE(calls.empty());
}

TEST_F(WindowTest, SpeedEnterWhileRunningResendsRunOnly)
{
    Click(form->btRunF);
    TypeInto(form->feSpeed, "200");
    calls.clear();
    PressEnter(form->feSpeed);
    // The commit sends only the run word at the new speed, in the forward direction recorded by
    // the click; it sends no step-mode write.
    EXPECT_TRUE(Same(calls, {Set(1, 20, 0x51, Run200)}));
    // The same number again still re-sends.
    calls.clear();
    PressEnter(form->feSpeed);
    EXPECT_TRUE(Same(calls, {Set(1, 20, 0x51, Run200)}));
}

TEST_F(WindowTest, LeavingTheSpeedBoxWhileRunningResendsRun)
{
    // A reverse run, so the re-sent run word goes out on 0x50.
    Click(form->btRunR);
    TypeInto(form->feSpeed, "200");
    calls.clear();
    PressTab(form->feSpeed);
    EXPECT_TRUE(Same(calls, {Set(1, 20, 0x50, Run200)}));
    // Leaving it unedited re-sends too.
    Click(form->feSpeed);
    calls.clear();
    PressTab(form->feSpeed);
    EXPECT_TRUE(Same(calls, {Set(1, 20, 0x50, Run200)}));
}

TEST_F(WindowTest, ClickingAStopWhileTypingASpeedSendsTheSpeedFirst)
{
    Click(form->btRunF);
    TypeInto(form->feSpeed, "300");
    calls.clear();
    // The stop click takes focus from the speed box, so the commit of 300 (Run300 on 0x51) goes
    // out before the 0xB0 stop.
    Click(form->btSoftStop);
    EXPECT_TRUE(Same(calls, {Set(1, 20, 0x51, Run300), Set(1, 0, 0xB0, 0)}));
}

TEST_F(WindowTest, ClampedSpeedGoesOutForEachChange)
{
    Click(form->btRunF);
    TypeInto(form->feSpeed, "20000");
    calls.clear();
    PressEnter(form->feSpeed);
    // The clamp raises the change twice; each goes out.
    EXPECT_TRUE(Same(calls, {Set(1, 20, 0x51, 1048575), Set(1, 20, 0x51, 1048575)}));
    // 20000 is held at 15625.0, and both sends carry the limited word 1048575.
    EXPECT_EQ(form->feSpeed->Text.Get(), "15625.0");
}

// ---- settings select another channel ------------------------------------------------

// The channel restored from the settings file is the one every command goes
// to, by the mapping of the list's change handler; a channel outside the list
// leaves the mask at channel 1.
struct RestoredChannel {
    const char *name;
    int channel;  // "Channel" in the file
    const char *shown;
    int mask;  // what writes are sent to
};

// Its name in failure messages and test lists, instead of its bytes.
void PrintTo(const RestoredChannel &c, std::ostream *os)
{
    *os << c.name;
}

// Built on PanelTest rather than WindowTest, so that the settings file is written before the
// window is created and read by it.
class LoadedChannelTest : public PanelTest,
                          public ::testing::WithParamInterface<RestoredChannel> {};

TEST_P(LoadedChannelTest, MaskFollowsTheRestoredChannel)
{
    const RestoredChannel &c = GetParam();
    WriteFile(IniPath(), "[Settings]\r\nChannel=" + std::to_string(c.channel) + "\r\n");
    CreateWindow();
    EXPECT_EQ(form->cbChan->Text.Get(), c.shown);
    // Restoring the channel makes no library call.
    EXPECT_TRUE(calls.empty());
    fakeqdx::SetOpenResult(true);
    Click(form->Button1);
    calls.clear();
    // The supply read, the run and the stop after the open all go to the restored mask. The 0x32
    // read delivers 0 because no value is set.
    Click(form->btGetVcc);
    Click(form->btRunF);
    Click(form->btSoftStop);
    const size_t from = ticks.size();
    WaitTicks(1);
    EXPECT_TRUE(Same(calls, {Get(c.mask, 5, 0x32, 0), Set(c.mask, 8, 0x16, 7),
                             Set(c.mask, 20, 0x51, Run100), Set(c.mask, 0, 0xB0, 0)}));
    // The first tick after the commands reads the position on that same mask.
    EXPECT_TRUE(Same(ticks[from], {Get(c.mask, 22, 0x21, 0)}));
}

// Channel 9 lies beyond the four list items: the list shows nothing and commands stay on mask 1.
INSTANTIATE_TEST_SUITE_P(Channels, LoadedChannelTest,
                         ::testing::Values(RestoredChannel{"Chan1", 0, "CHAN 1", 1},
                                           RestoredChannel{"Chan2", 1, "CHAN 2", 2},
                                           RestoredChannel{"Chan3", 2, "CHAN 3", 4},
                                           RestoredChannel{"All", 3, "ALL", 7},
                                           RestoredChannel{"OutsideTheList", 9, "", 1}),
                         [](const ::testing::TestParamInfo<RestoredChannel> &i) {
                             return std::string(i.param.name);
                         });

// ---- a poll that fails ---------------------------------------------------------------

TEST_F(WindowTest, FailedPollKeepsThePositionAndShowsTheReasonUntilAGoodPoll)
{
    fakeqdx::SetGetValue(1, 0x21, 1234);
    Open();
    WaitTicks(2);
    ASSERT_EQ(form->feAbsPos->Value.Get(), 1234.0);

    // A set reason makes every read fail and leave that text.
    fakeqdx::SetGetFailure("IO error: device not responding.");
    size_t from = ticks.size();
    WaitTicks(3);
    // Still one read per tick; the box keeps the last position read.
    for (size_t i = from; i < ticks.size(); ++i)
        EXPECT_TRUE(Same(ticks[i], {Get(1, 22, 0x21, 0)}));
    EXPECT_EQ(form->feAbsPos->Value.Get(), 1234.0);
    EXPECT_EQ(form->feAbsPos->Text.Get(), "1234");
    EXPECT_EQ(form->Edit1->Text.Get(), "IO error: device not responding.");

    // An empty reason ends the failure.
    fakeqdx::SetGetFailure("");
    fakeqdx::SetGetValue(1, 0x21, 0x3FFFFF);  // -1
    from = ticks.size();
    WaitTicks(2);
    for (size_t i = from; i < ticks.size(); ++i)
        EXPECT_TRUE(Same(ticks[i], {Get(1, 22, 0x21, 0x3FFFFF)}));
    // The first good poll after a failure puts the connect text back and shows the newly decoded
    // position.
    EXPECT_EQ(form->Edit1->Text.Get(), "Quodrix connected.");
    EXPECT_EQ(form->feAbsPos->Value.Get(), -1.0);
}

TEST_F(WindowTest, FailedPollIsKnownByItsResultNotByTheErrorText)
{
    fakeqdx::SetGetValue(1, 0x21, 1234);
    Open();
    WaitTicks(2);
    ASSERT_EQ(form->feAbsPos->Value.Get(), 1234.0);
    // A failed read that leaves no reason delivers 0: not a position.
    fakeqdx::SetGetFailureWithoutReason();
    WaitTicks(3);
    EXPECT_EQ(form->feAbsPos->Value.Get(), 1234.0);
    // A failed read with no reason shows "Error." and leaves the last position in place.
    EXPECT_EQ(form->Edit1->Text.Get(), "Error.");
    fakeqdx::SetGetFailure("");
    WaitTicks(2);
    EXPECT_EQ(form->Edit1->Text.Get(), "Quodrix connected.");
}

TEST_F(WindowTest, GoodPollsLeaveTextTypedIntoTheConnectionBoxAlone)
{
    Open();
    form->Edit1->SetFocus();
    // The cursor goes to the end and the typed note is appended. Good polls that follow no failure
    // must not rewrite the box.
    PressKey(form->Edit1, VK_END);
    TypeText(form->Edit1, " note");
    WaitTicks(3);
    EXPECT_EQ(form->Edit1->Text.Get(), "Quodrix connected. note");
}

TEST_F(WindowTest, CloseDeviceAfterAFailedPollEmptiesTheBoxAndAReopenConnects)
{
    Open();
    fakeqdx::SetGetFailure("IO error: device not responding.");
    WaitTicks(2);
    ASSERT_EQ(form->Edit1->Text.Get(), "IO error: device not responding.");
    Click(form->Button2);
    // Closing empties the failure text, and the idle poll writes nothing into it afterwards.
    EXPECT_EQ(form->Edit1->Text.Get(), "");
    WaitTicks(2);
    EXPECT_EQ(form->Edit1->Text.Get(), "");
    fakeqdx::SetGetFailure("");
    // With the failure ended, a fresh open connects and the polls keep the connect text.
    Open();
    WaitTicks(2);
    EXPECT_EQ(form->Edit1->Text.Get(), "Quodrix connected.");
}

// ---- shut-down ---------------------------------------------------------------------

TEST_F(WindowTest, ClosingWhileConnectedSavesThenStopsThenCloses)
{
    Open();
    bool savedBeforeStop = false;
    // onCall runs as each call is recorded. At the stop to mask 7 it notes whether the settings
    // file already exists, which proves that the save came before the stop.
    onCall = [&](const Call &c) {
        if (c == Set(7, 0, 0xA8, 0))
            savedBeforeStop = std::filesystem::exists(IniPath());
    };
    calls.clear();
    CloseByExit();
    EXPECT_TRUE(Same(calls, {Set(7, 0, 0xA8, 0), Named("CloseDevice")}));
    EXPECT_TRUE(savedBeforeStop);
    // The window is hidden, and the settings written match SampleSettings.
    EXPECT_FALSE(WindowShown(form));
    // Disconnected now: the poll stays idle.
    EXPECT_EQ(ReadFile(IniPath()), SampleSettings);
}

TEST_F(WindowTest, ClosingWhileDisconnectedOnlyCloses)
{
    Open();
    Click(form->Button2);
    calls.clear();
    // Once Button2 has disconnected, a title-bar close makes no stop call, only CloseDevice, and
    // the settings file is still written.
    CloseByTitleBar();
    EXPECT_TRUE(Same(calls, {Named("CloseDevice")}));
    EXPECT_TRUE(std::filesystem::exists(IniPath()));
}

TEST_F(WindowTest, EachCloseRunsTheShutDown)
{
    CloseByExit();
    // After the Exit close the window is shown and pumped again; the second close, by the title
    // bar, again makes the CloseDevice call.
    form->Show();
    Pump();
    calls.clear();
    CloseByTitleBar();
    EXPECT_TRUE(Same(calls, {Named("CloseDevice")}));
}

}  // namespace
