// The Windows half: window messages posted to the controls' windows the way
// a user's input arrives, then the layer's own loop
// (Application->ProcessMessages), which runs TranslateMessage, so that a
// posted key makes its WM_CHAR as a typed one does. Keys go to the window
// that has the focus (for an editable combo box that is its inner edit); a
// click is the left button going down and up at the centre of the window
// under it, so a button takes the focus and sends BN_CLICKED itself.
#include "vcl_input_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

// The keys whose messages carry the extended bit: the dedicated navigation
// block and, on the numeric keypad, Enter and '/'.
bool IsExtendedKey(UINT Vk, bool Keypad)
{
    if (Keypad)
        return Vk == VK_RETURN || Vk == VK_DIVIDE;
    return (Vk >= VK_PRIOR && Vk <= VK_DOWN) || Vk == VK_INSERT || Vk == VK_DELETE;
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
// the extended bit, Alt as context, the previous state and the transition
// for a release. With Alt (and without Ctrl) keys are system keys.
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

// A key held while its press is delivered (with the character it makes),
// then let go and its release delivered; to whichever window has Control's
// focus at each step.
void StrokeKey(const TControl *Control, UINT Vk, bool Extended)
{
    Hold(Vk, true);
    PostKey(InputKeyTarget(Control), Vk, true, Extended);
    InputPump();
    Hold(Vk, false);
    PostKey(InputKeyTarget(Control), Vk, false, Extended);
    InputPump();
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

}  // namespace

HWND InputWindow(const TControl *Control)
{
    HWND w = VclWindow(Control);
    if (!w)
        ADD_FAILURE() << Control->Name.Get() << " has no window";
    return w;
}

HWND InputKeyTarget(const TControl *Control)
{
    HWND w = InputWindow(Control);
    HWND focus = GetFocus();
    if (focus && (focus == w || IsChild(w, focus)))
        return focus;
    return w;
}

bool InputWaitUntil(const std::function<bool()> &Done, int TimeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        InputPump();
        if (Done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return Done();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

std::wstring InputWide(const String &Text)
{
    if (Text.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, Text.data(), int(Text.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, Text.data(), int(Text.size()), w.data(), n);
    return w;
}

String InputNarrow(const std::wstring &Text)
{
    if (Text.empty())
        return String();
    const int n = WideCharToMultiByte(CP_UTF8, 0, Text.data(), int(Text.size()), nullptr, 0,
                                      nullptr, nullptr);
    String s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, Text.data(), int(Text.size()), s.data(), n, nullptr,
                            nullptr);
    return s;
}

void InputPump()
{
    // Until nothing is pending; bounded, as a window that keeps invalidating
    // itself would keep the queue busy for ever.
    for (int round = 0; round < 100; ++round) {
        Application->ProcessMessages();
        if (HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0)
            break;
    }
}

bool InputActivate(TForm *Form)
{
    Form->Show();
    HWND w = InputWindow(Form);
    if (GetActiveWindow() != w) {
        SetForegroundWindow(w);
        SetActiveWindow(w);
    }
    const bool active = InputWaitUntil([w] { return GetActiveWindow() == w; }, 5000);
    InputPump();
    return active;
}

void InputCloseBox(TForm *Form)
{
    PostMessageW(InputWindow(Form), WM_SYSCOMMAND, SC_CLOSE, 0);
    InputPump();
}

void InputClick(const TControl *Control)
{
    HWND h = InputWindow(Control);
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
    InputPump();
    // The press may have closed the window (a button that frees its form).
    if (IsWindow(h))
        PostMessageW(h, WM_LBUTTONUP, 0, where);
    InputPump();
}

void InputKey(const TControl *Control, Word Key, TShiftState Shift, bool Keypad)
{
    const std::vector<UINT> mods = ModifierKeys(Shift);
    for (UINT m : mods) {
        Hold(m, true);
        PostKey(InputKeyTarget(Control), m, true, false);
        InputPump();
    }
    StrokeKey(Control, Key, IsExtendedKey(Key, Keypad));
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) {
        Hold(*it, false);
        PostKey(InputKeyTarget(Control), *it, false, false);
        InputPump();
    }
}

void InputText(const TControl *Control, const String &Text)
{
    for (const wchar_t ch : InputWide(Text)) {
        const SHORT key = VkKeyScanW(ch);
        // A character the keyboard layout has no plain or shifted key for
        // arrives as the character alone, as from an input method.
        if (key == -1 || (HIBYTE(key) & ~1) != 0) {
            PostMessageW(InputKeyTarget(Control), WM_CHAR, ch, 1);
            InputPump();
            continue;
        }
        // A shifted character: the Shift state held for it, without a press
        // of the Shift key of its own.
        const bool shift = (HIBYTE(key) & 1) != 0;
        if (shift)
            Hold(VK_SHIFT, true);
        StrokeKey(Control, LOBYTE(key), false);
        if (shift)
            Hold(VK_SHIFT, false);
    }
}
