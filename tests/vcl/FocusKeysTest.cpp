// Focus enter/exit events and key handling with real key, mouse and focus
// events.
#include "VclTestSupport.h"

namespace {

// KeyDown overridden as TFloatEdit does: the base raises OnKeyDown first.
class TKeyEdit : public TCustomEdit {
public:
    explicit TKeyEdit(TComponent *AOwner) : TCustomEdit(AOwner) {}
    std::vector<Word> Seen;
    // The base call runs first, so the form's OnKeyDown handler has logged the key, and may have
    // set it to 0, before Seen records it.
    void KeyDown(Word &Key, TShiftState Shift) override
    {
        TCustomEdit::KeyDown(Key, Shift);
        Seen.push_back(Key);
    }
    // Returns the same name the class is registered under below.
    String ClassName() const override { return "TKeyEdit"; }
};

// Registration runs during static initialization, before any test builds a form whose description
// names TKeyEdit; the bool only gives the comma expression somewhere to run.
const bool keyEditRegistered =
    (TPublishedClass<TKeyEdit>("TKeyEdit", "TCustomEdit").Register(), true);

class TFocusForm : public TLogForm {
public:
    explicit TFocusForm(TComponent *AOwner) : TLogForm(AOwner) {}
    TEdit *EditA = nullptr;
    TKeyEdit *EditB = nullptr;
    TButton *Button1 = nullptr;
    TLabel *Label1 = nullptr;
    // Binds each described component to its member by name; built once on first call. The handlers
    // the description names, such as Enter, Exit, Key and Click, are not listed here, so they come
    // through AddHandlers.
    static const TFormTable &FormTable()
    {
        static TFormTable t = [] {
            TFormTable table("TFocusForm");
            table.Field("EditA", &TFocusForm::EditA)
                .Field("EditB", &TFocusForm::EditB)
                .Field("Button1", &TFocusForm::Button1)
                .Field("Label1", &TFocusForm::Label1);
            return AddHandlers(table);
        }();
        return t;
    }
};

// Created A, label, button, B; the Tab order is B, A, button.
const char *const kFocusForm = R"(object F: TFocusForm
  Width = 300
  Height = 200
  OnClose = CloseHandler
  object EditA: TEdit
    Left = 8
    Top = 8
    TabOrder = 1
    OnEnter = Enter
    OnExit = Exit
    OnKeyDown = Key
  end
  object Label1: TLabel
    Left = 8
    Top = 100
    Caption = 'Label'
  end
  object Button1: TButton
    Left = 8
    Top = 70
    TabOrder = 2
    Caption = 'Button'
    OnEnter = Enter
    OnExit = Exit
    OnClick = Click
  end
  object EditB: TKeyEdit
    Left = 8
    Top = 40
    TabOrder = 0
    OnEnter = Enter
    OnExit = Exit
    OnKeyDown = Key
  end
end
)";

class FocusKeys : public ::testing::Test {
protected:
    // The form is rebuilt and shown for every test, so focus and the log start the same each time.
    void SetUp() override
    {
        form.reset(NewFormFromText<TFocusForm>(nullptr, kFocusForm, "focus.dfm"));
        ShowActive(form.get());
        // ShowActive may record a fatal failure; returning here keeps WaitFor from polling a form
        // that never appeared.
        if (HasFatalFailure())
            return;
        // Showing focuses the first control of the Tab order.
        ASSERT_TRUE(WaitFor([&] { return form->EditB->Focused(); }));
        // Whatever showing the form logged is dropped, so each test's expected log holds only its
        // own events.
        form->Log.clear();
    }
    void Tab() { PressKey(form.get(), VK_TAB); }
    std::unique_ptr<TFocusForm> form;
};

// Trace: the Tab key (logged as 9) reaches the focused edit's OnKeyDown before focus moves, then
// exit of the old control precedes enter of the new one. Button1 has no OnKeyDown, so leaving it
// logs no key.
TEST_F(FocusKeys, TabFollowsTabOrderAndRaisesExitThenEnter)
{
    EXPECT_EQ(form->ActiveControl.Get(), form->EditB);
    Tab();
    EXPECT_TRUE(form->EditA->Focused());
    Tab();
    EXPECT_TRUE(form->Button1->Focused());
    Tab();
    EXPECT_TRUE(form->EditB->Focused()) << "the chain wraps and skips the label";
    EXPECT_EQ(form->Log,
              (std::vector<String>{"key 9 EditB", "exit EditB", "enter EditA", "key 9 EditA",
                                   "exit EditA", "enter Button1", "exit Button1", "enter EditB"}));
}

// The Shift press itself is logged first as key 16; the second Tab is pressed on Button1, which
// has no key handler, so it logs only exit and enter.
TEST_F(FocusKeys, ShiftTabWalksTheOrderBackwards)
{
    const TShiftState shift = TShiftState() << ssShift;
    PressKey(form.get(), VK_TAB, shift);
    EXPECT_TRUE(form->Button1->Focused()) << "back from the first control wraps to the last";
    PressKey(form.get(), VK_TAB, shift);
    EXPECT_TRUE(form->EditA->Focused());
    EXPECT_EQ(form->Log,
              (std::vector<String>{"key 16+shift EditB", "key 9+shift EditB", "exit EditB",
                                   "enter Button1", "exit Button1", "enter EditA"}));
}

// A mouse click moves the focus before it fires OnClick, so exit and enter come first.
TEST_F(FocusKeys, ClickOnAButtonLeavesTheEditFirst)
{
    Click(form->Button1);
    EXPECT_TRUE(form->Button1->Focused());
    EXPECT_EQ(form->Log, (std::vector<String>{"exit EditB", "enter Button1", "click Button1"}));
    form->Log.clear();
    Click(form->EditA);
    EXPECT_EQ(form->Log, (std::vector<String>{"exit Button1", "enter EditA"}));
}

TEST_F(FocusKeys, SetFocusMovesTheFocusWithEvents)
{
    form->EditA->SetFocus();
    EXPECT_TRUE(form->EditA->Focused());
    EXPECT_FALSE(form->EditB->Focused());
    EXPECT_EQ(form->Log, (std::vector<String>{"exit EditB", "enter EditA"}));
    // A second SetFocus on the already focused control must add nothing to the two entries.
    form->EditA->SetFocus();
    EXPECT_EQ(form->Log.size(), 2u) << "focusing the focused control raises nothing";
}

// Another window of the program, to take the activation away from the form.
std::unique_ptr<TForm> OtherWindow()
{
    // A separate top-level form; showing it takes the activation from the test form.
    auto other = std::make_unique<TForm>(nullptr);
    other->SetBounds(350, 10, 120, 90);
    other->Caption = "Other";
    return other;
}

// Losing and regaining activation takes the focus away from EditB and gives it back without any
// OnExit or OnEnter.
TEST_F(FocusKeys, WindowDeactivationRaisesNoExitOrEnter)
{
    auto other = OtherWindow();
    ShowActive(other.get());
    EXPECT_FALSE(form->EditB->Focused());
    ShowActive(form.get());
    ASSERT_TRUE(WaitFor([&] { return form->EditB->Focused(); }));
    EXPECT_TRUE(form->Log.empty()) << "log: " << (form->Log.empty() ? "" : form->Log.front());
}

TEST_F(FocusKeys, FocusMovedWhileInactiveRaisesEventsOnReturn)
{
    auto other = OtherWindow();
    ShowActive(other.get());
    // While the form is inactive, SetFocus only changes the target; Pump processes pending events
    // to show that none of them raises exit or enter yet.
    form->EditA->SetFocus();
    Pump();
    EXPECT_TRUE(form->Log.empty()) << "nothing while the window is inactive";
    ShowActive(form.get());
    // The deferred exit and enter arrive through window events after reactivation, so the log is
    // polled until both are present.
    EXPECT_TRUE(WaitFor([&] { return form->Log.size() >= 2; }));
    EXPECT_EQ(form->Log, (std::vector<String>{"exit EditB", "enter EditA"}));
    EXPECT_TRUE(form->EditA->Focused());
}

TEST_F(FocusKeys, ClosingTheWindowRaisesNoExit)
{
    // Typing first gives EditB content and a real key history, yet closing still logs only the
    // close event and no exit.
    TypeText(form->EditB, "12");
    form->Log.clear();
    RequestClose(form.get());
    EXPECT_EQ(form->Log, std::vector<String>{"close(caHide) F"});
    EXPECT_FALSE(form->Visible);
    EXPECT_FALSE(WidgetVisible(form.get()));
}

TEST_F(FocusKeys, CloseActionNoneKeepsTheFormOpen)
{
    // The log shows the action the handler received, caHide; NextCloseAction set to caNone is what
    // keeps Visible true.
    form->NextCloseAction = caNone;
    form->Close();
    EXPECT_TRUE(form->Visible);
    EXPECT_EQ(form->Log, std::vector<String>{"close(caHide) F"});
}

// Twelve presses give thirteen entries in Seen because the shifted 'A' is preceded by the Shift
// key's own press. The keypad's Enter arrives as VK_RETURN as well, and Tab comes last so it is
// still seen before focus leaves.
TEST_F(FocusKeys, KeyDownSeesEveryKey)
{
    TKeyEdit *w = form->EditB;
    PressKey(w, 'A');
    PressKey(w, 'A', TShiftState() << ssShift);
    PressKey(w, '5');
    PressKey(w, VK_LEFT);
    PressKey(w, VK_RETURN);
    PressKey(w, VK_RETURN, TShiftState(), true);  // the keypad's Enter
    PressKey(w, VK_ESCAPE);
    PressKey(w, VK_F1 + 4);
    PressKey(w, VK_BACK);
    PressKey(w, VK_OEM_MINUS);
    PressKey(w, VK_OEM_PERIOD);
    PressKey(w, VK_TAB);
    EXPECT_EQ(form->EditB->Seen,
              (std::vector<Word>{'A', VK_SHIFT, 'A', '5', VK_LEFT, VK_RETURN, VK_RETURN, VK_ESCAPE,
                                 VK_F1 + 4, VK_BACK, VK_OEM_MINUS, VK_OEM_PERIOD, VK_TAB}));
    ASSERT_GE(form->Log.size(), 3u);
    EXPECT_EQ(form->Log[0], "key 65 EditB");
    EXPECT_EQ(form->Log[1], "key 16+shift EditB") << "the modifier key itself is a key";
    EXPECT_EQ(form->Log[2], "key 65+shift EditB") << "the shift state arrives";
    EXPECT_TRUE(form->EditA->Focused()) << "Tab still moves on after KeyDown";
}

// Letters typed arrive as upper-case key codes; the handler zeroes 'X', so no character is typed
// and Seen records 0 for it.
TEST_F(FocusKeys, KeyZeroSwallowsTheKey)
{
    form->SwallowKey = 'X';
    TKeyEdit *w = form->EditB;
    TypeText(w, "aXb");
    EXPECT_EQ(form->EditB->Text, "ab");
    EXPECT_EQ(form->EditB->Seen, (std::vector<Word>{'A', 0, 'B'}))
        << "the override sees Key after OnKeyDown";
    form->SwallowKey = VK_TAB;
    // With Tab swallowed the same way, the focus stays on EditB.
    PressKey(w, VK_TAB);
    EXPECT_TRUE(form->EditB->Focused()) << "a swallowed Tab moves nothing";
}

}  // namespace
