// TForm on a top-level QWidget: the window side.
#include "vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>

#include "Backend.h"
#include "QtBridge.h"

using namespace vcl_detail;

namespace {

class TFormWidget : public QWidget {
 public:
  explicit TFormWidget(TForm* AForm) : FForm(AForm) {}

 protected:
  void closeEvent(QCloseEvent* Event) override {
    // The form decides; the window stays until the form hides or frees it.
    Event->ignore();
    if (!Quiet(FForm)) FForm->CloseRequested();
  }
  void showEvent(QShowEvent* Event) override {
    QWidget::showEvent(Event);
    // Spontaneous show events come from the window system, such as restoring a minimised window;
    // OnShow fires only for shows the program asks for.
    if (!Event->spontaneous() && !Quiet(FForm)) RunHandler(FForm, [this] { FForm->OnShow(FForm); });
  }

 private:
  TForm* FForm;
};

std::unique_ptr<TControlPrivate> MakeFormPriv(TForm* Form) {
  EnsureQtApplication();
  auto* w = new TFormWidget(Form);
  // Closing a form window must not end the application; autofill paints the Window colour that
  // ApplyColor sets.
  w->setAttribute(Qt::WA_QuitOnClose, false);
  w->setAutoFillBackground(true);
  w->setFocusPolicy(Qt::NoFocus);
  return std::make_unique<TControlPrivate>(w);
}

// The Qt widget's size is the client area, while a form's Width and Height include frame and
// caption; these convert between the two.
constexpr int kFrameWidth = 2 * TForm::FrameBorder;
constexpr int kFrameHeight = 2 * TForm::FrameBorder + TForm::CaptionHeight;

}  // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, MakeFormPriv(this)) {
  // The TWinControl constructor gave StrongFocus; the form itself takes no focus, leaving it to
  // its controls.
  Priv().Widget->setFocusPolicy(Qt::NoFocus);
  SetColor(clBtnFace);
  TControl::SetVisible(false);
  SetBounds(0, 0, 320, 240);
}

String TForm::GetText() const { return FromQ(Priv().Widget->windowTitle()); }
void TForm::SetText(const String& AText) { Priv().Widget->setWindowTitle(ToQ(AText)); }

int TForm::GetLeft() const { return Priv().Widget->x(); }
int TForm::GetTop() const { return Priv().Widget->y(); }
// Width reads client width plus 2 * FrameBorder and SetWidth subtracts the same, so SetWidth(W)
// then GetWidth() returns W unless W is below the frame.
int TForm::GetWidth() const { return Priv().Widget->width() + kFrameWidth; }
int TForm::GetHeight() const { return Priv().Widget->height() + kFrameHeight; }
void TForm::SetLeft(int ALeft) { Priv().Widget->move(ALeft, GetTop()); }
void TForm::SetTop(int ATop) { Priv().Widget->move(GetLeft(), ATop); }
void TForm::SetWidth(int AWidth) {
  // A width smaller than the frame clamps the client width to zero.
  Priv().Widget->resize(std::max(AWidth - kFrameWidth, 0), Priv().Widget->height());
}
void TForm::SetHeight(int AHeight) {
  Priv().Widget->resize(Priv().Widget->width(), std::max(AHeight - kFrameHeight, 0));
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  QWidget* w = Priv().Widget;
  w->move(ALeft, ATop);
  w->resize(std::max(AWidth - kFrameWidth, 0), std::max(AHeight - kFrameHeight, 0));
}

int TForm::GetClientWidth() const { return Priv().Widget->width(); }
int TForm::GetClientHeight() const { return Priv().Widget->height(); }
void TForm::Release() {
  // Deletion waits for the event loop so the handler that called Release returns first; the
  // QPointer skips the delete if the widget, and with it the form, was destroyed meanwhile.
  QPointer<QWidget> alive = Priv().Widget.data();
  QTimer::singleShot(0, qApp, [alive, this] {
    if (alive) delete this;
  });
}

bool TForm::SetIconImage(const unsigned char* Data, std::size_t Size) {
  QPixmap pm;
  // Null data or bytes Qt cannot decode leave the icon unchanged and return false.
  if (!Data || !pm.loadFromData(Data, static_cast<uint>(Size))) return false;
  Priv().Widget->setWindowIcon(QIcon(pm));
  return true;
}

void TForm::ApplyColor() {
  QWidget* w = Priv().Widget;
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, ToQColor(GetColor()));
  w->setPalette(pal);
  // The form sets the Window role, then the base sets the widget's background role as well.
  TWinControl::ApplyColor();
}

// ---- what the shared part asks ----------------------------------------------

void vcl_backend::ShowFormWindow(TForm& Form, bool Visible) {
  QWidget* w = Form.Priv().Widget;
  if (Visible)
    w->show();
  else
    w->hide();
}

void vcl_backend::ActivateFormWindow(TForm& Form) {
  QWidget* w = Form.Priv().Widget;
  w->raise();
  w->activateWindow();
}

void vcl_backend::MinimizeFormWindow(TForm& Form) { Form.Priv().Widget->showMinimized(); }

bool vcl_backend::WorkAreaAt(int X, int Y, int& Left, int& Top, int& Width, int& Height) {
  QScreen* screen = QGuiApplication::screenAt(QPoint(X, Y));
  // With no screen at the point the primary screen is used; false only when there is no screen at
  // all. The available geometry leaves out panels and docks.
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QRect area = screen->availableGeometry();
  Left = area.left();
  Top = area.top();
  Width = area.width();
  Height = area.height();
  return true;
}
