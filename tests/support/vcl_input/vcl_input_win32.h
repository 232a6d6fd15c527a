// The Windows half's helpers that the drivers also use for what they read
// back from the windows: the control's window, the window that takes its
// keys, and UTF-8 <-> UTF-16.
#pragma once

#include <functional>
#include <string>

#include "vcl_input.h"
// After the layer's headers: it brings <windows.h>.
#include <vcl/Win32Access.h>

// The control's window; a test failure when it has none.
HWND InputWindow(const TControl *Control);

// The window with the keyboard focus inside Control's (its own, or a child
// such as an editable combo box's edit), else Control's own.
HWND InputKeyTarget(const TControl *Control);

// Runs the loop until Done holds or TimeoutMs have passed, waking for each
// message that arrives; Done's last answer.
bool InputWaitUntil(const std::function<bool()> &Done, int TimeoutMs);

std::wstring InputWide(const String &Text);
String InputNarrow(const std::wstring &Text);
