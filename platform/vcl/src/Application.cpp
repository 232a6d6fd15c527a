// The application object: the way out on a termination request, the title,
// and showing the exceptions of handlers. The event loop is the backend's.
#include "Handlers.h"
#include "MessageBox.h"
#include "vcl/Forms.h"

using namespace vcl_detail;

void TApplication::TerminationSignal(int Signal) {
  if (FTerminated) return;
  TForm* form = FMainForm;
  if (!form) {
    Terminate();
    return;
  }
  // The way out is already under way (an error box of OnClose may be
  // waiting for the user); a second close would run it twice.
  if (form->GetClosing()) return;
  FClosingSignal = Signal;
  RunHandler(form, [form] { form->Close(); });
  FClosingSignal = 0;
}

String TApplication::GetTitle() const {
  if (!FTitle.empty()) return FTitle;
  return ChangeFileExt(ExtractFileName(FExeName), "");
}

void TApplication::ShowException(const Exception* E) {
  String msg = E ? E->Message : String();
  if (!msg.empty() && static_cast<unsigned char>(msg.back()) > '.') msg += '.';
  TMessageBoxRequest r;
  r.Caption = GetTitle();
  r.Text = msg;
  r.Type = mtError;
  r.Buttons << mbOK;
  ShowMessageBox(r);
}

void TApplication::HandleException(TObject*) {
  try {
    throw;
  } catch (const Exception& e) {
    ShowException(&e);
  } catch (const std::exception& e) {
    Exception x(e.what());
    ShowException(&x);
  } catch (...) {
    Exception x{String()};
    ShowException(&x);
  }
}

void TApplication::FormCreated(TForm*) {}

void TApplication::MainFormClosed() { Terminate(); }

void TApplication::FormDestroyed(TForm* Form) {
  if (FMainForm == Form) FMainForm = nullptr;
}
