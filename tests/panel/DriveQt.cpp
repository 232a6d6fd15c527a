// The driver on the Qt backend: QTest's key and mouse events sent to the
// widgets behind the controls, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QWidget>

#include <vcl/QtAccess.h>

#include "Drive.h"

namespace {

// Qt's key for a virtual-key code; the letters and digits share their codes.
Qt::Key QtKey(Word Key)
{
    if ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9'))
        return static_cast<Qt::Key>(Key);
    switch (Key) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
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

}  // namespace

void Pump()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

bool ShowAndActivate(TForm *Form)
{
    Form->Show();
    QWidget *window = VclWidget(Form);
    window->activateWindow();
    QApplication::setActiveWindow(window);
    const bool active = QTest::qWaitForWindowActive(window);
    Pump();
    return active;
}

void RequestClose(TForm *Form)
{
    VclWidget(Form)->close();
    Pump();
}

void Click(TControl *c)
{
    QTest::mouseClick(VclWidget(c), Qt::LeftButton);
    Pump();
}

void PressKey(TControl *c, Word Key, TShiftState Shift)
{
    QTest::keyClick(VclWidget(c), QtKey(Key), QtModifiers(Shift));
    Pump();
}

void TypeText(TControl *c, const std::string &Text)
{
    QTest::keyClicks(VclWidget(c), QString::fromStdString(Text));
    Pump();
}

void TypeInto(TFloatEdit *e, const std::string &Text)
{
    QWidget *w = VclWidget(e);
    QTest::mouseClick(w, Qt::LeftButton);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Backspace);
    QTest::keyClicks(w, QString::fromStdString(Text));
    Pump();
}

WidgetRect RectInParent(const TControl *c)
{
    const QRect g = VclWidget(c)->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

bool WindowShown(const TControl *c)
{
    return VclWidget(c)->isVisible();
}

bool ComboEditable(const TComboBox *c)
{
    auto *box = qobject_cast<QComboBox *>(VclWidget(c));
    if (!box) {
        ADD_FAILURE() << c->Name.Get() << " has no combo box widget";
        return false;
    }
    return box->isEditable();
}
