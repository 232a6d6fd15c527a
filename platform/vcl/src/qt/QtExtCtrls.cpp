// The bevel and the timer on Qt: painting and QTimer.
#include "vcl/ExtCtrls.h"

#include <QPainter>
#include <QTimer>

#include "BevelLines.h"
#include "QtBridge.h"

using namespace vcl_detail;

namespace {

// Paints the bevel's lines.
class TBevelWidget : public QWidget {
 public:
  explicit TBevelWidget(TBevel* ABevel) : FBevel(ABevel) {
    setFocusPolicy(Qt::NoFocus);
    // The bevel never takes focus and lets mouse events through to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // BevelLines reduces shape, style and the current size to coloured rectangles, recomputed on
    // every paint.
    for (const TBevelLine& l :
         BevelLines(FBevel->GetShape(), FBevel->GetStyle(), width(), height()))
      p.fillRect(l.Left, l.Top, l.Width, l.Height, ToQColor(l.Color));
  }

 private:
  TBevel* FBevel;
};

std::unique_ptr<TControlPrivate> MakeBevelPriv(TBevel* Bevel) {
  // The QApplication must exist before any QWidget, and this runs before the TControl base
  // constructor.
  EnsureQtApplication();
  return std::make_unique<TControlPrivate>(new TBevelWidget(Bevel));
}

}  // namespace

TBevel::TBevel(TComponent* AOwner) : TControl(AOwner, MakeBevelPriv(this)) {
  SetBounds(0, 0, 50, 50);
}

TBevel::~TBevel() = default;

// ---- TTimer ----------------------------------------------------------------

struct TTimer::TTimerPrivate {
  QTimer Timer;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  EnsureQtApplication();
  FPriv = std::make_unique<TTimerPrivate>();
  // The timer is the context object, so the connection ends with it.
  QObject::connect(&FPriv->Timer, &QTimer::timeout, &FPriv->Timer, [this] {
    if (!Quiet(this)) RunHandler(this, [this] { OnTimer(this); });
  });
  UpdateTimer();
}

TTimer::~TTimer() { FPriv->Timer.stop(); }

void TTimer::UpdateTimer() {
  FPriv->Timer.stop();
  // Stopping first makes any change restart the count. A zero interval or a disabled timer stays
  // stopped; intervals past the int range clamp to 0x7FFFFFFF, since QTimer takes an int.
  if (FEnabled && FInterval > 0)
    FPriv->Timer.start(static_cast<int>(FInterval > 0x7FFFFFFF ? 0x7FFFFFFF : FInterval));
}
