// Edit boxes, buttons, combo boxes and labels: what does not depend on the
// toolkit (text buffers, values given by the description before the items,
// the label's size). The widgets are the backend's.
#include "vcl/StdCtrls.h"

#include <algorithm>
#include <cstring>

#include "Backend.h"
#include "ControlText.h"

namespace vcl_detail {

String WithoutAccelerator(const String& Caption) {
  String s;
  for (size_t i = 0; i < Caption.size(); ++i) {
    if (Caption[i] == '&') {
      if (i + 1 < Caption.size() && Caption[i + 1] == '&') {
        s += '&';
        ++i;
      }
      continue;
    }
    s += Caption[i];
  }
  return s;
}

void CheckListIndex(int Index, int Limit) {
  if (Index < 0 || Index >= Limit)
    throw Exception("List index out of bounds (" + IntToStr(Index) + ")");
}

}  // namespace vcl_detail

// ---- TCustomEdit -----------------------------------------------------------

void TCustomEdit::SetTextBuf(const char* Buffer) { SetText(Buffer ? String(Buffer) : String()); }

int TCustomEdit::GetTextBuf(char* Buffer, int BufSize) const {
  if (!Buffer || BufSize < 1) return 0;
  String t = GetText();
  size_t n =
      t.size() < static_cast<size_t>(BufSize - 1) ? t.size() : static_cast<size_t>(BufSize - 1);
  std::memcpy(Buffer, t.data(), n);
  Buffer[n] = '\0';
  return static_cast<int>(n);
}

int TCustomEdit::GetTextLen() const { return static_cast<int>(GetText().size()); }

// ---- TButton ---------------------------------------------------------------

void TButton::Click() { TWinControl::Click(); }

// ---- TComboBox -------------------------------------------------------------

void TComboBox::Loaded() {
  TWinControl::Loaded();
  // Applied with csLoading still set by the reader; clear it for the call.
  SetLoading(false);
  if (FPendingIndex != -2)
    SetItemIndex(FPendingIndex);
  else if (FHasPendingText)
    SetText(FPendingText);
  FPendingIndex = -2;
  FHasPendingText = false;
  SetLoading(true);
}

// ---- TLabel ----------------------------------------------------------------

String TLabel::GetText() const { return FCaption; }

void TLabel::SetAutoSize(bool AAutoSize) {
  FAutoSize = AAutoSize;
  AdjustSize();
}

void TLabel::ApplyFont() {
  TControl::ApplyFont();
  AdjustSize();
}

void TLabel::Loaded() {
  TControl::Loaded();
  AdjustSize();
}

void TLabel::AdjustSize() {
  if (!FAutoSize) return;
  int width = 0, height = 0;
  vcl_backend::MeasureLabel(*this, vcl_detail::WithoutAccelerator(FCaption), FWordWrap,
                            std::max(GetWidth(), 1), width, height);
  // With WordWrap the width stays and only the height fits.
  SetBounds(GetLeft(), GetTop(), FWordWrap ? GetWidth() : width, height);
}
