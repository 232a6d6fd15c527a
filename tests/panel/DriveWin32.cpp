// The driver on the Win32 backend: how a box's text is replaced, and what
// the controls' windows show, read back through the Windows API. The input
// itself is the widget tests' input library's (vcl_input_win32.h).
#include <gtest/gtest.h>

#include <string>

#include "Drive.h"

// After the layer's headers (Drive.h): <windows.h> defines their constant
// names as macros.
#include "vcl_input_win32.h"

void TypeInto(TFloatEdit *e, const std::string &Text)
{
    Click(e);
    // The user picks the whole text, then types over it.
    SendMessageW(InputKeyTarget(e), EM_SETSEL, 0, -1);
    PressKey(e, VK_BACK);
    TypeText(e, Text);
}

WidgetRect RectInParent(const TControl *c)
{
    HWND h = InputWindow(c);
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
    return IsWindowVisible(InputWindow(c)) != FALSE;
}

bool ComboEditable(const TComboBox *c)
{
    HWND h = InputWindow(c);
    wchar_t cls[32] = L"";
    GetClassNameW(h, cls, 32);
    if (lstrcmpiW(cls, L"ComboBox") != 0) {
        ADD_FAILURE() << c->Name.Get() << " has no combo box window";
        return false;
    }
    return (GetWindowLongPtrW(h, GWL_STYLE) & 3) != CBS_DROPDOWNLIST;
}
