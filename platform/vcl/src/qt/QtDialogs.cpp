// The message box on QMessageBox.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "Backend.h"
#include "QtBridge.h"

using namespace vcl_detail;

namespace {

// Yes and All buttons take YesRole, No buttons NoRole, Cancel, Abort and Close RejectRole; any
// other button AcceptRole.
QMessageBox::ButtonRole RoleOf(TMsgDlgBtn Button) {
  switch (Button) {
    case mbYes:
    case mbAll:
    case mbYesToAll: return QMessageBox::YesRole;
    case mbNo:
    case mbNoToAll: return QMessageBox::NoRole;
    case mbCancel:
    case mbAbort:
    case mbClose: return QMessageBox::RejectRole;
    case mbHelp: return QMessageBox::HelpRole;
    default: return QMessageBox::AcceptRole;
  }
}

}  // namespace

int vcl_backend::NativeMessageBox(const TMessageBoxRequest& Request) {
  EnsureQtApplication();
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (Request.Type) {
    case mtWarning: icon = QMessageBox::Warning; break;
    case mtError: icon = QMessageBox::Critical; break;
    case mtInformation: icon = QMessageBox::Information; break;
    case mtConfirmation: icon = QMessageBox::Question; break;
    case mtCustom: break;
  }
  QMessageBox box(icon, ToQ(Request.Caption), ToQ(Request.Text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  // Plain text, so any markup in the message shows literally.
  box.setTextFormat(Qt::PlainText);
  std::vector<std::pair<QAbstractButton*, int>> results;
  for (const TBoxButton& b : BoxButtons(Request.Buttons)) {
    QPushButton* pb = box.addButton(QString::fromUtf8(b.Text), RoleOf(b.Button));
    results.emplace_back(pb, b.Result);
    if (b.Default) box.setDefaultButton(pb);
    if (b.Escape) box.setEscapeButton(pb);
  }
  box.exec();
  // clickedButton is null when the box closes without a button; that, like any unmatched button,
  // returns mrCancel.
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, result] : results)
    if (button == clicked) return result;
  return mrCancel;
}
