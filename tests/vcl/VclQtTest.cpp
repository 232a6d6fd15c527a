// What only Qt's widgets can be asked: the focus policy behind a label.
#include <QWidget>

#include "VclTestSupport.h"
#include "vcl/QtAccess.h"

namespace {

TEST(QtWidgets, ALabelsWidgetNeverTakesTheFocus)
{
    TLabel label(nullptr);
    label.Caption = "Pos:";
    EXPECT_EQ(VclWidget(&label)->focusPolicy(), Qt::NoFocus) << "no click, Tab or wheel focus";
}

}  // namespace
