// Window messages into the layer's events: keys through KeyDown first, Tab
// along the layer's own order, focus changes to the form, clicks, the
// notifications of edits, buttons and combo boxes, colours; fonts and text.
#include "Win32Bridge.h"

#include <map>
#include <vector>

#include "vcl/ExtCtrls.h"
#include "vcl/StdCtrls.h"
#include "vcl/Win32Access.h"

using namespace vcl_detail;

TControlPrivate::~TControlPrivate() {
  if (Font) DeleteObject(Font);
  if (Brush) DeleteObject(Brush);
  if (BigIcon) DestroyIcon(BigIcon);
  if (SmallIcon) DestroyIcon(SmallIcon);
}

namespace vcl_detail {

const wchar_t kFormClass[] = L"VclForm";
const wchar_t kBevelClass[] = L"VclBevel";

namespace {

const wchar_t kParkingClass[] = L"VclParking";
const wchar_t kHintClass[] = L"VclHint";
const wchar_t kControlProp[] = L"VclControl";
const wchar_t kOldProcProp[] = L"VclOldProc";

HWND Parking = nullptr;
HWND HintWnd = nullptr;
TControl* HintOwner = nullptr;
// The window whose mouse hover and leave are being tracked.
HWND TrackedWnd = nullptr;

LRESULT CALLBACK SubclassProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT CALLBACK ParkingProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

TShiftState KeyShift(bool Alt) {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s << ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s << ssCtrl;
  if (Alt || GetKeyState(VK_MENU) < 0) s << ssAlt;
  return s;
}

// The control whose window is Wnd itself (not an inner part of it).
TControl* OwnerOfWindow(HWND Wnd) {
  TControl* c = ControlOfWindow(Wnd);
  return c && c->Priv().Wnd == Wnd ? c : nullptr;
}

void RaiseComboChange(TComboBox* Combo) {
  if (!Quiet(Combo)) RunHandler(Combo, [Combo] { Combo->OnChange(Combo); });
}

// WM_COMMAND from a control to the window it reports to: its form, or the
// parking window (edit and combo boxes keep reporting to the window they
// were made in, whatever their parent is now).
void ControlCommand(HWND Child, UINT Code) {
  TControl* c = OwnerOfWindow(Child);
  if (!c || Quiet(c)) return;
  TControlPrivate& p = c->Priv();
  switch (p.Kind) {
    case TControlPrivate::TKind::Edit:
      if (Code == EN_CHANGE) {
        auto* e = static_cast<TCustomEdit*>(c);
        RunHandler(e, [e] { e->OnChange(e); });
      }
      break;
    case TControlPrivate::TKind::Button:
      if (Code == BN_CLICKED) RunHandler(c, [c] { c->Click(); });
      break;
    case TControlPrivate::TKind::Combo: {
      auto* cb = static_cast<TComboBox*>(c);
      // The user's choice only: a change while the list is closed (arrow
      // keys, the wheel), or the item taken from the open list (also the
      // one already selected). Moving through the open list changes the
      // selection without being a choice yet.
      switch (Code) {
        case CBN_DROPDOWN:
          p.Dropped = true;
          p.DropIndex = static_cast<int>(SendMessageW(Child, CB_GETCURSEL, 0, 0));
          break;
        case CBN_CLOSEUP: p.Dropped = false; break;
        case CBN_SELENDCANCEL:
          // The list closed without a choice (Escape, a click elsewhere):
          // the selection it showed meanwhile is not kept.
          if (p.Dropped && SendMessageW(Child, CB_GETCURSEL, 0, 0) != p.DropIndex)
            SendMessageW(Child, CB_SETCURSEL, static_cast<WPARAM>(p.DropIndex), 0);
          break;
        case CBN_SELCHANGE:
          if (!p.Dropped) RaiseComboChange(cb);
          break;
        case CBN_SELENDOK:
          if (p.Dropped) RaiseComboChange(cb);
          break;
        case CBN_EDITCHANGE: RaiseComboChange(cb); break;
        default: break;
      }
      break;
    }
    default: break;
  }
}

// WM_CTLCOLOR*: the control's text colour and background brush.
bool ControlColors(HDC Dc, HWND Child, LRESULT& Result) {
  TControl* c = ControlOfWindow(Child);
  if (!c) return false;
  TControlPrivate& p = c->Priv();
  if (!p.Brush) return false;
  // A disabled control greys its text, whatever its font's colour.
  const HWND top = p.Wnd ? p.Wnd : Child;
  SetTextColor(Dc, IsWindowEnabled(top) ? p.TextColor : ToColorRef(clGrayText));
  if (p.Transparent) {
    SetBkMode(Dc, TRANSPARENT);
    Result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    return true;
  }
  SetBkColor(Dc, p.BackColor);
  Result = reinterpret_cast<LRESULT>(p.Brush);
  return true;
}

// Messages that the layer's own windows (forms, the parking window) receive
// about the controls.
bool ParentMessage(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) {
  switch (Msg) {
    case WM_COMMAND:
      if (LParam) {
        ControlCommand(reinterpret_cast<HWND>(LParam), HIWORD(WParam));
        Result = 0;
        return true;
      }
      return false;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
      return ControlColors(reinterpret_cast<HDC>(WParam), reinterpret_cast<HWND>(LParam), Result);
    default: return false;
  }
}

// The key message that the loop has already given to KeyDown (see
// PumpMessage); its window's procedure passes it on untouched.
const MSG* LoopKey = nullptr;

// KeyDown first (Key = 0 swallows the key), then Tab along the layer's
// order; true when the key is used up. Translate turns false for a key whose
// character the control must not see.
bool KeyDownStep(TWinControl* Win, TControlPrivate& P, HWND Wnd, UINT Msg, WPARAM WParam,
                 LPARAM LParam, bool& Translate) {
  Word key = static_cast<Word>(WParam);
  const TShiftState shift = KeyShift(Msg == WM_SYSKEYDOWN && (LParam & (1 << 29)));
  RunHandler(Win, [&] { Win->KeyDown(key, shift); });
  if (!IsWindow(Wnd) || Quiet(Win) || key == 0) return true;
  if (WParam == VK_TAB && !shift.Contains(ssCtrl) && !shift.Contains(ssAlt)) {
    if (TForm* form = Win->GetParentForm())
      RunHandler(form, [&] { form->SelectNext(Win, !shift.Contains(ssShift), true); });
    return true;
  }
  // A one-line edit box beeps at the characters of Enter and Escape.
  if (P.Kind == TControlPrivate::TKind::Edit && (WParam == VK_RETURN || WParam == VK_ESCAPE))
    Translate = false;
  return false;
}

// Keys that reach a control's procedure: those of the loop were seen by
// KeyDown already; others (sent, or from a loop not the layer's) are
// handled here, their characters swallowed as the key was.
bool KeyMessage(TWinControl* Win, TControlPrivate& P, HWND Wnd, UINT Msg, WPARAM WParam,
                LPARAM LParam) {
  switch (Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      // An editable combo box hands its keys to its edit, which reports them.
      if (P.Inner && Wnd == P.Wnd) return false;
      P.SwallowChars = false;
      if (LoopKey && LoopKey->message == Msg && LoopKey->wParam == WParam &&
          ControlOfWindow(LoopKey->hwnd) == Win)
        return false;
      bool translate = true;
      if (KeyDownStep(Win, P, Wnd, Msg, WParam, LParam, translate)) {
        P.SwallowChars = true;
        return true;
      }
      P.SwallowChars = !translate;
      return false;
    }
    case WM_CHAR:
    case WM_SYSCHAR:
      if (P.Inner && Wnd == P.Wnd) return false;
      return P.SwallowChars;
    case WM_KEYUP:
    case WM_SYSKEYUP: P.SwallowChars = false; return false;
    default: return false;
  }
}

// Everything the layer does with a message of one of its windows; true when
// the message is handled (Result holds the answer), false to let the
// window's own procedure have it afterwards.
bool LayerMessage(TControl* C, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result,
                  WNDPROC Old) {
  TControlPrivate& p = C->Priv();
  auto callDefault = [&] {
    return Old ? CallWindowProcW(Old, Wnd, Msg, WParam, LParam)
               : DefWindowProcW(Wnd, Msg, WParam, LParam);
  };
  // The notifications of child controls, in the layer's own windows (a
  // system control keeps those of its parts, as a combo box of its edit).
  if (!Old && ParentMessage(Msg, WParam, LParam, Result)) return true;
  if (Quiet(C)) return false;
  auto* win = dynamic_cast<TWinControl*>(C);
  const bool isForm = p.Kind == TControlPrivate::TKind::Form;
  if (isForm && FormMessage(static_cast<TForm*>(C), Wnd, Msg, WParam, LParam, Result)) return true;
  if (p.Kind == TControlPrivate::TKind::Bevel &&
      BevelMessage(static_cast<TBevel*>(C), Wnd, Msg, WParam, LParam, Result))
    return true;
  if (win && !isForm && KeyMessage(win, p, Wnd, Msg, WParam, LParam)) {
    Result = 0;
    return true;
  }
  switch (Msg) {
    case WM_MOUSEMOVE:
      if (!p.Hint.empty() && TrackedWnd != Wnd) {
        TRACKMOUSEEVENT tme = {};
        tme.cbSize = sizeof tme;
        tme.dwFlags = TME_HOVER | TME_LEAVE;
        tme.hwndTrack = Wnd;
        tme.dwHoverTime = HOVER_DEFAULT;
        if (TrackMouseEvent(&tme)) TrackedWnd = Wnd;
      }
      return false;
    case WM_MOUSEHOVER:
      if (!p.Hint.empty()) ShowHintWindow(C);
      return false;
    case WM_MOUSELEAVE:
      if (TrackedWnd == Wnd) TrackedWnd = nullptr;
      if (HintOwner == C) HideHintWindow();
      return false;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (HintOwner == C) HideHintWindow();
      return false;
    case WM_SETFOCUS:
      if (win && !isForm) {
        Result = callDefault();
        if (TForm* form = win->GetParentForm()) form->ControlFocused(win, false);
        return true;
      }
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (HintOwner == C) HideHintWindow();
      p.Pressed = !p.ClicksBySignal;
      return false;
    case WM_LBUTTONUP: {
      const bool pressed = p.Pressed;
      p.Pressed = false;
      Result = callDefault();
      RECT r;
      POINT pt = {static_cast<short>(LOWORD(LParam)), static_cast<short>(HIWORD(LParam))};
      if (pressed && IsWindow(Wnd) && GetClientRect(Wnd, &r) && PtInRect(&r, pt) && !Quiet(C))
        RunHandler(C, [C] { C->Click(); });
      return true;
    }
    default: return false;
  }
}

LRESULT Dispatch(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, WNDPROC Old) {
  TControl* c = ControlOfWindow(Wnd);
  if (c && Msg != WM_NCDESTROY) {
    try {
      LRESULT result = 0;
      if (LayerMessage(c, Wnd, Msg, WParam, LParam, result, Old)) return result;
    } catch (...) {
      // HandleException itself failed (a throwing message-box hook): the
      // message still goes to the window.
    }
  }
  if (Msg == WM_NCDESTROY) {
    if (TrackedWnd == Wnd) TrackedWnd = nullptr;
    if (c && HintOwner == c) HideHintWindow();
    if (c) {
      if (c->Priv().Wnd == Wnd) c->Priv().Wnd = nullptr;
      if (c->Priv().Inner == Wnd) c->Priv().Inner = nullptr;
    }
    DetachWindow(Wnd);
  }
  return Old ? CallWindowProcW(Old, Wnd, Msg, WParam, LParam)
             : DefWindowProcW(Wnd, Msg, WParam, LParam);
}

LRESULT CALLBACK SubclassProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto old = reinterpret_cast<WNDPROC>(GetPropW(Wnd, kOldProcProp));
  if (!old) return DefWindowProcW(Wnd, Msg, WParam, LParam);
  return Dispatch(Wnd, Msg, WParam, LParam, old);
}

constexpr UINT kReleaseMessage = WM_APP + 1;
constexpr UINT kSignalMessage = WM_APP + 2;

std::vector<TForm*>& PendingReleases() {
  static std::vector<TForm*> pending;
  return pending;
}

std::map<UINT_PTR, TTimer*>& Timers() {
  static std::map<UINT_PTR, TTimer*> timers;
  return timers;
}

void TimerTick(UINT_PTR Id) {
  auto it = Timers().find(Id);
  if (it == Timers().end()) return;
  TTimer* t = it->second;
  if (!Quiet(t)) RunHandler(t, [t] { t->OnTimer(t); });
}

// One at a time: a released form may own another one that is waiting too
// (its destructor takes that one off the list).
void DeleteReleased() {
  auto& pending = PendingReleases();
  while (!pending.empty()) {
    TForm* f = pending.front();
    pending.erase(pending.begin());
    f->Priv().ReleasePending = false;
    delete f;
  }
}

LRESULT CALLBACK ParkingProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  try {
    LRESULT result = 0;
    if (ParentMessage(Msg, WParam, LParam, result)) return result;
    switch (Msg) {
      case WM_TIMER: TimerTick(WParam); return 0;
      case kReleaseMessage: DeleteReleased(); return 0;
      case kSignalMessage:
        if (Application) Application->TerminationSignal(static_cast<int>(WParam));
        return 0;
      case WM_QUERYENDSESSION:
        // The session is about to end: the main form closes as Close() does
        // (OnClose saves and stops; ClosingSignal tells it nobody may be
        // watching). The session may end when the form closed; a form that
        // OnClose keeps open refuses.
        if (!Application) return TRUE;
        if (!Application->GetTerminated()) Application->TerminationSignal(kSessionEndSignal);
        return Application->GetTerminated() ? TRUE : FALSE;
      case WM_ENDSESSION:
        if (WParam && Application) {
          if (!Application->GetTerminated()) Application->TerminationSignal(kSessionEndSignal);
          // The process may be ended as soon as this returns: when the loop
          // of Run is merely waiting (no handler under way), the forms go
          // now, as Run would do after its loop.
          if (Application->GetTerminated() && RunIdle) Application->DestroyComponents();
        }
        return 0;
      default: break;
    }
  } catch (...) {
  }
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

LRESULT CALLBACK HintProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Wnd, &ps);
      RECT r;
      GetClientRect(Wnd, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
      if (HintOwner) {
        HGDIOBJ old = SelectObject(dc, HintOwner->Priv().Font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
        InflateRect(&r, -2, -1);
        const std::wstring& text = HintOwner->Priv().Hint;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_NOPREFIX | DT_LEFT);
        SelectObject(dc, old);
      }
      EndPaint(Wnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

}  // namespace

void ShowHintWindow(TControl* Control) {
  if (!Control || Control->Priv().Hint.empty()) return;
  if (!HintWnd)
    HintWnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, kHintClass, L"",
                              WS_POPUP | WS_BORDER, 0, 0, 0, 0, ParkingWindow(), nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!HintWnd) return;
  HintOwner = Control;
  const std::wstring& text = Control->Priv().Hint;
  RECT r = {0, 0, 0, 0};
  HDC dc = GetDC(HintWnd);
  HGDIOBJ old = SelectObject(dc, Control->Priv().Font);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(HintWnd, dc);
  POINT pt;
  GetCursorPos(&pt);
  SetWindowPos(HintWnd, HWND_TOPMOST, pt.x, pt.y + 20, r.right + 6, r.bottom + 4,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(HintWnd, nullptr, TRUE);
}

void HideHintWindow() {
  HintOwner = nullptr;
  if (HintWnd) ShowWindow(HintWnd, SW_HIDE);
}

TControl* HintControl() { return HintOwner; }

void EnsureWin32() {
  if (Parking) return;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpfnWndProc = ParkingProc;
  wc.lpszClassName = kParkingClass;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = OwnClassProc;
  wc.lpszClassName = kFormClass;
  // The program's own icon (resource 1) when it has one, until a form sets
  // its icon.
  wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  RegisterClassExW(&wc);
  wc.hIcon = nullptr;
  wc.lpszClassName = kBevelClass;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = HintProc;
  wc.lpszClassName = kHintClass;
  RegisterClassExW(&wc);
  // A hidden top-level window (not a message-only one, so that it hears of
  // the session's end).
  Parking = CreateWindowExW(WS_EX_TOOLWINDOW, kParkingClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, inst, nullptr);
}

bool RunIdle = false;

void PostTerminationSignal(int Signal) {
  if (Parking) PostMessageW(Parking, kSignalMessage, static_cast<WPARAM>(Signal), 0);
}

void PumpMessage(MSG& Msg) {
  if (Msg.message == WM_KEYDOWN || Msg.message == WM_SYSKEYDOWN) {
    TControl* c = ControlOfWindow(Msg.hwnd);
    auto* win = dynamic_cast<TWinControl*>(c);
    if (win && c->Priv().Kind != TControlPrivate::TKind::Form && !Quiet(c)) {
      bool translate = true;
      try {
        if (KeyDownStep(win, c->Priv(), Msg.hwnd, Msg.message, Msg.wParam, Msg.lParam, translate))
          return;
      } catch (...) {
      }
      const MSG* outer = LoopKey;
      LoopKey = &Msg;
      if (translate) TranslateMessage(&Msg);
      DispatchMessageW(&Msg);
      LoopKey = outer;
      return;
    }
  }
  TranslateMessage(&Msg);
  DispatchMessageW(&Msg);
}

HWND ParkingWindow() {
  EnsureWin32();
  return Parking;
}

void AttachWindow(TControl* Control, HWND Wnd) {
  if (!Wnd) return;
  SetPropW(Wnd, kControlProp, Control);
  wchar_t cls[32] = {};
  GetClassNameW(Wnd, cls, 32);
  if (lstrcmpW(cls, kFormClass) == 0 || lstrcmpW(cls, kBevelClass) == 0) return;
  if (GetPropW(Wnd, kOldProcProp)) return;
  auto old = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(Wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
  SetPropW(Wnd, kOldProcProp, reinterpret_cast<HANDLE>(old));
}

void DetachWindow(HWND Wnd) {
  if (!Wnd) return;
  RemovePropW(Wnd, kControlProp);
  if (auto old = reinterpret_cast<WNDPROC>(GetPropW(Wnd, kOldProcProp))) {
    SetWindowLongPtrW(Wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    RemovePropW(Wnd, kOldProcProp);
  }
}

TControl* ControlOfWindow(HWND Wnd) {
  return Wnd ? static_cast<TControl*>(GetPropW(Wnd, kControlProp)) : nullptr;
}

HWND CreateChild(const wchar_t* ClassName, DWORD Style, DWORD ExStyle) {
  return CreateWindowExW(ExStyle, ClassName, L"", WS_CHILD | WS_CLIPSIBLINGS | Style, 0, 0, 0, 0,
                         ParkingWindow(), nullptr, GetModuleHandleW(nullptr), nullptr);
}

LRESULT CALLBACK OwnClassProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return Dispatch(Wnd, Msg, WParam, LParam, nullptr);
}

HFONT MakeFont(const TFont& Font) {
  const String name = Font.GetName();
  std::wstring face;
  if (SameText(name, "MS Sans Serif") || SameText(name, "Microsoft Sans Serif") ||
      SameText(name, "Tahoma") || SameText(name, "Arial") || SameText(name, "Sans Serif") ||
      SameText(name, "MS Shell Dlg") || SameText(name, "MS Shell Dlg 2") ||
      SameText(name, "Segoe UI"))
    face = L"MS Sans Serif";
  else if (SameText(name, "Courier"))
    face = L"Courier New";
  else
    face = ToWide(name);
  if (face.size() >= LF_FACESIZE) face.resize(LF_FACESIZE - 1);
  const TFontStyles st = Font.GetStyle();
  return CreateFontW(Font.GetHeight(), 0, 0, 0, st.Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                     st.Contains(fsItalic), st.Contains(fsUnderline), st.Contains(fsStrikeOut),
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, face.c_str());
}

COLORREF ToColorRef(TColor Color) {
  const std::uint32_t rgb = ColorToRGB(Color);
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

std::wstring ToWide(const String& S) {
  if (S.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), w.data(), n);
  return w;
}

String FromWide(const wchar_t* S, int Length) {
  if (!S || Length == 0) return String();
  if (Length < 0) Length = lstrlenW(S);
  if (Length == 0) return String();
  const int n = WideCharToMultiByte(CP_UTF8, 0, S, Length, nullptr, 0, nullptr, nullptr);
  String s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, S, Length, s.data(), n, nullptr, nullptr);
  return s;
}

String WindowText(HWND Wnd) {
  if (!Wnd) return String();
  const int n = GetWindowTextLengthW(Wnd);
  if (n <= 0) return String();
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(Wnd, w.data(), n + 1);
  return FromWide(w.data(), got);
}

void PlaceWindow(TControlPrivate& Priv) {
  if (!Priv.Wnd) return;
  const int width = Priv.Width > 0 ? Priv.Width : 0;
  int height = Priv.Height > 0 ? Priv.Height : 0;
  const bool combo = Priv.Kind == TControlPrivate::TKind::Combo;
  // A combo box's window holds the dropped list below the field.
  if (combo) height += Priv.DropDownRows * Priv.ItemHeight + 2;
  SetWindowPos(Priv.Wnd, nullptr, Priv.Left, Priv.Top, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (combo) FitComboField(Priv);
}

void FitComboField(TControlPrivate& Priv) {
  if (!Priv.Wnd || Priv.Height <= 0) return;
  // The closed box is its field plus the borders: the field height is set
  // so that the whole box is as high as the layer says.
  const LRESULT field = SendMessageW(Priv.Wnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  COMBOBOXINFO info = {};
  info.cbSize = sizeof info;
  int border = 6;
  if (field > 0 && GetComboBoxInfo(Priv.Wnd, &info)) {
    const int closed = info.rcButton.bottom + info.rcButton.top;
    if (closed > field) border = closed - static_cast<int>(field);
  }
  const int want = Priv.Height - border;
  if (want > 0 && want != field)
    SendMessageW(Priv.Wnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), want);
}

// ---- releases and timers (the parking window's) ------------------------------

void PostRelease(TForm* Form) {
  TControlPrivate& p = Form->Priv();
  if (p.ReleasePending) return;
  p.ReleasePending = true;
  PendingReleases().push_back(Form);
  PostMessageW(ParkingWindow(), kReleaseMessage, 0, 0);
}

void CancelRelease(TControl* Control) {
  if (!Control->Priv().ReleasePending) return;
  auto& v = PendingReleases();
  for (auto it = v.begin(); it != v.end();) it = *it == Control ? v.erase(it) : it + 1;
}

UINT_PTR StartTimer(TTimer* Timer, UINT Interval) {
  static UINT_PTR next = 0;
  const UINT_PTR id = ++next;
  if (!SetTimer(ParkingWindow(), id, Interval, nullptr)) return 0;
  Timers()[id] = Timer;
  return id;
}

void StopTimer(UINT_PTR Id) {
  if (!Id) return;
  KillTimer(ParkingWindow(), Id);
  Timers().erase(Id);
}

}  // namespace vcl_detail

HWND VclWindow(const TControl* Control) { return Control ? Control->Priv().Wnd : nullptr; }
