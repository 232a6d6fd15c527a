// TControl and TWinControl on windows: the window side.
#include <algorithm>

#include "Backend.h"
#include "Win32Bridge.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

using namespace vcl_detail;

// ---- TControl --------------------------------------------------------------

TControl::TControl(TComponent* AOwner, std::unique_ptr<TControlPrivate> APriv)
    : TComponent(AOwner), FPriv(std::move(APriv)), FFont(std::make_unique<TFont>()) {
  FPriv->Control = this;
  FFont->OnChange = Bind(this, &TControl::FontChanged);
  AttachWindow(this, FPriv->Wnd);
  ApplyFont();
  ApplyColor();
}

TControl::~TControl() {
  Destroying();
  if (FParent) FParent->RemoveControl(this);
  FParent = nullptr;
  CancelRelease(this);
  if (HWND inner = FPriv->Inner) DetachWindow(inner);
  if (HWND w = FPriv->Wnd) {
    DetachWindow(w);
    FPriv->Wnd = nullptr;
    FPriv->Inner = nullptr;
    DestroyWindow(w);
  }
}

int TControl::GetLeft() const { return FPriv->Left; }
int TControl::GetTop() const { return FPriv->Top; }
int TControl::GetWidth() const { return FPriv->Width; }
int TControl::GetHeight() const { return FPriv->Height; }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  FPriv->Left = ALeft;
  FPriv->Top = ATop;
  FPriv->Width = std::max(AWidth, 0);
  FPriv->Height = std::max(AHeight, 0);
  PlaceWindow(*FPriv);
}

void TControl::ApplyColor() {
  TColor c = FColor;
  if (FParentColor && FParent) c = FParent->GetColor();
  TControlPrivate& p = *FPriv;
  p.BackColor = ToColorRef(c);
  if (p.Brush) DeleteObject(p.Brush);
  p.Brush = CreateSolidBrush(p.BackColor);
  if (p.Wnd) InvalidateRect(p.Wnd, nullptr, TRUE);
}

void TControl::ApplyFont() {
  TControlPrivate& p = *FPriv;
  HFONT old = p.Font;
  p.Font = MakeFont(*FFont);
  p.TextColor = ToColorRef(FFont->GetColor());
  if (p.Wnd) {
    SendMessageW(p.Wnd, WM_SETFONT, reinterpret_cast<WPARAM>(p.Font), TRUE);
    if (p.Kind == TControlPrivate::TKind::Combo) FitComboField(p);
    InvalidateRect(p.Wnd, nullptr, TRUE);
  }
  if (old) DeleteObject(old);
}

void TControl::Invalidate() {
  if (FPriv->Wnd) InvalidateRect(FPriv->Wnd, nullptr, TRUE);
}

void TControl::Repaint() {
  if (FPriv->Wnd)
    RedrawWindow(FPriv->Wnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// ---- TWinControl -----------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner, std::unique_ptr<TControlPrivate> APriv)
    : TControl(AOwner, std::move(APriv)) {}

// The layer walks the Tab order itself (TForm::SelectNext); a window takes
// the focus by a click whether it is a Tab stop or not.
void TWinControl::SetTabStop(bool ATabStop) { FTabStop = ATabStop; }
void TWinControl::UpdateTabOrder() {}

bool TWinControl::Focused() const {
  const HWND focus = GetFocus();
  return focus && (focus == Priv().Wnd || focus == Priv().Inner);
}

// ---- what the shared part asks ----------------------------------------------

void vcl_backend::ReparentWidget(TControl& Control, TWinControl* Parent) {
  TControlPrivate& p = Control.Priv();
  if (!p.Wnd) return;
  HWND parent = Parent && Parent->Priv().Wnd ? Parent->Priv().Wnd : ParkingWindow();
  ShowWindow(p.Wnd, SW_HIDE);
  SetParent(p.Wnd, parent);
  // On top of the new siblings, as the last one parented.
  SetWindowPos(p.Wnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  PlaceWindow(p);
}

void vcl_backend::UpdateWidgetVisibility(const TControl& Control) {
  const TControlPrivate& p = Control.Priv();
  // A form's window is shown and hidden by the form (ShowFormWindow).
  if (!p.Wnd || p.Kind == TControlPrivate::TKind::Form) return;
  const bool show = Control.GetVisible() && Control.GetParent() != nullptr;
  if (!show && (GetFocus() == p.Wnd || (p.Inner && GetFocus() == p.Inner))) {
    // Hiding the focused control leaves the focus with its form.
    if (TForm* f = Control.GetParentForm(); f && f->Priv().Wnd) SetFocus(f->Priv().Wnd);
  }
  ShowWindow(p.Wnd, show ? SW_SHOWNA : SW_HIDE);
}

void vcl_backend::EnableWidget(TControl& Control, bool Enabled) {
  if (HWND w = Control.Priv().Wnd) EnableWindow(w, Enabled);
}

// A small window of the layer's own shows the hint when the mouse rests on
// the control (no common controls needed).
void vcl_backend::SetWidgetHint(TControl& Control, const String& Hint) {
  Control.Priv().Hint = ToWide(Hint);
  if (HintControl() == &Control) HideHintWindow();
}

void vcl_backend::FocusWidget(TWinControl& Control, TFocusReason Reason) {
  TControlPrivate& p = Control.Priv();
  if (!p.Wnd) return;
  TForm* form = Control.GetParentForm();
  HWND formWnd = form ? form->Priv().Wnd : nullptr;
  if (formWnd && GetActiveWindow() != formWnd) {
    // An inactive window: the control takes the focus (and raises its
    // events) when the window becomes active.
    form->Priv().FocusOnActivate = p.Wnd;
  } else {
    SetFocus(p.Wnd);
  }
  if (Reason == TFocusReason::Other) return;
  // Tab into a box selects its text, as the platform's dialogs do.
  if (auto* edit = dynamic_cast<TCustomEdit*>(&Control); edit && edit->GetAutoSelect())
    SendMessageW(p.Wnd, EM_SETSEL, 0, -1);
  else if (p.Inner)
    SendMessageW(p.Wnd, CB_SETEDITSEL, 0, MAKELPARAM(0, 0xFFFF));
}
