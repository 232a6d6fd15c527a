// What the Win32 backend's sources share: the private part of a control (its
// window and the GDI objects it paints with), the window procedure that turns
// window messages into the layer's events, text conversion and fonts.
#pragma once

// The layer's headers come first: their constants (VK_RETURN, DEFAULT_CHARSET)
// have the names that <windows.h> defines as macros.
#include "Backend.h"
#include "Handlers.h"
#include "vcl/vcl.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

/// The window of a control and what it is drawn with. The control owns the
/// window (destroying it in its destructor unless its parent window already
/// went) and the GDI objects.
struct TControlPrivate {
  enum class TKind { Form, Edit, Button, Combo, Label, Bevel };

  explicit TControlPrivate(TKind AKind, HWND AWnd) : Kind(AKind), Wnd(AWnd) {}
  ~TControlPrivate();
  TControlPrivate(const TControlPrivate&) = delete;
  TControlPrivate& operator=(const TControlPrivate&) = delete;

  TKind Kind;
  HWND Wnd = nullptr;
  /// The edit box inside an editable combo box (keys and focus land there).
  HWND Inner = nullptr;
  TControl* Control = nullptr;
  /// Buttons and combo boxes raise OnClick themselves (or not at all).
  bool ClicksBySignal = false;

  /// The rectangle the layer gave a child control, in its parent's client
  /// area (a combo box's window is taller: it holds the dropped list).
  int Left = 0, Top = 0, Width = 0, Height = 0;

  HFONT Font = nullptr;
  HBRUSH Brush = nullptr;
  COLORREF BackColor = RGB(255, 255, 255);
  COLORREF TextColor = RGB(0, 0, 0);
  bool Transparent = false;

  /// A key swallowed by KeyDown (or taken by the layer, as Tab) also loses
  /// the character that TranslateMessage made of it.
  bool SwallowChars = false;
  /// The left button went down inside the control (a click needs both).
  bool Pressed = false;
  /// The combo box's list is open.
  bool Dropped = false;
  /// The selection when the list opened (restored when it closes unchosen).
  int DropIndex = -1;
  int DropDownRows = 8;
  int ItemHeight = 16;
  int MaxLength = 0;

  /// The tooltip shown while the mouse rests on the control (empty: none).
  std::wstring Hint;

  /// Forms: the control that gets the focus when the window becomes active.
  HWND FocusOnActivate = nullptr;
  HICON BigIcon = nullptr;
  HICON SmallIcon = nullptr;
  bool ReleasePending = false;
};

namespace vcl_detail {

/// Registers the window classes and makes the hidden window that parks the
/// controls without a parent and receives timer ticks, on first need.
void EnsureWin32();
/// Translates and dispatches a message of the layer's loops. A key pressed in
/// a control goes to its KeyDown first, before it is translated into a
/// character: Key = 0 drops the key and its character, Tab moves along the
/// layer's Tab order.
void PumpMessage(MSG& Msg);
/// The hidden window that holds controls without a parent.
HWND ParkingWindow();

/// Links Wnd to Control and routes its messages through the layer (system
/// classes are subclassed; the layer's own classes call it by themselves).
void AttachWindow(TControl* Control, HWND Wnd);
/// Undoes AttachWindow (before the window is destroyed by its owner).
void DetachWindow(HWND Wnd);
/// The control Wnd belongs to (also for a combo box's edit), else null.
TControl* ControlOfWindow(HWND Wnd);

/// Creates a child window of a system class, hidden, parked.
HWND CreateChild(const wchar_t* ClassName, DWORD Style, DWORD ExStyle);

/// A GDI font for Font: the height as given (negative: character height in
/// pixels), the sans-serif names of the class library mapped to MS Sans
/// Serif. The caller deletes it.
HFONT MakeFont(const TFont& Font);
COLORREF ToColorRef(TColor Color);

/// Moves Control's window to its stored rectangle.
void PlaceWindow(TControlPrivate& Priv);
/// Sets a combo box's field height so that the closed box is Priv.Height high.
void FitComboField(TControlPrivate& Priv);

std::wstring ToWide(const String& S);
String FromWide(const wchar_t* S, int Length = -1);
String WindowText(HWND Wnd);

/// Shows Control's hint below the mouse pointer / hides the hint shown.
void ShowHintWindow(TControl* Control);
void HideHintWindow();
/// The control whose hint is shown, else null.
TControl* HintControl();

/// Destroys Form through the event loop (once, however often it is asked).
void PostRelease(TForm* Form);
/// Forgets a release of Control that has not happened yet.
void CancelRelease(TControl* Control);
/// A timer whose ticks raise Timer's OnTimer; 0 when none could be made.
UINT_PTR StartTimer(TTimer* Timer, UINT Interval);
void StopTimer(UINT_PTR Id);

/// The window procedure of the layer's own classes (forms, bevels).
LRESULT CALLBACK OwnClassProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

/// The messages of a form's and a bevel's own window; true when handled.
bool FormMessage(TForm* Form, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result);
bool BevelMessage(TBevel* Bevel, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result);

extern const wchar_t kFormClass[];
extern const wchar_t kBevelClass[];

/// True while the loop of Run waits for a message with no handler under way
/// (so that the forms may be destroyed from a message sent meanwhile).
extern bool RunIdle;
/// Hands Signal to Application->TerminationSignal on the GUI thread (safe
/// from any thread).
void PostTerminationSignal(int Signal);

/// What the session's end (WM_QUERYENDSESSION, WM_ENDSESSION) passes to
/// Application->TerminationSignal: the number of SIGTERM, as a logout sends
/// on Linux. A console's Ctrl+C and Ctrl+Break pass SIGINT's, its closing,
/// logoff and shutdown SIGTERM's.
constexpr int kSessionEndSignal = 15;
constexpr int kInterruptSignal = 2;

}  // namespace vcl_detail
