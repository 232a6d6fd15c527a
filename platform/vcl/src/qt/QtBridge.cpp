// Qt event translation, focus tracking, fonts and colours.
#include "QtBridge.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace vcl_detail {

namespace {

// The property under which AttachControl stores the control pointer; ControlOfWidget reads it back
// and the TControl destructor clears it by the same string, so these must stay equal.
const char* const kControlProperty = "vclControl";

// Routes the focus changes of the whole application to the forms: a form
// learns which of its controls now has the focus and raises exit and enter
// itself. Window activation needs no filtering here, since the form only
// reacts when the focused control differs from its active control.
class TFocusTracker : public QObject {
 public:
  // Must be built after qApp exists because it connects to the application's focusChanged signal;
  // EnsureQtApplication keeps that order.
  TFocusTracker() {
    connect(qApp, &QApplication::focusChanged, this, [](QWidget*, QWidget* now) {
      // now is null when focus leaves the application; ControlOfWidget then returns null and the
      // lambda returns. Plain TControls and forms themselves are ignored the same way.
      TControl* c = ControlOfWidget(now);
      auto* win = dynamic_cast<TWinControl*>(c);
      if (!win || dynamic_cast<TForm*>(win)) return;
      TForm* form = win->GetParentForm();
      if (form) form->ControlFocused(win, false);
    });
  }
};

// One filter per attached widget, parented to it so Qt deletes it with the widget; it consumes
// events only in the key cases below.
class TControlFilter : public QObject {
 public:
  explicit TControlFilter(TControl* AControl, QObject* AParent)
      : QObject(AParent), FControl(AControl) {}

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Quiet(FControl)) return false;
    switch (Event->type()) {
      case QEvent::KeyPress: {
        auto* win = dynamic_cast<TWinControl*>(FControl);
        if (!win || dynamic_cast<TForm*>(win)) return false;
        auto* ke = static_cast<QKeyEvent*>(Event);
        Word key = VirtualKey(ke);
        TShiftState shift = ShiftOf(ke->modifiers());
        // KeyDown runs first, even for Tab; a zero key left after it swallows the event, so Qt's
        // widget never sees it.
        RunHandler(win, [&] { win->KeyDown(key, shift); });
        if (key == 0) {
          Event->accept();
          return true;
        }
        // Tab walks our own Tab order, not the widget chain of Qt.
        const bool tab = ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab;
        // Ctrl+Tab and Alt+Tab go on to Qt untouched, and so does Tab in a control with no parent
        // form.
        if (tab && !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !Quiet(win)) {
          if (TForm* form = win->GetParentForm()) {
            // Shift+Tab may arrive as Key_Backtab or as Key_Tab with Shift held; both walk
            // backwards.
            bool back = ke->key() == Qt::Key_Backtab || (ke->modifiers() & Qt::ShiftModifier);
            form->SelectNext(win, !back, true);
            Event->accept();
            return true;
          }
        }
        return false;
      }
      case QEvent::MouseButtonRelease: {
        // These controls raise OnClick from their own signals; clicking here as well would raise
        // it twice.
        if (FControl->Priv().ClicksBySignal) return false;
        auto* me = static_cast<QMouseEvent*>(Event);
        auto* w = static_cast<QWidget*>(Watched);
        // Only the left button counts, and a press dragged off the widget and released outside its
        // rect is no click.
        if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint()))
          RunHandler(FControl, [&] { FControl->Click(); });
        return false;
      }
      default: return false;
    }
  }

 private:
  TControl* FControl;
};

}  // namespace

// Every constructor may call this: Initialize does nothing once qApp exists, and the tracker is
// made only on the first call.
void EnsureQtApplication() {
  if (!qApp) Application->Initialize();
  static TFocusTracker* tracker = nullptr;
  if (!tracker) tracker = new TFocusTracker();  // lives as long as the process
}

void AttachControl(TControl* Control, QWidget* Widget) {
  Widget->setProperty(kControlProperty, QVariant::fromValue(static_cast<void*>(Control)));
  Widget->installEventFilter(new TControlFilter(Control, Widget));
}

TControl* ControlOfWidget(QWidget* Widget) {
  // Walks up from an inner child to the nearest attached ancestor, checking the window itself but
  // never crossing into another window; null input returns null.
  for (QWidget* w = Widget; w; w = w->parentWidget()) {
    QVariant v = w->property(kControlProperty);
    if (v.isValid()) return static_cast<TControl*>(v.value<void*>());
    if (w->isWindow()) break;
  }
  return nullptr;
}

Word VirtualKey(const QKeyEvent* Event) {
  const int k = Event->key();
  const bool keypad = Event->modifiers() & Qt::KeypadModifier;
  // Qt's codes for letters and digits equal their ASCII codes, as the virtual key codes do, so
  // they pass through unchanged.
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<Word>(k);
  if (k >= Qt::Key_0 && k <= Qt::Key_9)
    return static_cast<Word>(keypad ? VK_NUMPAD0 + (k - Qt::Key_0) : k);
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<Word>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    // Keypad keys map to their own codes; a main-keyboard asterisk or slash gives VK_UNKNOWN.
    case Qt::Key_Asterisk: return keypad ? VK_MULTIPLY : VK_UNKNOWN;
    case Qt::Key_Plus: return keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Period: return keypad ? VK_DECIMAL : VK_OEM_PERIOD;
    case Qt::Key_Comma: return VK_OEM_COMMA;
    case Qt::Key_Slash: return keypad ? VK_DIVIDE : VK_UNKNOWN;
    case Qt::Key_Equal: return VK_OEM_PLUS;
    default: return VK_UNKNOWN;
  }
}

TShiftState ShiftOf(Qt::KeyboardModifiers Modifiers) {
  TShiftState s;
  if (Modifiers & Qt::ShiftModifier) s << ssShift;
  if (Modifiers & Qt::ControlModifier) s << ssCtrl;
  if (Modifiers & Qt::AltModifier) s << ssAlt;
  return s;
}

QFont ToQFont(const TFont& Font) {
  QFont f;
  const String name = Font.GetName();
  // Common Windows family names, compared without regard to case, become a generic family and
  // style hint; any other name goes to Qt as given.
  if (SameText(name, "MS Sans Serif") || SameText(name, "Microsoft Sans Serif") ||
      SameText(name, "Tahoma") || SameText(name, "Arial") || SameText(name, "Sans Serif") ||
      SameText(name, "MS Shell Dlg") || SameText(name, "MS Shell Dlg 2") ||
      SameText(name, "Segoe UI")) {
    f.setFamily(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
  } else if (SameText(name, "Courier New") || SameText(name, "Courier")) {
    f.setFamily(QStringLiteral("Monospace"));
    f.setStyleHint(QFont::Monospace);
  } else if (SameText(name, "Times New Roman")) {
    f.setFamily(QStringLiteral("Serif"));
    f.setStyleHint(QFont::Serif);
  } else {
    f.setFamily(ToQ(name));
  }
  int h = Font.GetHeight();
  // A positive height is the cell, internal leading included (about 2/13).
  int px = h < 0 ? -h : (h * 11 + 6) / 13;
  // A zero height gives 0 px, raised to 1.
  f.setPixelSize(px > 0 ? px : 1);
  TFontStyles st = Font.GetStyle();
  f.setBold(st.Contains(fsBold));
  f.setItalic(st.Contains(fsItalic));
  f.setUnderline(st.Contains(fsUnderline));
  f.setStrikeOut(st.Contains(fsStrikeOut));
  return f;
}

QColor ToQColor(TColor Color) {
  // Red sits in bits 16 to 23: 0x336699 gives red 51, green 102, blue 153.
  std::uint32_t rgb = ColorToRGB(Color);
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF));
}

QString ToQ(const String& S) {
  // String holds UTF-8 bytes; passing the size needs no terminator.
  return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

String FromQ(const QString& S) { return S.toStdString(); }

}  // namespace vcl_detail

QWidget* VclWidget(const TControl* Control) {
  // Null for a null control, and null once the widget is deleted, since QPointer clears itself.
  return Control ? Control->Priv().Widget.data() : nullptr;
}
