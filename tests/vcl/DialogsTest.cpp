// Message boxes: the real modal box, answered by the test as a person does,
// and the hook.
#include <algorithm>

#include "VclTestSupport.h"

namespace {

// One row per message-box kind: the arguments passed to MessageDlg, the button the test then
// presses, and what the shown box must carry.
struct BoxCase {
    const char *what;
    const char *text;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    const char *press;  // the label of the button the test presses
    int result;         // what MessageDlg returns then
    TBoxIcon icon;
    const char *title;
    // Listed here in ascending order, because the loop sorts the labels it saw before comparing
    // them.
    std::vector<String> labels;  // every button shown, in any order
};

TEST(Dialogs, MessageDlgShowsAModalBoxAndReturnsThePressedButton)
{
    // Each case presses a different button, so mrOk, mrNo, mrCancel and mrYes are each checked
    // once as return values, while icon and title follow the dialog type.
    const BoxCase cases[] = {
        {"error",
         "Cannot create file /x/y.ini",
         mtError,
         TMsgDlgButtons() << mbOK,
         "OK",
         mrOk,
         TBoxIcon::Error,
         "Error",
         {"OK"}},
        {"confirmation",
         "Sure?",
         mtConfirmation,
         TMsgDlgButtons() << mbYes << mbNo,
         "No",
         mrNo,
         TBoxIcon::Question,
         "Confirm",
         {"No", "Yes"}},
        {"warning",
         "Overwrite?",
         mtWarning,
         TMsgDlgButtons() << mbOK << mbCancel,
         "Cancel",
         mrCancel,
         TBoxIcon::Warning,
         "Warning",
         {"Cancel", "OK"}},
        {"information",
         "Done.",
         mtInformation,
         TMsgDlgButtons() << mbYes << mbNo << mbCancel,
         "Yes",
         mrYes,
         TBoxIcon::Information,
         "Information",
         {"Cancel", "No", "Yes"}},
    };
    for (const BoxCase &c : cases) {
        // A fresh record per case, so a box seen in an earlier case cannot satisfy Seen here.
        TSeenBox seen;
        // The answer is arranged before the call because MessageDlg is modal and returns only once
        // a button is pressed.
        AnswerNextBox(&seen, c.press);
        EXPECT_EQ(MessageDlg(c.text, c.type, c.buttons, 0), c.result) << c.what;
        // ASSERT leaves the whole test on the first case without a box, since the remaining checks
        // would compare empty fields.
        ASSERT_TRUE(seen.Seen) << c.what << ": no modal box";
        EXPECT_EQ(seen.Icon, c.icon) << c.what;
        EXPECT_EQ(seen.Title, c.title) << c.what;
        EXPECT_EQ(seen.Text, c.text) << c.what;
        // Sorting makes the comparison independent of the order in which the box lays out its
        // buttons.
        std::sort(seen.Buttons.begin(), seen.Buttons.end());
        EXPECT_EQ(seen.Buttons, c.labels) << c.what;
    }
}

TEST(Dialogs, HookAnswersEveryBox)
{
    // While boxes lives, each box is recorded instead of shown and answered with mrCancel, which
    // is what MessageDlg returns below.
    TBoxRecorder boxes(mrCancel);
    EXPECT_EQ(MessageDlg("m", mtWarning, TMsgDlgButtons() << mbOK << mbCancel, 0), mrCancel);
    ShowMessage("hello");
    Exception e("Failure.");
    Application->ShowException(&e);
    try {
        throw std::runtime_error("std failure");
    } catch (...) {
        // With nullptr, HandleException reports the exception being caught; a std::exception gets
        // a period added to its what() text, giving "std failure.".
        Application->HandleException(nullptr);
    }
    try {
        throw 42;
    } catch (...) {
        // A thrown value that is no exception class still produces a box, with empty text.
        Application->HandleException(nullptr);
    }
    // One recorded box per call above, in call order; ShowMessage's box takes the application
    // title as caption.
    ASSERT_EQ(boxes.Boxes.size(), 5u);
    EXPECT_EQ(boxes.Boxes[0].Caption, "Warning");
    EXPECT_TRUE(boxes.Boxes[0].Buttons.Contains(mbCancel));
    EXPECT_EQ(boxes.Boxes[1].Caption, Application->Title.Get());
    EXPECT_EQ(boxes.Boxes[2].Text, "Failure.") << "no second period";
    EXPECT_EQ(boxes.Boxes[3].Text, "std failure.");
    EXPECT_EQ(boxes.Boxes[4].Text, "");
}

}  // namespace
