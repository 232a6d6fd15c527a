// The lines a bevel draws, the same on every backend.
#pragma once

#include <vector>

#include "vcl/ExtCtrls.h"

namespace vcl_detail {

/// A one-pixel-wide or -high rectangle of a bevel, in its own coordinates.
struct TBevelLine {
  int Left, Top, Width, Height;
  TColor Color;
};

/// The classic 3-D lines of a Width x Height bevel: shadow above and left,
/// highlight below and right for a lowered bevel, swapped for a raised one.
std::vector<TBevelLine> BevelLines(TBevelShape Shape, TBevelStyle Style, int Width, int Height);

}  // namespace vcl_detail
