// Driving the window as a user does: clicks, keys and focus changes through
// the native widgets behind the controls, on whichever backend the layer was
// built for (Qt's offscreen platform, or the Windows API under wine); and a
// private folder per test for the settings file. Nothing here names a
// toolkit type, so the tests that use it run on both.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

#include "Floatedit.h"

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

std::string ReadFile(const std::filesystem::path &Path);
void WriteFile(const std::filesystem::path &Path, const std::string &Text);

// Lets the event loop deliver what is pending.
void Pump();
// Pumps the event loop until Done holds or TimeoutMs have passed; whether
// Done held.
bool WaitUntil(const std::function<bool()> &Done, int TimeoutMs);

// Shows the form and makes it the active window; false if it never became active.
bool ShowAndActivate(TForm *Form);
// Asks the form to close as its title bar's close box does (the toolkit's
// own close request, not TForm::Close).
void RequestClose(TForm *Form);

void Click(TControl *c);
// A key pressed and released with the given modifiers held, delivered to the
// native widget that has the keyboard focus inside c (c itself when the focus
// is elsewhere).
void PressKey(TControl *c, Word Key, TShiftState Shift = TShiftState());
// Types Text key by key into c as a user does (no selection first).
void TypeText(TControl *c, const std::string &Text);
// Clicks into the box and replaces its text by typing Text (no commit).
void TypeInto(TFloatEdit *e, const std::string &Text);
void PressEnter(TControl *c);
void PressTab(TControl *c);
// Picks item Index of the list with the keyboard, as a user does; false if
// the list did not get there.
bool Choose(TComboBox *c, int Index);

// What the native widgets show.
// The widget's rectangle in its parent's client area.
struct WidgetRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const WidgetRect &o) const
    {
        return Left == o.Left && Top == o.Top && Width == o.Width && Height == o.Height;
    }
    bool operator!=(const WidgetRect &o) const { return !(*this == o); }
};
std::ostream &operator<<(std::ostream &os, const WidgetRect &r);
WidgetRect RectInParent(const TControl *c);
// Whether the native window of c is shown (c and all its parents).
bool WindowShown(const TControl *c);
// Whether the list's text can be typed into (false for a pick-only list).
bool ComboEditable(const TComboBox *c);
