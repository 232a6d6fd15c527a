// TForm on a top-level window of the layer's own class: the window side.
#include "vcl/Forms.h"

#include <algorithm>

#include "Backend.h"
#include "Win32Bridge.h"

using namespace vcl_detail;

namespace {

constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = 0;
constexpr int kFrameWidth = 2 * TForm::FrameBorder;
constexpr int kFrameHeight = 2 * TForm::FrameBorder + TForm::CaptionHeight;

std::unique_ptr<TControlPrivate> MakeFormPriv() {
  EnsureWin32();
  HWND w = CreateWindowExW(kFormExStyle, kFormClass, L"", kFormStyle, 0, 0, 320, 240, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  return std::make_unique<TControlPrivate>(TControlPrivate::TKind::Form, w);
}

// The offset of the work-area coordinates (which a minimised window's normal
// position is given in) from screen coordinates.
POINT WorkspaceOffset(const RECT& R) {
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  POINT off = {0, 0};
  if (GetMonitorInfoW(MonitorFromRect(&R, MONITOR_DEFAULTTOPRIMARY), &mi)) {
    off.x = mi.rcWork.left - mi.rcMonitor.left;
    off.y = mi.rcWork.top - mi.rcMonitor.top;
  }
  return off;
}

// The outer frame on the screen; for a minimised window the one it has when
// restored (a minimised window sits far off the screen).
RECT OuterRect(HWND Wnd) {
  RECT r = {0, 0, 0, 0};
  if (!Wnd) return r;
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof wp;
  if (IsIconic(Wnd) && GetWindowPlacement(Wnd, &wp)) {
    r = wp.rcNormalPosition;
    const POINT off = WorkspaceOffset(r);
    OffsetRect(&r, off.x, off.y);
    return r;
  }
  GetWindowRect(Wnd, &r);
  return r;
}

// Places the window's outer frame at Left, Top with a client area of the
// contract's size (the outer size less the fixed frame), whatever frame the
// system draws.
void PlaceForm(TControlPrivate& P) {
  HWND w = P.Wnd;
  if (!w) return;
  const int cw = std::max(P.Width - kFrameWidth, 0), ch = std::max(P.Height - kFrameHeight, 0);
  RECT r = {0, 0, cw, ch};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE)));
  int ow = r.right - r.left, oh = r.bottom - r.top;
  if (IsIconic(w)) {
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof wp;
    if (!GetWindowPlacement(w, &wp)) return;
    RECT n = {P.Left, P.Top, P.Left + ow, P.Top + oh};
    const POINT off = WorkspaceOffset(n);
    OffsetRect(&n, -off.x, -off.y);
    wp.rcNormalPosition = n;
    SetWindowPlacement(w, &wp);
    return;
  }
  constexpr UINT kFlags = SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(w, nullptr, P.Left, P.Top, ow, oh, kFlags);
  // A caption that wraps or a frame the arithmetic does not know: correct
  // by what the client area came out as.
  RECT c;
  if (GetClientRect(w, &c) && (c.right != cw || c.bottom != ch) && !IsZoomed(w)) {
    ow += cw - c.right;
    oh += ch - c.bottom;
    SetWindowPos(w, nullptr, P.Left, P.Top, ow, oh, kFlags);
  }
}

// Image bytes into an icon of about Size pixels: PNG (which the system
// decodes itself) or an ICO file (the entry closest to Size).
HICON IconFromBytes(const unsigned char* Data, std::size_t Size, int Px) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!Data || Size < 8 || Size > 0x7FFFFFFF) return nullptr;
  auto* bytes = const_cast<PBYTE>(Data);
  if (std::equal(kPng, kPng + 8, Data))
    return CreateIconFromResourceEx(bytes, static_cast<DWORD>(Size), TRUE, 0x00030000, Px, Px,
                                    LR_DEFAULTCOLOR);
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(Data[at] | (Data[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::size_t>(u16(at)) | (static_cast<std::size_t>(u16(at + 2)) << 16);
  };
  if (Size < 6 || u16(0) != 0 || u16(2) != 1) return nullptr;
  const std::size_t count = u16(4);
  if (count == 0 || 6 + 16 * count > Size) return nullptr;
  std::size_t best = count;
  int bestDiff = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    const int side = Data[e] ? Data[e] : 256;
    const std::size_t len = u32(e + 8), off = u32(e + 12);
    if (off >= Size || len > Size - off || len == 0) continue;
    const int diff = side >= Px ? side - Px : 4 * (Px - side);  // rather larger than smaller
    if (best == count || diff < bestDiff) {
      best = i;
      bestDiff = diff;
    }
  }
  if (best == count) return nullptr;
  const std::size_t e = 6 + 16 * best;
  return CreateIconFromResourceEx(bytes + u32(e + 12), static_cast<DWORD>(u32(e + 8)), TRUE,
                                  0x00030000, Px, Px, LR_DEFAULTCOLOR);
}

}  // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, MakeFormPriv()) {
  SetColor(clBtnFace);
  TControl::SetVisible(false);
  SetBounds(0, 0, 320, 240);
}

String TForm::GetText() const { return WindowText(Priv().Wnd); }
void TForm::SetText(const String& AText) {
  if (HWND w = Priv().Wnd) SetWindowTextW(w, ToWide(AText).c_str());
}

int TForm::GetLeft() const { return OuterRect(Priv().Wnd).left; }
int TForm::GetTop() const { return OuterRect(Priv().Wnd).top; }
int TForm::GetWidth() const { return GetClientWidth() + kFrameWidth; }
int TForm::GetHeight() const { return GetClientHeight() + kFrameHeight; }
void TForm::SetLeft(int ALeft) { SetBounds(ALeft, GetTop(), GetWidth(), GetHeight()); }
void TForm::SetTop(int ATop) { SetBounds(GetLeft(), ATop, GetWidth(), GetHeight()); }
void TForm::SetWidth(int AWidth) { SetBounds(GetLeft(), GetTop(), AWidth, GetHeight()); }
void TForm::SetHeight(int AHeight) { SetBounds(GetLeft(), GetTop(), GetWidth(), AHeight); }

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TControlPrivate& p = Priv();
  p.Left = ALeft;
  p.Top = ATop;
  p.Width = std::max(AWidth, kFrameWidth);
  p.Height = std::max(AHeight, kFrameHeight);
  PlaceForm(p);
}

// The client size as it is; a minimised window reports the one it had.
int TForm::GetClientWidth() const {
  HWND w = Priv().Wnd;
  RECT c;
  if (w && !IsIconic(w) && GetClientRect(w, &c)) return c.right;
  return std::max(Priv().Width - kFrameWidth, 0);
}

int TForm::GetClientHeight() const {
  HWND w = Priv().Wnd;
  RECT c;
  if (w && !IsIconic(w) && GetClientRect(w, &c)) return c.bottom;
  return std::max(Priv().Height - kFrameHeight, 0);
}

void TForm::Release() { PostRelease(this); }

bool TForm::SetIconImage(const unsigned char* Data, std::size_t Size) {
  HICON big = IconFromBytes(Data, Size, GetSystemMetrics(SM_CXICON));
  if (!big) return false;
  HICON small = IconFromBytes(Data, Size, GetSystemMetrics(SM_CXSMICON));
  TControlPrivate& p = Priv();
  if (p.Wnd) {
    SendMessageW(p.Wnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(p.Wnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small ? small : big));
  }
  if (p.BigIcon) DestroyIcon(p.BigIcon);
  if (p.SmallIcon) DestroyIcon(p.SmallIcon);
  p.BigIcon = big;
  p.SmallIcon = small;
  return true;
}

void TForm::ApplyColor() { TWinControl::ApplyColor(); }

// ---- the form's window messages ---------------------------------------------

namespace vcl_detail {

bool FormMessage(TForm* Form, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) {
  TControlPrivate& p = Form->Priv();
  switch (Msg) {
    case WM_CLOSE:
      // The form decides; the window stays until the form hides or frees it.
      Form->CloseRequested();
      Result = 0;
      return true;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(Wnd, &r);
      if (p.Brush) FillRect(reinterpret_cast<HDC>(WParam), &r, p.Brush);
      Result = 1;
      return true;
    }
    case WM_ACTIVATE: {
      if (LOWORD(WParam) == WA_INACTIVE) {
        // The focused control gets the focus back when the window returns;
        // no exit or enter event on the way (the active control stays).
        HWND focus = GetFocus();
        if (focus && IsChild(Wnd, focus)) {
          TControl* c = ControlOfWindow(focus);
          p.FocusOnActivate = c && c->Priv().Wnd ? c->Priv().Wnd : focus;
        }
        return false;
      }
      if (HIWORD(WParam)) return false;  // minimised
      HWND target = p.FocusOnActivate;
      p.FocusOnActivate = nullptr;
      if (!(target && IsWindow(target) && IsChild(Wnd, target) && IsWindowVisible(target) &&
            IsWindowEnabled(target))) {
        TWinControl* active = Form->GetActiveControl();
        target = active && active->CanFocus() ? active->Priv().Wnd : nullptr;
      }
      if (!target) return false;
      SetFocus(target);
      Result = 0;
      return true;
    }
    case WM_SETFOCUS: {
      // The window itself got the focus (restored, clicked): on to its
      // active control.
      TWinControl* active = Form->GetActiveControl();
      if (active && active->CanFocus() && active->Priv().Wnd) SetFocus(active->Priv().Wnd);
      Result = 0;
      return true;
    }
    case WM_SHOWWINDOW:
      if (WParam && LParam == 0) {
        Result = DefWindowProcW(Wnd, Msg, WParam, LParam);
        RunHandler(Form, [Form] { Form->OnShow(Form); });
        return true;
      }
      return false;
    case WM_SIZE:
      if (WParam == SIZE_RESTORED || WParam == SIZE_MAXIMIZED) {
        p.Width = LOWORD(LParam) + kFrameWidth;
        p.Height = HIWORD(LParam) + kFrameHeight;
      }
      return false;
    case WM_GETMINMAXINFO: {
      // Any size the program sets, as on the other platforms.
      auto* mm = reinterpret_cast<MINMAXINFO*>(LParam);
      mm->ptMinTrackSize = {kFrameWidth, kFrameHeight};
      mm->ptMaxTrackSize = {32767, 32767};
      Result = 0;
      return true;
    }
    default: return false;
  }
}

}  // namespace vcl_detail

// ---- what the shared part asks ----------------------------------------------

void vcl_backend::ShowFormWindow(TForm& Form, bool Visible) {
  if (HWND w = Form.Priv().Wnd) ShowWindow(w, Visible ? SW_SHOW : SW_HIDE);
}

void vcl_backend::ActivateFormWindow(TForm& Form) {
  HWND w = Form.Priv().Wnd;
  if (!w) return;
  BringWindowToTop(w);
  SetForegroundWindow(w);
  SetActiveWindow(w);
}

void vcl_backend::MinimizeFormWindow(TForm& Form) {
  if (HWND w = Form.Priv().Wnd) ShowWindow(w, SW_MINIMIZE);
}

bool vcl_backend::WorkAreaAt(int X, int Y, int& Left, int& Top, int& Width, int& Height) {
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  HMONITOR m = MonitorFromPoint(POINT{X, Y}, MONITOR_DEFAULTTOPRIMARY);
  if (!m || !GetMonitorInfoW(m, &mi)) return false;
  Left = mi.rcWork.left;
  Top = mi.rcWork.top;
  Width = mi.rcWork.right - mi.rcWork.left;
  Height = mi.rcWork.bottom - mi.rcWork.top;
  return true;
}
