// For tests only: the window behind a control, to drive it with real window
// messages. Includes <windows.h> after the layer's headers (their constants
// VK_RETURN, DEFAULT_CHARSET have the names of its macros): include it before
// <windows.h>. Not part of vcl/vcl.h, and never for the program's own
// handlers.
#pragma once

#include "vcl/vcl.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

/// The window of Control (for a form, its top-level window; for a combo box
/// the combo box itself, whose edit, when it has one, is its child). Owned by
/// the control; valid until the control is destroyed.
HWND VclWindow(const TControl* Control);
