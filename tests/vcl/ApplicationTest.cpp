// The application object: CreateForm from the registered description, Run
// until the main form closes, ExeName.
#include <signal.h>

#include <QPointer>
#include <QTimer>

#include "VclTestSupport.h"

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

TEST(Application, RunsUntilTheMainFormCloses)
{
    TMainTestForm::Log.clear();
    TMainTestForm::ClosesRefused = 1;
    Application->CreateForm(MainTest);
    ASSERT_NE(MainTest, nullptr);
    EXPECT_EQ(Application->MainForm.Get(), MainTest);
    EXPECT_EQ(MainTest->Caption, "Main test");
    QPointer<QWidget> window = VclWidget(MainTest);
    TMainTestForm::ClosingSignals.clear();
    Application->Run();  // the timer presses "Exit"; the first close is refused
    EXPECT_EQ(TMainTestForm::Log,
              (std::vector<String>{"create, reference set", "close caHide", "close caHide"}));
    // Closes a person started.
    EXPECT_EQ(TMainTestForm::ClosingSignals, (std::vector<int>{0, 0}));
    EXPECT_TRUE(Application->Terminated);
    EXPECT_TRUE(window.isNull()) << "Run frees the forms";
    EXPECT_EQ(Application->MainForm.Get(), nullptr);
}

// A termination signal, really raised, closes the main form through OnClose
// (the program's own way out) and ends Run; Run then puts the previous
// handler back. Each case runs in its own process (one Run per process).
class ApplicationSignal : public ::testing::TestWithParam<int> {};

TEST_P(ApplicationSignal, ClosesTheMainFormThroughOnClose)
{
    const int sig = GetParam();
    TMainTestForm::Log.clear();
    TMainTestForm::ClosesRefused = 1;  // the first close is refused: the program goes on
    Application->CreateForm(MainTest);
    ASSERT_NE(MainTest, nullptr);
    MainTest->Timer1->Enabled = false;
    QTimer::singleShot(100, [sig] { ::raise(sig); });
    QTimer::singleShot(300, [sig] { ::raise(sig); });
    bool timedOut = false;
    QTimer::singleShot(20000, [&timedOut] {
        timedOut = true;
        Application->Terminate();
    });
    TMainTestForm::ClosingSignals.clear();
    Application->Run();
    EXPECT_FALSE(timedOut) << "the signal did not end the loop";
    EXPECT_EQ(TMainTestForm::Log,
              (std::vector<String>{"create, reference set", "close caHide", "close caHide"}));
    // OnClose could tell that a signal, not a person, closed the form; only then.
    EXPECT_EQ(TMainTestForm::ClosingSignals, (std::vector<int>{sig, sig}));
    EXPECT_EQ(Application->ClosingSignal.Get(), 0);
    struct sigaction now = {};
    ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, ApplicationSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == SIGTERM  ? "SIGTERM"
                                                : i.param == SIGINT ? "SIGINT"
                                                                    : "SIGHUP");
                         });

TEST(Application, IgnoredSignalStaysIgnored)
{
    // As under nohup: SIGHUP ignored before Run is not turned into a close.
    signal(SIGHUP, SIG_IGN);
    TMainTestForm::Log.clear();
    TMainTestForm::ClosesRefused = 0;
    Application->CreateForm(MainTest);
    ASSERT_NE(MainTest, nullptr);
    MainTest->Timer1->Enabled = false;
    std::vector<String> atExit;
    QTimer::singleShot(100, [] { ::raise(SIGHUP); });
    QTimer::singleShot(400, [&atExit] {
        atExit = TMainTestForm::Log;
        ::raise(SIGTERM);
    });
    Application->Run();
    EXPECT_EQ(atExit, std::vector<String>{"create, reference set"});
    EXPECT_EQ(TMainTestForm::Log, (std::vector<String>{"create, reference set", "close caHide"}));
    struct sigaction now = {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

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
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(ExtractFileName(exe), "vcl_tests");
    EXPECT_EQ(ChangeFileExt(exe, ".ini"), ExtractFilePath(exe) + "vcl_tests.ini");
    EXPECT_EQ(Application->Title, "vcl_tests");
    Application->SetExeName("/tmp/elsewhere/quodrix");
    EXPECT_EQ(Application->ExeName, "/tmp/elsewhere/quodrix");
    Application->SetExeName(exe);
}

}  // namespace
