// What the backend-independent part of the layer asks of a toolkit backend.
// The layer's classes are split: the logic (parents, fonts and colours that
// follow the parent, the Tab order, focus events, closing, the application's
// way out, message-box buttons) is written once in src/*.cpp; each backend
// (src/qt on Qt 6 Widgets, src/win32 on the Windows API) defines the member
// functions that touch its widgets (constructors and destructors of the
// controls, geometry, text, fonts and colours on screen, the event loop, the
// timer) and the functions below.
#pragma once

#include <vector>

#include "MessageBox.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace vcl_backend {

/// Why a control receives the focus (the toolkit may select an edit's text
/// on Tab, as the platform does).
enum class TFocusReason { Tab, Backtab, Other };

/// Moves Control's widget into Parent's (null: out of every window), keeping
/// its geometry, then shows it when Control is visible and has a parent.
void ReparentWidget(TControl& Control, TWinControl* Parent);
/// Shows Control's widget when it is visible and has a parent, else hides it.
void UpdateWidgetVisibility(const TControl& Control);
/// Enables or disables Control's widget.
void EnableWidget(TControl& Control, bool Enabled);
/// Shows Hint as Control's tooltip (empty: none).
void SetWidgetHint(TControl& Control, const String& Hint);
/// Gives Control's widget the keyboard focus.
void FocusWidget(TWinControl& Control, TFocusReason Reason);

/// Shows or hides the form's window.
void ShowFormWindow(TForm& Form, bool Visible);
/// Brings the form's window to the front and makes it the active window.
void ActivateFormWindow(TForm& Form);
/// Minimises the form's window.
void MinimizeFormWindow(TForm& Form);
/// The available area (the screen less panels and docks) of the screen that
/// holds the point X, Y, or of the primary screen when none does; false
/// without a screen.
bool WorkAreaAt(int X, int Y, int& Left, int& Top, int& Width, int& Height);

/// The width and height that Text takes in Label's font: the widest line and
/// the line height times the lines; with WordWrap, wrapped at Width.
void MeasureLabel(const TLabel& Label, const String& Text, bool WordWrap, int Width, int& TextWidth,
                  int& TextHeight);

/// Shows the message box modally; returns the mrXxx of the pressed button
/// (mrCancel when it was closed otherwise).
int NativeMessageBox(const TMessageBoxRequest& Request);

}  // namespace vcl_backend
