// The bevel (a window of the layer's own class that paints its lines) and
// the timer (SetTimer on the hidden window of the layer).
#include "vcl/ExtCtrls.h"

#include "BevelLines.h"
#include "Win32Bridge.h"

using namespace vcl_detail;

namespace {

std::unique_ptr<TControlPrivate> MakeBevelPriv() {
  EnsureWin32();
  return std::make_unique<TControlPrivate>(TControlPrivate::TKind::Bevel,
                                           CreateChild(kBevelClass, 0, 0));
}

}  // namespace

namespace vcl_detail {

bool BevelMessage(TBevel* Bevel, HWND Wnd, UINT Msg, WPARAM, LPARAM, LRESULT& Result) {
  switch (Msg) {
    case WM_NCHITTEST:
      // The mouse goes through to what lies below, as it does on the
      // other platforms.
      Result = HTTRANSPARENT;
      return true;
    case WM_ERASEBKGND: Result = 1; return true;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Wnd, &ps);
      RECT r;
      GetClientRect(Wnd, &r);
      if (HBRUSH b = Bevel->Priv().Brush) FillRect(dc, &r, b);
      for (const TBevelLine& l :
           BevelLines(Bevel->GetShape(), Bevel->GetStyle(), r.right, r.bottom)) {
        HBRUSH brush = CreateSolidBrush(ToColorRef(l.Color));
        RECT lr = {l.Left, l.Top, l.Left + l.Width, l.Top + l.Height};
        FillRect(dc, &lr, brush);
        DeleteObject(brush);
      }
      EndPaint(Wnd, &ps);
      Result = 0;
      return true;
    }
    default: return false;
  }
}

}  // namespace vcl_detail

TBevel::TBevel(TComponent* AOwner) : TControl(AOwner, MakeBevelPriv()) { SetBounds(0, 0, 50, 50); }

TBevel::~TBevel() = default;

// ---- TTimer ----------------------------------------------------------------

struct TTimer::TTimerPrivate {
  UINT_PTR Id = 0;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  EnsureWin32();
  FPriv = std::make_unique<TTimerPrivate>();
  UpdateTimer();
}

TTimer::~TTimer() { StopTimer(FPriv->Id); }

void TTimer::UpdateTimer() {
  StopTimer(FPriv->Id);
  FPriv->Id = 0;
  if (FEnabled && FInterval > 0)
    FPriv->Id = StartTimer(this, FInterval > 0x7FFFFFFF ? 0x7FFFFFFFu : FInterval);
}
