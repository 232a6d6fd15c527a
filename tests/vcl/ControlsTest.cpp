// Combo box, timer, edit box, button and ownership of the widgets.
#include <chrono>
#include <thread>

#include "VclTestSupport.h"

namespace {

// Its fields and handlers are filled by name from kCtlForm through FormTable. The Change handler
// that the description names is not among the handlers registered here, so it has to come through
// AddHandlers, and its calls land in the inherited Log as "change <name>".
class TCtlForm : public TLogForm {
public:
    explicit TCtlForm(TComponent *AOwner) : TLogForm(AOwner) {}
    TComboBox *cbChan = nullptr;
    TEdit *Edit1 = nullptr;
    TButton *Button1 = nullptr;
    TLabel *Label1 = nullptr;
    TTimer *Timer1 = nullptr;
    int Ticks = 0;
    bool ThrowOnTick = false;
    void Tick(TObject *)
    {
        ++Ticks;
        if (ThrowOnTick)
            throw Exception("tick failed");
    }
    void Fail(TObject *) { throw Exception("Handler failed"); }
    static const TFormTable &FormTable()
    {
        // A lambda is used because AddHandlers takes the built table and returns it; the static
        // makes sure this happens only once.
        static TFormTable t = [] {
            TFormTable table("TCtlForm");
            table.Field("cbChan", &TCtlForm::cbChan)
                .Field("Edit1", &TCtlForm::Edit1)
                .Field("Button1", &TCtlForm::Button1)
                .Field("Label1", &TCtlForm::Label1)
                .Field("Timer1", &TCtlForm::Timer1)
                .Handler("Tick", &TCtlForm::Tick)
                .Handler("Fail", &TCtlForm::Fail);
            return AddHandlers(table);
        }();
        return t;
    }
};

// '&&' in a caption stands for one shown '&'. The timer starts disabled with a 10 ms interval, and
// Button1's click runs Fail, which throws.
const char *const kCtlForm = R"(object F: TCtlForm
  Width = 400
  Height = 300
  object cbChan: TComboBox
    Left = 8
    Top = 8
    Style = csDropDownList
    Items.Strings = ('CHAN 1' 'CHAN 2' 'CHAN 3' 'ALL')
    ItemIndex = 0
    TabOrder = 0
    OnChange = Change
  end
  object Edit1: TEdit
    Left = 8
    Top = 40
    TabOrder = 1
    OnChange = Change
  end
  object Button1: TButton
    Left = 8
    Top = 80
    TabOrder = 2
    Caption = 'Go'
    OnClick = Fail
  end
  object Label1: TLabel
    Left = 100
    Width = 3
    Top = 8
    Caption = 'A &&B'
  end
  object Timer1: TTimer
    Enabled = False
    Interval = 10
    OnTimer = Tick
  end
end
)";

class Controls : public ::testing::Test {
protected:
    // Each test gets a fresh form, and the unique_ptr frees it afterwards.
    void SetUp() override { form.reset(NewFormFromText<TCtlForm>(nullptr, kCtlForm, "ctl.dfm")); }
    std::unique_ptr<TCtlForm> form;
};

TEST_F(Controls, ItemIndexFromCodeRaisesNoChangeButTheUsersChoiceDoes)
{
    TComboBox *cb = form->cbChan;
    cb->ItemIndex = 2;
    EXPECT_EQ(cb->ItemIndex, 2);
    EXPECT_EQ(cb->Text, "CHAN 3");
    // Both 9 (past the four items) and -5 leave the selection at -1.
    cb->ItemIndex = 9;
    EXPECT_EQ(cb->ItemIndex, -1) << "an index outside the list leaves no selection";
    cb->ItemIndex = -5;
    EXPECT_EQ(cb->ItemIndex, -1);
    cb->ItemIndex = 0;
    EXPECT_TRUE(form->Log.empty()) << "no OnChange from code";

    ShowActive(form.get());
    cb->SetFocus();
    // The user's Down key moves the selection from 0 to 1 and, unlike assignment from code, fires
    // OnChange.
    PressKey(cb, VK_DOWN);
    EXPECT_EQ(cb->ItemIndex, 1);
    EXPECT_EQ(form->Log, std::vector<String>{"change cbChan"});
    PressKey(cb, VK_DOWN);
    EXPECT_EQ(cb->ItemIndex, 2);
    EXPECT_EQ(form->Log.size(), 2u);
}

TEST_F(Controls, ComboItemsDoNotSelectByThemselves)
{
    TComboBox *cb = form->cbChan;
    cb->Items->Clear();
    cb->Items->Add("a");
    cb->Items->Add("b");
    EXPECT_EQ(cb->ItemIndex, -1) << "adding to an empty list selects nothing";
    cb->ItemIndex = 1;
    cb->Items->Insert(0, "z");
    // Inserting "z" at index 0 shifts the selected "b" from index 1 to index 2.
    EXPECT_EQ(cb->ItemIndex, 2) << "the selected item stays selected";
    cb->Items->Delete(2);
    // Index 2 holds the selected "b", so removing it leaves the list as {"z", "a"} with nothing
    // selected.
    EXPECT_EQ(cb->ItemIndex, -1) << "deleting the selected item clears the selection";
    EXPECT_EQ(cb->Items->ToVector(), (std::vector<String>{"z", "a"}));
    cb->Text = "a";
    EXPECT_EQ(cb->ItemIndex, 1) << "a pick-only list selects the item of that text";
    cb->DropDownCount = 9;
    EXPECT_EQ(cb->DropDownCount, 9);
    TComboBox fresh(nullptr);
    EXPECT_EQ(fresh.DropDownCount, 8);
    EXPECT_EQ(fresh.ItemIndex, -1);
    EXPECT_TRUE(form->Log.empty());
}

TEST_F(Controls, TimerTicksOnlyThroughTheEventLoop)
{
    form->Timer1->Enabled = true;
    // 60 ms covers six 10 ms intervals, yet without pumped events no tick runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(form->Ticks, 0) << "no tick without the event loop";
    EXPECT_TRUE(WaitFor([&] { return form->Ticks >= 3; }));
    form->Timer1->Enabled = false;
    int ticks = form->Ticks;
    PumpFor(60);
    EXPECT_EQ(form->Ticks, ticks) << "a disabled timer does not tick";
    // A timer that is enabled but has interval 0 still never ticks.
    form->Timer1->Interval = 0;
    form->Timer1->Enabled = true;
    PumpFor(60);
    EXPECT_EQ(form->Ticks, ticks) << "interval 0 stops the timer";
}

TEST_F(Controls, TimerHandlerExceptionIsShownAndTheTimerGoesOn)
{
    TBoxRecorder boxes;
    form->ThrowOnTick = true;
    form->Timer1->Enabled = true;
    ASSERT_TRUE(WaitFor([&] { return form->Ticks >= 2; }));
    // Each failing tick shows its own box, so two or more boxes prove the timer kept running after
    // the first exception.
    ASSERT_GE(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "tick failed.");
}

TEST_F(Controls, EditTextAndChanges)
{
    TEdit *e = form->Edit1;
    e->SetTextBuf("12.5");
    EXPECT_EQ(e->Text, "12.5");
    EXPECT_EQ(e->GetTextLen(), 4);
    char buf[3];
    // A 3-byte buffer holds two characters plus the terminator, so "12.5" is cut to "12" and the
    // call returns 2.
    EXPECT_EQ(e->GetTextBuf(buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "12");
    // The null buffer clears the text, which is the second change logged.
    e->SetTextBuf(nullptr);
    EXPECT_EQ(e->Text, "");
    EXPECT_EQ(form->Log, (std::vector<String>{"change Edit1", "change Edit1"}));
    e->Text = "";
    EXPECT_EQ(form->Log.size(), 2u) << "the same text is no change";

    ShowActive(form.get());
    e->SetFocus();
    TypeText(e, "ab");
    EXPECT_EQ(e->Text, "ab");
    // Typing "ab" is two edits, each logged as a change, for a total of four.
    EXPECT_EQ(form->Log.size(), 4u);
    e->SelectAll();
    EXPECT_EQ(e->SelLength, 2);
    EXPECT_EQ(e->GetSelText(), "ab");
    e->Invalidate();
    e->Repaint();
}

TEST_F(Controls, HandlerExceptionIsShownAndTheLoopGoesOn)
{
    TBoxRecorder boxes;
    ShowActive(form.get());
    Click(form->Button1);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Handler failed.")
        << "a period is added as the class library does";
    EXPECT_EQ(boxes.Boxes[0].Type, mtError);
    EXPECT_EQ(boxes.Boxes[0].Caption, Application->Title.Get());
    Click(form->Button1);
    EXPECT_EQ(boxes.Boxes.size(), 2u);
}

// The caption keeps "&&" as written, while the size is measured on the shown text "A &B".
TEST_F(Controls, LabelsAndCaptions)
{
    EXPECT_EQ(form->Label1->Caption, "A &&B");
    const TTextSize shown = TextExtent(form->Label1, "A &B");
    EXPECT_EQ(form->Label1->Width, shown.Width) << "AutoSize fits the caption";
    EXPECT_EQ(form->Label1->Height, shown.Height);
    EXPECT_EQ(form->Label1->Left, 100) << "the position stays";
    form->Label1->Caption = "Acc/Dec:";
    EXPECT_EQ(form->Label1->Width, TextExtent(form->Label1, "Acc/Dec:").Width);
    form->Label1->AutoSize = false;
    form->Label1->Width = 5;
    form->Label1->Caption = "long caption";
    EXPECT_EQ(form->Label1->Width, 5) << "without AutoSize the size stays";
    // WidgetRect reads the native widget, which confirms that the fixed width of 5 reached it as
    // well.
    EXPECT_EQ(WidgetRect(form->Label1).Width, 5);
    form->Button1->Caption = "Exit";
    EXPECT_EQ(form->Button1->Caption, "Exit");
}

TEST_F(Controls, ALabelTakesNoFocus)
{
    ShowActive(form.get());
    form->Edit1->SetFocus();
    Click(form->Label1);
    EXPECT_TRUE(form->Edit1->Focused()) << "clicking a label leaves the focus where it was";
}

TEST_F(Controls, TheFormFreesItsControlsAndWidgets)
{
    // The checks are taken before the form is freed, because afterwards the controls can no longer
    // be reached.
    const auto editGone = WidgetGone(form->Edit1);
    const auto windowGone = WidgetGone(form.get());
    EXPECT_FALSE(editGone());
    form.reset();
    EXPECT_TRUE(editGone());
    EXPECT_TRUE(windowGone());
}

TEST_F(Controls, ControlsCanBeMadeInCode)
{
    auto *b = new TButton(form.get());
    // A new control has no Parent yet, so it is not visible.
    EXPECT_FALSE(WidgetVisible(b));
    b->Parent = form.get();
    b->SetBounds(10, 200, 60, 20);
    b->Caption = "New";
    ShowActive(form.get());
    EXPECT_TRUE(WidgetVisible(b));
    EXPECT_TRUE(WidgetParentIs(b, form.get()));
    EXPECT_EQ(WidgetRect(b), (TWidgetRect{10, 200, 60, 20}));
    b->Visible = false;
    EXPECT_FALSE(WidgetVisible(b));
    b->Enabled = false;
    EXPECT_FALSE(WidgetEnabled(b));
    // The button is hidden and disabled, so it cannot take focus and SetFocus throws.
    EXPECT_THROW(b->SetFocus(), EInvalidOperation);
    delete b;
    // The four controls from the description remain: cbChan, Edit1, Button1 and Label1. The timer
    // is not counted as a control.
    EXPECT_EQ(form->ControlCount, 4);
}

}  // namespace
