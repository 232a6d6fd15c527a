// The widget tests' driver on the Qt backend: the input through the widget
// tests' input library (QTest's key and mouse events sent to the widgets
// behind the controls, offscreen platform), and what those widgets show.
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
#include "vcl_input.h"
#include "vcl/QtAccess.h"

namespace {

// Icons outside the switch's cases fall through to Other.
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

// Removes the '&' marks from button labels so they compare with plain text such as the label
// passed as Press.
String WithoutMarks(const QString &Label)
{
    QString s = Label;
    s.remove('&');
    return s.toStdString();
}

}  // namespace

// Polls Done every 5 ms while qWait processes events. After the timeout Done is checked once more,
// so a condition met during the last wait still counts.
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

// QPointer turns null when the widget is destroyed, so WaitUntil can poll this after the control
// is gone without touching it.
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
    // QFontInfo reports the family actually used, which can differ from the one requested.
    r.Family = QFontInfo(f).family().toStdString();
    return r;
}

TTextSize TextExtent(const TControl *Control, const String &Text)
{
    const QFontMetrics fm(VclWidget(Control)->font());
    // The width is the text's advance; the height is the font's line height, whatever the text.
    return {fm.horizontalAdvance(QString::fromStdString(Text)), fm.height()};
}

void AnswerNextBox(TSeenBox *Seen, const String &Press)
{
    // The box runs its own modal event loop, so the answer comes from a timer that fires inside
    // it. Until a message box is the active modal widget, the lambda schedules itself again every
    // 10 ms. Seen must outlive the box.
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
        // When no label matches Press, no button is clicked and the box stays open, though its
        // buttons are still recorded.
        if (press)
            QTest::mouseClick(press, Qt::LeftButton);
    });
}
