// The one place that shows modal message boxes (or hands them to the hook),
// and the buttons a box offers, the same on every backend.
#pragma once

#include <vector>

#include "vcl/Dialogs.h"

namespace vcl_detail {

/// Shows Request modally, or hands it to the message-box hook when one is
/// set; returns the mrXxx of the pressed button.
int ShowMessageBox(const TMessageBoxRequest& Request);

/// A button of a message box, in the order the box shows them.
struct TBoxButton {
  TMsgDlgBtn Button;
  const char* Text;
  /// The mrXxx that pressing it returns.
  int Result;
  /// The button Enter presses (the first one).
  bool Default;
  /// The button Escape and the close box press: Cancel, else No when there
  /// is no Cancel, else the only button.
  bool Escape;
};

/// The buttons of a box that asks for Buttons (none: OK alone).
std::vector<TBoxButton> BoxButtons(TMsgDlgButtons Buttons);

}  // namespace vcl_detail
