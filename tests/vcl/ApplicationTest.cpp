// The application object: CreateForm from the registered description, Run
// until the main form closes, the ways out a system offers (signals on
// Linux, the session's end and console events on Windows), ExeName.
// Application->Run runs once per process: each test of it runs in a child
// process of its own.
#include "VclTestSupport.h"

#ifdef _WIN32
#include <algorithm>

#include "vcl/Win32Access.h"
#else
#include <signal.h>
#endif

namespace {

class TMainTestForm;
TMainTestForm *MainTest = nullptr;

class TMainTestForm : public TForm {
public:
    explicit TMainTestForm(TComponent *AOwner) : TForm(AOwner) {}
    TButton *Button1 = nullptr;
    TTimer *Timer1 = nullptr;
    static std::vector<String> Log;
    static std::vector<int> ClosingSignals;  // Application->ClosingSignal in each OnClose
    static bool ThrowInCreate;
    static int ClosesRefused;
    void FormCreate(TObject *)
    {
        Log.push_back(MainTest == this ? "create, reference set" : "create, no reference");
        if (ThrowInCreate)
            throw Exception("settings unreadable");
    }
    void FormClose(TObject *, TCloseAction &Action)
    {
        Log.push_back(Action == caHide ? "close caHide" : "close other");
        ClosingSignals.push_back(Application->ClosingSignal);
        if (ClosesRefused > 0) {
            --ClosesRefused;
            Action = caNone;
        }
    }
    void Button1Click(TObject *) { Close(); }
    void Timer1Timer(TObject *) { Button1->Click(); }
    static const TFormTable &FormTable()
    {
        static const TFormTable t = TFormTable("TMainTestForm")
                                        .Field("Button1", &TMainTestForm::Button1)
                                        .Field("Timer1", &TMainTestForm::Timer1)
                                        .Handler("FormCreate", &TMainTestForm::FormCreate)
                                        .Handler("FormClose", &TMainTestForm::FormClose)
                                        .Handler("Button1Click", &TMainTestForm::Button1Click)
                                        .Handler("Timer1Timer", &TMainTestForm::Timer1Timer);
        return t;
    }
};
std::vector<String> TMainTestForm::Log;
std::vector<int> TMainTestForm::ClosingSignals;
bool TMainTestForm::ThrowInCreate = false;
int TMainTestForm::ClosesRefused = 0;

// Runs the application until the main form closes; Closes happen as
// Schedule arranges (the form's timer presses "Exit" unless it stops it).
// RefusedCloses: how many closes OnClose refuses.
void RunMainForm(int RefusedCloses, const std::function<void()> &Schedule)
{
    TMainTestForm::Log.clear();
    TMainTestForm::ClosingSignals.clear();
    TMainTestForm::ClosesRefused = RefusedCloses;
    Application->CreateForm(MainTest);
    ASSERT_NE(MainTest, nullptr);
    EXPECT_EQ(Application->MainForm.Get(), MainTest);
    Schedule();
    // A way out if nothing else ends the loop.
    bool timedOut = false;
    const auto guard = After(10000, [&timedOut] {
        timedOut = true;
        Application->Terminate();
    });
    const auto windowGone = WidgetGone(MainTest);
    Application->Run();
    EXPECT_FALSE(timedOut) << "the loop did not end by itself";
    EXPECT_TRUE(Application->Terminated);
    EXPECT_TRUE(windowGone()) << "Run frees the forms";
    EXPECT_EQ(Application->MainForm.Get(), nullptr);
}

void RunUntilExitPressed()
{
    RunMainForm(1, [] { EXPECT_EQ(MainTest->Caption, "Main test"); });
    // The timer presses "Exit"; the first close is refused.
    EXPECT_EQ(TMainTestForm::Log,
              (std::vector<String>{"create, reference set", "close caHide", "close caHide"}));
    // Closes a person started.
    EXPECT_EQ(TMainTestForm::ClosingSignals, (std::vector<int>{0, 0}));
}

TEST(Application, RunsUntilTheMainFormCloses)
{
    EXPECT_PASSES_IN_OWN_PROCESS(RunUntilExitPressed());
}

void RunUntilCloseBox()
{
    std::unique_ptr<TTimer> press;
    RunMainForm(0, [&press] {
        MainTest->Timer1->Enabled = false;
        press = After(100, [] { RequestClose(MainTest); });
    });
    EXPECT_EQ(TMainTestForm::Log, (std::vector<String>{"create, reference set", "close caHide"}));
}

TEST(Application, TheCloseBoxEndsRun)
{
    EXPECT_PASSES_IN_OWN_PROCESS(RunUntilCloseBox());
}

#ifndef _WIN32

// A termination signal, really raised, closes the main form through OnClose
// (the program's own way out) and ends Run; Run then puts the previous
// handler back.
class ApplicationSignal : public ::testing::TestWithParam<int> {};

void RunUntilSignalled(int Sig)
{
    std::unique_ptr<TTimer> first, second;
    // The first close is refused: the program goes on.
    RunMainForm(1, [&, Sig] {
        MainTest->Timer1->Enabled = false;
        first = After(100, [Sig] { ::raise(Sig); });
        second = After(300, [Sig] { ::raise(Sig); });
    });
    EXPECT_EQ(TMainTestForm::Log,
              (std::vector<String>{"create, reference set", "close caHide", "close caHide"}));
    // OnClose could tell that a signal, not a person, closed the form; only then.
    EXPECT_EQ(TMainTestForm::ClosingSignals, (std::vector<int>{Sig, Sig}));
    EXPECT_EQ(Application->ClosingSignal.Get(), 0);
    struct sigaction now = {};
    ASSERT_EQ(sigaction(Sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_P(ApplicationSignal, ClosesTheMainFormThroughOnClose)
{
    EXPECT_PASSES_IN_OWN_PROCESS(RunUntilSignalled(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Signals, ApplicationSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == SIGTERM  ? "SIGTERM"
                                                : i.param == SIGINT ? "SIGINT"
                                                                    : "SIGHUP");
                         });

void RunWithHangupIgnored()
{
    // As under nohup: SIGHUP ignored before Run is not turned into a close.
    signal(SIGHUP, SIG_IGN);
    std::vector<String> atExit;
    std::unique_ptr<TTimer> hangup, term;
    RunMainForm(0, [&] {
        MainTest->Timer1->Enabled = false;
        hangup = After(100, [] { ::raise(SIGHUP); });
        term = After(400, [&atExit] {
            atExit = TMainTestForm::Log;
            ::raise(SIGTERM);
        });
    });
    EXPECT_EQ(atExit, std::vector<String>{"create, reference set"});
    EXPECT_EQ(TMainTestForm::Log, (std::vector<String>{"create, reference set", "close caHide"}));
    struct sigaction now = {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(Application, IgnoredSignalStaysIgnored)
{
    EXPECT_PASSES_IN_OWN_PROCESS(RunWithHangupIgnored());
}

#else

// The ends Windows announces instead of signals: the session's end, sent to
// every top-level window (the session ends only if every one agrees), and
// the console's control events. They close the
// main form through OnClose as Close() does, with a signal number OnClose can
// tell from a person's close. (Of the console's events a program can raise
// Ctrl+C and Ctrl+Break; wine raises only the first.)
enum class TWayOut { QueryEndSession, EndSession, CtrlC };

struct WayOutCase {
    const char *name;
    TWayOut way;
    int refused;                   // closes OnClose refuses
    int times;                     // how often the event comes (100 ms apart)
    int signal;                    // Application->ClosingSignal in OnClose
    std::vector<LRESULT> answers;  // WM_QUERYENDSESSION's answers
};

BOOL CALLBACK CollectWindow(HWND Wnd, LPARAM List)
{
    reinterpret_cast<std::vector<HWND> *>(List)->push_back(Wnd);
    return TRUE;
}

// Sends Msg as the system does at the session's end: to every top-level
// window of the program (shown or not); whether every one said TRUE.
bool SendToEveryWindow(UINT Msg, WPARAM WParam)
{
    std::vector<HWND> windows;
    EnumThreadWindows(GetCurrentThreadId(), CollectWindow, reinterpret_cast<LPARAM>(&windows));
    EXPECT_NE(std::find(windows.begin(), windows.end(), VclWindow(MainTest)), windows.end());
    bool all = true;
    for (HWND w : windows)
        if (IsWindow(w) && !SendMessageW(w, Msg, WParam, 0))
            all = false;
    return all;
}

void SendWayOut(TWayOut Way, std::vector<LRESULT> &Answers)
{
    switch (Way) {
    case TWayOut::QueryEndSession:
        Answers.push_back(SendToEveryWindow(WM_QUERYENDSESSION, 0) ? TRUE : FALSE);
        break;
    case TWayOut::EndSession: SendToEveryWindow(WM_ENDSESSION, TRUE); break;
    case TWayOut::CtrlC:
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
        break;
    }
}

void RunUntilWayOut(const WayOutCase &C)
{
    std::vector<std::unique_ptr<TTimer>> events;
    std::vector<LRESULT> answers;
    if (C.way == TWayOut::CtrlC) {
        // A console of this process's own, so that the event reaches no
        // other program (and one exists at all: the tests may run without).
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
    }
    RunMainForm(C.refused, [&] {
        MainTest->Timer1->Enabled = false;
        for (int i = 1; i <= C.times; ++i)
            events.push_back(After(100u * unsigned(i), [&] { SendWayOut(C.way, answers); }));
    });
    std::vector<String> closes{"create, reference set"};
    closes.insert(closes.end(), size_t(C.refused) + 1, "close caHide");
    EXPECT_EQ(TMainTestForm::Log, closes);
    EXPECT_EQ(TMainTestForm::ClosingSignals, std::vector<int>(size_t(C.refused) + 1, C.signal));
    EXPECT_EQ(Application->ClosingSignal.Get(), 0);
    EXPECT_EQ(answers, C.answers) << "TRUE once the form closed, FALSE while OnClose refuses";
}

void PrintTo(const WayOutCase &C, std::ostream *Os)
{
    *Os << C.name;
}

class ApplicationWayOut : public ::testing::TestWithParam<WayOutCase> {};

TEST_P(ApplicationWayOut, ClosesTheMainFormThroughOnClose)
{
    EXPECT_PASSES_IN_OWN_PROCESS(RunUntilWayOut(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, ApplicationWayOut,
    ::testing::Values(
        WayOutCase{"QueryEndSession", TWayOut::QueryEndSession, 1, 2, 15, {FALSE, TRUE}},
        WayOutCase{"EndSession", TWayOut::EndSession, 0, 1, 15, {}},
        WayOutCase{"CtrlC", TWayOut::CtrlC, 1, 2, 2, {}}),
    [](const ::testing::TestParamInfo<WayOutCase> &i) { return std::string(i.param.name); });

#endif

TEST(Application, ExceptionInOnCreateIsShownAndTheFormStays)
{
    TBoxRecorder boxes;
    TMainTestForm::ThrowInCreate = true;
    MainTest = nullptr;
    Application->CreateForm(MainTest);
    TMainTestForm::ThrowInCreate = false;
    ASSERT_NE(MainTest, nullptr);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "settings unreadable.");
    delete MainTest;
    EXPECT_EQ(Application->MainForm.Get(), nullptr);
}

class TUnknownForm : public TForm {
public:
    explicit TUnknownForm(TComponent *AOwner) : TForm(AOwner) {}
    static const TFormTable &FormTable()
    {
        static const TFormTable t("TUnknownForm");
        return t;
    }
};

TEST(Application, CreateFormWithoutDescriptionFails)
{
    TUnknownForm *f = reinterpret_cast<TUnknownForm *>(1);
    EXPECT_THROW(Application->CreateForm(f), EReadError);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Application->MainForm.Get(), nullptr);
}

TEST(Application, ExeNameIsTheRunningExecutable)
{
    const String exe = Application->ExeName;
    ASSERT_FALSE(exe.empty());
#ifdef _WIN32
    ASSERT_GT(exe.size(), 3u);
    EXPECT_EQ(exe.substr(1, 2), ":\\") << exe << " is a full path";
    EXPECT_EQ(ExtractFileName(exe), "vcl_tests.exe");
#else
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(ExtractFileName(exe), "vcl_tests");
#endif
    EXPECT_EQ(ChangeFileExt(exe, ".ini"), ExtractFilePath(exe) + "vcl_tests.ini");
    EXPECT_EQ(Application->Title, "vcl_tests");
    Application->SetExeName("/tmp/elsewhere/quodrix");
    EXPECT_EQ(Application->ExeName, "/tmp/elsewhere/quodrix");
    Application->SetExeName(exe);
}

}  // namespace
