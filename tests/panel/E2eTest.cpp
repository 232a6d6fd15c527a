// End to end: the real window, the real link library and D2XX layer, and a
// simulated controller (qdxsim, a child process) on a pseudo-terminal. The
// window is driven in-process on the offscreen platform.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <vcl/Dialogs.h>

#include "Drive.h"
#include "Main.h"
#include "SimProcess.h"

namespace {

// Drives the real window against a simulated controller and counts time in poll ticks rather than
// in milliseconds. Start launches the sim with the given arguments, points the device list at it,
// puts the settings in the test's folder, records message boxes and creates the window.
// CreateWindow wraps the form's poll timer handler so that after each tick the position it put in
// feAbsPos is appended to shown. The wait helpers watch only that list, so each check sees values
// from real ticks. TearDown lets the program's close run, deletes the window, drops the hook and
// ends the sim.
class EndToEnd : public ::testing::Test {
protected:
    void Start(const std::vector<std::string> &SimArgs)
    {
        sim = std::make_unique<SimProcess>(SimArgs);
        ASSERT_TRUE(sim->running()) << sim->describe();
        setenv("FTD2XX_DEVICES", sim->entry().c_str(), 1);
        Application->SetExeName((dir.Path() / "Quodrix").string());
        SetMessageBoxHook([this](const TMessageBoxRequest &r) {
            boxes.push_back(r.Text);
            return mrOk;
        });
        CreateWindow();
    }
    void CreateWindow()
    {
        form = NewForm<TForm1>(nullptr);
        TNotifyEvent poll = form->Timer1->OnTimer;
        // The original handler runs first, so the value recorded is the one that same tick showed.
        form->Timer1->OnTimer = [this, poll](TObject *Sender) {
            poll(Sender);
            shown.push_back(form->feAbsPos->Value);
        };
        ASSERT_TRUE(ShowAndActivate(form));
    }
    void DestroyWindow()
    {
        delete form;
        form = nullptr;
        Pump();
    }
    void TearDown() override
    {
        if (form) {
            // Leaves the controller as the program's close would.
            form->Close();
            Pump();
        }
        DestroyWindow();
        SetMessageBoxHook(nullptr);
        sim.reset();
    }

    void Open()
    {
        Click(form->Button1);
        ASSERT_EQ(form->Edit1->Text.Get(), "Quodrix connected.");
    }
    // Waits through the event loop for Count more poll ticks.
    void WaitTicks(size_t Count)
    {
        // Counted from the ticks seen so far; after 30 s without them the assertion fails the
        // test.
        const size_t target = shown.size() + Count;
        QElapsedTimer t;
        t.start();
        while (shown.size() < target && t.elapsed() < 30000)
            QTest::qWait(20);
        ASSERT_GE(shown.size(), target) << "the poll did not tick";
    }
    // Waits until the shown position equals Target for a few ticks in a row.
    bool WaitForSteadyPosition(double Target, int Seconds)
    {
        QElapsedTimer t;
        t.start();
        int same = 0;
        while (t.elapsed() < Seconds * 1000) {
            const size_t before = shown.size();
            QTest::qWait(50);
            if (shown.size() == before)
                continue;
            // Only a new tick changes the count, and any other value resets it: ticks -740, -750,
            // -750, -750 give 0, 1, 2, 3 and return true.
            same = (shown.back() == Target) ? same + 1 : 0;
            if (same >= 3)
                return true;
        }
        return false;
    }
    // Waits until the shown position stops changing; returns it.
    double WaitUntilStill(int Seconds)
    {
        QElapsedTimer t;
        t.start();
        int same = 0;
        // Five ticks in a row with no change are needed: 10, 12, 12, 12, 12, 12 counts 0, 1, 2, 3,
        // 4, 5 and returns 12.
        double last = form->feAbsPos->Value;
        while (t.elapsed() < Seconds * 1000 && same < 5) {
            const size_t before = shown.size();
            QTest::qWait(50);
            if (shown.size() == before)
                continue;
            same = (shown.back() == last) ? same + 1 : 0;
            last = shown.back();
        }
        EXPECT_GE(same, 5) << "the position never settled";
        return last;
    }

    TempDir dir;
    std::unique_ptr<SimProcess> sim;
    TForm1 *form = nullptr;
    std::vector<double> shown;  // feAbsPos after each poll tick
    std::vector<std::string> boxes;
};

TEST_F(EndToEnd, OpenConnectsAndGetSnShowsTheSerialNumber)
{
    Start({"--serial", "QDXE2E42"});
    Open();
    Click(form->Button6);
    EXPECT_EQ(form->Edit2->Text.Get(), "QDXE2E42");
    // Button2 closes the device and clears both fields.
    Click(form->Button2);
    EXPECT_EQ(form->Edit1->Text.Get(), "");
    EXPECT_EQ(form->Edit2->Text.Get(), "");
}

TEST_F(EndToEnd, OpenWithoutControllerShowsError)
{
    Start({});
    // The list is emptied after the window exists but before Open, so the open finds no device.
    setenv("FTD2XX_DEVICES", "", 1);
    Click(form->Button1);
    EXPECT_EQ(form->Edit1->Text.Get(), "Error.");
}

TEST_F(EndToEnd, GetVccShowsTheSimulatedSupply)
{
    Start({"--vcc", "12"});
    Open();
    Click(form->btGetVcc);
    // 12 V reads as round(12 x 31 / 29.64) = 13, which is 12.43 V.
    EXPECT_EQ(form->feVcc->Text.Get(), "12.4");
}

TEST_F(EndToEnd, RunGrowsThePositionTickByTickAndSoftStopStopsIt)
{
    Start({});
    Open();
    TypeInto(form->feSpeed, "1000");
    PressEnter(form->feSpeed);
    Click(form->btRunF);
    WaitTicks(3);
    const size_t from = shown.size();
    WaitTicks(5);
    // Each tick of the run is checked against the one before it, from the tick after from.
    for (size_t i = from + 1; i < shown.size(); ++i)
        EXPECT_GT(shown[i], shown[i - 1]) << "tick " << i;
    Click(form->btSoftStop);
    const double stopped = WaitUntilStill(10);
    EXPECT_GT(stopped, shown[from]);
    WaitTicks(3);
    // Three more ticks change nothing once the motor has stopped.
    EXPECT_EQ(shown.back(), stopped);
}

TEST_F(EndToEnd, RunReverseMovesDownAndHardStopHoldsIt)
{
    Start({});
    Open();
    TypeInto(form->feSpeed, "800");
    PressEnter(form->feSpeed);
    Click(form->btRunR);
    WaitTicks(4);
    const size_t from = shown.size();
    WaitTicks(4);
    EXPECT_LT(shown.back(), shown[from]);
    Click(form->btHardStop);
    const double still = WaitUntilStill(5);
    // Reverse from zero, so the held position is below it.
    EXPECT_LT(still, 0.0);
}

TEST_F(EndToEnd, GoToEndsAtItsTarget)
{
    Start({});
    Open();
    TypeInto(form->feSpeed, "1000");
    PressEnter(form->feSpeed);
    TypeInto(form->fePos2, "-750");
    PressEnter(form->fePos2);
    Click(form->btGoTo2);
    EXPECT_TRUE(WaitForSteadyPosition(-750, 20)) << "last shown " << form->feAbsPos->Value.Get();
}

TEST_F(EndToEnd, BaseHomesToTheSwitch)
{
    Start({"--switch", "120"});
    Open();
    Click(form->btBase);
    // Forward at 50 steps/s until the switch closes; the position is then reset.
    QElapsedTimer t;
    t.start();
    bool moved = false;
    // Checked one tick at a time, so any forward step is seen before the reset back to zero.
    while (!moved && t.elapsed() < 10000) {
        WaitTicks(1);
        moved = shown.back() > 0;
    }
    EXPECT_TRUE(moved) << "never left the start";
    // The reset must hold for three ticks in a row.
    EXPECT_TRUE(WaitForSteadyPosition(0, 20)) << "last shown " << form->feAbsPos->Value.Get();
}

TEST_F(EndToEnd, SettingsSurviveARestart)
{
    Start({});
    Open();
    Choose(form->cbChan, 1);
    // Item 1 shows as "CHAN 2" and item 4 as "1/16" after the restart.
    Choose(form->cbStepMode, 4);
    TypeInto(form->feSpeed, "321.5");
    PressEnter(form->feSpeed);
    TypeInto(form->fePos3, "-4321");
    // Tab commits the box by leaving it, where the other boxes commit with Enter.
    PressTab(form->fePos3);
    Click(form->Button5);  // "Exit": saves, stops all channels, closes the device
    EXPECT_TRUE(boxes.empty());
    // A new window reads back the file that Exit wrote.
    DestroyWindow();

    CreateWindow();
    EXPECT_EQ(form->cbChan->Text.Get(), "CHAN 2");
    EXPECT_EQ(form->cbStepMode->Text.Get(), "1/16");
    EXPECT_EQ(form->feSpeed->Value.Get(), 321.5);
    EXPECT_EQ(form->fePos3->Value.Get(), -4321.0);
    // The device opens again after the close.
    Open();
}

}  // namespace
