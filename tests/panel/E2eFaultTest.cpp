// End to end against the simulated controller, for what goes wrong: a
// controller that stops answering (frozen, then thawed) or goes away during
// the position poll, the channel restored from the settings file, and a
// termination signal while a motor runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qdxlink.h>
#include <vcl/Dialogs.h>

#include "Drive.h"
#include "Main.h"
#include "SimProcess.h"

namespace {

// Runs the real window against the simulated controller process and checks what the panel shows
// and keeps when the link fails. Each fixture test calls StartSim, then CreateWindow, then Open,
// and drives the window through Drive.h. StartSim points the device list at the sim, puts the
// settings file in the test's own folder and records message boxes instead of showing them.
// TearDown closes and deletes any form, drops the hook and thaws the sim before stopping it. The
// SIGTERM test instead lets Application create Form1 and runs the program's own loop.
constexpr std::uint8_t GetStatusCommand = 0xD0;
constexpr std::int32_t StatusHiZ = 0x0001;
constexpr std::int32_t StatusMotion = 0x0060;  // MOT_STATUS: 0 when stopped

class EndToEndFaults : public ::testing::Test {
protected:
    void StartSim(const std::vector<std::string> &Args = {})
    {
        ASSERT_TRUE(sim.start(Args, SimProcess::kStartTimeout, false)) << sim.describe();
        setenv("FTD2XX_DEVICES", sim.entry().c_str(), 1);
        // The exe name puts Quodrix.ini, read when the window is created and written on save,
        // inside this test's folder.
        Application->SetExeName((dir.Path() / "Quodrix").string());
        // Each box is answered with mrOk and its text kept, so a box never blocks and a test can
        // require that none appeared.
        SetMessageBoxHook([this](const TMessageBoxRequest &r) {
            boxes.push_back(r.Text);
            return mrOk;
        });
    }
    void CreateWindow()
    {
        form = NewForm<TForm1>(nullptr);
        ASSERT_TRUE(ShowAndActivate(form));
    }
    void TearDown() override
    {
        if (form) {
            // Close lets the program's own close run before the form is deleted; each Pump
            // delivers what that posted.
            form->Close();
            Pump();
            delete form;
            form = nullptr;
            Pump();
        }
        SetMessageBoxHook(nullptr);
        // A test that froze the sim and failed before thawing it would leave it stopped, so
        // SIGCONT comes before stop.
        sim.signal(SIGCONT);
        sim.stop();
    }
    void Open()
    {
        Click(form->Button1);
        ASSERT_EQ(form->Edit1->Text.Get(), "Quodrix connected.");
    }
    // Runs the event loop until Done() holds or Seconds pass; whether it held.
    bool WaitFor(const std::function<bool()> &Done, int Seconds)
    {
        QElapsedTimer t;
        t.start();
        while (!Done() && t.elapsed() < Seconds * 1000)
            QTest::qWait(20);
        // Done is checked once more after the loop, so a condition met during the last wait still
        // counts.
        return Done();
    }
    std::string ConnectionText() const { return form->Edit1->Text.Get(); }

    TempDir dir;
    SimProcess sim;
    TForm1 *form = nullptr;
    std::vector<std::string> boxes;
};

TEST_F(EndToEndFaults, FrozenControllerKeepsThePositionAndShowsWhyUntilItAnswersAgain)
{
    StartSim();
    CreateWindow();
    Open();
    TypeInto(form->feSpeed, "1000");
    PressEnter(form->feSpeed);
    Click(form->btRunF);
    ASSERT_TRUE(WaitFor([this] { return form->feAbsPos->Value.Get() > 100; }, 10));
    Click(form->btHardStop);
    // Gives the stop time to reach the controller before it is frozen.
    QTest::qWait(300);

    // SIGSTOP freezes the sim without ending it, so the polls get no answer until SIGCONT.
    ASSERT_TRUE(sim.signal(SIGSTOP));
    ASSERT_TRUE(WaitFor([this] { return ConnectionText() != "Quodrix connected."; }, 10));
    const double kept = form->feAbsPos->Value;
    EXPECT_EQ(ConnectionText(), "IO error: device not responding.");
    QTest::qWait(600);  // more failed polls
    EXPECT_EQ(form->feAbsPos->Value.Get(), kept);
    // Rules out a position that was zero all along, which would pass the checks above without
    // showing anything was kept.
    EXPECT_NE(kept, 0.0);

    ASSERT_TRUE(sim.signal(SIGCONT));
    EXPECT_TRUE(WaitFor([this] { return ConnectionText() == "Quodrix connected."; }, 10))
        << ConnectionText();
    EXPECT_EQ(form->feAbsPos->Value.Get(), kept);
}

TEST_F(EndToEndFaults, KilledControllerKeepsThePositionAndShowsTheLibrarysReason)
{
    StartSim();
    CreateWindow();
    Open();
    TypeInto(form->feSpeed, "1000");
    PressEnter(form->feSpeed);
    Click(form->btRunR);
    ASSERT_TRUE(WaitFor([this] { return form->feAbsPos->Value.Get() < -100; }, 10));
    // Unlike SIGSTOP, the sim ends, so only the word "error" is checked in the library's reason.
    sim.kill();
    ASSERT_TRUE(WaitFor([this] { return ConnectionText() != "Quodrix connected."; }, 10));
    const double kept = form->feAbsPos->Value;
    EXPECT_LT(kept, -100.0);
    EXPECT_NE(ConnectionText().find("error"), std::string::npos) << ConnectionText();
    QTest::qWait(500);
    EXPECT_EQ(form->feAbsPos->Value.Get(), kept);
}

TEST_F(EndToEndFaults, RestoredChannelIsTheOneThatMoves)
{
    StartSim();
    // Channel=1 selects list item 1, shown as "CHAN 2".
    WriteFile(dir.Path() / "Quodrix.ini", "[Settings]\r\nChannel=1\r\n");
    CreateWindow();
    ASSERT_EQ(form->cbChan->Text.Get(), "CHAN 2");
    Open();
    TypeInto(form->feSpeed, "1000");
    PressEnter(form->feSpeed);
    Click(form->btRunF);
    // The poll shows channel 2, which runs.
    EXPECT_TRUE(WaitFor([this] { return form->feAbsPos->Value.Get() > 100; }, 10));
    Click(form->btSoftStop);
    // Channel 1 never moved.
    Choose(form->cbChan, 0);
    QTest::qWait(400);
    // Item 0 is CHAN 1; after the wait the poll shows that channel, which never ran.
    EXPECT_EQ(form->feAbsPos->Value.Get(), 0.0);
}

// A real SIGTERM to this process while the program's own loop runs and a
// motor turns: the settings are written, every channel ends in high
// impedance, and the device is closed (it can be opened again).
TEST_F(EndToEndFaults, SigtermWhileRunningSavesAndLeavesEveryChannelInHighImpedance)
{
    StartSim();
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    TForm1 *f = Form1;
    // 200 ms into the program's own loop: opens the device, picks item 3 and runs forward at 500.
    QTimer::singleShot(200, [f] {
        Click(f->Button1);
        Choose(f->cbChan, 3);  // ALL
        f->feSpeed->Value = 500;
        Click(f->btRunF);
    });
    bool running = false;
    // At 900 ms the status is read through the library before the signal is raised in this
    // process.
    QTimer::singleShot(900, [&running] {
        std::int32_t status = 0;
        running = QDX_Get(1, 16, GetStatusCommand, &status) && (status & StatusMotion) != 0;
        ::raise(SIGTERM);
    });
    bool timedOut = false;
    // If the signal never ends the loop, this ends it after 30 s and timedOut fails the test.
    QTimer::singleShot(30000, [&timedOut] {
        timedOut = true;
        Application->Terminate();
    });
    Application->Run();
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(running) << "the motor was not running before the signal";
    EXPECT_TRUE(boxes.empty());
    const std::string saved = ReadFile(dir.Path() / "Quodrix.ini");
    EXPECT_NE(saved.find("Channel=3\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Speed1=500\r\n"), std::string::npos) << saved;
    // The device opens only if the program closed it on the way out.
    ASSERT_TRUE(QDX_OpenDevice());
    for (std::uint8_t ch : {1, 2, 4}) {
        std::int32_t status = 0;
        // Masks 1, 2 and 4 are read one at a time, since item 3 ran them all.
        ASSERT_TRUE(QDX_Get(ch, 16, GetStatusCommand, &status)) << "channel mask " << int{ch};
        EXPECT_EQ(status & StatusHiZ, StatusHiZ) << "channel mask " << int{ch};
        EXPECT_EQ(status & StatusMotion, 0) << "channel mask " << int{ch};
    }
    QDX_CloseDevice();
}

}  // namespace
