// TForm: showing with the first control of the Tab order focused, closing,
// the Tab order of the whole form, focus events and keeping the window on
// screen. The window itself is the backend's.
#include "vcl/Forms.h"

#include <algorithm>

#include "Backend.h"
#include "Handlers.h"

using namespace vcl_detail;

TForm::~TForm() {
  Destroying();
  if (Application) Application->FormDestroyed(this);
}

void TForm::SetClientWidth(int AClientWidth) { SetWidth(AClientWidth + 2 * FrameBorder); }
void TForm::SetClientHeight(int AClientHeight) {
  SetHeight(AClientHeight + 2 * FrameBorder + CaptionHeight);
}

void TForm::SetParent(TWinControl* AParent) {
  if (AParent) throw EInvalidOperation("A form cannot have a parent");
}

void TForm::SetVisible(bool AVisible) {
  TControl::SetVisible(AVisible);
  if (!AVisible) {
    vcl_backend::ShowFormWindow(*this, false);
    return;
  }
  // The first control of our Tab order takes the focus when the window
  // becomes active (a toolkit would pick the first one created).
  TWinControl* first =
      FPendingActive && FPendingActive->GetParentForm() == this ? FPendingActive : nullptr;
  FPendingActive = nullptr;
  vcl_backend::ShowFormWindow(*this, true);
  if (!first && !FActiveControl) first = FindNextControl(nullptr, true, true);
  if (first) vcl_backend::FocusWidget(*first, vcl_backend::TFocusReason::Tab);
  vcl_backend::ActivateFormWindow(*this);
}

void TForm::Show() { SetVisible(true); }

void TForm::SetActiveControl(TWinControl* AActiveControl) {
  if (!AActiveControl) {
    FPendingActive = nullptr;
    return;
  }
  if (AActiveControl->GetParentForm() != this)
    throw EInvalidOperation("The control is not on this form");
  if (GetVisible() && AActiveControl->CanFocus())
    AActiveControl->SetFocus();
  else
    FPendingActive = AActiveControl;
}

void TForm::Close() {
  struct TClosingScope {
    bool& Flag;
    bool Old;
    explicit TClosingScope(bool& AFlag) : Flag(AFlag), Old(AFlag) { Flag = true; }
    ~TClosingScope() { Flag = Old; }
  } closing(FClosing);
  TCloseAction action = caHide;
  OnClose(this, action);
  if (action == caNone) return;
  if (Application && Application->GetMainForm() == this) {
    Application->MainFormClosed();
    return;
  }
  switch (action) {
    case caHide: Hide(); break;
    case caMinimize: vcl_backend::MinimizeFormWindow(*this); break;
    case caFree:
      Hide();
      Release();
      break;
    case caNone: break;
  }
}

void TForm::MakeFullyVisible() {
  const int frameLeft = GetLeft(), frameTop = GetTop(), width = GetWidth(), height = GetHeight();
  int areaLeft = 0, areaTop = 0, areaWidth = 0, areaHeight = 0;
  // The centre as the toolkits count it: the middle pixel, rounded down.
  if (!vcl_backend::WorkAreaAt((2 * frameLeft + width - 1) / 2, (2 * frameTop + height - 1) / 2,
                               areaLeft, areaTop, areaWidth, areaHeight))
    return;
  // Right and bottom edges first, so that a form larger than the area ends
  // with its top-left corner inside it.
  int left = std::min(frameLeft, areaLeft + areaWidth - width);
  int top = std::min(frameTop, areaTop + areaHeight - height);
  left = std::max(left, areaLeft);
  top = std::max(top, areaTop);
  if (left != frameLeft || top != frameTop) SetBounds(left, top, width, height);
}

void TForm::CloseRequested() {
  RunHandler(this, [this] { Close(); });
}

namespace {
void CollectTabOrder(const TWinControl* Parent, std::vector<TWinControl*>& Out) {
  std::vector<TWinControl*> kids;
  for (int i = 0; i < Parent->GetControlCount(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(Parent->GetControl(i))) kids.push_back(w);
  std::stable_sort(kids.begin(), kids.end(), [](const TWinControl* a, const TWinControl* b) {
    return a->GetTabOrder() < b->GetTabOrder();
  });
  for (TWinControl* k : kids) {
    Out.push_back(k);
    CollectTabOrder(k, Out);
  }
}
}  // namespace

TWinControl* TForm::FindNextControl(TWinControl* CurControl, bool GoForward,
                                    bool CheckTabStop) const {
  std::vector<TWinControl*> order;
  CollectTabOrder(this, order);
  if (order.empty()) return nullptr;
  const int n = static_cast<int>(order.size());
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (order[static_cast<size_t>(i)] == CurControl) start = i;
  if (start < 0) start = GoForward ? n - 1 : 0;
  for (int step = 1; step <= n; ++step) {
    int i = ((start + (GoForward ? step : -step)) % n + n) % n;
    TWinControl* c = order[static_cast<size_t>(i)];
    if (c->CanFocus() && (!CheckTabStop || c->GetTabStop())) return c;
  }
  return nullptr;
}

void TForm::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
  if (TWinControl* next = FindNextControl(CurControl, GoForward, CheckTabStop))
    vcl_backend::FocusWidget(
        *next, GoForward ? vcl_backend::TFocusReason::Tab : vcl_backend::TFocusReason::Backtab);
}

void TForm::ControlFocused(TWinControl* Control, bool) {
  if (Control == FActiveControl) return;
  TWinControl* old = FActiveControl;
  FActiveControl = Control;
  if (Quiet(this) || FInDescription) return;
  if (old && !Quiet(old)) RunHandler(old, [old] { old->DoExit(); });
  // An exit handler may have moved the focus on already.
  if (FActiveControl == Control && !Quiet(Control))
    RunHandler(Control, [Control] { Control->DoEnter(); });
}

void TForm::ControlDestroyed(TWinControl* Control) {
  if (FActiveControl == Control) FActiveControl = nullptr;
  if (FPendingActive == Control) FPendingActive = nullptr;
}
