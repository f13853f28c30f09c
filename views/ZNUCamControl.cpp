/*
 * Draws a round direction pad and turns mouse and key presses on it into moves of the attached
 * cameras. A press sets the pressed flags, which are translated into one direction and sent to the
 * cameras; when a camera reports that a move is done, the same flags decide whether the move is
 * sent again. Releasing clears the flags first and then stops the sides that were held. A second
 * set of flags follows the mouse and only affects the colours. Painting derives its measures from
 * the control's width and reads both sets.
 */
#include "views/ZNUCamControl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUCore.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"

namespace {

// Rounds by the current floating-point mode, which by default sends halves to the even neighbour:
// 2.5 gives 2 and 3.5 gives 4.
int32_t Nearest(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

constexpr uint16_t kKeySpace = 32, kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;

// The shading adds light on top of a scaled colour, so a channel can pass 255; unclamped it would
// spill into the next channel when the three are packed.
uint32_t Clamp255(int32_t V) { return static_cast<uint32_t>(std::clamp(V, 0, 255)); }

}  // namespace

// ---- Anti-aliased primitives ---------------------------------------------------------------------

void ZNCamControlCircle(vcl::TCanvas* Canvas, int32_t X0, int32_t Y0, int32_t R) {
  // The four points on the axes get full weight here, since the loop starts at y = 1. With a
  // radius of 0 the loop does not run at all.
  ZNXSetMixerPixel(X0 + R, Y0, 1, Canvas);
  ZNXSetMixerPixel(X0 - R, Y0, 1, Canvas);
  ZNXSetMixerPixel(X0, Y0 + R, 1, Canvas);
  ZNXSetMixerPixel(X0, Y0 - R, 1, Canvas);
  int32_t x = R, y = 0;
  double tPrev = 0;
  const int sign[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  while (y < x) {
    ++y;
    const double s = std::sqrt(double(R) * R - double(y) * y);
    const double t = std::ceil(s) - s;
    bool moved = false;
    // t is the gap between the true edge and the next whole pixel outwards. It grows from row to
    // row and falls back when the edge crosses into the next column, which is when x steps in.
    // With R = 5, rows 1 and 2 give t = 0.10 and 0.42 at x = 5; row 3 gives 0, so x becomes 4.
    if (t < tPrev) {
      --x;
      moved = true;
    }
    // One eighth of the circle is enough, as the plotting below mirrors it. The walk ends at the
    // diagonal, except that a point reached by a step of x in this very row is still drawn.
    if (y > x || (y == x && !moved)) break;
    for (const auto& sg : sign) {
      const int32_t sx = sg[0], sy = sg[1];
      // The outer pixel gets 1 - t and its inner neighbour t, so the two weights add up to 1. For
      // R = 5 and y = 1 that is about 0.90 at x = 5 and 0.10 at x = 4.
      ZNXSetMixerPixel(X0 + sx * x, Y0 + sy * y, 1 - t, Canvas);
      ZNXSetMixerPixel(X0 + sx * y, Y0 + sy * x, 1 - t, Canvas);
      if (y <= x - 1) {
        ZNXSetMixerPixel(X0 + sx * (x - 1), Y0 + sy * y, t, Canvas);
        ZNXSetMixerPixel(X0 + sx * y, Y0 + sy * (x - 1), t, Canvas);
      }
    }
    tPrev = t;
  }
}

void ZNCamControlLine(vcl::TCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  const int32_t dx = X2 - X1, dy = Y2 - Y1;
  // Axis-parallel lines need no smoothing. This also takes the single point, so the division for
  // the slope below cannot be by zero.
  if (dx == 0 || dy == 0) {
    ZNXDrawLine(Canvas, X1, Y1, X2, Y2);
    return;
  }
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  // Walk from the end with the smaller major coordinate.
  int32_t a0 = xMajor ? X1 : Y1, a1 = xMajor ? X2 : Y2;
  int32_t m0 = xMajor ? Y1 : X1, m1 = xMajor ? Y2 : X2;
  if (a0 > a1) {
    // Both coordinates are swapped together, which keeps each end's pair intact and gives the
    // slope its right sign.
    std::swap(a0, a1);
    std::swap(m0, m1);
  }
  // The minor coordinate and its step are single precision.
  float m = static_cast<float>(m0);
  const float slope = static_cast<float>(m1 - m0) / static_cast<float>(a1 - a0);
  for (int32_t a = a0; a <= a1; ++a) {
    const float whole = std::trunc(m);
    const float frac = m - whole;
    const int32_t mi = static_cast<int32_t>(whole);
    if (xMajor) {
      // The weight is split between the two pixels next to the true line. From (0, 0) to (4, 2)
      // the slope is 0.5, so at a = 1 rows 0 and 1 get half each, and at a = 2 row 1 gets it all.
      ZNXSetMixerPixel(a, mi, 1 - frac, Canvas);
      ZNXSetMixerPixel(a, mi + 1, frac, Canvas);
    } else {
      ZNXSetMixerPixel(mi, a, 1 - frac, Canvas);
      ZNXSetMixerPixel(mi + 1, a, frac, Canvas);
    }
    m += slope;
  }
}

// ---- Construction --------------------------------------------------------------------------------

TZNCamControl::TZNCamControl(vcl::TComponent* AOwner) : vcl::TCustomControl(AOwner) {
  LockUpdates();
  SetBounds(GetLeft(), GetTop(), 50, 50);
  SetTabStop(true);
  SetColor(vcl::clWindow);
  SetParentColor(true);
  SetDoubleBuffered(true);
  UnlockUpdates(false);
}

TZNCamControl::~TZNCamControl() {
  // Cameras still attached let go of this control.
  while (!Cams.empty()) {
    TZNCamera* cam = Cams.back();
    cam->SetCameraControl(nullptr);
    // The loop must shrink on each pass. If the camera is still last in the list after letting go,
    // it is unhooked and removed here.
    if (!Cams.empty() && Cams.back() == cam) {
      cam->CtrlDoneControlEvent = nullptr;
      Cams.pop_back();
    }
  }
}

void TZNCamControl::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TCustomControl::Notification(AComponent, Operation);
}

// ---- Cameras -------------------------------------------------------------------------------------

void TZNCamControl::RegisterCamera(vcl::TComponent* Camera) {
  auto* cam = dynamic_cast<TZNCamera*>(Camera);
  if (cam == nullptr) return;
  Cams.push_back(cam);
  // The hook captures this control, so it has to be cleared before the control goes;
  // UnRegisterCamera and the destructor see to that. A component that is not a camera is ignored
  // above.
  cam->CtrlDoneControlEvent = [this](vcl::TObject* Sender, int32_t Status) { HookDoneControl(Sender, Status); };
}

void TZNCamControl::UnRegisterCamera(vcl::TComponent* Camera) {
  auto* cam = dynamic_cast<TZNCamera*>(Camera);
  if (cam == nullptr) return;
  auto it = std::find(Cams.begin(), Cams.end(), cam);
  // Checked before the hook is cleared, so a camera that is not attached here does not lose its
  // hook to another control.
  if (it == Cams.end()) vcl::RaiseAssertionFailure();
  cam->CtrlDoneControlEvent = nullptr;
  Cams.erase(it);
}

bool TZNCamControl::CameraCanMove(TZNCamMovementEx Direction) {
  // False when no camera is attached, which makes HitTest report no zone at all.
  return std::any_of(Cams.begin(), Cams.end(), [&](TZNCamera* c) { return c->CanMove(Direction); });
}

// ---- Zones ---------------------------------------------------------------------------------------

void TZNCamControl::HitTest(int32_t X, int32_t Y, bool Active, bool& Left, bool& Up, bool& Right, bool& Down,
                            bool& Center) {
  Left = Up = Right = Down = Center = false;
  if (!Active) return;
  const int32_t cx = GetWidth() / 2, cy = GetHeight() / 2;
  const int32_t radius = (GetWidth() * 45 / 100) / 2;
  // The tangent of 60 degrees makes each side's zone reach 60 degrees to both sides of its axis,
  // so neighbouring zones overlap by 30 degrees and the overlap is the diagonal. In a 50 x 50
  // control the point (10, 12) is 15 left of and 13 above the middle: hx = 26 and hy = 23 cover
  // both offsets, giving Left and Up. At (10, 25) hy is 0 and only Left remains.
  const double t = std::tan(std::numbers::pi / 3);
  const int32_t hx = Nearest(t * std::abs(X - cx));
  const int32_t hy = Nearest(t * std::abs(Y - cy));
  const double dist = std::sqrt(double(X - cx) * (X - cx) + double(Y - cy) * (Y - cy));
  Center = dist <= radius;
  const bool inH = cy - hx <= Y && Y <= cy + hx;
  const bool inV = cx - hy <= X && X <= cx + hy;
  Left = !Center && X < cx && inH;
  Right = !Center && X > cx && inH;
  Up = !Center && Y < cy && inV;
  Down = !Center && Y > cy && inV;
  TZNCamMovementEx d;
  // A direction that no camera can take clears all the flags. A refused diagonal is not reduced to
  // one of its sides.
  if (GetMoveDirection(d, Left, Up, Right, Down, Center) && !CameraCanMove(d))
    Left = Up = Right = Down = Center = false;
}

bool TZNCamControl::GetMoveDirection(TZNCamMovementEx& Direction, bool Left, bool Up, bool Right, bool Down,
                                     bool Center) {
  // The order matters: a diagonal sets two flags, so the pairs must be tested before the single
  // sides. When no flag is set, Direction is left unchanged.
  if (Center)
    Direction = zndHome;
  else if (Left && Up)
    Direction = zndUpLeft;
  else if (Left && Down)
    Direction = zndDownLeft;
  else if (Right && Up)
    Direction = zndUpRight;
  else if (Right && Down)
    Direction = zndDownRight;
  else if (Left)
    Direction = zndLeft;
  else if (Right)
    Direction = zndRight;
  else if (Up)
    Direction = zndUp;
  else if (Down)
    Direction = zndDown;
  else
    return false;
  return true;
}

// ---- Press state ---------------------------------------------------------------------------------

void TZNCamControl::MoveStateDownButton() {
  if (!GetEnabled()) return;
  TZNCamMovementEx d;
  if (!GetMoveDirection(d, isDLeft, isDUp, isDRight, isDDown, isDCenter)) return;
  // A copy, because a move may end inside Move and run OnEndMove, whose handler can attach or
  // detach cameras while the loop is running.
  const std::vector<TZNCamera*> cams = Cams;
  FInMove = true;
  try {
    for (TZNCamera* c : cams) c->Move(d);
  } catch (...) {
    // A flag left set would keep HookDoneControl from ever sending a held move again.
    FInMove = false;
    throw;
  }
  FInMove = false;
}

// Stops just the sides held before and not now: going from Left and Up to Left alone sends only
// MoveUpStop. The centre has no stop. OnBeginMove fires once for a camera on which at least one
// stop answered true.
void TZNCamControl::StopLeaving(const TZones& Old, const TZones& New) {
  const std::vector<TZNCamera*> cams = Cams;
  for (TZNCamera* c : cams) {
    bool stopped = false;
    // The call stands on the left of the || so that it runs even when an earlier stop has
    // succeeded.
    if (Old.Left && !New.Left) stopped = c->MoveLeftStop() || stopped;
    if (Old.Right && !New.Right) stopped = c->MoveRightStop() || stopped;
    if (Old.Up && !New.Up) stopped = c->MoveUpStop() || stopped;
    if (Old.Down && !New.Down) stopped = c->MoveDownStop() || stopped;
    if (stopped) HookBeginControl(c);
  }
}

void TZNCamControl::ResetStateDownButton() {
  // The flags go first: a stop that ends before it returns must not find the zone still held and
  // send the move again.
  const TZones old = Pressed();
  isDCenter = isDLeft = isDUp = isDRight = isDDown = false;
  StopLeaving(old, TZones{});
}

// Forgets the hover only. The pressed flags stay, so a mouse that leaves with its button down
// keeps the cameras moving.
void TZNCamControl::ResetButton() {
  isMCenter = isMLeft = isMUp = isMRight = isMDown = false;
  isInMove = false;
}

void TZNCamControl::ResetButtonState() {
  ResetStateDownButton();
  isMCenter = isMLeft = isMUp = isMRight = isMDown = false;
  RepaintControl();
}

void TZNCamControl::HookBeginControl(vcl::TObject* Sender) {
  if (OnBeginMove) OnBeginMove(Sender);
}

// Status does not affect the resend. OnEndMove runs first, so a handler that lets go of the zone
// prevents it.
void TZNCamControl::HookDoneControl(vcl::TObject* Sender, int32_t Status) {
  if (OnEndMove) OnEndMove(Sender, Status);
  // A zone still held keeps the cameras moving. A move that waits for its answer ends inside the
  // call that sent it: sending it again from there would nest without end while the zone is held.
  if (!FInMove) MoveStateDownButton();
}

// ---- Input ---------------------------------------------------------------------------------------

void TZNCamControl::MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) {
  // The focus must be taken before the hit test: gaining it runs ResetButtonState, which would
  // wipe the zone just pressed.
  if (GetParent() != nullptr && !Focused()) {
    try {
      SetFocus();
    } catch (const vcl::Exception&) {
      // A control that cannot take the focus still takes the press.
    }
  }
  HitTest(X, Y, true, isDLeft, isDUp, isDRight, isDDown, isDCenter);
  vcl::TCustomControl::MouseDown(Button, Shift, X, Y);
  MoveStateDownButton();
  RepaintControl();
}

// Only the hover follows the mouse; dragging does not change the pressed direction. Comparing the
// zones before and after avoids a repaint for every movement within one zone.
void TZNCamControl::MouseMove(vcl::TShiftState Shift, int32_t X, int32_t Y) {
  vcl::TCustomControl::MouseMove(Shift, X, Y);
  if (Cams.empty()) return;
  const TZones before = Hover();
  HitTest(X, Y, isInMove, isMLeft, isMUp, isMRight, isMDown, isMCenter);
  if (!(Hover() == before)) RepaintControl();
}

void TZNCamControl::MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) {
  ResetStateDownButton();
  vcl::TCustomControl::MouseUp(Button, Shift, X, Y);
  RepaintControl();
}

// Each key stands for one zone and replaces the one held, so two arrows do not combine into a
// diagonal. A repeated key stops nothing, as old and new zones are equal, and sends the move
// again. Other keys leave the pressed flags alone.
void TZNCamControl::KeyDown(uint16_t& Key, vcl::TShiftState Shift) {
  TZones next;
  switch (Key) {
    case kKeySpace: next.Center = true; break;
    case kKeyLeft: next.Left = true; break;
    case kKeyRight: next.Right = true; break;
    case kKeyUp: next.Up = true; break;
    case kKeyDown: next.Down = true; break;
    default: vcl::TCustomControl::KeyDown(Key, Shift); return;
  }
  // What the key replaces is stopped before the new direction moves.
  const TZones old = Pressed();
  isDCenter = next.Center;
  isDLeft = next.Left;
  isDRight = next.Right;
  isDUp = next.Up;
  isDDown = next.Down;
  // The flags already hold the new zone here, so a stop that reports its end before it returns
  // makes HookDoneControl send the new direction, not the old one.
  StopLeaving(old, next);
  MoveStateDownButton();
  vcl::TCustomControl::KeyDown(Key, Shift);
  RepaintControl();
}

void TZNCamControl::KeyUp(uint16_t& Key, vcl::TShiftState Shift) {
  ResetStateDownButton();
  vcl::TCustomControl::KeyUp(Key, Shift);
  RepaintControl();
}

void TZNCamControl::WMGetDlgCode(win::TMessage& Message) {
  vcl::TCustomControl::WMGetDlgCode(Message);
  // Set after the inherited handler so that this answer stands. Without it, dialog navigation
  // would take the arrow keys to move the focus.
  Message.Result = vcl::DLGC_WANTARROWS;
}

void TZNCamControl::WMSetFocus(win::TMessage& Message) {
  vcl::TCustomControl::WMSetFocus(Message);
  ResetButtonState();
}

// A key held while the focus goes elsewhere is released in another control, so the cameras have to
// be stopped here.
void TZNCamControl::WMKillFocus(win::TMessage& Message) {
  vcl::TCustomControl::WMKillFocus(Message);
  ResetButtonState();
}

void TZNCamControl::CMMouseEnter(win::TMessage& Message) {
  isInMove = true;
  RepaintControl();
  vcl::TCustomControl::CMMouseEnter(Message);  // OnMouseEnter
}

void TZNCamControl::CMMouseLeave(win::TMessage& Message) {
  ResetButton();
  RepaintControl();
  vcl::TCustomControl::CMMouseLeave(Message);  // OnMouseLeave
}

void TZNCamControl::WMSize(win::TMessage& Message) {
  vcl::TCustomControl::WMSize(Message);
  RepaintControl();
}

void TZNCamControl::CMParentColorChanged(win::TMessage& Message) {
  vcl::TCustomControl::CMParentColorChanged(Message);
  RepaintControl();
}

void TZNCamControl::SetEnabled(bool Value) {
  vcl::TCustomControl::SetEnabled(Value);
  RepaintControl();
}

// ---- Properties and painting ---------------------------------------------------------------------

#define ZN_CAMCONTROL_SETTER(Name, Type, Field) \
  void TZNCamControl::Set##Name(Type Value) {   \
    if (Value == Field) return;                 \
    Field = Value;                              \
    RepaintControl();                           \
  }
ZN_CAMCONTROL_SETTER(ShowFocus, bool, FShowFocus)
ZN_CAMCONTROL_SETTER(BorderColor, vcl::TColor, FBorderColor)
ZN_CAMCONTROL_SETTER(ArrowLineColor, vcl::TColor, FArrowLineColor)
ZN_CAMCONTROL_SETTER(ArrowColor, vcl::TColor, FArrowColor)
ZN_CAMCONTROL_SETTER(ArrowColorClicked, vcl::TColor, FArrowColorClicked)
ZN_CAMCONTROL_SETTER(ArrowColorHot, vcl::TColor, FArrowColorHot)
ZN_CAMCONTROL_SETTER(DiskColor, vcl::TColor, FDiskColor)
ZN_CAMCONTROL_SETTER(DiskBrightness, int32_t, FDiskBrightness)
#undef ZN_CAMCONTROL_SETTER

void TZNCamControl::UnlockUpdates(bool Repaint) {
  // Calls must pair with LockUpdates: the counter has no lower bound here, and a repaint comes
  // only when it lands exactly on 0.
  --FLockCounter;
  if (FLockCounter == 0 && Repaint) RepaintControl();
}

void TZNCamControl::RepaintControl() {
  if (IsUpdateLocked() || BeingDestroyed()) return;
  Invalidate();
}

void TZNCamControl::Paint() {
  if (IsUpdateLocked()) return;
  vcl::TCanvas* c = GetCanvas();
  c->Lock();
  try {
    Draw(c);
  } catch (...) {
    c->Unlock();
    throw;
  }
  c->Unlock();
}

// Disabled wins over pressed, and pressed over hover, because a pressed zone usually has the mouse
// on it as well.
vcl::TColor TZNCamControl::GetArrowFillColor(bool Hot, bool Down) {
  vcl::TColor c;
  if (!GetEnabled())
    c = vcl::clBtnShadow;
  else if (Down)
    c = FArrowColorClicked;
  else if (Hot)
    c = FArrowColorHot;
  else
    c = FArrowColor;
  return vcl::ColorToRGB(ZNUGetSysColor(c, true));
}

void TZNCamControl::Draw(vcl::TCanvas* Canvas) {
  const int32_t w = GetWidth(), h = GetHeight();
  const bool enabled = GetEnabled();
  // 1. Background. No themed parent background can be drawn here, so the colour fills it.
  ZNXSetBrushStyle(Canvas, znxbsSolid);
  const vcl::TColor back = GetColor() == vcl::clNone ? vcl::clBtnFace : GetColor();
  ZNXSetBrushColor(Canvas, ZNUGetSysColor(back, true));
  ZNXFillRect(Canvas, {0, 0, w, h});

  // 2. Measures, all from the width.
  const int32_t cx = w / 2, cy = h / 2;
  // For a width of 50 these are 22, 21 and 8. The centre disk's radius, rd / 2 = 11, matches the
  // radius in HitTest, so what is drawn as the centre is also what answers as the centre; change
  // both together.
  const int32_t rd = w * 45 / 100, ra = w * 42 / 100, as = w * 16 / 100;
  const vcl::TColor lineRGB = vcl::ColorToRGB(ZNUGetSysColor(FArrowLineColor, true));
  const vcl::TColor diskRGB = vcl::ColorToRGB(ZNUGetSysColor(FDiskColor, true));
  const vcl::TColor borderRGB = vcl::ColorToRGB(ZNUGetSysColor(FBorderColor, true));
  const vcl::TColor centreFill = GetArrowFillColor(isMCenter, isDCenter);
  const bool focus = FShowFocus && Focused();
  const double diag = std::sqrt(double(2 * cx) * (2 * cx) + double(2 * cy) * (2 * cy));
  const int32_t dr = vcl::GetRValue(diskRGB), dg = vcl::GetGValue(diskRGB), db = vcl::GetBValue(diskRGB);
  // The shading rule: the level s scales the disk colour and the light grows towards the upper left.
  auto shade = [&](int32_t px, int32_t py, int32_t s, int32_t amplitude) {
    // The light follows the distance from the lower right corner: the full amplitude at the upper
    // left, half of it in the middle, none at the lower right. The test for 0 covers a control too
    // small to have a diagonal.
    const int32_t light =
        diag > 0 ? Nearest(std::sqrt(double(2 * cx - px) * (2 * cx - px) + double(2 * cy - py) * (2 * cy - py)) *
                           amplitude / diag)
                 : 0;
    int32_t r = s * dr / 255 + light, g = s * dg / 255 + light, b = s * db / 255 + light;
    if (!enabled) r = g = b = (r + g + b) / 3;
    ZNXSetPixel(px, py, static_cast<vcl::TColor>(Clamp255(r) | (Clamp255(g) << 8) | (Clamp255(b) << 16)), Canvas);
  };
  auto four = [&](int32_t x, int32_t y, int32_t s, int32_t amplitude) {
    shade(cx + x, cy + y, s, amplitude);
    shade(cx + x, cy - y, s, amplitude);
    shade(cx - x, cy + y, s, amplitude);
    shade(cx - x, cy - y, s, amplitude);
  };

  // 3. The ring, brightest at three quarters of its radius.
  const int32_t r = rd;
  if (r > 0) {
    const int32_t ringAmp = FDiskBrightness * 250 / 100;
    for (int32_t y = 0; y <= std::min(r, cy - 1); ++y)
      for (int32_t x = 0; x <= std::min(r, cx - 1); ++x) {
        const int32_t d = Nearest(std::sqrt(double(x) * x + double(y) * y));
        // With r = 22 the ring runs from d = 11 to 22 and peaks at d = 16 with level 255; at the
        // outer edge the level is 255 - 6 * 255 / 22 = 186.
        if (r / 2 <= d && d <= r) four(x, y, 255 - (std::abs(d - 3 * r / 4) * 255) / r, ringAmp);
      }
  }

  // 4. Ring outlines.
  ZNXSetBrushStyle(Canvas, znxbsNone);
  ZNXSetPenStyle(Canvas, znxpsSolid);
  ZNXSetPenThickness(Canvas, 1);
  ZNXSetPenColor(Canvas, ZNXChangeColorLuminance(diskRGB, 1.8f * FDiskBrightness / 100));
  ZNCamControlCircle(Canvas, cx, cy, r + 2);
  ZNXSetPenColor(Canvas, ZNXChangeColorLuminance(diskRGB, 1.51f * FDiskBrightness / 100));
  ZNCamControlCircle(Canvas, cx, cy, r);
  // Only the middle outline takes the border colour; with clNone it keeps the pen colour of the
  // circle drawn before it.
  if (FBorderColor != vcl::clNone) ZNXSetPenColor(Canvas, borderRGB);
  ZNCamControlCircle(Canvas, cx, cy, r + 1);
  if (focus) {
    ZNXSetPenStyle(Canvas, znxpsDot);
    ZNXSetPenColor(Canvas, static_cast<vcl::TColor>(0x808080));
    ZNXEllipse(Canvas, cx - r + 1, cy - r + 1, cx + r - 1, cy + r - 1);
    ZNXSetPenStyle(Canvas, znxpsSolid);
  }

  // 5. The centre disk.
  const int32_t r2 = rd / 2;
  if (r2 > 0) {
    const int32_t discAmp = FDiskBrightness * 280 / 100;
    for (int32_t y = 0; y <= r2; ++y)
      for (int32_t x = 0; x <= r2; ++x) {
        const int32_t d = Nearest(std::sqrt(double(x) * x + double(y) * y));
        // The level falls from 255 in the middle to about half at the rim: with r2 = 11 and d = 11
        // it is 255 - 5 * 255 / 11 = 140.
        if (d <= r2) four(x, y, 255 - ((d / 2) * 255) / r2, discAmp);
      }
  }
  // Read back from the shaded disk before the centre mark covers this point, so the strokes drawn
  // with it blend into the disk, in the disabled grey as well.
  const vcl::TColor markColour = ZNXGetPixel(std::max(0, cx - r2 / 2), cy, Canvas);

  // 6. Arrows: up, right, down, left.
  struct TArrow {
    vcl::TRect Box;
    double Angle;
    bool Hot, Down;
  };
  const double pi = std::numbers::pi;
  const TArrow arrows[] = {
      {vcl::Bounds(cx - as / 2, cy - ra + as / 2, as, as), 0, isMUp, isDUp},
      {vcl::Bounds(cx + ra - 3 * as / 2, cy - as / 2, as, as), pi / 2, isMRight, isDRight},
      {vcl::Bounds(cx - as / 2, cy + ra - 3 * as / 2, as, as), pi, isMDown, isDDown},
      {vcl::Bounds(cx - ra + as / 2, cy - as / 2, as, as), -pi / 2, isMLeft, isDLeft},
  };
  for (const TArrow& a : arrows) {
    const int32_t bx = (a.Box.Left + a.Box.Right) / 2, by = (a.Box.Top + a.Box.Bottom) / 2, hs = as / 2;
    // The triangle for angle 0 points up, and the angle turns it clockwise. Its base is as wide as
    // the box and its tip lies a full as from the box's middle: for a 50 x 50 control the up arrow
    // has its base from (21, 12) to (29, 12) and its tip at (25, 4).
    const vcl::TPoint p0{Nearest(bx + hs * std::cos(a.Angle)), Nearest(by + hs * std::sin(a.Angle))};
    const vcl::TPoint p1{Nearest(bx + as * std::cos(a.Angle - pi / 2)), Nearest(by + as * std::sin(a.Angle - pi / 2))};
    const vcl::TPoint p2{Nearest(bx + hs * std::cos(a.Angle + pi)), Nearest(by + hs * std::sin(a.Angle + pi))};
    ZNXSetBrushStyle(Canvas, znxbsSolid);
    ZNXSetBrushColor(Canvas, GetArrowFillColor(a.Hot, a.Down));
    // The fill is drawn without a pen; the edges follow as smoothed lines on top of it.
    ZNXSetPenStyle(Canvas, znxpsClear);
    ZNXSetPenColor(Canvas, vcl::clNone);
    ZNXDrawPolygon(Canvas, {p0, p1, p2});
    ZNXSetPenStyle(Canvas, znxpsSolid);
    ZNXSetPenColor(Canvas, lineRGB);
    ZNCamControlLine(Canvas, p0.X, p0.Y, p1.X, p1.Y);
    ZNCamControlLine(Canvas, p1.X, p1.Y, p2.X, p2.Y);
    ZNCamControlLine(Canvas, p2.X, p2.Y, p0.X, p0.Y);
  }

  // 7. The centre mark.
  const int32_t s = rd / 2;
  const vcl::TRect box = vcl::Bounds(cx - s / 2, cy - s / 2, s, s);
  const int32_t mx = (box.Left + box.Right) / 2, my = (box.Top + box.Bottom) / 2;
  // b / sqrt 2 is where a diagonal meets the circle of radius b, and the extra pixel carries the
  // stroke past its edge. With s = 11, a is 6, b is 3 and q is 3.
  const int32_t a = 3 * s / 5, b = s / 3, q = Nearest(b / std::numbers::sqrt2) + 1;
  ZNXSetPenStyle(Canvas, znxpsSolid);
  ZNXSetPenThickness(Canvas, std::max(1, 3 * w / 100));
  ZNXSetBrushStyle(Canvas, znxbsSolid);
  ZNXSetBrushColor(Canvas, centreFill);
  ZNXSetPenColor(Canvas, centreFill);
  ZNXEllipse(Canvas, mx - b, my - b, mx + b, my + b);
  ZNXDrawLine(Canvas, mx - a, my, mx + a, my);
  ZNXDrawLine(Canvas, mx, my - a, mx, my + a);
  // Drawn last, so the two diagonals in the disk's colour cut through the filled circle.
  ZNXSetPenColor(Canvas, markColour);
  ZNXDrawLine(Canvas, mx - q, my - q, mx + q, my + q);
  ZNXDrawLine(Canvas, mx - q, my + q, mx + q, my - q);
  ZNXSetPenThickness(Canvas, 1);
}
