// The program's own course: the application creates the window as its main
// form and runs the event loop until the window closes.
#include <signal.h>
#include <sys/stat.h>

#include <QTimer>

#include <algorithm>

#include "PanelFixture.h"

namespace {

class ProgramTest : public PanelTest {};

TEST_F(ProgramTest, ReadOnlySettingsShowOneErrorBoxThenTheProgramEnds)
{
    WriteFile(IniPath(), SampleSettings);
    ASSERT_EQ(chmod(IniPath().c_str(), 0444), 0);

    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(Application->MainForm.Get(), Form1);
    TButton *exitButton = Form1->Button5;
    QTimer::singleShot(300,
                       [exitButton] { QTest::mouseClick(VclWidget(exitButton), Qt::LeftButton); });
    // Only a loop that never ends trips this.
    bool timedOut = false;
    QTimer::singleShot(30000, [&timedOut] {
        timedOut = true;
        Application->Terminate();
    });
    Application->Run();
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Cannot create file " + IniPath().string());
    EXPECT_EQ(boxes[0].Type, mtError);
    EXPECT_TRUE(Same(calls, {fakeqdx::Named("CloseDevice")}));
    EXPECT_EQ(ReadFile(IniPath()), SampleSettings);
}

// SIGTERM, SIGINT and SIGHUP, really raised while the program's loop runs,
// take the way out of "Exit": the settings are saved, the high-impedance
// stop goes to all channels, the device is closed, and the program ends.
class ProgramSignalTest : public PanelTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSignalTest, SignalTakesTheExitPath)
{
    const int sig = GetParam();
    fakeqdx::SetOpenResult(true);
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    TButton *openButton = Form1->Button1;
    TFloatEdit *hold = Form1->feHold;
    QTimer::singleShot(200, [openButton, hold] {
        QTest::mouseClick(VclWidget(openButton), Qt::LeftButton);
        hold->Value = 12.5;
    });
    bool savedBeforeStop = false;
    onCall = [&](const Call &c) {
        if (c == fakeqdx::Set(7, 0, 0xA8, 0))
            savedBeforeStop = std::filesystem::exists(IniPath());
    };
    Calls atSignal;
    QTimer::singleShot(500, [this, sig, &atSignal] {
        atSignal = calls;
        calls.clear();
        ::raise(sig);
    });
    bool timedOut = false;
    QTimer::singleShot(30000, [&timedOut] {
        timedOut = true;
        Application->Terminate();
    });
    Application->Run();
    EXPECT_FALSE(timedOut) << "the signal did not end the program";
    ASSERT_FALSE(atSignal.empty());
    // Connected (the open's initialisation ended with its hard stop) and polling.
    EXPECT_NE(std::find(atSignal.begin(), atSignal.end(), fakeqdx::Set(7, 0, 0xB8, 0)),
              atSignal.end());
    EXPECT_EQ(atSignal.back(), fakeqdx::Get(1, 22, 0x21, 0));
    EXPECT_TRUE(Same(calls, {fakeqdx::Set(7, 0, 0xA8, 0), fakeqdx::Named("CloseDevice")}));
    EXPECT_TRUE(savedBeforeStop);
    EXPECT_NE(ReadFile(IniPath()).find("Hold=12.5\r\n"), std::string::npos);
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == SIGTERM  ? "SIGTERM"
                                                : i.param == SIGINT ? "SIGINT"
                                                                    : "SIGHUP");
                         });

TEST_F(ProgramTest, SignalWhileTheCloseWaitsForItsErrorBoxIsIgnored)
{
    WriteFile(IniPath(), SampleSettings);
    ASSERT_EQ(chmod(IniPath().c_str(), 0444), 0);
    // The box waits for the user while a second signal arrives; the event
    // loop that a real box runs delivers it.
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes.push_back(r);
        ::raise(SIGTERM);
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        return mrOk;
    });
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    QTimer::singleShot(300, [] { ::raise(SIGINT); });
    bool timedOut = false;
    QTimer::singleShot(30000, [&timedOut] {
        timedOut = true;
        Application->Terminate();
    });
    Application->Run();
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Cannot create file " + IniPath().string());
    EXPECT_TRUE(Same(calls, {fakeqdx::Named("CloseDevice")}));
}

}  // namespace
