// Shared helpers of the widget tests, and the driver they use: real clicks,
// keys and close requests delivered to the native widgets behind the
// controls, and what those widgets show. Nothing here names a toolkit type:
// the input is the widget tests' input library's (vcl_input.h);
// VclDriveQt.cpp implements the rest with Qt on the Qt backend,
// VclDriveWin32.cpp with the Windows API on the Windows backend, and every
// test written on it runs on both.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "vcl/vcl.h"
#include "vcl_input.h"

/// A form whose handlers write what happened into Log ("click Button1").
class TLogForm : public TForm {
public:
    explicit TLogForm(TComponent *AOwner) : TForm(AOwner) {}
    std::vector<String> Log;

    void Record(const String &What, TObject *Sender)
    {
        auto *c = dynamic_cast<TComponent *>(Sender);
        Log.push_back(What + " " + (c ? c->GetName() : String("?")));
    }
    void ClickHandler(TObject *Sender) { Record("click", Sender); }
    void Enter(TObject *Sender) { Record("enter", Sender); }
    void Exit(TObject *Sender) { Record("exit", Sender); }
    void Change(TObject *Sender) { Record("change", Sender); }
    void Create(TObject *Sender) { Record("create", Sender); }
    void CloseHandler(TObject *Sender, TCloseAction &Action)
    {
        Record(Action == caHide ? "close(caHide)" : "close(other)", Sender);
        Action = NextCloseAction;
    }
    void Key(TObject *Sender, Word &AKey, TShiftState Shift)
    {
        Record("key " + std::to_string(AKey) + (Shift.Contains(ssShift) ? "+shift" : ""), Sender);
        if (AKey == SwallowKey)
            AKey = 0;
    }
    TCloseAction NextCloseAction = caHide;
    Word SwallowKey = 0xFFFF;

    /// Adds the handlers above to a table.
    static TFormTable &AddHandlers(TFormTable &T)
    {
        return T.Handler("Click", &TLogForm::ClickHandler)
            .Handler("Enter", &TLogForm::Enter)
            .Handler("Exit", &TLogForm::Exit)
            .Handler("Change", &TLogForm::Change)
            .Handler("Create", &TLogForm::Create)
            .Handler("CloseHandler", &TLogForm::CloseHandler)
            .Handler("Key", &TLogForm::Key);
    }
};

// ---- the event loop ---------------------------------------------------------

/// Lets the event loop deliver everything that is pending now.
inline void Pump()
{
    InputPump();
}

/// Runs the event loop until Done() holds or TimeoutMs pass; Done()'s last
/// answer.
bool WaitUntil(const std::function<bool()> &Done, int TimeoutMs);

template <class F> bool WaitFor(F Done, int TimeoutMs = 10000)
{
    return WaitUntil(std::function<bool()>(Done), TimeoutMs);
}

/// Runs the event loop for Ms milliseconds.
void PumpFor(int Ms);

/// Calls Fn once, from the event loop, after Ms milliseconds: a TTimer of
/// the layer's own, so that it also fires inside a modal box or
/// Application->Run. Keep the result alive until then.
inline std::unique_ptr<TTimer> After(unsigned Ms, std::function<void()> Fn)
{
    auto t = std::make_unique<TTimer>(nullptr);
    t->Interval = Ms;
    TTimer *raw = t.get();
    t->OnTimer = TNotifyEvent([raw, Fn](TObject *) {
        raw->Enabled = false;
        Fn();
    });
    t->Enabled = true;
    return t;
}

// ---- windows and input ------------------------------------------------------

/// Shows Form and makes its window the active one; false if it never became
/// active.
inline bool ShowAndActivate(TForm *Form)
{
    return InputActivate(Form);
}

inline void ShowActive(TForm *Form)
{
    ASSERT_TRUE(ShowAndActivate(Form)) << "no active window";
}

/// Asks Form to close as its title bar's close box does (the toolkit's own
/// request, not TForm::Close), and lets the loop handle it.
inline void RequestClose(TForm *Form)
{
    InputCloseBox(Form);
}

/// A left-button press and release at the centre of the control's widget.
inline void Click(TControl *Control)
{
    InputClick(Control);
}

/// A key pressed and released with Shift's modifiers held (each modifier is
/// pressed first and released last, as a person does), delivered to the
/// native widget that has the keyboard focus inside Control (a form: the
/// focused control in it), or to Control's own widget when the focus is
/// elsewhere. Keypad: the key of the numeric keypad (Enter there).
inline void PressKey(TControl *Control, Word Key, TShiftState Shift = TShiftState(),
                     bool Keypad = false)
{
    InputKey(Control, Key, Shift, Keypad);
}

/// Types Text key by key, as PressKey delivers keys: letters, digits, space,
/// '.', ',', '-', '+'. A capital letter is its own key (no separate press of
/// the Shift key; whether KeyDown sees ssShift with it is the toolkit's).
inline void TypeText(TControl *Control, const String &Text)
{
    InputText(Control, Text);
}

// ---- what the native widgets show -------------------------------------------

struct TWidgetRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TWidgetRect &o) const
    {
        return Left == o.Left && Top == o.Top && Width == o.Width && Height == o.Height;
    }
};
inline std::ostream &operator<<(std::ostream &os, const TWidgetRect &r)
{
    return os << "(" << r.Left << ", " << r.Top << ") " << r.Width << "x" << r.Height;
}

/// The control's widget in its parent's client area (a combo box: the
/// closed box).
TWidgetRect WidgetRect(const TControl *Control);
/// The width and height of the form window's client area.
TWidgetRect ClientArea(const TForm *Form);
/// Whether the widget of Child sits directly in the one of Parent.
bool WidgetParentIs(const TControl *Child, const TControl *Parent);
/// Whether the control's widget is shown on screen (it and all its parents).
bool WidgetVisible(const TControl *Control);
/// Whether the control's widget takes input.
bool WidgetEnabled(const TControl *Control);
/// A test that answers true once the control's widget is destroyed.
std::function<bool()> WidgetGone(const TControl *Control);

/// The font the widget draws with.
struct TWidgetFont {
    int PixelHeight = 0;     // the height of the characters in pixels
    bool SansSerif = false;  // asked for a sans-serif face
    String Family;           // the face the system found for it
};
TWidgetFont WidgetFont(const TControl *Control);

/// How wide and high one line of Text is in the control's widget's font.
struct TTextSize {
    int Width = 0, Height = 0;
};
TTextSize TextExtent(const TControl *Control, const String &Text);

// ---- message boxes ----------------------------------------------------------

enum class TBoxIcon { None, Error, Warning, Information, Question, Other };

/// What a real message box showed.
struct TSeenBox {
    bool Seen = false;
    TBoxIcon Icon = TBoxIcon::None;
    String Title, Text;
    std::vector<String> Buttons;  // their labels without accelerator marks, as shown
};

/// Waits (from the event loop) for the next modal message box, notes what
/// it shows in Seen and presses its button labelled Press.
void AnswerNextBox(TSeenBox *Seen, const String &Press);

/// Records every message box instead of showing it; answers Answer.
class TBoxRecorder {
public:
    explicit TBoxRecorder(int Answer = mrOk)
    {
        FOld = SetMessageBoxHook([this, Answer](const TMessageBoxRequest &r) {
            Boxes.push_back(r);
            return Answer;
        });
    }
    ~TBoxRecorder() { SetMessageBoxHook(FOld); }
    std::vector<TMessageBoxRequest> Boxes;

private:
    TMessageBoxHook FOld;
};

// ---- a process of its own ---------------------------------------------------

/// Runs Body with its test results intercepted, prints each failure to
/// stderr and answers 1 if there was one, else 0: what a child process of
/// a test reports with (gtest's own printing is off in a death-test child).
inline int RunReportingFailures(const std::function<void()> &Body)
{
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        Body();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult &r = results.GetTestPartResult(i);
        if (!r.failed())
            continue;
        ++failed;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?",
                     r.line_number(), r.message());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return failed ? 1 : 0;
}

/// Runs Statement in a child process of this test program and expects it to
/// end without a failure: for what happens once per process, such as
/// Application->Run. The child's failures appear in the parent's failure
/// message. (The child is this program started anew: main sets the
/// "threadsafe" style, no fork of a process that has a toolkit running.)
#define EXPECT_PASSES_IN_OWN_PROCESS(Statement)                                                    \
    EXPECT_EXIT(std::_Exit(RunReportingFailures([&] { Statement; })),                              \
                ::testing::ExitedWithCode(0), "")
