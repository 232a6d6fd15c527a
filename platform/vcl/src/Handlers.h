// Running the program's handlers for events that a toolkit raises: no
// exception may enter the toolkit's event loop, and a component being
// destroyed raises no more events. Shared by every backend.
#pragma once

#include "vcl/Classes.h"
#include "vcl/Forms.h"

namespace vcl_detail {

/// Runs Fn; an exception is shown by Application->HandleException(Sender).
template <class Fn>
void RunHandler(TObject* Sender, Fn&& F) {
  try {
    F();
  } catch (...) {
    Application->HandleException(Sender);
  }
}

/// Whether Component (or one of its owners) is being destroyed: no events then.
bool Quiet(const TComponent* Component);

}  // namespace vcl_detail
