// The layer on its Win32 backend, driven by real window messages posted to
// the controls' windows and pumped through the layer's own loop: the
// promises of platform/vcl/README.md (geometry, Tab order, focus events,
// keys, combo box changes, closing, exceptions, the timer, the session's end).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Win32Access.h"

namespace {

// Records what happened: "click Button1", "key 65 EditA", "exit EditA".
class TLogForm : public TForm {
public:
    explicit TLogForm(TComponent *AOwner) : TForm(AOwner) {}
    std::vector<String> Log;
    TEdit *EditA = nullptr;
    TEdit *EditB = nullptr;
    TButton *Button1 = nullptr;
    TComboBox *cbList = nullptr;
    TComboBox *cbEdit = nullptr;
    TLabel *Label1 = nullptr;
    TCloseAction NextCloseAction = caHide;
    // 0xFFFF is no virtual-key code, so by default no key is swallowed.
    Word SwallowKey = 0xFFFF;
    // The click is recorded before the throw, so the log shows it either way.
    bool ThrowOnClick = false;
    // Stays -1 until OnClose runs; then the ClosingSignal seen there, 0 when a person closed the
    // form.
    int ClosingSignalSeen = -1;

    void Record(const String &What, TObject *Sender)
    {
        auto *c = dynamic_cast<TComponent *>(Sender);
        Log.push_back(What + " " + (c ? c->GetName() : String("?")));
    }
    void ClickHandler(TObject *Sender)
    {
        Record("click", Sender);
        if (ThrowOnClick)
            throw Exception("Device not found");
    }
    void EnterHandler(TObject *Sender) { Record("enter", Sender); }
    void ExitHandler(TObject *Sender) { Record("exit", Sender); }
    void ChangeHandler(TObject *Sender) { Record("change", Sender); }
    void KeyHandler(TObject *Sender, Word &Key, TShiftState Shift)
    {
        Record("key " + std::to_string(Key) + (Shift.Contains(ssShift) ? "+shift" : ""), Sender);
        // Setting Key to 0 makes the layer drop the key: the edit types nothing for it and a Tab
        // moves no focus, as the key test expects.
        if (Key == SwallowKey)
            Key = 0;
    }
    void CloseHandler(TObject *Sender, TCloseAction &Action)
    {
        Record("close", Sender);
        ClosingSignalSeen = Application->ClosingSignal;
        Action = NextCloseAction;
    }

    static const TFormTable &FormTable()
    {
        // Built once; the Field names must match the object names in kForm, and the Handler names
        // the values of its On properties, e.g. OnClick = Click.
        static const TFormTable t = TFormTable("TLogForm")
                                        .Field("EditA", &TLogForm::EditA)
                                        .Field("EditB", &TLogForm::EditB)
                                        .Field("Button1", &TLogForm::Button1)
                                        .Field("cbList", &TLogForm::cbList)
                                        .Field("cbEdit", &TLogForm::cbEdit)
                                        .Field("Label1", &TLogForm::Label1)
                                        .Handler("Click", &TLogForm::ClickHandler)
                                        .Handler("Enter", &TLogForm::EnterHandler)
                                        .Handler("Exit", &TLogForm::ExitHandler)
                                        .Handler("Change", &TLogForm::ChangeHandler)
                                        .Handler("Key", &TLogForm::KeyHandler)
                                        .Handler("CloseHandler", &TLogForm::CloseHandler);
        return t;
    }
};

// Created: label, A, button, B, the two combo boxes; the Tab order is
// B, A, button, cbList, cbEdit.
const char *const kForm = R"(object F: TLogForm
  Left = 40
  Top = 30
  Width = 594
  Height = 308
  Caption = 'Win32 backend'
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  OnClose = CloseHandler
  object Label1: TLabel
    Left = 142
    Top = 101
    Caption = 'Pos:'
    OnClick = Click
  end
  object EditA: TEdit
    Left = 8
    Top = 8
    TabOrder = 1
    OnEnter = Enter
    OnExit = Exit
    OnKeyDown = Key
    OnChange = Change
  end
  object Button1: TButton
    Left = 200
    Top = 8
    Caption = 'Connect'
    TabOrder = 2
    OnClick = Click
    OnEnter = Enter
    OnExit = Exit
  end
  object EditB: TEdit
    Left = 8
    Top = 40
    TabOrder = 0
    OnEnter = Enter
    OnExit = Exit
    OnKeyDown = Key
  end
  object cbList: TComboBox
    Left = 200
    Top = 40
    Width = 89
    Height = 21
    Style = csDropDownList
    Items.Strings = (
      'CHAN 1'
      'CHAN 2'
      'ALL')
    ItemIndex = 0
    TabOrder = 3
    OnChange = Change
    OnEnter = Enter
    OnExit = Exit
  end
  object cbEdit: TComboBox
    Left = 300
    Top = 40
    Width = 89
    Height = 21
    Items.Strings = (
      'a'
      'b')
    TabOrder = 4
    OnChange = Change
    OnKeyDown = Key
  end
end
)";

// Several rounds of ProcessMessages and a 5 ms sleep, so messages a handler posts in one round are
// handled in the next.
void Pump(int Rounds = 3)
{
    for (int i = 0; i < Rounds; ++i) {
        Application->ProcessMessages();
        Sleep(5);
    }
}

template <class F> bool WaitFor(F Done, int TimeoutMs = 5000)
{
    // Polls every 10 ms; past TimeoutMs it asks Done() once more, so a condition that turns true
    // at the last moment still counts.
    for (int waited = 0; !Done(); waited += 10) {
        if (waited > TimeoutMs)
            return Done();
        Application->ProcessMessages();
        Sleep(10);
    }
    return true;
}

// Only the thread's keyboard state changes; posting key messages to a window does not set it, so
// this is what lets the layer see Shift held during the posted keys.
void SetShift(bool Down)
{
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = Down ? 0x80 : 0;
    SetKeyboardState(keys);
}

// A key pressed and released while Wnd has the focus, as the system posts it.
void PressKey(HWND Wnd, UINT Vk, bool Shift = false)
{
    if (Shift)
        SetShift(true);
    // lParam holds a repeat count of 1 and the scan code in bits 16 to 23; the key-up adds bits 30
    // and 31, the key having been down and now going up.
    const UINT scan = MapVirtualKeyW(Vk, MAPVK_VK_TO_VSC);
    PostMessageW(Wnd, WM_KEYDOWN, Vk, 1 | (scan << 16));
    PostMessageW(Wnd, WM_KEYUP, Vk, 1 | (scan << 16) | 0xC0000000u);
    // Pumped before Shift is let go, so the keys are handled while it still reads as held.
    Pump();
    if (Shift)
        SetShift(false);
}

void ClickAt(HWND Wnd, int X = 5, int Y = 5)
{
    // (5, 5) in the control's client coordinates, inside even a small control.
    PostMessageW(Wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y));
    PostMessageW(Wnd, WM_LBUTTONUP, 0, MAKELPARAM(X, Y));
    Pump();
}

// The window that has the focus, or its combo box.
HWND Focus()
{
    return GetFocus();
}

class Win32Backend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Owned by the unique_ptr, so each test's form is destroyed after that test; "win32.dfm"
        // is the name the text goes by.
        form.reset(NewFormFromText<TLogForm>(nullptr, kForm, "win32.dfm"));
        form->Show();
        // Showing focuses the first control of the Tab order.
        ASSERT_TRUE(WaitFor([&] { return form->EditB->Focused(); }));
        // Clears what showing and focusing logged, so each test's expected log starts from its own
        // input.
        form->Log.clear();
    }
    std::unique_ptr<TLogForm> form;
};

TEST_F(Win32Backend, FrameAndControlRectanglesAreTheContracts)
{
    RECT outer, client;
    HWND w = VclWindow(form.get());
    ASSERT_TRUE(GetWindowRect(w, &outer));
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_EQ(form->Left, 40);
    EXPECT_EQ(form->Top, 30);
    EXPECT_EQ(form->Width, 594);
    EXPECT_EQ(form->Height, 308);
    // The 594 by 308 frame leaves a client area 8 pixels narrower and 27 lower.
    EXPECT_EQ(form->ClientWidth, 586);
    EXPECT_EQ(form->ClientHeight, 281);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
    EXPECT_EQ(client.right, 586);
    EXPECT_EQ(client.bottom, 281);
    // Control positions are checked against the screen origin of the form's client area, since
    // Left and Top are client coordinates of the form.
    POINT origin = {0, 0};
    ClientToScreen(w, &origin);
    // The label is in the list, so on this backend it has a window of its own whose rectangle must
    // match as well.
    for (TControl *c : std::initializer_list<TControl *>{form->EditA, form->Button1, form->cbList,
                                                         form->cbEdit, form->Label1}) {
        RECT r;
        ASSERT_TRUE(GetWindowRect(VclWindow(c), &r));
        EXPECT_EQ(r.left - origin.x, c->Left.Get()) << c->GetName();
        EXPECT_EQ(r.top - origin.y, c->Top.Get()) << c->GetName();
        EXPECT_EQ(r.right - r.left, c->Width.Get()) << c->GetName();
        EXPECT_EQ(r.bottom - r.top, c->Height.Get()) << c->GetName();
    }
    EXPECT_EQ(form->cbList->Height, 21) << "the closed combo box keeps the designed height";
}

TEST_F(Win32Backend, LabelFitsItsCaptionInItsFont)
{
    // The label's font is selected and measured as the label is expected to size itself: the
    // caption's text width, and the height of one line.
    HDC dc = GetDC(VclWindow(form->Label1));
    HGDIOBJ old = SelectObject(
        dc, reinterpret_cast<HGDIOBJ>(SendMessageW(VclWindow(form->Label1), WM_GETFONT, 0, 0)));
    SIZE size = {};
    GetTextExtentPoint32W(dc, L"Pos:", 4, &size);
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(VclWindow(form->Label1), dc);
    EXPECT_EQ(form->Label1->Width.Get(), size.cx);
    EXPECT_EQ(form->Label1->Height.Get(), tm.tmHeight);
    form->Label1->Caption = "Pos:\nSpeed:";
    // Checked with no pump after the assignment, so the height must follow the new caption at
    // once.
    EXPECT_EQ(form->Label1->Height.Get(), 2 * tm.tmHeight) << "two lines";
}

TEST_F(Win32Backend, TabFollowsTheTabOrderWithExitBeforeEnter)
{
    // EditB starts focused (SetUp); Tab goes through TabOrder 0, 1, 2, that is EditB, EditA,
    // Button1.
    PressKey(Focus(), VK_TAB);
    EXPECT_TRUE(form->EditA->Focused());
    PressKey(Focus(), VK_TAB);
    EXPECT_TRUE(form->Button1->Focused());
    PressKey(Focus(), VK_TAB, true);
    EXPECT_TRUE(form->EditA->Focused()) << "Shift+Tab goes back";
    // Each key is logged before the exit and enter it causes; Button1 has no OnKeyDown, so the
    // Shift+Tab from it logs no key.
    EXPECT_EQ(form->Log,
              (std::vector<String>{"key 9 EditB", "exit EditB", "enter EditA", "key 9 EditA",
                                   "exit EditA", "enter Button1", "exit Button1", "enter EditA"}));
    EXPECT_EQ(form->EditA->Text, "") << "no tab character typed";
}

TEST_F(Win32Backend, AClickedButtonTakesTheFocusBeforeItsClick)
{
    // ClickAt pumps, so the focus change and the click have both been handled before the checks.
    ClickAt(VclWindow(form->Button1));
    EXPECT_TRUE(form->Button1->Focused());
    EXPECT_EQ(form->Log, (std::vector<String>{"exit EditB", "enter Button1", "click Button1"}));
    form->Log.clear();
    // Space pressed and released at the focused button clicks it once.
    PressKey(Focus(), VK_SPACE);
    EXPECT_EQ(form->Log, std::vector<String>{"click Button1"}) << "Space presses the button";
    form->Log.clear();
    ClickAt(VclWindow(form->Label1));
    EXPECT_EQ(form->Log, std::vector<String>{"click Label1"}) << "press and release on a label";
}

TEST_F(Win32Backend, KeyDownSeesEveryKeyAndKeyZeroSwallowsIt)
{
    // 'X' is 88: logged, then swallowed; the letters arrive lower case because Shift is not set in
    // the keyboard state.
    form->SwallowKey = 'X';
    HWND b = VclWindow(form->EditB);
    // VK_F1 + 4 is F5, logged as 116; Return, Left and F5 type nothing in the one-line edit.
    for (UINT vk :
         {UINT('A'), UINT('X'), UINT('B'), UINT(VK_RETURN), UINT(VK_LEFT), UINT(VK_F1 + 4)})
        PressKey(b, vk);
    EXPECT_EQ(form->EditB->Text, "ab") << "the swallowed key typed nothing";
    EXPECT_EQ(form->Log, (std::vector<String>{"key 65 EditB", "key 88 EditB", "key 66 EditB",
                                              "key 13 EditB", "key 37 EditB", "key 116 EditB"}));
    form->Log.clear();
    form->SwallowKey = VK_TAB;
    PressKey(b, VK_TAB);
    EXPECT_TRUE(form->EditB->Focused()) << "a swallowed Tab moves nothing";
}

TEST_F(Win32Backend, EditChangesRaiseOnChange)
{
    // The focus moves logged by SetFocus are cleared before the key.
    form->EditA->SetFocus();
    form->Log.clear();
    PressKey(VclWindow(form->EditA), '7');
    // One change for the typed 7 and one for the first assignment; the second assigns the same
    // text and adds none.
    form->EditA->Text = "12";
    form->EditA->Text = "12";
    EXPECT_EQ(form->Log, (std::vector<String>{"key 55 EditA", "change EditA", "change EditA"}))
        << "typed and assigned; the same text again is no change";
}

TEST_F(Win32Backend, ComboBoxChangesOnlyOnTheUsersChoice)
{
    // ItemIndex and Items are changed from code before any focus, and must log nothing.
    form->cbList->ItemIndex = 2;
    form->cbList->Items->Add("X");
    EXPECT_TRUE(form->Log.empty()) << "changes from code raise nothing";
    form->cbList->ItemIndex = 0;
    form->cbList->SetFocus();
    form->Log.clear();
    // With the list closed, Down goes from item 0 to item 1 and is a choice at once.
    PressKey(VclWindow(form->cbList), VK_DOWN);
    EXPECT_EQ(form->cbList->ItemIndex, 1) << "the arrow changes the choice";
    EXPECT_EQ(form->Log, std::vector<String>{"change cbList"});
    form->Log.clear();
    // The open list: moving through it is no choice yet; Enter takes one.
    SendMessageW(VclWindow(form->cbList), CB_SHOWDROPDOWN, TRUE, 0);
    Pump();
    PressKey(VclWindow(form->cbList), VK_DOWN);
    // Log.front() is evaluated only when the expectation fails, that is, only when Log is not
    // empty.
    EXPECT_TRUE(form->Log.empty()) << form->Log.front();
    PressKey(VclWindow(form->cbList), VK_RETURN);
    EXPECT_EQ(form->cbList->ItemIndex, 2);
    EXPECT_EQ(form->Log, std::vector<String>{"change cbList"});
    form->Log.clear();
    // Leaving the open list with Escape chooses nothing, whatever it showed.
    SendMessageW(VclWindow(form->cbList), CB_SHOWDROPDOWN, TRUE, 0);
    Pump();
    // Up moves within the open list; Escape then leaves ItemIndex and Text at item 2, 'ALL'.
    PressKey(VclWindow(form->cbList), VK_UP);
    PressKey(VclWindow(form->cbList), VK_ESCAPE);
    EXPECT_EQ(form->cbList->ItemIndex, 2);
    EXPECT_EQ(form->cbList->Text, "ALL");
    EXPECT_TRUE(form->Log.empty()) << form->Log.front();
    form->Log.clear();
    form->cbEdit->SetFocus();
    form->Log.clear();
    // Sent to the window holding the focus after SetFocus; the Q becomes 'q' with no Shift held,
    // giving one key and one change.
    PressKey(Focus(), 'Q');
    EXPECT_EQ(form->cbEdit->Text, "q");
    EXPECT_EQ(form->Log, (std::vector<String>{"key 81 cbEdit", "change cbEdit"}));
    form->Log.clear();
    form->cbEdit->Text = "typed";
    EXPECT_TRUE(form->Log.empty()) << "assigned text is no choice";
}

TEST_F(Win32Backend, CloseBoxAndAltF4TakeClose)
{
    form->NextCloseAction = caNone;
    // Sent, not posted, so OnClose has run by the next line.
    SendMessageW(VclWindow(form.get()), WM_CLOSE, 0, 0);
    EXPECT_EQ(form->Log, std::vector<String>{"close F"});
    EXPECT_TRUE(form->Visible) << "caNone keeps the form";
    EXPECT_TRUE(IsWindowVisible(VclWindow(form.get())));
    form->Log.clear();
    form->NextCloseAction = caHide;
    // Alt+F4 in a control: the system turns it into the close box.
    const UINT scan = MapVirtualKeyW(VK_F4, MAPVK_VK_TO_VSC);
    // Bit 29 of lParam is the context code, Alt held; EditB, still focused, logs F4 as key 115
    // before the close.
    PostMessageW(Focus(), WM_SYSKEYDOWN, VK_F4, 1 | (scan << 16) | (1u << 29));
    Pump();
    EXPECT_EQ(form->Log, (std::vector<String>{"key 115 EditB", "close F"}));
    EXPECT_FALSE(form->Visible);
    EXPECT_FALSE(IsWindowVisible(VclWindow(form.get())));
    // 0 for a close from the window; the session test expects 15 for the session's end.
    EXPECT_EQ(form->ClosingSignalSeen, 0) << "a person closed it";
}

TEST_F(Win32Backend, ExceptionsOfHandlersAreShownAndTheLoopGoesOn)
{
    std::vector<TMessageBoxRequest> boxes;
    // Boxes go to the hook instead of the screen and answer OK; the hook is put back before the
    // assertions, so a failing ASSERT leaves no hook behind.
    TMessageBoxHook old = SetMessageBoxHook([&](const TMessageBoxRequest &r) {
        boxes.push_back(r);
        return mrOk;
    });
    form->ThrowOnClick = true;
    ClickAt(VclWindow(form->Button1));
    // The second click still reaches the handler, which shows the loop went on after the first
    // exception.
    ClickAt(VclWindow(form->Button1));
    SetMessageBoxHook(old);
    ASSERT_EQ(boxes.size(), 2u);
    // The layer shows the exception's message with a full stop added.
    EXPECT_EQ(boxes[0].Text, "Device not found.");
    EXPECT_EQ(boxes[0].Type, mtError);
}

TEST_F(Win32Backend, TimerTicksThroughTheLoopAndSurvivesAnException)
{
    std::vector<TMessageBoxRequest> boxes;
    TMessageBoxHook old = SetMessageBoxHook([&](const TMessageBoxRequest &r) {
        boxes.push_back(r);
        return mrOk;
    });
    // The test never sets Enabled before waiting, so a new timer must tick by itself; only the
    // first tick throws.
    TTimer timer(nullptr);
    int ticks = 0;
    timer.Interval = 20;
    timer.OnTimer = [&](TObject *) {
        if (++ticks == 1)
            throw Exception("tick failed");
    };
    EXPECT_TRUE(WaitFor([&] { return ticks >= 3; }));
    timer.Enabled = false;
    const int stopped = ticks;
    // Ten rounds of at least 5 ms each, more than twice the 20 ms interval, in which the disabled
    // timer must not tick.
    Pump(10);
    SetMessageBoxHook(old);
    EXPECT_EQ(ticks, stopped) << "a disabled timer does not tick";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "tick failed.");
}

TEST_F(Win32Backend, MakeFullyVisibleMovesTheFrameIntoTheWorkArea)
{
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(
        GetMonitorInfoW(MonitorFromWindow(VclWindow(form.get()), MONITOR_DEFAULTTOPRIMARY), &mi));
    // The frame then reaches 494 pixels past the work area's right edge and 258 past its bottom.
    form->Left = mi.rcWork.right - 100;
    form->Top = mi.rcWork.bottom - 50;
    form->MakeFullyVisible();
    // Moved so the frame's right and bottom edges meet the work area's; the size stays 594 by 308.
    EXPECT_EQ(form->Left.Get(), mi.rcWork.right - 594);
    EXPECT_EQ(form->Top.Get(), mi.rcWork.bottom - 308);
    EXPECT_EQ(form->Width, 594);
}

// The labels of the message box that is up (accelerator marks dropped);
// then a key is pressed in it.
std::vector<std::wstring> BoxLabels;

// Takes only Button-class children that have text, with '&' dropped; a class name longer than 15
// characters comes back cut short and does not match.
BOOL CALLBACK CollectLabel(HWND Wnd, LPARAM)
{
    wchar_t text[64] = {};
    wchar_t cls[16] = {};
    GetClassNameW(Wnd, cls, 16);
    if (lstrcmpiW(cls, L"Button") != 0 || GetWindowTextW(Wnd, text, 64) <= 0)
        return TRUE;
    std::wstring label(text);
    label.erase(std::remove(label.begin(), label.end(), L'&'), label.end());
    BoxLabels.push_back(label);
    return TRUE;
}

// The key PressKeyInBox presses; AnswerBox sets it before each box.
UINT BoxKey = VK_RETURN;

// The message box of this thread that is up (the dialog class), if any.
BOOL CALLBACK FindBox(HWND Wnd, LPARAM Found)
{
    // A case-sensitive compare; the enumeration stops at the first visible window of the dialog
    // class.
    wchar_t cls[16] = {};
    GetClassNameW(Wnd, cls, 16);
    if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(Wnd)) {
        *reinterpret_cast<HWND *>(Found) = Wnd;
        return FALSE;
    }
    return TRUE;
}

// Ticks until the box is up (a loaded machine may take longer than one
// tick to show it), then presses the key in it once.
void CALLBACK PressKeyInBox(HWND, UINT, UINT_PTR Id, DWORD)
{
    // A 300 ms tick returns while no box is up; once one is, the timer is killed first so the key
    // goes in only once.
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
    if (!box)
        return;
    KillTimer(nullptr, Id);
    BoxLabels.clear();
    EnumChildWindows(box, CollectLabel, 0);
    // Posted to the box window itself, with a repeat count of 1 and no scan code; the box's own
    // modal loop handles it.
    PostMessageW(box, WM_KEYDOWN, BoxKey, 1);
    PostMessageW(box, WM_KEYUP, BoxKey, 1 | 0xC0000000u);
}

// Shows a box of Buttons and presses Key in it; the answer.
int AnswerBox(TMsgDlgButtons Buttons, UINT Key)
{
    BoxKey = Key;
    // Set before MessageDlg, which does not return until the box is answered; the thread timer
    // fires inside the box's modal loop.
    SetTimer(nullptr, 0, 300, PressKeyInBox);
    return MessageDlg("Go on?", mtConfirmation, Buttons, 0);
}

TEST_F(Win32Backend, MessageBoxWithoutHookAnswersTheButtonPressed)
{
    // Enter presses the first button, Escape Cancel, else No, else the only one.
    struct TCase {
        TMsgDlgButtons Buttons;
        UINT Key;
        int Answer;
        std::vector<std::wstring> Labels;
    };
    const TCase cases[] = {
        {TMsgDlgButtons() << mbOK, VK_ESCAPE, mrOk, {L"OK"}},
        {TMsgDlgButtons() << mbYes << mbNo, VK_RETURN, mrYes, {L"Yes", L"No"}},
        {TMsgDlgButtons() << mbYes << mbNo, VK_ESCAPE, mrNo, {L"Yes", L"No"}},
        {TMsgDlgButtons() << mbYes << mbNo << mbCancel,
         VK_ESCAPE,
         mrCancel,
         {L"Yes", L"No", L"Cancel"}},
        {TMsgDlgButtons() << mbYesToAll << mbNoToAll,
         VK_RETURN,
         mrNoToAll,
         {L"No to All", L"Yes to All"}},
        {TMsgDlgButtons() << mbNo << mbAll, VK_RETURN, mrNo, {L"All", L"No"}},
    };
    // Each case shows a real box answered through the timer; the labels are sorted on both sides
    // because the enumeration order need not be the order shown.
    for (const TCase &c : cases) {
        EXPECT_EQ(AnswerBox(c.Buttons, c.Key), c.Answer) << c.Buttons.ToInt() << " key " << c.Key;
        std::vector<std::wstring> labels = BoxLabels, want = c.Labels;
        std::sort(labels.begin(), labels.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(labels, want) << c.Buttons.ToInt();
    }
}

// Whether a hint window of the program shows.
BOOL CALLBACK FindShownHint(HWND Wnd, LPARAM Found)
{
    // Never stops the enumeration; any visible window of that class sets the flag.
    wchar_t cls[32] = {};
    GetClassNameW(Wnd, cls, 32);
    if (lstrcmpW(cls, L"VclHint") == 0 && IsWindowVisible(Wnd))
        *reinterpret_cast<bool *>(Found) = true;
    return TRUE;
}

bool HintShown()
{
    bool found = false;
    EnumThreadWindows(GetCurrentThreadId(), FindShownHint, reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(Win32Backend, HintShowsWhileTheMouseRestsWithShowHint)
{
    HWND b = VclWindow(form->Button1);
    // The system's hover report alone (a pointer move would start its leave
    // tracking, which follows the real pointer, elsewhere on the screen).
    auto rest = [&] {
        // Point (5, 5) in the button's client area.
        PostMessageW(b, WM_MOUSEHOVER, 0, MAKELPARAM(5, 5));
        Pump();
    };
    form->Button1->Hint = "Opens the device";
    rest();
    EXPECT_FALSE(HintShown()) << "ShowHint is off";
    form->Button1->ShowHint = true;
    rest();
    EXPECT_TRUE(HintShown());
    PostMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    Pump();
    EXPECT_FALSE(HintShown()) << "a click hides it";
    rest();
    EXPECT_TRUE(HintShown());
    PostMessageW(b, WM_MOUSELEAVE, 0, 0);
    Pump();
    EXPECT_FALSE(HintShown()) << "leaving the control hides it";
    rest();
    form->Button1->ShowHint = false;
    // Checked with no pump, so turning ShowHint off must hide the hint within the assignment.
    EXPECT_FALSE(HintShown()) << "turning ShowHint off hides it";
}

// Counts the forms destroyed.
int DestroyedForms = 0;
class TCountedForm : public TForm {
public:
    explicit TCountedForm(TComponent *AOwner) : TForm(AOwner) {}
    // Counts every TCountedForm destroyed, owned or not.
    ~TCountedForm() override { ++DestroyedForms; }
};

TEST(Win32Release, ReleasedFormsGoThroughTheLoopOnce)
{
    DestroyedForms = 0;
    auto *owner = new TCountedForm(nullptr);
    auto *owned = new TCountedForm(owner);
    // The owner goes first and takes the owned one with it; its own release
    // must not delete it again.
    owner->Release();
    owned->Release();
    // A second release of the owner before the loop runs; the count of 2 below means nothing is
    // deleted twice.
    owner->Release();
    // Release only schedules the deletion; nothing is destroyed until the loop runs.
    EXPECT_EQ(DestroyedForms, 0) << "not before the loop runs";
    Pump();
    EXPECT_EQ(DestroyedForms, 2);
    auto *closing = new TCountedForm(nullptr);
    // With caFree, Close hides the form at once and its destruction waits for the loop.
    closing->OnClose = [](TObject *, TCloseAction &Action) { Action = caFree; };
    closing->Show();
    closing->Close();
    EXPECT_FALSE(closing->Visible);
    Pump();
    EXPECT_EQ(DestroyedForms, 3) << "caFree destroys the form through the loop";
}

// Last (the application ends with it): the session's end closes the main
// form as a termination signal would (OnClose sees a non-zero
// ClosingSignal), the program agrees to end, and Run returns.
std::vector<LRESULT> SessionAnswers;

BOOL CALLBACK AskToEndSession(HWND Wnd, LPARAM)
{
    // SendMessageW returns the window's answer; non-zero means it agrees to end.
    SessionAnswers.push_back(SendMessageW(Wnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
    return TRUE;
}

TEST(Win32Session, SessionEndClosesTheMainFormAndRunReturns)
{
    // Static, so the description stays registered under "session.dfm" for the rest of the process,
    // with the same text as kForm.
    static TFormDescriptionRegistrar registrar("session.dfm", kForm);
    TLogForm *mainForm = nullptr;
    // CreateForm makes it the main form, which Run waits on; MainForm is null again after Run.
    Application->CreateForm(mainForm);
    ASSERT_NE(mainForm, nullptr);
    // Owned by the main form; once Run is going it fires after 200 ms, disabling itself first so
    // it asks only once.
    auto *trigger = new TTimer(mainForm);
    trigger->Interval = 200;
    trigger->OnTimer = [trigger](TObject *) {
        trigger->Enabled = false;
        // Asks every top-level window of this thread in turn, as a logoff does.
        EnumThreadWindows(GetCurrentThreadId(), AskToEndSession, 0);
    };
    int closingSignal = -1;
    // Replaces the CloseHandler from kForm; closingSignal keeps -1 unless OnClose runs.
    mainForm->OnClose = [&](TObject *, TCloseAction &) {
        closingSignal = Application->ClosingSignal;
    };
    // Returns only once the session's end has closed the main form.
    Application->Run();
    ASSERT_FALSE(SessionAnswers.empty());
    for (LRESULT a : SessionAnswers)
        EXPECT_TRUE(a) << "every window agrees to end";
    EXPECT_EQ(closingSignal, 15) << "the session's end closes as SIGTERM would";
    EXPECT_EQ(Application->MainForm.Get(), nullptr) << "Run destroyed the forms";
}

}  // namespace
