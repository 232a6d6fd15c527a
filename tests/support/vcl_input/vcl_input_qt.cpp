// The Qt half: QTest's key and mouse events sent to the widgets behind the
// controls, on the offscreen platform.
#include "vcl_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <vcl/QtAccess.h>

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
QWidget *KeyTarget(const TControl *Control)
{
    QWidget *w = VclWidget(Control);
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == w || w->isAncestorOf(focus)))
        return focus;
    return w;
}

}  // namespace

void InputPump()
{
    QApplication::sendPostedEvents();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

bool InputActivate(TForm *Form)
{
    Form->Show();
    QWidget *window = VclWidget(Form);
    window->activateWindow();
    QApplication::setActiveWindow(window);
    const bool active = QTest::qWaitForWindowActive(window);
    InputPump();
    return active;
}

void InputCloseBox(TForm *Form)
{
    VclWidget(Form)->close();
    InputPump();
}

void InputClick(const TControl *Control)
{
    QTest::mouseClick(VclWidget(Control), Qt::LeftButton);
    InputPump();
}

void InputKey(const TControl *Control, Word Key, TShiftState Shift, bool Keypad)
{
    // QTest presses the modifiers first and releases them last.
    const Qt::Key key = Keypad && Key == VK_RETURN ? Qt::Key_Enter : QtKey(Key);
    QTest::keyClick(KeyTarget(Control), key,
                    QtModifiers(Shift) | (Keypad ? Qt::KeypadModifier : Qt::NoModifier));
    InputPump();
}

void InputText(const TControl *Control, const String &Text)
{
    // As QTest::keyClicks types a string, but to the focus of the moment.
    for (const QChar c : QString::fromStdString(Text))
        QTest::keyClick(KeyTarget(Control), c.toLatin1());
    InputPump();
}
