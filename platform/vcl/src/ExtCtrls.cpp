// The bevel's lines and the timer's settings. Painting and the timer itself
// are the backend's.
#include "vcl/ExtCtrls.h"

#include "BevelLines.h"

namespace vcl_detail {

// Each line is a one-pixel rectangle {x, y, width, height, color}; c1 draws the top and left
// edges, c2 the bottom and right, and bsRaised swaps them. For bsBox at 10x4: top at y 0 and
// bottom at y 3, each 10 wide; left at x 0 and right at x 9, each 4 tall.
std::vector<TBevelLine> BevelLines(TBevelShape Shape, TBevelStyle Style, int Width, int Height) {
  TColor c1 = clBtnShadow, c2 = clBtnHighlight;
  if (Style == bsRaised) std::swap(c1, c2);
  const int w = Width, h = Height;
  // hline takes y before x, the reverse of vline.
  auto hline = [](int y, int x, int len, TColor c) { return TBevelLine{x, y, len, 1, c}; };
  auto vline = [](int x, int y, int len, TColor c) { return TBevelLine{x, y, 1, len, c}; };
  switch (Shape) {
    case bsBox:
      return {hline(0, 0, w, c1), vline(0, 0, h, c1), hline(h - 1, 0, w, c2),
              vline(w - 1, 0, h, c2)};
    // Two outlines, the second one pixel further right and down.
    case bsFrame:
      return {hline(0, 0, w - 1, c1),     hline(h - 2, 0, w - 1, c1), vline(0, 0, h - 1, c1),
              vline(w - 2, 0, h - 1, c1), hline(1, 1, w - 1, c2),     hline(h - 1, 1, w - 1, c2),
              vline(1, 1, h - 1, c2),     vline(w - 1, 1, h - 1, c2)};
    case bsTopLine: return {hline(0, 0, w, c1), hline(1, 0, w, c2)};
    case bsBottomLine: return {hline(h - 2, 0, w, c1), hline(h - 1, 0, w, c2)};
    case bsLeftLine: return {vline(0, 0, h, c1), vline(1, 0, h, c2)};
    case bsRightLine: return {vline(w - 2, 0, h, c1), vline(w - 1, 0, h, c2)};
    // bsSpacer draws nothing.
    case bsSpacer: break;
  }
  return {};
}

}  // namespace vcl_detail

// Both bevel setters only store the value and invalidate, so the control is repainted with the new
// shape or style.
void TBevel::SetShape(TBevelShape AShape) {
  FShape = AShape;
  Invalidate();
}

void TBevel::SetStyle(TBevelStyle AStyle) {
  FStyle = AStyle;
  Invalidate();
}

// Each timer setter goes through UpdateTimer so the backend timer follows the new value; Loaded
// calls it once more after the base class finishes loading.
void TTimer::SetEnabled(bool AEnabled) {
  FEnabled = AEnabled;
  UpdateTimer();
}

void TTimer::SetInterval(Cardinal AInterval) {
  FInterval = AInterval;
  UpdateTimer();
}

void TTimer::Loaded() {
  TComponent::Loaded();
  UpdateTimer();
}
