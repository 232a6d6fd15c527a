// The driver on the Qt backend: how a box's text is replaced, and what the
// widgets behind the controls show, on the offscreen platform.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QWidget>

#include <vcl/QtAccess.h>

#include "Drive.h"

void TypeInto(TFloatEdit *e, const std::string &Text)
{
    // The user clicks into the box, picks the whole text with Ctrl+A, then
    // types over it.
    Click(e);
    TShiftState ctrl;
    ctrl << ssCtrl;
    PressKey(e, 'A', ctrl);
    PressKey(e, VK_BACK);
    TypeText(e, Text);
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
