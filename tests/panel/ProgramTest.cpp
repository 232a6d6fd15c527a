// The program's own course: the application creates the window as its main
// form and runs the event loop until the window closes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>

#include <vcl/QtAccess.h>

#include "PanelFixture.h"

namespace {

class ProgramTest : public PanelTest {};

const Call HardHiZAll = fakeqdx::Set(7, 0, 0xA8, 0);
const Call CloseDevice = fakeqdx::Named("CloseDevice");

// The calls without the position reads at their front: a poll tick that
// was due when the close was asked for may still run before it.
Calls WithoutLeadingPolls(Calls c)
{
    const auto first =
        std::find_if(c.begin(), c.end(), [](const Call &x) { return x.fn != "Get"; });
    c.erase(c.begin(), first);
    return c;
}

// Standard error into a file while it lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path &Path) : FPath(Path)
    {
        std::fflush(stderr);
        FSaved = ::dup(STDERR_FILENO);
        const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile() { Restore(); }
    std::string Text()
    {
        Restore();
        return ReadFile(FPath);
    }

private:
    void Restore()
    {
        if (FSaved < 0)
            return;
        std::fflush(stderr);
        ::dup2(FSaved, STDERR_FILENO);
        ::close(FSaved);
        FSaved = -1;
    }
    std::filesystem::path FPath;
    int FSaved = -1;
};

// Runs the program's loop, bounded: only a loop that never ends trips it.
::testing::AssertionResult RunsToItsEnd()
{
    bool timedOut = false;
    QTimer::singleShot(30000, [&timedOut] {
        timedOut = true;
        Application->Terminate();
    });
    Application->Run();
    if (timedOut)
        return ::testing::AssertionFailure() << "the program did not end";
    return ::testing::AssertionSuccess();
}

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
    // The signal comes once the device is open (the open's initialisation
    // ends with its hard stop) and the poll has read a position.
    bool savedBeforeStop = false;
    bool opened = false;
    bool raised = false;
    Calls atSignal;
    onCall = [&](const Call &c) {
        if (c == HardHiZAll)
            savedBeforeStop = std::filesystem::exists(IniPath());
        if (c == fakeqdx::Set(7, 0, 0xB8, 0))
            opened = true;
        if (opened && !raised && c.fn == "Get") {
            raised = true;
            QTimer::singleShot(0, [this, sig, &atSignal] {
                atSignal = calls;
                calls.clear();
                ::raise(sig);
            });
        }
    };
    EXPECT_TRUE(RunsToItsEnd());
    ASSERT_TRUE(raised);
    EXPECT_EQ(atSignal.back(), fakeqdx::Get(1, 22, 0x21, 0));
    EXPECT_TRUE(Same(WithoutLeadingPolls(calls), {HardHiZAll, CloseDevice}));
    EXPECT_TRUE(savedBeforeStop);
    EXPECT_NE(ReadFile(IniPath()).find("Hold=12.5\r\n"), std::string::npos);
    EXPECT_TRUE(boxes.empty());
}

std::string SignalName(int Signal)
{
    return Signal == SIGTERM ? "SIGTERM" : Signal == SIGINT ? "SIGINT" : "SIGHUP";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return SignalName(i.param);
                         });

// The settings cannot be saved while a motor runs. However the program is
// closed, the channels go to high impedance and the device is closed before
// anything waits for a person: a close by a signal reports the failure on
// stderr, without a box; Exit and the close box show the box afterwards,
// with the poll stopped.
enum class CloseBy { Signal, ExitButton, CloseBox };

struct FailedSaveCase {
    const char *name;
    CloseBy by;
    int signal;
    bool linkIntoMissingFolder;  // else a read-only file
};

// Its name in failure messages and test lists, instead of its bytes.
void PrintTo(const FailedSaveCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailedSaveTest : public PanelTest, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P(FailedSaveTest, ChannelsStopBeforeAnythingWaits)
{
    const FailedSaveCase &c = GetParam();
    if (c.linkIntoMissingFolder) {
        std::filesystem::create_symlink(dir.Path() / "missing" / "Quodrix.ini", IniPath());
    } else {
        WriteFile(IniPath(), SampleSettings);
        ASSERT_EQ(chmod(IniPath().c_str(), 0444), 0);
    }
    // A box waits for its click as a person would, with the event loop
    // running: a poll left running would read under it.
    Calls atBox;
    SetMessageBoxHook([this, &atBox](const TMessageBoxRequest &r) {
        boxes.push_back(r);
        atBox = calls;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 400)
            QTest::qWait(20);
        return mrOk;
    });
    fakeqdx::SetOpenResult(true);
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    TForm1 *form1 = Form1;
    QTimer::singleShot(200, [form1] {
        QTest::mouseClick(VclWidget(form1->Button1), Qt::LeftButton);
        QTest::mouseClick(VclWidget(form1->btRunF), Qt::LeftButton);
    });
    // Closed once the motor runs and the poll has read a position.
    bool running = false;
    bool closed = false;
    onCall = [&](const Call &call) {
        if (call.fn == "Set" && call.command == 0x51)
            running = true;
        if (running && !closed && call.fn == "Get") {
            closed = true;
            QTimer::singleShot(0, [this, &c, form1] {
                calls.clear();
                if (c.by == CloseBy::Signal)
                    ::raise(c.signal);
                else if (c.by == CloseBy::ExitButton)
                    QTest::mouseClick(VclWidget(form1->Button5), Qt::LeftButton);
                else
                    VclWidget(form1)->close();
            });
        }
    };
    StderrToFile err(dir.Path() / "stderr.txt");
    EXPECT_TRUE(RunsToItsEnd());
    const std::string errText = err.Text();
    ASSERT_TRUE(closed);
    const std::string failure = "Cannot create file " + IniPath().string();
    EXPECT_TRUE(Same(WithoutLeadingPolls(calls), {HardHiZAll, CloseDevice}));
    if (c.by == CloseBy::Signal) {
        EXPECT_TRUE(boxes.empty());
        EXPECT_NE(errText.find("Quodrix: the settings were not saved: " + failure + "\n"),
                  std::string::npos)
            << errText;
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, failure);
        EXPECT_TRUE(Same(WithoutLeadingPolls(atBox), {HardHiZAll, CloseDevice}));
        // The poll stopped: nothing was read while the box waited.
        EXPECT_EQ(calls.size(), atBox.size()) << fakeqdx::ToString(calls);
        EXPECT_EQ(errText.find("not saved"), std::string::npos) << errText;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Closes, FailedSaveTest,
    ::testing::Values(FailedSaveCase{"SIGTERM", CloseBy::Signal, SIGTERM, false},
                      FailedSaveCase{"SIGINT", CloseBy::Signal, SIGINT, false},
                      FailedSaveCase{"SIGHUP", CloseBy::Signal, SIGHUP, false},
                      FailedSaveCase{"SIGTERMLinkIntoAMissingFolder", CloseBy::Signal, SIGTERM,
                                     true},
                      FailedSaveCase{"Exit", CloseBy::ExitButton, 0, false},
                      FailedSaveCase{"ExitLinkIntoAMissingFolder", CloseBy::ExitButton, 0, true},
                      FailedSaveCase{"CloseBox", CloseBy::CloseBox, 0, false}),
    [](const ::testing::TestParamInfo<FailedSaveCase> &i) { return std::string(i.param.name); });

TEST_F(ProgramTest, SignalWhileTheCloseWaitsForItsErrorBoxIsIgnored)
{
    WriteFile(IniPath(), SampleSettings);
    ASSERT_EQ(chmod(IniPath().c_str(), 0444), 0);
    // The box of an Exit waits for the user while a signal arrives; the
    // event loop that a real box runs delivers it.
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes.push_back(r);
        ::raise(SIGTERM);
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        return mrOk;
    });
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    TButton *exitButton = Form1->Button5;
    QTimer::singleShot(300,
                       [exitButton] { QTest::mouseClick(VclWidget(exitButton), Qt::LeftButton); });
    EXPECT_TRUE(RunsToItsEnd());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Cannot create file " + IniPath().string());
    EXPECT_TRUE(Same(calls, {CloseDevice}));
}

}  // namespace
