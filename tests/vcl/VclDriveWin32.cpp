// The widget tests' driver on the Windows backend: window messages posted
// to the real controls (keys to the window that has the focus, so that the
// backend's loop makes the characters with TranslateMessage; button presses
// at a control's centre; the close box's WM_SYSCOMMAND), then the layer's
// own loop (Application->ProcessMessages) until nothing is pending; and what
// the windows show, read back through the Windows API.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "VclTestSupport.h"
// After the layer's headers: it brings <windows.h>.
#include "vcl/Win32Access.h"

namespace {

std::wstring Wide(const String &S)
{
    if (S.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, S.data(), int(S.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, S.data(), int(S.size()), w.data(), n);
    return w;
}

String Narrow(const std::wstring &W)
{
    if (W.empty())
        return String();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, W.data(), int(W.size()), nullptr, 0, nullptr, nullptr);
    String s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, W.data(), int(W.size()), s.data(), n, nullptr, nullptr);
    return s;
}

String TextOf(HWND Wnd)
{
    const int n = GetWindowTextLengthW(Wnd);
    if (n <= 0)
        return String();
    std::wstring w(size_t(n) + 1, L'\0');
    w.resize(size_t(GetWindowTextW(Wnd, w.data(), n + 1)));
    return Narrow(w);
}

std::wstring ClassOf(HWND Wnd)
{
    wchar_t name[64] = {};
    GetClassNameW(Wnd, name, 64);
    return name;
}

HWND WindowOf(const TControl *Control)
{
    HWND w = VclWindow(Control);
    EXPECT_NE(w, nullptr) << "the control has no window";
    return w;
}

// The window with the keyboard focus inside Control's (its own, or a child
// such as an editable combo box's edit), else Control's own.
HWND KeyTarget(const TControl *Control)
{
    HWND w = WindowOf(Control);
    HWND focus = GetFocus();
    if (focus && (focus == w || IsChild(w, focus)))
        return focus;
    return w;
}

// Holds or lets go of a key in the thread's keyboard state, which
// GetKeyState (the modifiers a key arrives with) and TranslateMessage (the
// character it types) read; posted key messages do not change it.
void Hold(UINT Vk, bool Down)
{
    BYTE state[256] = {};
    GetKeyboardState(state);
    state[Vk] = Down ? 0x80 : 0;
    if (Vk == VK_SHIFT)
        state[VK_LSHIFT] = state[Vk];
    if (Vk == VK_CONTROL)
        state[VK_LCONTROL] = state[Vk];
    if (Vk == VK_MENU)
        state[VK_LMENU] = state[Vk];
    SetKeyboardState(state);
}

bool AltHeld()
{
    BYTE state[256] = {};
    GetKeyboardState(state);
    return (state[VK_MENU] & 0x80) != 0;
}

// One key message as the keyboard sends it: repeat count 1, the scan code,
// the extended bit (keypad Enter), Alt as context, the previous state and
// the transition for a release. With Alt (and without Ctrl) keys are
// system keys.
void PostKey(HWND Target, UINT Vk, bool Down, bool Extended)
{
    const UINT scan = MapVirtualKeyW(Vk, MAPVK_VK_TO_VSC);
    LPARAM lp = 1 | LPARAM(scan & 0xFF) << 16;
    if (Extended)
        lp |= LPARAM(1) << 24;
    const bool alt = AltHeld() && GetKeyState(VK_CONTROL) >= 0;
    if (alt)
        lp |= LPARAM(1) << 29;
    if (!Down)
        lp |= LPARAM(3) << 30;
    UINT msg = Down ? WM_KEYDOWN : WM_KEYUP;
    if (alt || (Vk == VK_MENU && !Down))
        msg = Down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    PostMessageW(Target, msg, WPARAM(Vk), lp);
}

std::vector<UINT> ModifierKeys(TShiftState Shift)
{
    std::vector<UINT> keys;
    if (Shift.Contains(ssCtrl))
        keys.push_back(VK_CONTROL);
    if (Shift.Contains(ssAlt))
        keys.push_back(VK_MENU);
    if (Shift.Contains(ssShift))
        keys.push_back(VK_SHIFT);
    return keys;
}

void PostMouse(HWND Wnd, UINT Msg, WPARAM Buttons)
{
    RECT r = {};
    GetClientRect(Wnd, &r);
    const int x = (r.right - r.left) / 2, y = (r.bottom - r.top) / 2;
    PostMessageW(Wnd, Msg, Buttons, MAKELPARAM(x, y));
}

// Press and release of the left button at the centre of Wnd.
void ClickWindow(HWND Wnd)
{
    PostMouse(Wnd, WM_LBUTTONDOWN, MK_LBUTTON);
    Pump();
    if (IsWindow(Wnd))
        PostMouse(Wnd, WM_LBUTTONUP, 0);
    Pump();
}

// A device context of Wnd with its font selected.
class TFontDc {
public:
    explicit TFontDc(HWND Wnd) : FWnd(Wnd), FDc(GetDC(Wnd))
    {
        auto font = reinterpret_cast<HFONT>(SendMessageW(Wnd, WM_GETFONT, 0, 0));
        Font = font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
        FOld = SelectObject(FDc, Font);
    }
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
TPendingAnswer Pending;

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
    HWND box = FindBox();
    if (!box || !Pending.Seen)
        return;
    KillTimer(nullptr, Id);
    TBoxParts parts{Pending.Seen, Pending.Press};
    Pending = TPendingAnswer();
    parts.Seen->Seen = true;
    parts.Seen->Title = TextOf(box);
    EnumChildWindows(box, BoxChildProc, reinterpret_cast<LPARAM>(&parts));
    if (parts.PressButton) {
        PostMouse(parts.PressButton, WM_LBUTTONDOWN, MK_LBUTTON);
        PostMouse(parts.PressButton, WM_LBUTTONUP, 0);
    }
}

}  // namespace

void Pump()
{
    Application->ProcessMessages();
}

bool WaitUntil(const std::function<bool()> &Done, int TimeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        Pump();
        if (Done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return Done();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

void PumpFor(int Ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < end) {
        Pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    Pump();
}

bool ShowAndActivate(TForm *Form)
{
    Form->Show();
    HWND w = WindowOf(Form);
    if (GetActiveWindow() != w) {
        SetForegroundWindow(w);
        SetActiveWindow(w);
    }
    return WaitUntil([w] { return GetActiveWindow() == w; }, 5000);
}

void RequestClose(TForm *Form)
{
    PostMessageW(WindowOf(Form), WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
}

void Click(TControl *Control)
{
    ClickWindow(WindowOf(Control));
}

void PressKey(TControl *Control, Word Key, TShiftState Shift, bool Keypad)
{
    const std::vector<UINT> mods = ModifierKeys(Shift);
    for (UINT m : mods) {
        Hold(m, true);
        PostKey(KeyTarget(Control), m, true, false);
        Pump();
    }
    Hold(Key, true);
    PostKey(KeyTarget(Control), Key, true, Keypad);
    Pump();
    Hold(Key, false);
    PostKey(KeyTarget(Control), Key, false, Keypad);
    Pump();
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) {
        Hold(*it, false);
        PostKey(KeyTarget(Control), *it, false, false);
        Pump();
    }
}

void TypeText(TControl *Control, const String &Text)
{
    for (const char c : Text) {
        const bool upper = c >= 'A' && c <= 'Z';
        const UINT vk = c >= 'a' && c <= 'z'                ? UINT(c - 'a' + 'A')
                        : (upper || (c >= '0' && c <= '9')) ? UINT(c)
                        : c == ' '                          ? UINT(VK_SPACE)
                        : c == '.'                          ? UINT(VK_OEM_PERIOD)
                        : c == ','                          ? UINT(VK_OEM_COMMA)
                        : c == '-'                          ? UINT(VK_OEM_MINUS)
                        : c == '+'                          ? UINT(VK_OEM_PLUS)
                                                            : 0u;
        if (!vk) {
            ADD_FAILURE() << "the driver cannot type '" << c << "'";
            continue;
        }
        // A capital: the shift state held for the character, without a
        // press of the Shift key of its own.
        if (upper)
            Hold(VK_SHIFT, true);
        Hold(vk, true);
        PostKey(KeyTarget(Control), vk, true, false);
        Pump();
        Hold(vk, false);
        PostKey(KeyTarget(Control), vk, false, false);
        Pump();
        if (upper)
            Hold(VK_SHIFT, false);
    }
}

TWidgetRect WidgetRect(const TControl *Control)
{
    HWND w = WindowOf(Control);
    RECT r = {};
    GetWindowRect(w, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(w), reinterpret_cast<POINT *>(&r), 2);
    int height = r.bottom - r.top;
    // A combo box: the closed box (its window may hold the dropped list too).
    COMBOBOXINFO info = {};
    info.cbSize = sizeof info;
    if (_wcsicmp(ClassOf(w).c_str(), L"ComboBox") == 0 && GetComboBoxInfo(w, &info) &&
        !SendMessageW(w, CB_GETDROPPEDSTATE, 0, 0)) {
        const int closed = info.rcButton.bottom + info.rcButton.top;
        if (closed > 0 && closed < height)
            height = closed;
    }
    return {r.left, r.top, r.right - r.left, height};
}

TWidgetRect ClientArea(const TForm *Form)
{
    RECT r = {};
    GetClientRect(WindowOf(Form), &r);
    return {0, 0, r.right - r.left, r.bottom - r.top};
}

bool WidgetParentIs(const TControl *Child, const TControl *Parent)
{
    return GetParent(WindowOf(Child)) == WindowOf(Parent);
}

bool WidgetVisible(const TControl *Control)
{
    return IsWindowVisible(WindowOf(Control)) != 0;
}

bool WidgetEnabled(const TControl *Control)
{
    return IsWindowEnabled(WindowOf(Control)) != 0;
}

std::function<bool()> WidgetGone(const TControl *Control)
{
    HWND w = WindowOf(Control);
    return [w] { return !IsWindow(w); };
}

TWidgetFont WidgetFont(const TControl *Control)
{
    TWidgetFont r;
    TFontDc dc(WindowOf(Control));
    LOGFONTW lf = {};
    if (GetObjectW(dc.Font, sizeof lf, &lf) == sizeof lf) {
        if (lf.lfHeight < 0) {
            r.PixelHeight = -lf.lfHeight;
        } else {
            TEXTMETRICW tm = {};
            GetTextMetricsW(dc.Dc(), &tm);
            r.PixelHeight = int(tm.tmHeight - tm.tmInternalLeading);
        }
        r.SansSerif = (lf.lfPitchAndFamily & 0xF0) == FF_SWISS;
    }
    wchar_t face[LF_FACESIZE] = {};
    if (GetTextFaceW(dc.Dc(), LF_FACESIZE, face) > 0)
        r.Family = Narrow(face);
    return r;
}

TTextSize TextExtent(const TControl *Control, const String &Text)
{
    TFontDc dc(WindowOf(Control));
    const std::wstring w = Wide(Text);
    SIZE size = {};
    GetTextExtentPoint32W(dc.Dc(), w.c_str(), int(w.size()), &size);
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc.Dc(), &tm);
    return {int(size.cx), int(tm.tmHeight)};
}

void AnswerNextBox(TSeenBox *Seen, const String &Press)
{
    Pending = TPendingAnswer{Seen, Press};
    SetTimer(nullptr, 0, 10, AnswerTimer);
}
