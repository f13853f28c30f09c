/*
 * Implements a timer driven by window messages and three controls that draw themselves. The timer
 * holds a window of its own: its setters re-arm the system timer through UpdateTimer, and a
 * WM_TIMER message comes back through WndProc to Timer and then OnTimer. The controls' setters
 * store a value and call Invalidate, so a change shows at the next Paint, which reads the fields
 * afresh.
 */
#include "platform/vcl/ExtCtrls.h"

namespace vcl {

namespace {
constexpr win::UINT_PTR kTimerID = 1;
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  FWindowHandle = win::AllocateHWnd([this](win::TMessage& Message) { WndProc(Message); });
  // FEnabled and FInterval start as true and 1000, so a new timer runs before a handler is set;
  // Timer skips the call until then.
  UpdateTimer();
}

TTimer::~TTimer() {
  FEnabled = false;
  // The window's callback captures this, so the window has to go before the object does.
  if (FWindowHandle) win::DeallocateHWnd(FWindowHandle);
}

void TTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  UpdateTimer();
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  if (!FWindowHandle) return;  // the library is not loaded: nothing can tick
  // Killing first restarts the count on a change, and is all that happens when the timer is
  // disabled or the interval is 0.
  win::KillTimer(FWindowHandle, kTimerID);
  if (FEnabled && FInterval != 0 && win::SetTimer(FWindowHandle, kTimerID, FInterval, nullptr) == 0)
    throw EOutOfResources("Not enough timers available");
}

void TTimer::WndProc(win::TMessage& Message) {
  if (Message.Msg == win::WM_TIMER) Timer();
}

void TTimer::Timer() {
  if (OnTimer) OnTimer(this);
}

}  // namespace vcl

#include "platform/gdi/Gdi.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

// ---- TPanel ----

TPanel::TPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 185, 41);
  SetControlStyle(GetControlStyle() + csAcceptsControls + csOpaque);
}

void TPanel::SetBevelOuter(TBevelCut Value) {
  FBevelOuter = Value;
  Invalidate();
}
void TPanel::SetBevelInner(TBevelCut Value) {
  FBevelInner = Value;
  Invalidate();
}
void TPanel::SetBevelWidth(int32_t Value) {
  FBevelWidth = Value < 1 ? 1 : Value;
  Invalidate();
}
void TPanel::SetBorderWidth(int32_t Value) {
  FBorderWidth = Value < 0 ? 0 : Value;
  Invalidate();
}
void TPanel::SetShowCaption(bool Value) {
  FShowCaption = Value;
  Invalidate();
}

void TPanel::Paint() {
  TCanvas* c = GetCanvas();
  TRect r = GetClientRect();
  c->Brush()->SetColor(GetColor());
  c->Brush()->SetStyle(bsSolid);
  c->FillRect(r);
  // Draws one-pixel frames inwards, shrinking r after each, so what follows lies inside the bevel.
  // bvSpace takes the same room without drawing; bvNone takes none. With a 185 x 41 client area,
  // the default bevels leave r at 1, 1, 184, 40 for the caption.
  const auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    for (int32_t i = 0; i < FBevelWidth; ++i) {
      if (cut != bvSpace) DrawFrame3D(c, r, cut == bvRaised);
      r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    }
  };
  bevel(FBevelOuter);
  r = {r.Left + FBorderWidth, r.Top + FBorderWidth, r.Right - FBorderWidth, r.Bottom - FBorderWidth};
  bevel(FBevelInner);
  if (FShowCaption && !GetCaption().empty()) {
    c->Brush()->SetStyle(bsClear);
    std::string text = GetCaption();
    gdi::DrawText(c->Handle(), text, r, gdi::DT_SINGLELINE | gdi::DT_CENTER | gdi::DT_VCENTER);
    c->Brush()->SetStyle(bsSolid);
  }
}

// ---- TPaintBox ----

TPaintBox::TPaintBox(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 105, 105); }

void TPaintBox::Paint() {
  if (OnPaint) OnPaint(this);
}

// ---- TImage ----

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 105, 105); }
TImage::~TImage() = default;

void TImage::SetPicture(std::unique_ptr<TGraphic> Value) {
  FPicture = std::move(Value);
  Invalidate();
}
void TImage::SetStretch(bool Value) {
  FStretch = Value;
  Invalidate();
}
void TImage::SetCenter(bool Value) {
  FCenter = Value;
  Invalidate();
}
void TImage::SetProportional(bool Value) {
  FProportional = Value;
  Invalidate();
}

TRect TImage::DestRect() const {
  if (!FPicture) return {};
  int32_t w = FPicture->GetWidth(), h = FPicture->GetHeight();
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (FStretch && w > 0 && h > 0) {
    if (FProportional) {
      // Compares cw / w with ch / h by cross-multiplying, in 64 bits so that the products cannot
      // overflow. The smaller ratio sets the scale: a 200 x 100 picture in a 105 x 105 control
      // gives 10500 < 21000, so the width becomes 105 and the height 100 * 105 / 200 = 52.
      const int64_t sw = static_cast<int64_t>(cw) * h, sh = static_cast<int64_t>(ch) * w;
      if (sw < sh) {
        h = static_cast<int32_t>(static_cast<int64_t>(h) * cw / w);
        w = cw;
      } else {
        w = static_cast<int32_t>(static_cast<int64_t>(w) * ch / h);
        h = ch;
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  // A picture larger than the control gets a negative offset, which centres the part that shows.
  if (FCenter) return Bounds((cw - w) / 2, (ch - h) / 2, w, h);
  return Bounds(0, 0, w, h);
}

void TImage::Paint() {
  if (!FPicture || FPicture->GetEmpty()) return;
  GetCanvas()->StretchDraw(DestRect(), FPicture.get());
}

}  // namespace vcl
