// TZNCamView: pan/tilt by mouse and keys, the Abort button, the full-screen icon and form, and the
// pan/tilt cursors. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUCore.h"
#include "views/ZNUCamView.h"

namespace {

bool InRect(const vcl::TRect& R, int32_t X, int32_t Y) {
  return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

// A cone opens 60 degrees to each side of its axis: tan(60) is about 1.73, so 100 pixels from the
// origin gives a half-width of 173. Neighbouring cones therefore overlap by 30 degrees, and that
// overlap makes the diagonals.
int32_t ConeHalfWidth(int32_t Distance) {
  return static_cast<int32_t>(std::nearbyint(std::tan(std::numbers::pi / 3) * std::abs(Distance)));
}

}  // namespace

// ---- Zones and cursors -----------------------------------------------------------------------------

TZNCamView::TZones TZNCamView::ZonesAt(int32_t X, int32_t Y, int32_t CX, int32_t CY, bool WithCenter) const {
  TZones z;
  // The centre zone is a circle whose radius is half of 45 percent of the client width: a width of
  // 800 gives d = 360 and a radius of 180. A centre hit excludes the four directions.
  const int32_t d = (GetClientAreaWidth() * 45) / 100;
  const double dist = std::hypot(static_cast<double>(X - CX), static_cast<double>(Y - CY));
  z.Center = WithCenter && dist < d / 2;
  if (z.Center) return z;
  // At 100 right and 100 below the origin both half-widths are 173, so Right and Down are set. At
  // 100 right and 20 below, hy is 35 and the column band misses, leaving Right alone. The origin
  // itself sets nothing.
  const int32_t hx = ConeHalfWidth(X - CX), hy = ConeHalfWidth(Y - CY);
  const bool rowBand = CY - hx <= Y && Y <= CY + hx;
  const bool columnBand = CX - hy <= X && X <= CX + hy;
  z.Left = X < CX && rowBand;
  z.Right = X > CX && rowBand;
  z.Up = Y < CY && columnBand;
  z.Down = Y > CY && columnBand;
  return z;
}

bool TZNCamView::CanPanTilt() const {
  TZNCamera* cam = GetCamera();
  return cam != nullptr && FCamMoveMode != vcmmNone && cam->IsVideoPlaying() &&
         cam->GetAccessibleCamMethods().Contains(zncm_Move);
}

void TZNCamView::SetCursorFor(const TZones& Z) {
  vcl::TCursor c = vcl::crDefault;
  if (Z.Center)
    c = crZNCamCenter;
  else if (Z.Left && Z.Up)
    c = crZNCamLeftUp;
  else if (Z.Left && Z.Down)
    c = crZNCamLeftDown;
  else if (Z.Left)
    c = crZNCamLeft;
  else if (Z.Right && Z.Up)
    c = crZNCamRightUp;
  else if (Z.Right && Z.Down)
    c = crZNCamRightDown;
  else if (Z.Right)
    c = crZNCamRight;
  else if (Z.Up)
    c = crZNCamUp;
  else if (Z.Down)
    c = crZNCamDown;
  SetCursor(c);
}

// ---- Move and stop -----------------------------------------------------------------------------------

void TZNCamView::MoveStateDownButton() {
  // Returning early leaves the isD flags set, so a held direction that could not be sent now is
  // tried again when ViewerDoneControl next calls here.
  if (FCamMoveMode == vcmmNone || FInMoveDispatch || !CanPanTilt()) return;
  TZNCamera* cam = GetCamera();
  // A camera that waits for its answer services the main thread meanwhile, where the end of the
  // previous command may arrive: that one must not send again from inside this one.
  FInMoveDispatch = true;
  // Clears the flag on an exception from the camera too; a flag left set would block later moves.
  struct TClear {
    bool& Flag;
    ~TClear() { Flag = false; }
  } clear{FInMoveDispatch};
  // Two flags together make one command, so the pairs are tested before the singles, as in
  // SetCursorFor; Left alone would otherwise win over left-up.
  if (isDCenter)
    cam->MoveCenter();
  else if (isDLeft && isDUp)
    cam->MoveLeftUp();
  else if (isDLeft && isDDown)
    cam->MoveLeftDown();
  else if (isDRight && isDUp)
    cam->MoveRightUp();
  else if (isDRight && isDDown)
    cam->MoveRightDown();
  else if (isDLeft)
    cam->MoveLeft();
  else if (isDRight)
    cam->MoveRight();
  else if (isDUp)
    cam->MoveUp();
  else if (isDDown)
    cam->MoveDown();
}

// Stops the directions held in the isD flags. It tests the camera and the mode but not CanPanTilt,
// so a stop still goes out after the video has ceased playing.
void TZNCamView::ResetStateDownButton() {
  TZNCamera* cam = GetCamera();
  if (cam != nullptr && FCamMoveMode != vcmmNone) {
    // This can run while a move or another stop is waiting for the camera. Only the outermost call
    // lowers the flag; an inner one would open the guard while the outer command is still running.
    const bool outer = !FInMoveDispatch;
    FInMoveDispatch = true;
    struct TClear {
      bool& Flag;
      bool Outer;
      ~TClear() {
        if (Outer) Flag = false;
      }
    } clear{FInMoveDispatch, outer};
    bool sent = false;
    // The camera call stands left of || so that it is always made. With sent first, a successful
    // left stop would skip the up stop of a diagonal.
    if (isDLeft) sent = cam->MoveLeftStop() || sent;
    if (isDRight) sent = cam->MoveRightStop() || sent;
    if (isDUp) sent = cam->MoveUpStop() || sent;
    if (isDDown) sent = cam->MoveDownStop() || sent;
    if (sent && OnBeginMove) OnBeginMove(cam);
  }
  // Cleared last because the flags choose the stops above, and cleared without a camera too.
  isDCenter = isDLeft = isDRight = isDUp = isDDown = false;
}

// Runs on both gain and loss of focus: a key released while another control has the focus does not
// reach KeyUp here, and the camera would keep moving.
void TZNCamView::ResetStateButton() {
  ResetStateDownButton();
  FbtnAbortHot = FbtnAbortClick = false;
  isMCenter = isMLeft = isMRight = isMUp = isMDown = false;
  FFSBtnHot = false;
  RepaintControl();
}

// The end of one command starts the next: while a direction is held its isD flag is still set and
// the move is sent again. A release clears the flags and ends the chain.
void TZNCamView::ViewerDoneControl(vcl::TObject* Sender, int32_t Status) {
  if (OnEndMove) OnEndMove(Sender, Status);
  MoveStateDownButton();
}

void TZNCamView::HookBeginControl(vcl::TObject* Sender) {
  if (OnBeginMove) OnBeginMove(Sender);
}

// ---- Mouse and keys ------------------------------------------------------------------------------------

void TZNCamView::MouseMove(vcl::TShiftState Shift, int32_t X, int32_t Y) {
  bool repaint = false;
  if (FAllowFullScreen && !FFullScreenButtonVisible) {
    FFullScreenButtonVisible = true;
    if (FTimerFullScreenIcon != nullptr) {
      FTimerFullScreenIcon->SetInterval(1000);  // hides the icon 3 s after the last move
      FTimerFullScreenIcon->SetEnabled(true);
    }
    repaint = true;
  }
  FSLastTime = ZNXGetTickCount();
  TZones hover;
  // Cursor mode measures from the middle of the view, drag mode from the point of the press and
  // without a centre zone. Otherwise hover stays empty and the assignments below clear the old
  // zones.
  if (FCamMoveMode == vcmmToCursor && isInMove)
    hover = ZonesAt(X, Y, GetClientAreaWidth() / 2, GetClientAreaHeight() / 2, true);
  else if (FCamMoveMode == vcmmDrag && MouseDownPos.X != -1 && isInMove)
    hover = ZonesAt(X, Y, MouseDownPos.X, MouseDownPos.Y, false);
  isMCenter = hover.Center;
  isMLeft = hover.Left;
  isMRight = hover.Right;
  isMUp = hover.Up;
  isMDown = hover.Down;
  const bool panTilt = CanPanTilt();
  // Commands go out only when the direction changes. Pressing at (100, 100) and dragging to (150,
  // 100) sends a right move; going on to (150, 150) stops it and sends right-down.
  if (FCamMoveMode == vcmmDrag && Shift.Contains(vcl::ssLeft) && panTilt &&
      (isMLeft != isDLeft || isMRight != isDRight || isMUp != isDUp || isMDown != isDDown)) {
    // Must precede the assignments, since it reads the old directions to stop from the isD flags.
    ResetStateDownButton();
    isDLeft = isMLeft;
    isDRight = isMRight;
    isDUp = isMUp;
    isDDown = isMDown;
    MoveStateDownButton();
  }
  const bool abortHot = FCameraSearchPanelVisible && InRect(FAbortButtonRect, X, Y);
  const bool iconHot = FFullScreenButtonVisible && InRect(GetFullScreenButtonRect(), X, Y);
  if (abortHot != FbtnAbortHot || iconHot != FFSBtnHot) repaint = true;
  FbtnAbortHot = abortHot;
  FFSBtnHot = iconHot;
  if (repaint) RepaintControl();
  if (GetVisible() && GetEnabled()) vcl::TCustomControl::MouseMove(Shift, X, Y);
  if (panTilt) SetCursorFor(GetHoverZones());
}

void TZNCamView::MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) {
  if (Designing()) {
    vcl::TCustomControl::MouseDown(Button, Shift, X, Y);
    return;
  }
  if (FFullScreenButtonVisible && InRect(GetFullScreenButtonRect(), X, Y)) {
    if (GetVisible() && GetEnabled()) vcl::TCustomControl::MouseDown(Button, Shift, X, Y);
    // Last on this path, because in the full-screen copy it closes the form that owns this view.
    DownButtonFullScreen();
    return;
  }
  if (GetVisible() && !Focused() && CanFocus()) SetFocus();
  MouseDownPos = {X, Y};
  FbtnAbortClick = FCameraSearchPanelVisible && InRect(FAbortButtonRect, X, Y);
  // Stays empty in drag mode and on the Abort button, so such a press sends no move. A drag gets
  // its first direction from MouseMove.
  TZones held;
  const bool panTilt = CanPanTilt();
  if (!FbtnAbortClick && panTilt && FCamMoveMode == vcmmToCursor)
    held = ZonesAt(X, Y, GetClientAreaWidth() / 2, GetClientAreaHeight() / 2, true);
  isDCenter = held.Center;
  isDLeft = held.Left;
  isDRight = held.Right;
  isDUp = held.Up;
  isDDown = held.Down;
  if (GetVisible() && GetEnabled()) vcl::TCustomControl::MouseDown(Button, Shift, X, Y);
  if (panTilt) SetCursorFor(held);
  MoveStateDownButton();
  RepaintControl();
}

void TZNCamView::MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) {
  if (Designing()) {
    vcl::TCustomControl::MouseUp(Button, Shift, X, Y);
    return;
  }
  ResetStateDownButton();
  if (GetVisible() && GetEnabled()) vcl::TCustomControl::MouseUp(Button, Shift, X, Y);
  if (FCameraSearchPanelVisible && InRect(FAbortButtonRect, X, Y)) {
    if (TZNVideoSource* src = GetVideoSource()) src->Abort();
    if (FOnButtonAbortClick) FOnButtonAbortClick(this);
  }
  FbtnAbortClick = false;
  MouseDownPos = {-1, -1};
  SetCursor(vcl::crDefault);
  RepaintControl();
}

void TZNCamView::KeyDown(uint16_t& Key, vcl::TShiftState Shift) {
  if (!Designing()) {
    const bool modifiers = Shift.Contains(vcl::ssShift) || Shift.Contains(vcl::ssAlt) || Shift.Contains(vcl::ssCtrl);
    if (Key == vcl::VK_ESCAPE && !modifiers && FormSingleView != nullptr) FormSingleView->Close();
    const bool panTilt = CanPanTilt();
    // Each key press rewrites all five flags, so arrows held together do not add up to a diagonal.
    isDCenter = panTilt && Key == vcl::VK_SPACE;
    isDLeft = panTilt && Key == vcl::VK_LEFT;
    isDRight = panTilt && Key == vcl::VK_RIGHT;
    isDUp = panTilt && Key == vcl::VK_UP;
    isDDown = panTilt && Key == vcl::VK_DOWN;
    MoveStateDownButton();
  }
  vcl::TCustomControl::KeyDown(Key, Shift);
}

void TZNCamView::KeyUp(uint16_t& Key, vcl::TShiftState Shift) {
  if (!Designing()) ResetStateDownButton();
  vcl::TCustomControl::KeyUp(Key, Shift);
}

void TZNCamView::CMMouseEnter(win::TMessage& Message) {
  vcl::TCustomControl::CMMouseEnter(Message);
  if (Designing()) return;
  isInMove = true;
  RepaintControl();
}

void TZNCamView::CMMouseLeave(win::TMessage& Message) {
  if (Designing()) {
    vcl::TCustomControl::CMMouseLeave(Message);
    return;
  }
  // The isD flags are left alone, so a move begun inside the view goes on until the button or key
  // is released.
  isMCenter = isMLeft = isMRight = isMUp = isMDown = false;
  FbtnAbortHot = FbtnAbortClick = false;
  isInMove = false;
  FFSBtnHot = false;
  if (!(isDCenter || isDLeft || isDRight || isDUp || isDDown)) SetCursor(vcl::crDefault);
  // A zeroed message (forwarded by a multi view) skips the inherited handling and its event.
  if (Message.Msg != 0) vcl::TCustomControl::CMMouseLeave(Message);
  RepaintControl();
}

void TZNCamView::WMSetFocus(win::TMessage& Message) {
  vcl::TCustomControl::WMSetFocus(Message);
  if (!Designing()) ResetStateButton();
}

void TZNCamView::WMKillFocus(win::TMessage& Message) {
  vcl::TCustomControl::WMKillFocus(Message);
  if (!Designing()) ResetStateButton();
}

// ---- Full screen ----------------------------------------------------------------------------------------

void TZNCamView::SetFullScreen(bool Value) {
  if (Value == FFullScreen.load()) return;
  // FFullScreen is not written here: opening the form sets it and HookFormSingleViewClose clears
  // it, so the flag follows the form.
  DownButtonFullScreen();
  RepaintControl();
}

void TZNCamView::ModifyFullScreen(bool Value) {
  if (Value == FFullScreen.load()) return;
  FFullScreen = Value;
  RepaintControl();
}

void TZNCamView::DownButtonFullScreen() {
  if (IsMultiView) return;
  // A set FormSingleView means this view is itself the copy; closing its form runs the hook of the
  // original view.
  if (FormSingleView != nullptr) {
    FormSingleView->Close();
    return;
  }
  // The copy's form is open: close it rather than open another one.
  if (FFullScreenForm != nullptr) {
    FFullScreenForm->Close();
    return;
  }
  vcl::TCustomForm* parentForm = vcl::GetParentForm(this);
  auto* form = new vcl::TForm(parentForm);
  if (parentForm != nullptr)
    form->SetBounds(parentForm->GetLeft(), parentForm->GetTop(), parentForm->GetWidth(), parentForm->GetHeight());
  FFullScreen = true;
  form->SetPosition(vcl::poDesigned);
  form->SetBorderStyle(vcl::bsNone);
  // Maximised on the screen of the view.
  if (vcl::Screen != nullptr) form->SetBoundsRect(vcl::Screen->GetMonitorRect(0));
  form->OnClose = [this](vcl::TObject* Sender, vcl::TCloseAction& Action) { HookFormSingleViewClose(Sender, Action); };
  FFullScreenForm = form;
  // A parent form that owns this one may destroy it without a close; the notification tells this
  // view. The close hook withdraws it.
  FreeNotification(form);
  auto* copy = new TZNCamView(form);
  copy->FFullScreen = false;
  copy->SetParent(form);
  copy->SetBounds(0, 0, GetWidth(), GetHeight());
  copy->SetRenderMode(FRenderMode);
  copy->Assign(this);
  copy->SetAlign(vcl::alClient);
  copy->FormSingleView = form;
  copy->AssignLastFrame(this);
  FFullScreenView = copy;
  if (OnFullScreen) OnFullScreen(this, true);
  form->Show();
  if (copy->CanFocus()) copy->SetFocus();
}

void TZNCamView::HookFormSingleViewClose(vcl::TObject*, vcl::TCloseAction& Action) {
  TZNCamView* copy = FFullScreenView;
  if (copy != nullptr) {
    // Under both frame locks: the copy may still be taking a frame.
    AssignLastFrame(copy);
    // Detached before the form is freed, so that the source stops delivering to a view about to
    // go.
    copy->SetVideoSource(nullptr);
    copy->FormSingleView = nullptr;
  }
  Action = vcl::caFree;
  if (FFullScreenForm != nullptr) RemoveFreeNotification(FFullScreenForm);
  // State is reset before OnFullScreen, so a handler that asks for full screen again does not meet
  // the old form.
  FFullScreenForm = nullptr;
  FFullScreenView = nullptr;
  FFullScreen = false;
  if (OnFullScreen) OnFullScreen(this, false);
  RepaintControl();
}

// ---- The cursors -----------------------------------------------------------------------------------

namespace {

// A 32 x 32 monochrome arrow pointing along (DX, DY) from the centre, its tip the hot spot; (0, 0)
// gives a ring (home), Stop a filled square.
vcl::TScreen::TCursorImage MakeCursor(int DX, int DY, bool Stop) {
  constexpr int N = 32;
  vcl::TScreen::TCursorImage c;
  c.Width = c.Height = N;
  c.Image.assign(N * N, 0);
  c.Mask.assign(N * N, 0);
  const double cx = (N - 1) / 2.0, cy = (N - 1) / 2.0;
  const double len = std::hypot(static_cast<double>(DX), static_cast<double>(DY));
  // A unit vector makes diagonal arrows as long as straight ones: (1, 1) becomes about (0.71,
  // 0.71). The length test avoids dividing by zero for the ring.
  const double ux = len > 0 ? DX / len : 0, uy = len > 0 ? DY / len : 0;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const double px = x - cx, py = y - cy;
      bool ink = false, edge = false;
      // Tested first because the stop cursor also has a zero direction and would otherwise come
      // out as the ring.
      if (Stop) {
        ink = std::abs(px) <= 8 && std::abs(py) <= 8;
        edge = std::abs(px) <= 9 && std::abs(py) <= 9;
      } else if (len == 0) {
        const double r = std::hypot(px, py);
        ink = r >= 6 && r <= 10;
        edge = r >= 5 && r <= 11;
      } else {
        // Along the direction t from -14 (tail) to 14 (tip); across it s.
        const double t = px * ux + py * uy, s = -px * uy + py * ux;
        const double head = 14 - t;  // distance from the tip
        // The head narrows from a half-width of 7.2 at t = 2 to nothing at the tip, t = 14; the
        // shaft is 5 wide and starts at t = -12. The edge is about one pixel larger all round.
        ink = (t >= 2 && t <= 14 && std::abs(s) <= head * 0.6) || (t >= -12 && t < 2 && std::abs(s) <= 2.5);
        edge = (t >= 1 && t <= 15 && std::abs(s) <= (head + 1) * 0.6 + 1) || (t >= -13 && t < 2 && std::abs(s) <= 3.5);
      }
      c.Image[y * N + x] = ink ? 1 : 0;
      c.Mask[y * N + x] = (ink || edge) ? 1 : 0;
    }
  // The right arrow gives 15.5 + 14 = 29.5, rounded to 30, and a height of 15.5, rounded to 16.
  // The ring and the square have no offset, so their hot spot is (16, 16).
  const int hx = static_cast<int>(std::nearbyint(cx + ux * 14)), hy = static_cast<int>(std::nearbyint(cy + uy * 14));
  c.HotSpot = {std::clamp(hx, 0, N - 1), std::clamp(hy, 0, N - 1)};
  return c;
}

}  // namespace

void ZNUCamViewInitialization() {
  if (vcl::Screen == nullptr) return;
  struct TDef {
    vcl::TCursor Id;
    int DX, DY;
    bool Stop;
  };
  // Screen y grows downwards, so up is DY = -1.
  static const TDef kCursors[] = {
      {crZNCamLeft, -1, 0, false},     {crZNCamRight, 1, 0, false},    {crZNCamUp, 0, -1, false},
      {crZNCamDown, 0, 1, false},      {crZNCamLeftDown, -1, 1, false}, {crZNCamLeftUp, -1, -1, false},
      {crZNCamRightDown, 1, 1, false}, {crZNCamRightUp, 1, -1, false}, {crZNCamCenter, 0, 0, false},
      {crZNCamStop, 0, 0, true},
  };
  for (const TDef& d : kCursors) vcl::Screen->SetCursorImage(d.Id, MakeCursor(d.DX, d.DY, d.Stop));
  ScreenBPP = 32;
}

void ZNUCamViewFinalization() {}
