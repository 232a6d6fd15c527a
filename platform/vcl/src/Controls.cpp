// TControl and TWinControl: parents, fonts and colours that follow the
// parent, the Tab order numbers and the focus rules. The widget work is the
// backend's (Backend.h and the backend's Controls file).
#include <algorithm>

#include "Backend.h"
#include "vcl/Forms.h"

// ---- TControl --------------------------------------------------------------

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  // Walks up from the new parent; meeting this control there means the new parent is this control
  // or one of its descendants, which would make a cycle.
  for (TWinControl* p = AParent; p; p = p->GetParent())
    if (p == this) throw EInvalidOperation("A control cannot be its own parent");
  // The old parent's list is left before the new one's is joined, so the control is never in two
  // lists at once; the widget is moved only after the lists are right.
  if (FParent) FParent->RemoveControl(this);
  FParent = AParent;
  if (FParent) FParent->InsertControl(this);
  vcl_backend::ReparentWidget(*this, FParent);
  if (FParent) {
    // Only a control that follows its parent copies the new parent's font or colour; one with its
    // own keeps it.
    if (FParentFont) ParentFontChanged();
    if (FParentColor) ApplyColor();
  }
  UpdateWidgetVisibility();
}

void TControl::UpdateWidgetVisibility() { vcl_backend::UpdateWidgetVisibility(*this); }

void TControl::SetLeft(int ALeft) { SetBounds(ALeft, GetTop(), GetWidth(), GetHeight()); }
void TControl::SetTop(int ATop) { SetBounds(GetLeft(), ATop, GetWidth(), GetHeight()); }
void TControl::SetWidth(int AWidth) { SetBounds(GetLeft(), GetTop(), AWidth, GetHeight()); }
void TControl::SetHeight(int AHeight) { SetBounds(GetLeft(), GetTop(), GetWidth(), AHeight); }

void TControl::SetVisible(bool AVisible) {
  FVisible = AVisible;
  UpdateWidgetVisibility();
}

void TControl::SetEnabled(bool AEnabled) {
  FEnabled = AEnabled;
  vcl_backend::EnableWidget(*this, AEnabled);
}

void TControl::SetColor(TColor AColor) {
  FColor = AColor;
  // An explicit colour ends following the parent, so a later change of the parent's colour leaves
  // this one alone.
  FParentColor = false;
  ApplyColor();
}

void TControl::SetParentColor(bool AParentColor) {
  FParentColor = AParentColor;
  ApplyColor();
}

void TControl::ParentColorChanged() {
  if (FParentColor) ApplyColor();
}

void TControl::FontChanged(TObject*) {
  // A font change made while ParentFontChanged copies the parent's font keeps ParentFont set; any
  // other change means the control now has a font of its own.
  if (!FCopyingParentFont) FParentFont = false;
  ApplyFont();
}

void TControl::SetParentFont(bool AParentFont) {
  FParentFont = AParentFont;
  if (FParentFont) ParentFontChanged();
}

void TControl::ParentFontChanged() {
  if (!FParentFont || !FParent) return;
  // The flag marks this copy as the parent's, so that FontChanged does not clear FParentFont for
  // it.
  FCopyingParentFont = true;
  FFont->Assign(*FParent->GetFont());
  FCopyingParentFont = false;
}

void TControl::SetHint(const String& AHint) {
  FHint = AHint;
  vcl_backend::SetWidgetHint(*this, FShowHint ? FHint : String());
}

void TControl::SetShowHint(bool AShowHint) {
  FShowHint = AShowHint;
  // Reapplying the stored hint shows it as a tooltip or clears the tooltip, according to the new
  // setting.
  SetHint(FHint);
}

void TControl::Click() { OnClick(this); }

TForm* TControl::GetParentForm() const {
  const TControl* c = this;
  while (c->FParent) c = c->FParent;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::Loaded() { TComponent::Loaded(); }

String TControl::GetText() const { return String(); }
void TControl::SetText(const String&) {}

// ---- TWinControl -----------------------------------------------------------

TWinControl::~TWinControl() {
  // Marking the control as destroying comes first, then the form is told while the parent chain
  // still leads to it.
  Destroying();
  if (TForm* f = GetParentForm()) f->ControlDestroyed(this);
  // Owned components first, while this widget still holds theirs; then the
  // children owned elsewhere, which go with their parent.
  DestroyComponents();
  while (!FControls.empty()) delete FControls.back();
}

void TWinControl::InsertControl(TControl* AControl) {
  // A windowed child without a Tab order gets the count of windowed children already present: with
  // two there, it gets 2.
  if (auto* win = dynamic_cast<TWinControl*>(AControl); win && win->FTabOrder < 0) {
    int n = 0;
    for (TControl* c : FControls)
      if (dynamic_cast<TWinControl*>(c)) ++n;
    win->FTabOrder = n;
  }
  FControls.push_back(AControl);
  // While loading, numbering is left alone; a loaded control would otherwise be renumbered once
  // for each child added.
  if (!GetComponentState().Contains(csLoading)) UpdateTabOrder();
}

void TWinControl::RemoveControl(TControl* AControl) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
}

void TWinControl::SetTabOrder(int ATabOrder) {
  FTabOrder = ATabOrder;
  // Only a control with a parent has siblings to reorder, and none are reordered while loading.
  if (GetParent() && !GetComponentState().Contains(csLoading)) GetParent()->UpdateTabOrder();
}

bool TWinControl::CanFocus() const {
  // Every control up the chain must be visible and enabled, and the chain must end at a visible
  // form.
  for (const TControl* c = this; c; c = c->GetParent())
    if (!c->GetVisible() || !c->GetEnabled()) return false;
  TForm* f = GetParentForm();
  return f && f->GetVisible();
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  vcl_backend::FocusWidget(*this, vcl_backend::TFocusReason::Other);
}

void TWinControl::KeyDown(Word& Key, TShiftState Shift) { OnKeyDown(this, Key, Shift); }

void TWinControl::DoEnter() { OnEnter(this); }

void TWinControl::DoExit() { OnExit(this); }

void TWinControl::Loaded() { TControl::Loaded(); }

void TWinControl::ApplyColor() {
  TControl::ApplyColor();
  // Children that follow the parent's colour take it up after this control's own colour is
  // applied.
  for (TControl* c : FControls) c->ParentColorChanged();
}

void TWinControl::ApplyFont() {
  TControl::ApplyFont();
  for (TControl* c : FControls) c->ParentFontChanged();
}
