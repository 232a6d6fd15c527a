// TControl and TWinControl on Qt widgets: the widget side.
#include <QApplication>
#include <QPalette>
#include <algorithm>

#include "Backend.h"
#include "QtBridge.h"
#include "vcl/Forms.h"

using namespace vcl_detail;

// ---- TControl --------------------------------------------------------------

TControl::TControl(TComponent* AOwner, std::unique_ptr<TControlPrivate> APriv)
    : TComponent(AOwner), FPriv(std::move(APriv)), FFont(std::make_unique<TFont>()) {
  // Set first so the event filter and ControlOfWidget can reach the control through its private
  // part.
  FPriv->Control = this;
  FFont->OnChange = Bind(this, &TControl::FontChanged);
  // New widgets start hidden; UpdateWidgetVisibility shows one only once it has a parent.
  if (QWidget* w = FPriv->Widget) {
    w->hide();
    AttachControl(this, w);
    w->setFont(ToQFont(*FFont));
  }
}

TControl::~TControl() {
  Destroying();
  if (FParent) FParent->RemoveControl(this);
  FParent = nullptr;
  if (QWidget* w = FPriv->Widget) {
    // Cleared before deletion so focus changes raised while the widget is torn down no longer lead
    // to this half-destroyed control.
    w->setProperty("vclControl", QVariant());
    delete w;
  }
}

int TControl::GetLeft() const { return FPriv->Widget ? FPriv->Widget->x() : 0; }
int TControl::GetTop() const { return FPriv->Widget ? FPriv->Widget->y() : 0; }
int TControl::GetWidth() const { return FPriv->Widget ? FPriv->Widget->width() : 0; }
int TControl::GetHeight() const { return FPriv->Widget ? FPriv->Widget->height() : 0; }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (QWidget* w = FPriv->Widget) {
    // A widget takes its minimum size unless told otherwise; the designed
    // size wins here.
    w->setMinimumSize(0, 0);
    // Negative sizes clamp to zero: SetBounds(10, 10, -5, 20) gives a 0 × 20 widget.
    w->setGeometry(ALeft, ATop, std::max(AWidth, 0), std::max(AHeight, 0));
  }
}

void TControl::ApplyColor() {
  QWidget* w = FPriv->Widget;
  if (!w) return;
  TColor c = FColor;
  // With ParentColor set and a parent present, the parent's colour wins over FColor.
  if (FParentColor && FParent) c = FParent->GetColor();
  QPalette pal = w->palette();
  pal.setColor(w->backgroundRole(), ToQColor(c));
  w->setPalette(pal);
}

void TControl::ApplyFont() {
  QWidget* w = FPriv->Widget;
  if (!w) return;
  w->setFont(ToQFont(*FFont));
  QPalette pal = w->palette();
  QColor text = ToQColor(FFont->GetColor());
  // The font colour goes to three roles, so label text, edit text and button captions all follow
  // it.
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::ButtonText, text);
  w->setPalette(pal);
}

void TControl::Invalidate() {
  // update only schedules a paint for the event loop; Repaint below paints at once.
  if (FPriv->Widget) FPriv->Widget->update();
}

void TControl::Repaint() {
  if (FPriv->Widget) FPriv->Widget->repaint();
}

// ---- TWinControl -----------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner, std::unique_ptr<TControlPrivate> APriv)
    : TControl(AOwner, std::move(APriv)) {
  if (QWidget* w = Priv().Widget) w->setFocusPolicy(Qt::StrongFocus);
}

void TWinControl::SetTabStop(bool ATabStop) {
  FTabStop = ATabStop;
  // Without TabStop the widget still takes focus on click but leaves Qt's Tab chain.
  if (QWidget* w = Priv().Widget) w->setFocusPolicy(ATabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::UpdateTabOrder() {
  std::vector<TWinControl*> chain;
  for (TControl* c : FControls)
    if (auto* win = dynamic_cast<TWinControl*>(c); win && win->Priv().Widget) chain.push_back(win);
  // stable_sort keeps controls with equal FTabOrder in FControls order. With orders a=2, b=0, c=1
  // the chain is b, c, a, linked b to c, then c to a.
  std::stable_sort(chain.begin(), chain.end(), [](const TWinControl* a, const TWinControl* b) {
    return a->FTabOrder < b->FTabOrder;
  });
  for (size_t i = 1; i < chain.size(); ++i)
    QWidget::setTabOrder(chain[i - 1]->Priv().Widget, chain[i]->Priv().Widget);
}

bool TWinControl::Focused() const {
  QWidget* w = Priv().Widget;
  return w && w->hasFocus();
}

// ---- what the shared part asks ----------------------------------------------

void vcl_backend::ReparentWidget(TControl& Control, TWinControl* Parent) {
  QWidget* w = Control.Priv().Widget;
  if (!w) return;
  if (Parent) {
    // Geometry is saved and put back so the control keeps its place in the new parent; per Qt,
    // setParent also hides the widget.
    QRect g = w->geometry();
    w->setParent(Parent->Priv().Widget);
    w->setGeometry(g);
  } else {
    w->setParent(nullptr);
  }
}

void vcl_backend::UpdateWidgetVisibility(const TControl& Control) {
  QWidget* w = Control.Priv().Widget;
  if (!w) return;
  // An unparented widget would appear as a top-level window, so it stays hidden until it has a
  // parent.
  w->setVisible(Control.GetVisible() && Control.GetParent() != nullptr);
}

void vcl_backend::EnableWidget(TControl& Control, bool Enabled) {
  if (QWidget* w = Control.Priv().Widget) w->setEnabled(Enabled);
}

void vcl_backend::SetWidgetHint(TControl& Control, const String& Hint) {
  if (QWidget* w = Control.Priv().Widget) w->setToolTip(ToQ(Hint));
}

void vcl_backend::FocusWidget(TWinControl& Control, TFocusReason Reason) {
  QWidget* w = Control.Priv().Widget;
  if (!w) return;
  w->setFocus(Reason == TFocusReason::Tab       ? Qt::TabFocusReason
              : Reason == TFocusReason::Backtab ? Qt::BacktabFocusReason
                                                : Qt::OtherFocusReason);
}
