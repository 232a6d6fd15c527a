// The driver on the Win32 backend: window messages posted to the controls'
// windows the way a user's input arrives. The layer's loop
// (Application->ProcessMessages) runs TranslateMessage, so a posted key makes
// its WM_CHAR as a typed one does; keys go to the window that has the focus
// (for an editable combo box that is its inner edit); a click is the left
// button going down and up at the centre of the window under it, so a button
// takes the focus and sends BN_CLICKED itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Drive.h"

// After the layer's headers (Drive.h): <windows.h> defines their constant
// names as macros.
#include <vcl/Win32Access.h>

namespace {

HWND Window(const TControl *c)
{
    HWND h = VclWindow(c);
    if (!h)
        ADD_FAILURE() << c->Name.Get() << " has no window";
    return h;
}

// The window that takes c's keys: the focus when it is c or inside it, else
// c's own window.
HWND KeyTarget(const TControl *c)
{
    HWND h = Window(c);
    HWND focus = GetFocus();
    if (focus && (focus == h || IsChild(h, focus)))
        return focus;
    return h;
}

bool IsExtendedKey(Word Key)
{
    return (Key >= VK_PRIOR && Key <= VK_DOWN) || Key == VK_INSERT || Key == VK_DELETE;
}

// The keyboard state that GetKeyState reports while a key is held with Shift:
// posted messages do not change it, so it is set here for the time of the key
// and put back afterwards.
class HeldModifiers {
public:
    explicit HeldModifiers(TShiftState Shift)
    {
        GetKeyboardState(FSaved);
        BYTE state[256];
        std::memcpy(state, FSaved, sizeof state);
        auto hold = [&](int Key, int Left) { state[Key] = state[Left] = 0x80; };
        if (Shift.Contains(ssShift))
            hold(VK_SHIFT, VK_LSHIFT);
        if (Shift.Contains(ssCtrl))
            hold(VK_CONTROL, VK_LCONTROL);
        if (Shift.Contains(ssAlt))
            hold(VK_MENU, VK_LMENU);
        SetKeyboardState(state);
    }
    ~HeldModifiers() { SetKeyboardState(FSaved); }
    HeldModifiers(const HeldModifiers &) = delete;
    HeldModifiers &operator=(const HeldModifiers &) = delete;

private:
    BYTE FSaved[256];
};

// Posts the key's press, lets the loop deliver it (and the character it
// makes), then its release.
void PostKey(HWND Target, Word Key, TShiftState Shift)
{
    const HeldModifiers held(Shift);
    const bool alt = Shift.Contains(ssAlt) && !Shift.Contains(ssCtrl);
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(Key, MAPVK_VK_TO_VSC) & 0xFF) << 16;
    LPARAM flags = 1 | scan;
    if (IsExtendedKey(Key))
        flags |= LPARAM{1} << 24;
    if (alt)
        flags |= LPARAM{1} << 29;
    PostMessageW(Target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, Key, flags);
    Pump();
    flags |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
    PostMessageW(Target, alt ? WM_SYSKEYUP : WM_KEYUP, Key, flags);
    Pump();
}

std::wstring Wide(const std::string &Text)
{
    if (Text.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), w.data(), n);
    return w;
}

}  // namespace

void Pump()
{
    // Until nothing is pending; bounded, as a window that keeps invalidating
    // itself would keep the queue busy for ever.
    for (int round = 0; round < 100; ++round) {
        Application->ProcessMessages();
        if (HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0)
            break;
    }
}

bool ShowAndActivate(TForm *Form)
{
    Form->Show();
    HWND window = Window(Form);
    SetForegroundWindow(window);
    const bool active = WaitUntil([window] { return GetActiveWindow() == window; }, 5000);
    Pump();
    return active;
}

void RequestClose(TForm *Form)
{
    PostMessageW(Window(Form), WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
}

void Click(TControl *c)
{
    HWND h = Window(c);
    RECT r{};
    GetClientRect(h, &r);
    POINT at{(r.right - r.left) / 2, (r.bottom - r.top) / 2};
    // The press lands on the innermost window under the pointer (the edit
    // inside an editable combo box).
    for (;;) {
        HWND child = ChildWindowFromPointEx(h, at, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
        if (!child || child == h)
            break;
        MapWindowPoints(h, child, &at, 1);
        h = child;
    }
    // A disabled window takes no click.
    if (!IsWindowEnabled(h))
        return;
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, where);
    Pump();
    PostMessageW(h, WM_LBUTTONUP, 0, where);
    Pump();
}

void PressKey(TControl *c, Word Key, TShiftState Shift)
{
    PostKey(KeyTarget(c), Key, Shift);
}

void TypeText(TControl *c, const std::string &Text)
{
    for (const wchar_t ch : Wide(Text)) {
        HWND target = KeyTarget(c);
        const SHORT key = VkKeyScanW(ch);
        // A character the keyboard layout has no plain or shifted key for
        // arrives as the character alone, as from an input method.
        if (key == -1 || (HIBYTE(key) & ~1) != 0) {
            PostMessageW(target, WM_CHAR, ch, 1);
            Pump();
            continue;
        }
        TShiftState shift;
        if (HIBYTE(key) & 1)
            shift << ssShift;
        PostKey(target, LOBYTE(key), shift);
    }
}

void TypeInto(TFloatEdit *e, const std::string &Text)
{
    Click(e);
    // The user picks the whole text, then types over it.
    SendMessageW(KeyTarget(e), EM_SETSEL, 0, -1);
    PressKey(e, VK_BACK);
    TypeText(e, Text);
}

WidgetRect RectInParent(const TControl *c)
{
    HWND h = Window(c);
    RECT r{};
    GetWindowRect(h, &r);
    // A child's rectangle in its parent's client area; a top-level window's
    // on the screen.
    if (GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)
        MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT *>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool WindowShown(const TControl *c)
{
    return IsWindowVisible(Window(c)) != FALSE;
}

bool ComboEditable(const TComboBox *c)
{
    HWND h = Window(c);
    wchar_t cls[32] = L"";
    GetClassNameW(h, cls, 32);
    if (lstrcmpiW(cls, L"ComboBox") != 0) {
        ADD_FAILURE() << c->Name.Get() << " has no combo box window";
        return false;
    }
    return (GetWindowLongPtrW(h, GWL_STYLE) & 3) != CBS_DROPDOWNLIST;
}
