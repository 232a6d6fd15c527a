// The widget tests' driver on the Windows backend: the input through the
// widget tests' input library (window messages posted to the real controls,
// vcl_input_win32.h), the message boxes answered from a thread timer, and
// what the windows show, read back through the Windows API.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "VclTestSupport.h"
// After the layer's headers: it brings <windows.h>.
#include "vcl_input_win32.h"

namespace {

// Returns an empty string when the window has no text or the length query fails (zero or
// negative).
String TextOf(HWND Wnd)
{
    const int n = GetWindowTextLengthW(Wnd);
    if (n <= 0)
        return String();
    // Room for n characters plus the terminator; the string is then cut to the count
    // GetWindowTextW actually copied, since the length GetWindowTextLengthW reports can be larger
    // than the text.
    std::wstring w(size_t(n) + 1, L'\0');
    w.resize(size_t(GetWindowTextW(Wnd, w.data(), n + 1)));
    return InputNarrow(w);
}

std::wstring ClassOf(HWND Wnd)
{
    // Class names longer than 63 characters come back cut short; the names compared in this file
    // are all shorter.
    wchar_t name[64] = {};
    GetClassNameW(Wnd, name, 64);
    return name;
}

// Posted rather than sent, so the message waits for the loop; x and y are the middle of the client
// area, e.g. a 75x25 button gets (37, 12).
void PostMouse(HWND Wnd, UINT Msg, WPARAM Buttons)
{
    RECT r = {};
    GetClientRect(Wnd, &r);
    const int x = (r.right - r.left) / 2, y = (r.bottom - r.top) / 2;
    PostMessageW(Wnd, Msg, Buttons, MAKELPARAM(x, y));
}

// A device context of Wnd with its font selected.
class TFontDc {
public:
    // Selects the control's own font, or the stock system font when WM_GETFONT answers null (a
    // control drawing with the default font), so measurements match what the control draws.
    explicit TFontDc(HWND Wnd) : FWnd(Wnd), FDc(GetDC(Wnd))
    {
        auto font = reinterpret_cast<HFONT>(SendMessageW(Wnd, WM_GETFONT, 0, 0));
        Font = font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
        FOld = SelectObject(FDc, Font);
    }
    // The old object goes back into the DC before the DC is released.
    ~TFontDc()
    {
        SelectObject(FDc, FOld);
        ReleaseDC(FWnd, FDc);
    }
    TFontDc(const TFontDc &) = delete;
    TFontDc &operator=(const TFontDc &) = delete;
    HDC Dc() const { return FDc; }
    HFONT Font;

private:
    HWND FWnd;
    HDC FDc;
    HGDIOBJ FOld;
};

// ---- message boxes ----------------------------------------------------------

struct TPendingAnswer {
    TSeenBox *Seen = nullptr;
    String Press;
};
// A single slot: a second AnswerNextBox before the box appears replaces the first request.
TPendingAnswer Pending;

// Returning FALSE stops the enumeration at the first visible window of the dialog class; its
// handle goes to the HWND that Found points at.
BOOL CALLBACK FindBoxProc(HWND Wnd, LPARAM Found)
{
    if (ClassOf(Wnd) == L"#32770" && IsWindowVisible(Wnd)) {
        *reinterpret_cast<HWND *>(Found) = Wnd;
        return FALSE;
    }
    return TRUE;
}

// The visible dialog box of this thread (the modal message box), or null.
HWND FindBox()
{
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindBoxProc, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Compares with the shared icon the system loads for each id; a non-null icon that matches none of
// them is Other.
TBoxIcon IconKind(HICON Icon)
{
    if (!Icon)
        return TBoxIcon::None;
    // The system's shared icons: IDI_HAND, IDI_EXCLAMATION, IDI_ASTERISK,
    // IDI_QUESTION.
    const std::pair<WORD, TBoxIcon> known[] = {
        {32513, TBoxIcon::Error},
        {32515, TBoxIcon::Warning},
        {32516, TBoxIcon::Information},
        {32514, TBoxIcon::Question},
    };
    for (const auto &[id, kind] : known)
        if (LoadIconW(nullptr, MAKEINTRESOURCEW(id)) == Icon)
            return kind;
    return TBoxIcon::Other;
}

struct TBoxParts {
    TSeenBox *Seen;
    String Press;
    HWND PressButton = nullptr;
};

// Hidden children are skipped. A Static with the icon style gives the icon; the first other Static
// that yields text gives Text. Every visible Button is listed by its label with '&' removed, and
// the one equal to Press becomes the button to press (with equal labels, the last one met).
BOOL CALLBACK BoxChildProc(HWND Wnd, LPARAM Parts)
{
    auto *p = reinterpret_cast<TBoxParts *>(Parts);
    if (!IsWindowVisible(Wnd))
        return TRUE;
    const std::wstring cls = ClassOf(Wnd);
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        const LONG_PTR style = GetWindowLongPtrW(Wnd, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            p->Seen->Icon = IconKind(reinterpret_cast<HICON>(SendMessageW(Wnd, STM_GETICON, 0, 0)));
        } else if (p->Seen->Text.empty()) {
            p->Seen->Text = TextOf(Wnd);
        }
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        String label = TextOf(Wnd);
        label.erase(std::remove(label.begin(), label.end(), '&'), label.end());
        p->Seen->Buttons.push_back(label);
        if (label == p->Press)
            p->PressButton = Wnd;
    }
    return TRUE;
}

// From a thread timer, so that it runs inside the box's own modal loop:
// once the box is up, note what it shows and press the button.
VOID CALLBACK AnswerTimer(HWND, UINT, UINT_PTR Id, DWORD)
{
    // A tick returns early while no box is up, so the timer keeps ticking every 10 ms until one
    // is.
    HWND box = FindBox();
    if (!box || !Pending.Seen)
        return;
    // The timer is killed and Pending cleared before the box is read, so the box is answered once
    // and the next AnswerNextBox starts from an empty slot.
    KillTimer(nullptr, Id);
    TBoxParts parts{Pending.Seen, Pending.Press};
    Pending = TPendingAnswer();
    parts.Seen->Seen = true;
    parts.Seen->Title = TextOf(box);
    EnumChildWindows(box, BoxChildProc, reinterpret_cast<LPARAM>(&parts));
    // With no button labelled Press nothing is pressed, and the box stays up.
    if (parts.PressButton) {
        PostMouse(parts.PressButton, WM_LBUTTONDOWN, MK_LBUTTON);
        PostMouse(parts.PressButton, WM_LBUTTONUP, 0);
    }
}

}  // namespace

bool WaitUntil(const std::function<bool()> &Done, int TimeoutMs)
{
    return InputWaitUntil(Done, TimeoutMs);
}

void PumpFor(int Ms)
{
    // Between pumps, MsgWaitForMultipleObjects with no handles sleeps at most 5 ms or until input
    // arrives, so the loop does not spin; the last Pump delivers what came in at the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < end) {
        Pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    Pump();
}

TWidgetRect WidgetRect(const TControl *Control)
{
    HWND w = InputWindow(Control);
    RECT r = {};
    GetWindowRect(w, &r);
    // Screen coordinates into the parent's client coordinates; the RECT is passed as its two
    // corner POINTs.
    MapWindowPoints(HWND_DESKTOP, GetParent(w), reinterpret_cast<POINT *>(&r), 2);
    int height = r.bottom - r.top;
    // A combo box: the closed box (its window may hold the dropped list too).
    COMBOBOXINFO info = {};
    info.cbSize = sizeof info;
    if (_wcsicmp(ClassOf(w).c_str(), L"ComboBox") == 0 && GetComboBoxInfo(w, &info) &&
        !SendMessageW(w, CB_GETDROPPEDSTATE, 0, 0)) {
        // The button's bottom plus its top offset, taking the margin below the button as equal to
        // the one above: a button from 3 to 18 gives 21. Used only when positive and less than the
        // window's height, and only while the list is closed.
        const int closed = info.rcButton.bottom + info.rcButton.top;
        if (closed > 0 && closed < height)
            height = closed;
    }
    return {r.left, r.top, r.right - r.left, height};
}

TWidgetRect ClientArea(const TForm *Form)
{
    RECT r = {};
    GetClientRect(InputWindow(Form), &r);
    // Left and Top stay 0; only the size is read.
    return {0, 0, r.right - r.left, r.bottom - r.top};
}

bool WidgetParentIs(const TControl *Child, const TControl *Parent)
{
    return GetParent(InputWindow(Child)) == InputWindow(Parent);
}

bool WidgetVisible(const TControl *Control)
{
    return IsWindowVisible(InputWindow(Control)) != 0;
}

bool WidgetEnabled(const TControl *Control)
{
    return IsWindowEnabled(InputWindow(Control)) != 0;
}

std::function<bool()> WidgetGone(const TControl *Control)
{
    // The handle is taken now, so the returned test still works after the control object is gone.
    HWND w = InputWindow(Control);
    return [w] { return !IsWindow(w); };
}

TWidgetFont WidgetFont(const TControl *Control)
{
    TWidgetFont r;
    TFontDc dc(InputWindow(Control));
    LOGFONTW lf = {};
    if (GetObjectW(dc.Font, sizeof lf, &lf) == sizeof lf) {
        // A negative lfHeight is the character height itself; a positive one is the cell height,
        // so the internal leading is taken off the measured height: tmHeight 16 with leading 3
        // gives 13.
        if (lf.lfHeight < 0) {
            r.PixelHeight = -lf.lfHeight;
        } else {
            TEXTMETRICW tm = {};
            GetTextMetricsW(dc.Dc(), &tm);
            r.PixelHeight = int(tm.tmHeight - tm.tmInternalLeading);
        }
        // The family sits in the high four bits of lfPitchAndFamily.
        r.SansSerif = (lf.lfPitchAndFamily & 0xF0) == FF_SWISS;
    }
    wchar_t face[LF_FACESIZE] = {};
    if (GetTextFaceW(dc.Dc(), LF_FACESIZE, face) > 0)
        r.Family = InputNarrow(face);
    return r;
}

TTextSize TextExtent(const TControl *Control, const String &Text)
{
    TFontDc dc(InputWindow(Control));
    const std::wstring w = InputWide(Text);
    SIZE size = {};
    GetTextExtentPoint32W(dc.Dc(), w.c_str(), int(w.size()), &size);
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc.Dc(), &tm);
    // The height is one line of the font, tmHeight, whatever Text holds.
    return {int(size.cx), int(tm.tmHeight)};
}

void AnswerNextBox(TSeenBox *Seen, const String &Press)
{
    Pending = TPendingAnswer{Seen, Press};
    // A thread timer (no window) every 10 ms; its id is handed to AnswerTimer, which kills it.
    SetTimer(nullptr, 0, 10, AnswerTimer);
}
