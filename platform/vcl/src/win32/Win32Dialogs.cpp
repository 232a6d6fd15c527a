// The message box on MessageBoxW.
#include <algorithm>
#include <vector>

#include "Backend.h"
#include "Win32Bridge.h"

using namespace vcl_detail;

namespace {

// The button sets that MessageBoxW offers as they are, with Escape where
// the layer wants it; its answers IDOK .. IDNO are the mrXxx values. (Its
// Yes/No box ignores Escape; the layer's presses No: relabelled below.)
struct TStandardBox {
  std::vector<TMsgDlgBtn> Buttons;
  UINT Type;
};

const TStandardBox kStandardBoxes[] = {
    {{mbOK}, MB_OK},
    {{mbOK, mbCancel}, MB_OKCANCEL},
    {{mbYes, mbNo, mbCancel}, MB_YESNOCANCEL},
    {{mbRetry, mbCancel}, MB_RETRYCANCEL},
    {{mbAbort, mbRetry, mbIgnore}, MB_ABORTRETRYIGNORE},
};

// Other sets: a box of as many buttons relabelled (at most three), the
// Escape button in the Cancel place; without one, a box that Escape does
// not close.
struct TRelabel {
  std::vector<std::pair<int, std::wstring>> Labels;
};
thread_local TRelabel* CurrentRelabel = nullptr;
thread_local HHOOK CurrentHook = nullptr;

LRESULT CALLBACK RelabelHook(int Code, WPARAM WParam, LPARAM LParam) {
  if (Code == HCBT_ACTIVATE && CurrentRelabel) {
    auto box = reinterpret_cast<HWND>(WParam);
    for (const auto& [id, text] : CurrentRelabel->Labels) SetDlgItemTextW(box, id, text.c_str());
    CurrentRelabel = nullptr;
  }
  return CallNextHookEx(CurrentHook, Code, WParam, LParam);
}

}  // namespace

int vcl_backend::NativeMessageBox(const TMessageBoxRequest& Request) {
  EnsureWin32();
  UINT type = 0;
  switch (Request.Type) {
    case mtWarning: type = MB_ICONWARNING; break;
    case mtError: type = MB_ICONERROR; break;
    case mtInformation: type = MB_ICONINFORMATION; break;
    case mtConfirmation: type = MB_ICONQUESTION; break;
    case mtCustom: break;
  }
  const std::vector<TBoxButton> buttons = BoxButtons(Request.Buttons);
  std::vector<TMsgDlgBtn> wanted;
  for (const TBoxButton& b : buttons) wanted.push_back(b.Button);
  bool standard = false;
  for (const TStandardBox& s : kStandardBoxes)
    if (s.Buttons == wanted) {
      type |= s.Type;
      standard = true;
    }
  // Which box answer stands for which button, when relabelled.
  std::vector<std::pair<int, int>> answers;
  TRelabel relabel;
  if (!standard) {
    std::vector<const TBoxButton*> order;
    const TBoxButton* escape = nullptr;
    for (const TBoxButton& b : buttons) {
      if (b.Escape)
        escape = &b;
      else
        order.push_back(&b);
    }
    if (order.size() > (escape ? 2u : 3u)) order.resize(escape ? 2u : 3u);
    if (escape) order.push_back(escape);
    static const int kOk[] = {IDOK}, kOkCancel[] = {IDOK, IDCANCEL}, kYesNo[] = {IDYES, IDNO},
                     kYesNoCancel[] = {IDYES, IDNO, IDCANCEL},
                     kAbortRetryIgnore[] = {IDABORT, IDRETRY, IDIGNORE};
    const int* ids = kOk;
    if (order.size() == 1) {
      type |= MB_OK;
    } else if (order.size() == 2) {
      ids = escape ? kOkCancel : kYesNo;
      type |= escape ? MB_OKCANCEL : MB_YESNO;
    } else {
      ids = escape ? kYesNoCancel : kAbortRetryIgnore;
      type |= escape ? MB_YESNOCANCEL : MB_ABORTRETRYIGNORE;
    }
    static const UINT kDefault[] = {MB_DEFBUTTON1, MB_DEFBUTTON2, MB_DEFBUTTON3};
    for (std::size_t i = 0; i < order.size(); ++i) {
      relabel.Labels.emplace_back(ids[i], ToWide(order[i]->Text));
      answers.emplace_back(ids[i], order[i]->Result);
      if (order[i]->Default) type |= kDefault[i];
    }
  }
  HWND owner = GetActiveWindow();
  if (owner && !ControlOfWindow(owner)) owner = nullptr;
  if (!owner) type |= MB_TASKMODAL;
  if (!standard) {
    CurrentRelabel = &relabel;
    CurrentHook = SetWindowsHookExW(WH_CBT, RelabelHook, nullptr, GetCurrentThreadId());
  }
  const int got = MessageBoxW(owner, ToWide(Request.Text).c_str(), ToWide(Request.Caption).c_str(),
                              type | MB_SETFOREGROUND);
  if (!standard) {
    if (CurrentHook) UnhookWindowsHookEx(CurrentHook);
    CurrentHook = nullptr;
    CurrentRelabel = nullptr;
    for (const auto& [id, result] : answers)
      if (id == got) return result;
    return mrCancel;
  }
  if (got == IDCANCEL && std::find(wanted.begin(), wanted.end(), mbCancel) == wanted.end()) {
    // Escape in a box without Cancel (the system's OK box answers so).
    for (const TBoxButton& b : buttons)
      if (b.Escape) return b.Result;
    return mrCancel;
  }
  return got > 0 ? got : mrCancel;
}
