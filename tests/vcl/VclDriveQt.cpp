// The widget tests' driver on the Qt backend: QTest's key and mouse events
// sent to the widgets behind the controls (offscreen platform), and what
// those widgets show.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "VclTestSupport.h"
#include "vcl/QtAccess.h"

namespace {

// Qt's key for a virtual-key code; letters and digits share their codes.
Qt::Key QtKey(Word Key)
{
    if ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9'))
        return static_cast<Qt::Key>(Key);
    switch (Key) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_SHIFT: return Qt::Key_Shift;
    case VK_CONTROL: return Qt::Key_Control;
    case VK_MENU: return Qt::Key_Alt;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_OEM_MINUS: return Qt::Key_Minus;
    case VK_OEM_PERIOD: return Qt::Key_Period;
    case VK_OEM_COMMA: return Qt::Key_Comma;
    case VK_OEM_PLUS: return Qt::Key_Plus;
    default: break;
    }
    if (Key >= VK_F1 && Key < VK_F1 + 24)
        return static_cast<Qt::Key>(Qt::Key_F1 + (Key - VK_F1));
    ADD_FAILURE() << "the driver knows no Qt key for virtual key " << Key;
    return Qt::Key_unknown;
}

Qt::KeyboardModifiers QtModifiers(TShiftState Shift)
{
    Qt::KeyboardModifiers m = Qt::NoModifier;
    if (Shift.Contains(ssShift))
        m |= Qt::ShiftModifier;
    if (Shift.Contains(ssCtrl))
        m |= Qt::ControlModifier;
    if (Shift.Contains(ssAlt))
        m |= Qt::AltModifier;
    return m;
}

// The widget with the keyboard focus inside Control's, else Control's own.
QWidget *KeyTarget(TControl *Control)
{
    QWidget *w = VclWidget(Control);
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == w || w->isAncestorOf(focus)))
        return focus;
    return w;
}

TBoxIcon BoxIcon(QMessageBox::Icon Icon)
{
    switch (Icon) {
    case QMessageBox::NoIcon: return TBoxIcon::None;
    case QMessageBox::Critical: return TBoxIcon::Error;
    case QMessageBox::Warning: return TBoxIcon::Warning;
    case QMessageBox::Information: return TBoxIcon::Information;
    case QMessageBox::Question: return TBoxIcon::Question;
    }
    return TBoxIcon::Other;
}

String WithoutMarks(const QString &Label)
{
    QString s = Label;
    s.remove('&');
    return s.toStdString();
}

}  // namespace

void Pump()
{
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

bool WaitUntil(const std::function<bool()> &Done, int TimeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > TimeoutMs)
            return Done();
        QTest::qWait(5);
    }
    return true;
}

void PumpFor(int Ms)
{
    QTest::qWait(Ms);
}

bool ShowAndActivate(TForm *Form)
{
    Form->Show();
    QWidget *w = VclWidget(Form);
    QApplication::setActiveWindow(w);
    return QTest::qWaitForWindowActive(w);
}

void RequestClose(TForm *Form)
{
    VclWidget(Form)->close();
    Pump();
}

void Click(TControl *Control)
{
    QTest::mouseClick(VclWidget(Control), Qt::LeftButton);
    Pump();
}

void PressKey(TControl *Control, Word Key, TShiftState Shift, bool Keypad)
{
    // QTest presses the modifiers first and releases them last.
    const Qt::Key key = Keypad && Key == VK_RETURN ? Qt::Key_Enter : QtKey(Key);
    QTest::keyClick(KeyTarget(Control), key,
                    QtModifiers(Shift) | (Keypad ? Qt::KeypadModifier : Qt::NoModifier));
    Pump();
}

void TypeText(TControl *Control, const String &Text)
{
    for (const char c : Text)
        QTest::keyClick(KeyTarget(Control), c);
    Pump();
}

TWidgetRect WidgetRect(const TControl *Control)
{
    const QRect g = VclWidget(Control)->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

TWidgetRect ClientArea(const TForm *Form)
{
    const QSize s = VclWidget(Form)->size();
    return {0, 0, s.width(), s.height()};
}

bool WidgetParentIs(const TControl *Child, const TControl *Parent)
{
    return VclWidget(Child)->parentWidget() == VclWidget(Parent);
}

bool WidgetVisible(const TControl *Control)
{
    return VclWidget(Control)->isVisible();
}

bool WidgetEnabled(const TControl *Control)
{
    return VclWidget(Control)->isEnabled();
}

std::function<bool()> WidgetGone(const TControl *Control)
{
    QPointer<QWidget> w = VclWidget(Control);
    return [w] { return w.isNull(); };
}

TWidgetFont WidgetFont(const TControl *Control)
{
    const QFont f = VclWidget(Control)->font();
    TWidgetFont r;
    r.PixelHeight = f.pixelSize();
    r.SansSerif = f.styleHint() == QFont::SansSerif;
    r.Family = QFontInfo(f).family().toStdString();
    return r;
}

TTextSize TextExtent(const TControl *Control, const String &Text)
{
    const QFontMetrics fm(VclWidget(Control)->font());
    return {fm.horizontalAdvance(QString::fromStdString(Text)), fm.height()};
}

void AnswerNextBox(TSeenBox *Seen, const String &Press)
{
    QTimer::singleShot(10, qApp, [Seen, Press] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return AnswerNextBox(Seen, Press);
        Seen->Seen = true;
        Seen->Icon = BoxIcon(box->icon());
        Seen->Title = box->windowTitle().toStdString();
        Seen->Text = box->text().toStdString();
        QAbstractButton *press = nullptr;
        for (QAbstractButton *b : box->buttons()) {
            Seen->Buttons.push_back(WithoutMarks(b->text()));
            if (Seen->Buttons.back() == Press)
                press = b;
        }
        if (press)
            QTest::mouseClick(press, Qt::LeftButton);
    });
}
