// Message boxes: the hook, the captions and the buttons. The box itself is
// the backend's (vcl_backend::NativeMessageBox).
#include "vcl/Dialogs.h"

#include "Backend.h"
#include "MessageBox.h"
#include "vcl/Forms.h"

namespace {

// Function-local static, created on first call, so SetMessageBoxHook and ShowMessageBox share one
// hook however early either runs. An empty hook tests false and leaves the backend box in use.
TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}

struct TButtonInfo {
  TMsgDlgBtn Button;
  const char* Text;
  int Result;
};

// Table order is the order of the buttons in a box, and the first listed button that a call asks
// for becomes the default. mbHelp returns mrNone.
constexpr TButtonInfo kButtons[] = {
    {mbYes, "Yes", mrYes},
    {mbNo, "No", mrNo},
    {mbOK, "OK", mrOk},
    {mbCancel, "Cancel", mrCancel},
    {mbAbort, "Abort", mrAbort},
    {mbRetry, "Retry", mrRetry},
    {mbIgnore, "Ignore", mrIgnore},
    {mbAll, "All", mrAll},
    {mbNoToAll, "No to All", mrNoToAll},
    {mbYesToAll, "Yes to All", mrYesToAll},
    {mbHelp, "Help", mrNone},
    {mbClose, "Close", mrClose},
};

}  // namespace

// Returns the previous hook so a caller can put it back; installing an empty hook sends boxes to
// the backend again.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook NewHook) {
  TMessageBoxHook old = std::move(Hook());
  Hook() = std::move(NewHook);
  return old;
}

namespace vcl_detail {

// Worked cases: {mbYes, mbNo, mbCancel} makes Cancel the Escape button, not No; {mbYes, mbNo}
// makes No the Escape button; {mbOK} gets Escape from the single-button rule; {mbOK, mbHelp} has
// no Escape button.
std::vector<TBoxButton> BoxButtons(TMsgDlgButtons Buttons) {
  // An empty set shows one OK button.
  if (Buttons.Empty()) Buttons = TMsgDlgButtons{mbOK};
  std::vector<TBoxButton> out;
  for (const TButtonInfo& b : kButtons)
    if (Buttons.Contains(b.Button)) out.push_back({b.Button, b.Text, b.Result, out.empty(), false});
  const bool cancel = Buttons.Contains(mbCancel);
  bool escape = false;
  for (TBoxButton& b : out)
    if (b.Button == mbCancel || (b.Button == mbNo && !cancel)) b.Escape = escape = true;
  if (!escape && out.size() == 1) out.front().Escape = true;
  return out;
}

int ShowMessageBox(const TMessageBoxRequest& Request) {
  if (Hook()) return Hook()(Request);
  return vcl_backend::NativeMessageBox(Request);
}

}  // namespace vcl_detail

int MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int) {
  // Indexed by DlgType, so the entries must follow TMsgDlgType's order; mtCustom takes the
  // application title instead.
  static const char* const captions[] = {"Warning", "Error", "Information", "Confirm", ""};
  TMessageBoxRequest r;
  r.Caption = DlgType == mtCustom ? Application->GetTitle() : String(captions[DlgType]);
  r.Text = Msg;
  r.Type = DlgType;
  r.Buttons = Buttons;
  return vcl_detail::ShowMessageBox(r);
}

// mtCustom makes the application title the caption; the button result is dropped.
void ShowMessage(const String& Msg) { MessageDlg(Msg, mtCustom, TMsgDlgButtons{mbOK}, 0); }
